// Chroma features: spectral peaks folded onto the twelve pitch classes,
// with a separate bass chroma from the lowest octaves.
#pragma once

#include <vector>

namespace ovrin::analysis {

// One spectrum bin that feeds the chroma: its pitch class after the tuning
// correction and how strongly it counts (bins near a semitone centre count
// most; low bins more, high bins less).
struct ChromaBin {
    int bin;
    int pitch_class;
    float weight;
    bool bass;
};

// Bins of 95..2400 Hz whose weight exceeds 0.05, in ascending bin order.
// `tuning_semitones` is subtracted from every bin's pitch.
std::vector<ChromaBin> build_chroma_bin_map(double sample_rate, double tuning_semitones);

struct FrameChroma {
    double chroma[12] = {};
    double bass[12] = {};
    double peak_energy = 0.0;      // energy standing clearly above the local floor
    double total_magnitude = 0.0;  // all magnitude of the non-bass chroma bins
};

// Chroma of one frame from its magnitudes (kBinCount values).
FrameChroma frame_chroma(const float* magnitudes, const std::vector<ChromaBin>& map);

}  // namespace ovrin::analysis
