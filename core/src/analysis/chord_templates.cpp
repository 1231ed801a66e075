/*
 * Builds the chord shapes that a chroma vector is matched against, decides which chords fit a key,
 * and spells chord names. Roots are pitch classes counted from C = 0. The quality number also
 * indexes the suffix table, so the enum order, the suffixes and the build loop must change
 * together.
 */
#include "analysis/chord_templates.h"

#include <algorithm>
#include <cmath>

#include "ovrin_core.h"

namespace ovrin::analysis {
namespace {

const char* const kSharpNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                     "F#", "G",  "G#", "A",  "A#", "B"};
const char* const kQualitySuffix[kChordQualities] = {"", "m", "7", "m7"};

}  // namespace

std::vector<ChordTemplate> build_chord_templates() {
    std::vector<ChordTemplate> templates;
    templates.reserve(kChordTemplateCount);
    for (int root = 0; root < 12; ++root) {
        for (int quality = 0; quality < kChordQualities; ++quality) {
            ChordTemplate t{};
            t.root = root;
            t.quality = quality;
            const bool minor_third = quality == kMinor || quality == kMinorSeventh;
            const bool seventh = quality == kDominantSeventh || quality == kMinorSeventh;
            t.profile[root] = 1.0;
            // Intervals wrap at the octave: for A (root 9) the major third is 13 % 12 = 1, C#, and
            // the fifth is 16 % 12 = 4, E.
            t.profile[(root + (minor_third ? 3 : 4)) % 12] = seventh ? 0.82 : 0.85;
            t.profile[(root + 7) % 12] = seventh ? 0.72 : 0.8;
            if (seventh) t.profile[(root + 10) % 12] = 0.75;

            double mean = 0.0;
            for (double v : t.profile) mean += v;
            mean /= 12.0;
            double squares = 0.0;
            for (int i = 0; i < 12; ++i) {
                // Without its mean a template gives 0 against a flat chroma, so an even spread of
                // energy favours no chord.
                t.centred[i] = t.profile[i] - mean;
                squares += t.centred[i] * t.centred[i];
            }
            t.norm = std::sqrt(std::max(squares, 1e-12));
            templates.push_back(t);
        }
    }
    return templates;
}

bool is_diatonic_chord(int root, int quality, int key_pc, bool key_minor) {
    // Adding 12 brings a negative remainder back into 0..11: for C in the key of G, (0 - 7) % 12
    // is -7, which becomes 5, the subdominant.
    const int degree = ((root - key_pc) % 12 + 12) % 12;
    const bool major_triad = quality == kMajor;
    const bool minor_like = quality == kMinor || quality == kMinorSeventh;
    if (!key_minor) {
        switch (degree) {
            case 0:
            case 5: return major_triad;
            case 7: return major_triad || quality == kDominantSeventh;
            case 2:
            case 4:
            case 9: return minor_like;
            default: return false;
        }
    }
    switch (degree) {
        case 0:
        case 5: return minor_like;
        case 7: return quality == kMajor || quality == kMinor || quality == kDominantSeventh;
        case 3:
        case 8:
        case 10: return major_triad;
        default: return false;
    }
}

std::string chord_name_in_key(int root, int quality, int key_pc, bool key_minor) {
    const std::string name = std::string(kSharpNames[((root % 12) + 12) % 12]) + kQualitySuffix[quality];
    char spelled[32] = {};
    // A shift of 0 semitones changes the spelling alone. If the call reports an error, the sharp
    // name is returned instead.
    if (ovrin_transpose_chord(name.c_str(), 0, key_pc, key_minor ? 1 : 0, spelled, sizeof spelled) != 0) {
        return name;
    }
    return spelled;
}

}  // namespace ovrin::analysis
