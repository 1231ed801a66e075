/*
 * Compares a few music-theory answers of the core with fixed known texts.
 */
#include <string>

#include "bridge/core_bridge.h"
#include "self_test/self_test_checks.h"

namespace ovrin {

SelfTestCheck check_core_music_theory() {
    // Pitch classes count semitones up from C as 0, so D flat is 1 and E flat is 3.
    constexpr std::int32_t kEflat = 3;
    constexpr std::int32_t kDflat = 1;
    const std::string transposed = transpose_chord_symbol("Em9", -1, kEflat, true);
    const std::string key = key_name_text(kEflat, true);
    const std::string hint = tuning_hint_text(-1);
    const CapoShape capo = suggest_capo_shape(kDflat, false);

    // Em9 one semitone down is Ebm9, and a C shape with the capo at fret 1 sounds as D flat.
    const bool passed = transposed == "Ebm9" && key == "Eb Minor" &&
                        hint.find("Eb") != std::string::npos && capo.fret == 1 &&
                        capo.shape == "C";
    return {"core_music_theory", passed,
            "tr=" + transposed + " kn=" + key + " th=" + hint +
                " capo=" + std::to_string(capo.fret) + "/" + capo.shape};
}

}  // namespace ovrin
