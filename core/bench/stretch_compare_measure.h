// Measurements of stretched and pitch-shifted audio: tone frequency, spurious energy,
// amplitude ripple, log-spectral distance and spectral-envelope distance.
// Header-only so that the unit tests can check them without the bench program.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace stretch_compare {

constexpr double kPi = 3.14159265358979323846;
using Complex = std::complex<double>;

inline std::size_t next_power_of_two(std::size_t n) {
    std::size_t size = 1;
    while (size < n) size <<= 1;
    return size;
}

// In-place radix-2 transform; the size must be a power of two. The inverse is unscaled.
inline void fft(std::vector<Complex>& data, bool inverse) {
    const std::size_t n = data.size();
    for (std::size_t i = 1, j = 0; i < n; ++i) {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(data[i], data[j]);
    }
    // One table of twiddles for every stage: stage `length` uses every (n / length)-th entry.
    std::vector<Complex> twiddles(n / 2);
    const double sign = inverse ? 2.0 : -2.0;
    for (std::size_t k = 0; k < n / 2; ++k) {
        twiddles[k] = std::polar(1.0, sign * kPi * static_cast<double>(k) / static_cast<double>(n));
    }
    for (std::size_t length = 2; length <= n; length <<= 1) {
        const std::size_t half = length / 2;
        const std::size_t stride = n / length;
        for (std::size_t start = 0; start < n; start += length) {
            for (std::size_t k = 0; k < half; ++k) {
                const Complex odd = data[start + k + half] * twiddles[k * stride];
                data[start + k + half] = data[start + k] - odd;
                data[start + k] += odd;
            }
        }
    }
}

inline double hann(std::size_t i, std::size_t n) {
    return 0.5 - 0.5 * std::cos(2.0 * kPi * static_cast<double>(i) / static_cast<double>(n));
}

// 4-term Blackman-Harris: sidelobes 92 dB down, main lobe +-4 FFT bins.
inline double blackman_harris(std::size_t i, std::size_t n) {
    const double x = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(n);
    return 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2.0 * x) -
           0.01168 * std::cos(3.0 * x);
}

inline double cents_between(double measured_hz, double expected_hz) {
    return 1200.0 * std::log2(measured_hz / expected_hz);
}

// Power spectrum (bins 0..size/2) of `size` samples from x[begin..], windowed by `window`.
template <typename Window>
std::vector<double> power_spectrum(const float* x, std::size_t size, Window window) {
    std::vector<Complex> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<double>(x[i]) * window(i, size);
    fft(data, false);
    std::vector<double> power(size / 2 + 1);
    for (std::size_t k = 0; k < power.size(); ++k) power[k] = std::norm(data[k]);
    return power;
}

// Peak of a Hann-windowed, 4x zero-padded spectrum of the middle 65,536 samples,
// refined by a parabola through the log magnitudes around the peak bin.
inline double coarse_tone_hz(const float* x, std::size_t n, double rate) {
    const std::size_t length = std::min<std::size_t>(n, 65536);
    const std::size_t offset = (n - length) / 2;
    const std::size_t size = next_power_of_two(length) * 4;
    std::vector<Complex> data(size);
    for (std::size_t i = 0; i < length; ++i) {
        data[i] = static_cast<double>(x[offset + i]) * hann(i, length);
    }
    fft(data, false);
    std::size_t peak = 1;
    for (std::size_t k = 1; k < size / 2; ++k) {
        if (std::norm(data[k]) > std::norm(data[peak])) peak = k;
    }
    double delta = 0.0;
    if (peak > 0 && peak + 1 < size / 2) {
        const double a = std::log(std::abs(data[peak - 1]) + 1e-300);
        const double b = std::log(std::abs(data[peak]) + 1e-300);
        const double c = std::log(std::abs(data[peak + 1]) + 1e-300);
        const double denominator = a - 2.0 * b + c;
        if (denominator < 0.0) delta = 0.5 * (a - c) / denominator;
    }
    return (static_cast<double>(peak) + delta) * rate / static_cast<double>(size);
}

