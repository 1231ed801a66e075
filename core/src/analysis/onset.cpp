/*
 * Turns successive magnitude spectra into one onset strength per frame, then into a normalised
 * envelope. OnsetStrength carries the last frame's log spectrum, so one object must see the frames
 * of one track in time order. onset_envelope runs afterwards, since its local mean looks ahead as
 * well as back.
 */
#include "analysis/onset.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "analysis/spectrum.h"

namespace ovrin::analysis {

OnsetBands onset_bands(double sample_rate) {
    const double bin_hz = sample_rate / kFftSize;
    // At 44100 Hz a bin is 10.77 Hz wide, giving lo 3, mid 17 and hi 418: 15 bins in the low band
    // and 401 in the high one. Bin 0 is never used.
    OnsetBands bands;
    bands.lo = std::max(1, static_cast<int>(std::floor(40.0 / bin_hz)));
    bands.mid = std::min(kBinCount - 1, static_cast<int>(std::ceil(180.0 / bin_hz)));
    bands.hi = std::min(kBinCount - 1, static_cast<int>(std::ceil(4500.0 / bin_hz)));
    return bands;
}

OnsetStrength::OnsetStrength(OnsetBands bands) : bands_(bands), previous_log_(kBinCount, 0.0f) {}

double OnsetStrength::next(const float* magnitudes) {
    double low = 0.0;
    double high = 0.0;
    for (int k = bands_.lo; k <= bands_.hi; ++k) {
        const float v = std::log1p(10.0f * magnitudes[k]);
        const float rise = v - previous_log_[k];
        // Only rises count, so a decaying note adds nothing. Without the first-frame test, the
        // start of a track would register as a rise from silence in every bin.
        if (!first_frame_ && rise > 0.0f) {
            if (k <= bands_.mid) {
                low += rise;
            } else {
                high += rise;
            }
        }
        // Stored on falls and in the first frame too, so the next rise is measured from the
        // immediately preceding frame.
        previous_log_[k] = v;
    }
    first_frame_ = false;
    // Bass onsets weigh more: a kick moves few bins.
    return 1.8 * low / std::max(bands_.mid - bands_.lo + 1, 1) +
           high / std::max(bands_.hi - bands_.mid, 1);
}

std::vector<double> onset_envelope(const std::vector<double>& strength, double frame_rate) {
    const int64_t frames = static_cast<int64_t>(strength.size());
    // At 86.13 frames per second this is 12, a mean over 25 frames; near the ends the window
    // shrinks and the divisor with it.
    const int64_t half_width = std::max<int64_t>(3, std::llround(0.14 * frame_rate));
    std::vector<double> envelope(strength.size(), 0.0);
    double peak = 0.0;
    for (int64_t k = 0; k < frames; ++k) {
        const int64_t first = std::max<int64_t>(k - half_width, 0);
        const int64_t last = std::min(k + half_width, frames - 1);
        double sum = 0.0;
        for (int64_t i = first; i <= last; ++i) sum += strength[i];
        const double mean = sum / static_cast<double>(last - first + 1);
        envelope[k] = std::max(0.0, strength[k] - mean);
        peak = std::max(peak, envelope[k]);
    }
    if (peak > 1e-9) {
        for (double& e : envelope) e /= peak;
    }
    return envelope;
}

}  // namespace ovrin::analysis
