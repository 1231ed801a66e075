#pragma once

// The page's four music-theory commands over the core's theory texts. Pure and
// quick: they run on the main thread and never reject once their arguments
// are read. Each answers its JSON text.

#include <cstdint>
#include <string>

namespace ovrin {

struct TransposeChordArgs {
    std::string symbol;
    std::int32_t semitones = 0;
    std::int32_t target_key_pc = 0;
    bool target_is_minor = false;
};

struct KeyNameArgs {
    std::int32_t key_pc = 0;
    bool is_minor = false;
};

struct TuningHintArgs {
    std::int32_t semitones = 0;
};

struct SuggestCapoArgs {
    std::int32_t target_key_pc = 0;
    bool target_is_minor = false;
};

namespace commands {

// The transposed symbol as a JSON string; the symbol itself when the core refuses.
std::string cmd_transpose_chord(TransposeChordArgs args);
// The key name as a JSON string ("Eb Minor"); "" when the core refuses.
std::string cmd_key_name(const KeyNameArgs& args);
// The tuning hint as a JSON string ("Eb Standard (-1 ST)"); "Standard (E)" when refused.
std::string cmd_tuning_hint(const TuningHintArgs& args);
// {"fret":…,"shape":…}; fret 0 and shape "C" when the core refuses.
std::string cmd_suggest_capo(const SuggestCapoArgs& args);

}  // namespace commands
}  // namespace ovrin