// Phase (radians) of the Hann-windowed sum around `centre` at angular frequency `omega`
// (radians per sample); the symmetric window makes it the tone's phase at the centre.
inline double phase_at(const float* x, std::size_t centre, std::size_t half, double omega) {
    Complex sum = 0.0;
    for (std::size_t j = 0; j <= 2 * half; ++j) {
        const double offset = static_cast<double>(j) - static_cast<double>(half);
        const double weight = 0.5 + 0.5 * std::cos(kPi * offset / static_cast<double>(half + 1));
        sum += static_cast<double>(x[centre - half + j]) * weight * std::polar(1.0, -omega * offset);
    }
    return std::arg(sum);
}

inline double wrap_phase(double phase) {
    return phase - 2.0 * kPi * std::floor((phase + kPi) / (2.0 * kPi));
}

// Frequency of the strongest tone in x[0..n): the coarse peak, then the slope of the
// tone's phase measured at eight places across the signal (least squares).
inline double estimate_tone_hz(const float* x, std::size_t n, double rate) {
    double hz = coarse_tone_hz(x, n, rate);
    const std::size_t half = std::min<std::size_t>(8192, n / 4);
    if (half < 16) return hz;
    constexpr int kPlaces = 8;
    for (int pass = 0; pass < 2; ++pass) {
        const double omega = 2.0 * kPi * hz / rate;
        double times[kPlaces];
        double phases[kPlaces];
        const double span = static_cast<double>(n - 1 - 2 * half);
        for (int p = 0; p < kPlaces; ++p) {
            const auto centre = static_cast<std::size_t>(
                static_cast<double>(half) + span * p / (kPlaces - 1));
            times[p] = static_cast<double>(centre);
            const double measured = phase_at(x, centre, half, omega);
            if (p == 0) {
                phases[p] = measured;
            } else {
                const double predicted = phases[p - 1] + omega * (times[p] - times[p - 1]);
                phases[p] = predicted + wrap_phase(measured - predicted);
            }
        }
        double mean_t = 0.0;
        double mean_p = 0.0;
        for (int p = 0; p < kPlaces; ++p) {
            mean_t += times[p] / kPlaces;
            mean_p += phases[p] / kPlaces;
        }
        double covariance = 0.0;
        double variance = 0.0;
        for (int p = 0; p < kPlaces; ++p) {
            covariance += (times[p] - mean_t) * (phases[p] - mean_p);
            variance += (times[p] - mean_t) * (times[p] - mean_t);
        }
        if (variance <= 0.0) break;
        hz = covariance / variance * rate / (2.0 * kPi);
    }
    return hz;
}

inline double estimate_tone_hz(const std::vector<float>& x, double rate) {
    return estimate_tone_hz(x.data(), x.size(), rate);
}

// Power spectrum averaged over frames of `frame` samples (every frame / 4) with a
// Blackman-Harris window; empty when x is shorter than 256 samples.
inline std::vector<double> averaged_spectrum(const float* x, std::size_t n, std::size_t& frame) {
    while (frame > 256 && frame > n) frame /= 2;
    if (frame > n) return {};
    std::vector<double> total(frame / 2 + 1, 0.0);
    for (std::size_t start = 0; start + frame <= n; start += frame / 4) {
        const auto power = power_spectrum(x + start, frame, blackman_harris);
        for (std::size_t k = 0; k < total.size(); ++k) total[k] += power[k];
    }
    return total;
}

inline bool near_tone(std::size_t bin, double tone_bin) {
    return std::fabs(static_cast<double>(bin) - tone_bin) <= 4.0;
}

// Energy outside +-2 measuring bins of the tone at `tone_hz`, in dB relative to the energy
// inside them (negative: below the tone). The power spectrum is averaged over frames of
// `frame` samples with a Blackman-Harris window; a measuring bin is 2 x rate / frame, so the
// window's main lobe is exactly +-2 bins and its sidelobes (-92 dB) do not count as spurious.
inline double spurious_db(const float* x, std::size_t n, double rate, double tone_hz,
                          std::size_t frame = 16384) {
    const auto total = averaged_spectrum(x, n, frame);
    if (total.empty()) return 0.0;
    const double tone_bin = tone_hz * static_cast<double>(frame) / rate;
    double tone = 0.0;
    double rest = 0.0;
    for (std::size_t k = 0; k < total.size(); ++k) {
        // The edge bins hold half of their energy in a two-sided spectrum.
        const double weight = (k == 0 || k == total.size() - 1) ? 0.5 : 1.0;
        (near_tone(k, tone_bin) ? tone : rest) += total[k] * weight;
    }
    if (tone <= 0.0) return 0.0;
    return 10.0 * std::log10(std::max(rest / tone, 1e-30));
}

