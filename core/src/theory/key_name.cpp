// ovrin_key_name: "Db Major", "C# Minor".
#include <string>

#include "ovrin_core.h"
#include "theory/note_spelling.h"
#include "theory/text_copy.h"

namespace {

// Major keys read with flats where that is the usual key signature; minor
// keys keep the sharp forms of C#, F# and G# minor.
const char* const kMajorKeyNames[12] = {"C",  "Db", "D",  "Eb", "E",  "F",
                                        "Gb", "G",  "Ab", "A",  "Bb", "B"};
const char* const kMinorKeyNames[12] = {"C",  "C#", "D",  "Eb", "E",  "F",
                                        "F#", "G",  "G#", "A",  "Bb", "B"};

}  // namespace

extern "C" int32_t ovrin_key_name(int32_t key_pc, int32_t is_minor, char* out, int32_t capacity) {
    const int pc = ovrin::theory::pitch_class(key_pc);
    const std::string text = is_minor != 0 ? std::string(kMinorKeyNames[pc]) + " Minor"
                                           : std::string(kMajorKeyNames[pc]) + " Major";
    return ovrin::theory::copy_text_out(text, out, capacity);
}
