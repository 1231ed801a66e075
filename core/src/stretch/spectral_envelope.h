// Spectral envelope of one frame (log magnitude through the harmonic peaks, cepstrally smoothed) and the
// per-bin gains that move it by a formant factor while the harmonics stay in place.
//
// resize() allocates; estimate() and formant_gains() never allocate.
#pragma once

#include <complex>
#include <vector>

#include "stretch/fft.h"

namespace ovrin {

class SpectralEnvelope {
public:
    void resize(int fft_size);

    // First half of the work: finds the harmonic peaks (base_fraction of the sample rate is the
    // rough fundamental), joins them in log magnitude and takes the cepstrum of that curve.
    void estimate(const float* magnitudes, float base_fraction, RealFft& fft);

    // Second half: smooths the cepstrum into the log envelope E and writes
    // gains[k] = exp(E(k / factor) - E(k)), limited to +-40 dB, for every bin.
    void formant_gains(float factor, float* gains, RealFft& fft);

    // The smoothed log envelope of the last formant_gains() call (natural log of magnitude).
    const float* log_envelope() const { return log_envelope_.data(); }

private:
    int fft_size_ = 0;
    int bins_ = 0;
    int lifter_end_ = 1;  // quefrencies at and above this are removed
    std::vector<float> held_;
    std::vector<int> window_;  // indices of the running maximum
    std::vector<int> peak_bins_;
    std::vector<float> cepstrum_;
    std::vector<std::complex<float>> spectrum_;
    std::vector<float> log_envelope_;
};

}  // namespace ovrin