inline double spurious_db(const std::vector<float>& x, double rate, double tone_hz) {
    return spurious_db(x.data(), x.size(), rate, tone_hz);
}

// The strongest spectral line outside the tone: its distance from the tone (Hz, signed) and
// its peak level in dB relative to the tone's energy. Shows where spurious energy sits.
struct SpectralLine {
    double offset_hz = 0.0;
    double level_db = -300.0;
};

inline SpectralLine strongest_spurious_line(const std::vector<float>& x, double rate, double tone_hz,
                                            std::size_t frame = 16384) {
    SpectralLine line;
    const auto total = averaged_spectrum(x.data(), x.size(), frame);
    if (total.empty()) return line;
    const double tone_bin = tone_hz * static_cast<double>(frame) / rate;
    double tone = 0.0;
    std::size_t strongest = total.size();
    for (std::size_t k = 0; k < total.size(); ++k) {
        if (near_tone(k, tone_bin)) {
            tone += total[k];
        } else if (strongest == total.size() || total[k] > total[strongest]) {
            strongest = k;
        }
    }
    if (tone <= 0.0 || strongest == total.size()) return line;
    line.offset_hz = static_cast<double>(strongest) * rate / static_cast<double>(frame) - tone_hz;
    line.level_db = 10.0 * std::log10(std::max(total[strongest] / tone, 1e-30));
    return line;
}

// Peak-to-peak amplitude ripple in dB (20 log10 of largest over smallest envelope value) over
// x[begin..end). The envelope is the magnitude of the analytic signal; the samples within
// `begin` and x.size() - end of the region are used, faded in and out, so that the edges of
// the analysed stretch do not ripple on their own.
inline double ripple_db(const std::vector<float>& x, std::size_t begin, std::size_t end) {
    if (end > x.size() || begin >= end) return 0.0;
    const std::size_t margin = std::min(begin, x.size() - end);
    const std::size_t first = begin - margin;
    const std::size_t length = end - begin + 2 * margin;
    const std::size_t size = next_power_of_two(length);
    std::vector<Complex> data(size);
    for (std::size_t i = 0; i < length; ++i) {
        double taper = 1.0;
        if (i < margin) taper = hann(i, 2 * margin);
        if (i >= length - margin) taper = hann(length - i, 2 * margin);
        data[i] = static_cast<double>(x[first + i]) * taper;
    }
    fft(data, false);
    for (std::size_t k = 1; k < size / 2; ++k) data[k] *= 2.0;
    for (std::size_t k = size / 2 + 1; k < size; ++k) data[k] = 0.0;
    fft(data, true);
    double lowest = 1e300;
    double highest = 0.0;
    for (std::size_t i = margin; i < margin + (end - begin); ++i) {
        const double envelope = std::abs(data[i]) / static_cast<double>(size);
        lowest = std::min(lowest, envelope);
        highest = std::max(highest, envelope);
    }
    if (lowest <= 0.0) return 300.0;
    return 20.0 * std::log10(highest / lowest);
}

// Energy envelope in dB: the mean square over `window` samples centred on every sample.
inline std::vector<double> log_energy_envelope(const std::vector<float>& x, std::size_t window = 256) {
    std::vector<double> prefix(x.size() + 1, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) {
        prefix[i + 1] = prefix[i] + static_cast<double>(x[i]) * static_cast<double>(x[i]);
    }
    std::vector<double> envelope(x.size());
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::size_t from = i >= window / 2 ? i - window / 2 : 0;
        const std::size_t to = std::min(x.size(), i + window / 2);
        envelope[i] = 10.0 * std::log10((prefix[to] - prefix[from]) / static_cast<double>(to - from) + 1e-10);
    }
    double mean = 0.0;
    for (double value : envelope) mean += value / static_cast<double>(envelope.size());
    for (double& value : envelope) value -= mean;
    return envelope;
}

