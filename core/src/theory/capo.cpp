// ovrin_suggest_capo: the open chord shape that reaches a key with the lowest capo.
#include "ovrin_core.h"
#include "theory/note_spelling.h"
#include "theory/text_copy.h"

namespace {

struct CapoShape {
    int root;
    const char* name;
};

// In order of preference when two shapes need the same fret (they never do:
// the roots are distinct).
const CapoShape kMajorShapes[] = {{0, "C"}, {7, "G"}, {2, "D"}, {9, "A"}, {4, "E"}};
const CapoShape kMinorShapes[] = {{9, "Am"}, {4, "Em"}, {2, "Dm"}};

}  // namespace

extern "C" int32_t ovrin_suggest_capo(int32_t key_pc, int32_t is_minor, int32_t* capo_fret,
                                      char* out, int32_t capacity) {
    if (capo_fret == nullptr || out == nullptr || capacity <= 0) return -1;
    const int key = ovrin::theory::pitch_class(key_pc);

    const CapoShape* shapes = is_minor != 0 ? kMinorShapes : kMajorShapes;
    const int shape_count = is_minor != 0 ? 3 : 5;
    int best_fret = 99;
    const char* best_name = "";
    for (int i = 0; i < shape_count; ++i) {
        const int fret = ovrin::theory::pitch_class(key - shapes[i].root);
        if (fret < best_fret) {
            best_fret = fret;
            best_name = shapes[i].name;
        }
    }
    *capo_fret = best_fret;
    return ovrin::theory::copy_text_out(best_name, out, capacity);
}
