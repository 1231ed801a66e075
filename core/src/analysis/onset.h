// Onset strength per frame (spectral flux of the log magnitudes in a low and
// a high band) and the normalised onset envelope that the tempo search reads.
#pragma once

#include <vector>

namespace ovrin::analysis {

// Bin ranges of the flux: low band lo..mid (about 40..180 Hz), high band
// mid+1..hi (up to about 4500 Hz).
struct OnsetBands {
    int lo;
    int mid;
    int hi;
};

OnsetBands onset_bands(double sample_rate);

// Follows the log magnitudes from frame to frame; the first frame has strength 0.
class OnsetStrength {
public:
    explicit OnsetStrength(OnsetBands bands);

    // Strength of the next frame from its magnitudes (kBinCount values).
    double next(const float* magnitudes);

private:
    OnsetBands bands_;
    std::vector<float> previous_log_;
    bool first_frame_ = true;
};

// Strength minus its local mean over about +-0.14 s, floored at 0, then
// scaled so that its maximum is 1 (left as is when the maximum is ~0).
std::vector<double> onset_envelope(const std::vector<double>& strength, double frame_rate);

}  // namespace ovrin::analysis