// Mean product of a[n + lag] and b[n] over their overlap, every `step` samples.
inline double envelope_correlation(const std::vector<double>& a, const std::vector<double>& b,
                                   std::int64_t lag, std::int64_t step) {
    const std::int64_t first = std::max<std::int64_t>(0, -lag);
    const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(b.size()),
                                                     static_cast<std::int64_t>(a.size()) - lag);
    double sum = 0.0;
    std::int64_t count = 0;
    for (std::int64_t n = first; n < last; n += step) {
        sum += a[static_cast<std::size_t>(n + lag)] * b[static_cast<std::size_t>(n)];
        ++count;
    }
    return count > 0 ? sum / static_cast<double>(count) : -1e300;
}

// The lag L within +-max_lag that best lines up test[n + L] with reference[n]: the largest
// correlation of their energy envelopes, so that a stretcher's phase changes do not matter.
inline std::int64_t best_lag(const std::vector<float>& test, const std::vector<float>& reference,
                             std::int64_t max_lag) {
    const auto a = log_energy_envelope(test);
    const auto b = log_energy_envelope(reference);
    constexpr std::int64_t kCoarse = 12;
    std::int64_t best = 0;
    double best_value = -1e300;
    for (std::int64_t lag = -max_lag; lag <= max_lag; lag += kCoarse) {
        const double value = envelope_correlation(a, b, lag, kCoarse);
        if (value > best_value) {
            best_value = value;
            best = lag;
        }
    }
    const std::int64_t coarse = best;
    best_value = -1e300;
    for (std::int64_t lag = std::max(-max_lag, coarse - kCoarse);
         lag <= std::min(max_lag, coarse + kCoarse); ++lag) {
        const double value = envelope_correlation(a, b, lag, 1);
        if (value > best_value) {
            best_value = value;
            best = lag;
        }
    }
    return best;
}

// Mean over frames of the root-mean-square difference in dB between the power spectra of
// test[n + lag] and reference[n]: Hann frames of 2,048 samples every 512, bins from 40 Hz
// to 16 kHz, both spectra floored 70 dB below the reference's strongest bin.
inline double log_spectral_distance_db(const std::vector<float>& test,
                                       const std::vector<float>& reference, double rate,
                                       std::int64_t lag) {
    constexpr std::size_t kFrame = 2048;
    constexpr std::size_t kHop = 512;
    const std::int64_t first = std::max<std::int64_t>(0, -lag);
    const std::int64_t last = std::min<std::int64_t>(static_cast<std::int64_t>(reference.size()),
                                                     static_cast<std::int64_t>(test.size()) - lag);
    if (last - first < static_cast<std::int64_t>(kFrame)) return 0.0;
    const auto low_bin = static_cast<std::size_t>(std::ceil(40.0 * kFrame / rate));
    const auto high_bin = std::min<std::size_t>(kFrame / 2,
                                                static_cast<std::size_t>(16000.0 * kFrame / rate));
    std::vector<std::vector<double>> test_frames;
    std::vector<std::vector<double>> reference_frames;
    double strongest = 0.0;
    for (std::int64_t start = first; start + static_cast<std::int64_t>(kFrame) <= last;
         start += kHop) {
        reference_frames.push_back(
            power_spectrum(reference.data() + start, kFrame, hann));
        test_frames.push_back(power_spectrum(test.data() + start + lag, kFrame, hann));
        for (double p : reference_frames.back()) strongest = std::max(strongest, p);
    }
    const double floor = std::max(strongest * 1e-7, 1e-30);
    double sum = 0.0;
    for (std::size_t f = 0; f < test_frames.size(); ++f) {
        double squares = 0.0;
        for (std::size_t k = low_bin; k <= high_bin; ++k) {
            const double difference = 10.0 * std::log10(std::max(test_frames[f][k], floor) /
                                                        std::max(reference_frames[f][k], floor));
            squares += difference * difference;
        }
        sum += std::sqrt(squares / static_cast<double>(high_bin - low_bin + 1));
    }
    return sum / static_cast<double>(test_frames.size());
}

