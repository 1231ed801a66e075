// The 48 chord templates (12 roots x major, minor, dominant seventh, minor
// seventh), their place in a key and their names.
#pragma once

#include <string>
#include <vector>

namespace ovrin::analysis {

enum ChordQuality { kMajor = 0, kMinor = 1, kDominantSeventh = 2, kMinorSeventh = 3 };
constexpr int kChordQualities = 4;
constexpr int kChordTemplateCount = 12 * kChordQualities;

struct ChordTemplate {
    int root;
    int quality;
    double profile[12];
    double centred[12];  // profile minus its mean
    double norm;         // length of the centred profile (at least 1e-6)
};

// Template index = root * 4 + quality.
std::vector<ChordTemplate> build_chord_templates();

// Whether the chord belongs to the key's usual harmony (major: I, IV, V or
// V7, and the minor ii, iii, vi; minor: i, iv, V, v or V7, and III, VI, VII).
bool is_diatonic_chord(int root, int quality, int key_pc, bool key_minor);

// The chord's name spelled for the key: "Bb" in F major, "F#m" in E minor.
std::string chord_name_in_key(int root, int quality, int key_pc, bool key_minor);

}  // namespace ovrin::analysis
