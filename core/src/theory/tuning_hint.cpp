// ovrin_tuning_hint: how a guitarist follows a track that sits a number of
// semitones off concert pitch.
#include <cstdio>
#include <string>

#include "ovrin_core.h"
#include "theory/text_copy.h"

// Offsets from 0 down to -4 have a tuning name; others give a signed count, so 3 reads "+3 ST
// Transpose" and -5 reads "-5 ST Transpose".
extern "C" int32_t ovrin_tuning_hint(int32_t semitones, char* out, int32_t capacity) {
    if (out == nullptr || capacity <= 0) return -1;
    // The longest text, for the lowest int32_t, has 24 characters.
    char text[64];
    switch (semitones) {
        case 0: std::snprintf(text, sizeof text, "Standard (E)"); break;
        case -1: std::snprintf(text, sizeof text, "Eb Standard (-1 ST)"); break;
        case -2: std::snprintf(text, sizeof text, "D Standard (-2 ST)"); break;
        case -3: std::snprintf(text, sizeof text, "C# Standard (-3 ST)"); break;
        case -4: std::snprintf(text, sizeof text, "C Standard (-4 ST)"); break;
        default:
            // %d writes a minus sign but no plus, so positive counts need the plus in the format.
            if (semitones > 0) {
                std::snprintf(text, sizeof text, "+%d ST Transpose", semitones);
            } else {
                std::snprintf(text, sizeof text, "%d ST Transpose", semitones);
            }
            break;
    }
    return ovrin::theory::copy_text_out(text, out, capacity);
}