// Smoothed spectral envelope in dB (bins 0..frame/2 at rate / frame Hz) of a harmonic
// signal with fundamental f0_hz: the frame-averaged power spectrum, its upper envelope over
// +-0.55 f0 (so every bin sees the nearest harmonic), then cepstrally smoothed with a lifter
// at half the period of `lifter_f0_hz`.
inline std::vector<double> smoothed_envelope_db(const std::vector<float>& x, double rate,
                                                double f0_hz, double lifter_f0_hz,
                                                std::size_t frame = 8192) {
    std::vector<double> average(frame / 2 + 1, 0.0);
    int frames = 0;
    for (std::size_t start = 0; start + frame <= x.size(); start += frame / 4) {
        const auto power = power_spectrum(x.data() + start, frame, hann);
        for (std::size_t k = 0; k < average.size(); ++k) average[k] += power[k];
        ++frames;
    }
    std::vector<double> db(average.size());
    for (std::size_t k = 0; k < db.size(); ++k) {
        db[k] = 10.0 * std::log10(std::max(average[k] / std::max(frames, 1), 1e-30));
    }
    const auto reach = static_cast<std::int64_t>(0.55 * f0_hz * static_cast<double>(frame) / rate);
    std::vector<double> upper(db.size());
    for (std::int64_t k = 0; k < static_cast<std::int64_t>(db.size()); ++k) {
        const std::int64_t from = std::max<std::int64_t>(0, k - reach);
        const std::int64_t to = std::min<std::int64_t>(static_cast<std::int64_t>(db.size()) - 1, k + reach);
        upper[static_cast<std::size_t>(k)] = *std::max_element(db.begin() + from, db.begin() + to + 1);
    }
    // The log spectrum as an even sequence; its cepstrum kept below the lifter quefrency.
    std::vector<Complex> cepstrum(frame);
    for (std::size_t k = 0; k <= frame / 2; ++k) cepstrum[k] = upper[k];
    for (std::size_t k = frame / 2 + 1; k < frame; ++k) cepstrum[k] = upper[frame - k];
    fft(cepstrum, true);
    const auto lifter = static_cast<std::size_t>(0.5 * rate / lifter_f0_hz);
    for (std::size_t q = lifter; q <= frame - lifter; ++q) cepstrum[q] = 0.0;
    fft(cepstrum, false);
    std::vector<double> smoothed(frame / 2 + 1);
    for (std::size_t k = 0; k < smoothed.size(); ++k) {
        smoothed[k] = cepstrum[k].real() / static_cast<double>(frame);
    }
    return smoothed;
}

struct EnvelopeDistance {
    double rms_db = 0.0;     // RMS difference with the level offset removed: the shape error
    double offset_db = 0.0;  // mean difference (test minus reference): a plain level change
};

// Distance between the smoothed envelopes of two harmonic signals between low_hz and high_hz.
// Both envelopes use the same lifter (set by the higher fundamental).
inline EnvelopeDistance envelope_distance_db(const std::vector<float>& test, double test_f0_hz,
                                             const std::vector<float>& reference,
                                             double reference_f0_hz, double rate,
                                             double low_hz = 200.0, double high_hz = 4000.0) {
    constexpr std::size_t kFrame = 8192;
    const double lifter_f0 = std::max(test_f0_hz, reference_f0_hz);
    const auto a = smoothed_envelope_db(test, rate, test_f0_hz, lifter_f0, kFrame);
    const auto b = smoothed_envelope_db(reference, rate, reference_f0_hz, lifter_f0, kFrame);
    const auto low = static_cast<std::size_t>(std::ceil(low_hz * kFrame / rate));
    const auto high = static_cast<std::size_t>(high_hz * kFrame / rate);
    double mean = 0.0;
    for (std::size_t k = low; k <= high; ++k) mean += a[k] - b[k];
    mean /= static_cast<double>(high - low + 1);
    double squares = 0.0;
    for (std::size_t k = low; k <= high; ++k) {
        const double d = a[k] - b[k] - mean;
        squares += d * d;
    }
    EnvelopeDistance distance;
    distance.rms_db = std::sqrt(squares / static_cast<double>(high - low + 1));
    distance.offset_db = mean;
    return distance;
}

