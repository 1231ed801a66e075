/*
 * Turns one frame's magnitudes into per-bin gains in two stages that share members. The first
 * leaves a raw cepstrum and a cutoff; the second tapers that cepstrum in place, transforms it back
 * and compares the curve with itself at shifted positions. Call resize first, then formant_gains
 * once per estimate, since a second call would taper the same cepstrum again.
 */
#include "stretch/spectral_envelope.h"

#include <algorithm>
#include <cmath>

namespace ovrin {

namespace {

constexpr float kMaxGainLog = 4.6051702f;  // 40 dB as a natural log of magnitude

}  // namespace

void SpectralEnvelope::resize(int fft_size) {
    fft_size_ = fft_size;
    bins_ = fft_size / 2 + 1;
    held_.assign(bins_, 0.0f);
    window_.assign(bins_, 0);
    peak_bins_.assign(bins_, 0);
    cepstrum_.assign(fft_size, 0.0f);
    spectrum_.assign(bins_, {0.0f, 0.0f});
    log_envelope_.assign(bins_, 0.0f);
}

void SpectralEnvelope::estimate(const float* magnitudes, float base_fraction, RealFft& fft) {
    // The negated test also catches NaN, which then takes the default like zero, negative and too
    // large values.
    if (!(base_fraction > 0.0f) || base_fraction > 0.25f) base_fraction = 200.0f / 44100.0f;
    const float bins_per_base = base_fraction * static_cast<float>(fft_size_);
    // With 4096 points and 200 / 44100, a fundamental spans 18.58 bins and reach is 9. The minimum
    // of 1 keeps both neighbours in the comparison.
    const int reach = std::max(1, static_cast<int>(0.5f * bins_per_base + 0.5f));

    float peak = 0.0f;
    for (int k = 0; k < bins_; ++k) peak = std::max(peak, magnitudes[k]);
    // The constant term keeps the logarithm finite on a silent frame.
    const float floor = peak * 1e-5f + 1e-20f;

    // Harmonic peaks: bins that are the maximum within half a fundamental either side
    // (a running maximum over a monotonic queue of bin indices).
    int head = 0;
    int tail = 0;
    int next = 0;
    int peaks = 0;
    for (int k = 0; k < bins_; ++k) {
        const int last = std::min(bins_ - 1, k + reach);
        // Magnitudes fall strictly from head to tail, so the front is the maximum of the window.
        // An equal later bin evicts the earlier one, so two equal bins within reach give one peak.
        // Each bin enters once, so bins_ slots suffice.
        for (; next <= last; ++next) {
            while (tail > head && magnitudes[window_[tail - 1]] <= magnitudes[next]) --tail;
            window_[tail++] = next;
        }
        while (window_[head] < k - reach) ++head;
        if (window_[head] == k && magnitudes[k] > floor) peak_bins_[peaks++] = k;
    }

    // The envelope runs through the peaks, straight in log magnitude between them.
    if (peaks == 0) {
        // A flat curve gives gains of about 1, so silence is not reshaped.
        for (int k = 0; k < bins_; ++k) held_[k] = std::log(floor);
    } else {
        const float first = std::log(magnitudes[peak_bins_[0]] + floor);
        for (int k = 0; k <= peak_bins_[0]; ++k) held_[k] = first;
        for (int p = 0; p + 1 < peaks; ++p) {
            const int from = peak_bins_[p];
            const int to = peak_bins_[p + 1];
            const float a = std::log(magnitudes[from] + floor);
            const float b = std::log(magnitudes[to] + floor);
            const float step = (b - a) / static_cast<float>(to - from);
            for (int k = from; k <= to; ++k) held_[k] = a + step * static_cast<float>(k - from);
        }
        const float end = std::log(magnitudes[peak_bins_[peaks - 1]] + floor);
        for (int k = peak_bins_[peaks - 1]; k < bins_; ++k) held_[k] = end;
    }
    for (int k = 0; k < bins_; ++k) spectrum_[k] = {held_[k], 0.0f};
    fft.inverse(spectrum_.data(), cepstrum_.data());

    // Smooth away the corners at the peaks, keeping detail down to about one fundamental.
    const float period = 1.0f / base_fraction;
    // For 200 / 44100 this is 220: weights stay 1 up to 110, pass 0.5 at 165 and reach 0 at 220.
    // The minimum of 4 keeps the taper's divisor above zero.
    lifter_end_ = std::max(4, std::min(fft_size_ / 2, static_cast<int>(period)));
}

void SpectralEnvelope::formant_gains(float factor, float* gains, RealFft& fft) {
    const int end = lifter_end_;
    const int start = end / 2;
    const float pi = 3.14159265f;
    for (int q = 0; q <= fft_size_ / 2; ++q) {
        float weight = 1.0f;
        if (q >= end) {
            weight = 0.0f;
        } else if (q > start) {
            const float x = static_cast<float>(q - start) / static_cast<float>(end - start);
            weight = 0.5f + 0.5f * std::cos(pi * x);
        }
        cepstrum_[q] *= weight;
        // The mirrored half needs the same weight to keep the spectrum real. Bin 0 has no mirror
        // inside the array, and the middle one is its own.
        if (q > 0 && q < fft_size_ / 2) cepstrum_[fft_size_ - q] *= weight;
    }
    fft.forward(cepstrum_.data(), spectrum_.data());
    for (int k = 0; k < bins_; ++k) log_envelope_[k] = spectrum_[k].real();

    const float inverse_factor = 1.0f / factor;
    const float top = static_cast<float>(bins_ - 1);
    for (int k = 0; k < bins_; ++k) {
        // With factor 2, bin 101 reads halfway between bins 50 and 51. Factors below 1 can point
        // past the top bin, whose value is then held.
        const float source = std::min(static_cast<float>(k) * inverse_factor, top);
        const int below = static_cast<int>(source);
        const int above = std::min(below + 1, bins_ - 1);
        const float fraction = source - static_cast<float>(below);
        const float moved =
            log_envelope_[below] + (log_envelope_[above] - log_envelope_[below]) * fraction;
        const float change = std::max(-kMaxGainLog, std::min(kMaxGainLog, moved - log_envelope_[k]));
        gains[k] = std::exp(change);
    }
}

}  // namespace ovrin