// Median 10 -> 90 % rise time (ms) of the hits expected at `onsets` (seconds, shifted by
// `lag` samples): the envelope is the RMS over 1 ms centred on each sample; each hit's peak is
// looked for from 5 ms before to 40 ms after its time, 90 % is the first sample at 90 % of that
// peak, 10 % the last sample below 10 % of it before.
inline double onset_rise_ms(const std::vector<float>& x, double rate, const std::vector<double>& onsets,
                            std::int64_t lag) {
    const auto window = static_cast<std::size_t>(std::llround(0.001 * rate));
    std::vector<double> prefix(x.size() + 1, 0.0);
    for (std::size_t i = 0; i < x.size(); ++i) prefix[i + 1] = prefix[i] + double(x[i]) * double(x[i]);
    auto envelope = [&](std::int64_t i) {
        const auto from = static_cast<std::size_t>(std::max<std::int64_t>(0, i - static_cast<std::int64_t>(window / 2)));
        const std::size_t to = std::min(x.size(), static_cast<std::size_t>(i) + window / 2 + 1);
        return std::sqrt((prefix[to] - prefix[from]) / static_cast<double>(to - from));
    };
    std::vector<double> rises;
    for (double onset : onsets) {
        const std::int64_t at = std::llround(onset * rate) + lag;
        const std::int64_t from = at - std::llround(0.005 * rate);
        const std::int64_t to = at + std::llround(0.040 * rate);
        if (from < 0 || to >= static_cast<std::int64_t>(x.size())) continue;
        double peak = 0.0;
        std::int64_t peak_at = from;
        for (std::int64_t i = from; i < to; ++i) {
            const double e = envelope(i);
            if (e > peak) {
                peak = e;
                peak_at = i;
            }
        }
        if (peak <= 0.0) continue;
        std::int64_t high = from;
        while (high < peak_at && envelope(high) < 0.9 * peak) ++high;
        std::int64_t low = high;
        const std::int64_t earliest = std::max<std::int64_t>(0, from - std::llround(0.030 * rate));
        while (low > earliest && envelope(low) >= 0.1 * peak) --low;
        rises.push_back(1000.0 * static_cast<double>(high - low) / rate);
    }
    if (rises.empty()) return 0.0;
    std::sort(rises.begin(), rises.end());
    return rises[rises.size() / 2];
}

// Median pre-echo (dB) of the hits expected at `onsets` (seconds, shifted by `lag` samples): the
// power of the second difference (the top of the spectrum, where a hit's noise lies) over the
// 11 ms that end 1 ms before each hit, against its first 10 ms. Each hit is first lined up with
// the reference's, within 10 ms, by the correlation of that second difference over their first
// 5 ms, so a tool that moves hits a little is not read inside its attack.
inline double onset_pre_echo_db(const std::vector<float>& x, const std::vector<float>& reference, double rate,
                                const std::vector<double>& onsets, std::int64_t lag) {
    const auto treble = [](const std::vector<float>& v, std::int64_t i) {
        return static_cast<double>(v[static_cast<std::size_t>(i + 1)]) - 2.0 * v[static_cast<std::size_t>(i)] +
               v[static_cast<std::size_t>(i - 1)];
    };
    const std::int64_t ms = std::llround(0.001 * rate);
    std::vector<double> values;
    for (double onset : onsets) {
        const std::int64_t at = std::llround(onset * rate);
        if (at - 40 * ms < 1 || at + lag - 40 * ms < 1 || at + 40 * ms >= static_cast<std::int64_t>(reference.size()) ||
            at + lag + 40 * ms >= static_cast<std::int64_t>(x.size())) {
            continue;
        }
        std::int64_t best = 0;
        double best_value = -1.0;
        for (std::int64_t d = -10 * ms; d <= 10 * ms; ++d) {
            double product = 0.0;
            double power = 0.0;
            for (std::int64_t i = 0; i < 5 * ms; ++i) {
                const double r = treble(reference, at + i);
                const double t = treble(x, at + lag + d + i);
                product += r * t;
                power += t * t;
            }
            const double value = product / std::sqrt(power + 1e-30);
            if (value > best_value) {
                best_value = value;
                best = d;
            }
        }
        const std::int64_t hit = at + lag + best;
        double before = 0.0;
        double after = 0.0;
        for (std::int64_t i = hit - 12 * ms; i < hit - ms; ++i) before += treble(x, i) * treble(x, i);
        for (std::int64_t i = hit; i < hit + 10 * ms; ++i) after += treble(x, i) * treble(x, i);
        values.push_back(10.0 * std::log10((before / 11.0 + 1e-30) / (after / 10.0 + 1e-30)));
    }
    if (values.empty()) return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace stretch_compare
