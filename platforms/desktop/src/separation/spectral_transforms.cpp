/*
 * Turns audio into short-time spectra and back, and converts it between sample rates. The forward
 * path mirrors the signal's edges, windows each 2048-sample slice and passes it to fft_2048; the
 * inverse path runs the same transform backwards and divides the overlapped sum by the summed
 * squares of the window. The resampler works on any range of output samples by absolute index, so
 * a job cut into pieces gives the same values as one pass. The tables and the window are built on
 * first use and only read afterwards, which lets several threads transform frames at once.
 */
#include "separation/spectral_transforms.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <thread>

namespace ovrin {
namespace {

constexpr float kTwoPi = 6.2831855f;

struct FftTables {
    std::array<std::uint16_t, kFftSize> bit_reverse{};
    // The running twiddle products of every stage, stage of length len at
    // offset len / 2 - 1; equal to recomputing the products per group.
    std::array<float, kFftSize> forward_re{}, forward_im{}, inverse_re{}, inverse_im{};

    FftTables() {
        for (std::size_t i = 0; i < kFftSize; ++i) {
            std::uint16_t r = 0;
            // Indices have 11 bits because 2^11 = 2048. Bit b moves to bit 10 - b, so 1 becomes
            // 1024 and 3 becomes 1536.
            for (int b = 0; b < 11; ++b) {
                if (i & (std::size_t{1} << b)) {
                    r = static_cast<std::uint16_t>(r | (1u << (10 - b)));
                }
            }
            bit_reverse[i] = r;
        }
        for (int direction = 0; direction < 2; ++direction) {
            auto& tre = direction == 0 ? forward_re : inverse_re;
            auto& tim = direction == 0 ? forward_im : inverse_im;
            for (std::size_t len = 2; len <= kFftSize; len *= 2) {
                const float theta = (direction == 0 ? -kTwoPi : kTwoPi) / static_cast<float>(len);
                const float c = std::cos(theta);
                const float s = std::sin(theta);
                // Each factor is the previous one turned by theta, in float. Calling cos and sin
                // for every j instead would change the rounding and so the last digits of every
                // transform.
                float wr = 1.0f;
                float wi = 0.0f;
                for (std::size_t j = 0; j < len / 2; ++j) {
                    tre[len / 2 - 1 + j] = wr;
                    tim[len / 2 - 1 + j] = wi;
                    const float nr = wr * c - wi * s;
                    const float ni = wr * s + wi * c;
                    wr = nr;
                    wi = ni;
                }
            }
        }
    }
};

// A function-local static is built once even when several threads make the first call together;
// the others wait for it.
const FftTables& fft_tables() {
    static const FftTables tables;
    return tables;
}

// The two scales cancel over a round trip: 1/sqrt(2048) going forward, sqrt(2048) going back, with
// the inverse FFT's own 1/2048 undoing the transform's gain. Change them only as a pair.
const float kForwardScale = static_cast<float>(1.0 / std::sqrt(2048.0));
const float kInverseScale = static_cast<float>(std::sqrt(2048.0));

// x is the distance from a tap to the output position, in input samples. The window is 1 at x = 0
// and falls to 0.42 - 0.5 + 0.08 = 0 at x = 8 or -8.
double blackman_sinc_weight(double x, double cutoff) {
    constexpr double kPi = 3.14159265358979323846;
    const double window = 0.42 + 0.5 * std::cos(kPi * x / 8.0) + 0.08 * std::cos(2.0 * kPi * x / 8.0);
    const double arg = kPi * cutoff * x;
    // sin(arg) / arg tends to 1 at the centre, where the division itself would be 0 / 0.
    const double kernel = std::abs(arg) < 1e-9 ? cutoff : cutoff * std::sin(arg) / arg;
    return window * kernel;
}

// Bounds the table: a phase holds 16 doubles and a flag, so 8192 phases take about 1.1 MB.
constexpr std::uint64_t kMaxTabulatedPhases = 8192;

}  // namespace

// Radix-2 transform: the samples are put in bit-reversed order, then merged in 11 stages of
// doubling length, 2 up to 2048. Both directions share the code and differ in the twiddle tables
// and the final scaling.
void fft_2048(std::span<float, kFftSize> re, std::span<float, kFftSize> im, bool inverse) {
    const FftTables& t = fft_tables();
    for (std::size_t i = 0; i < kFftSize; ++i) {
        const std::size_t r = t.bit_reverse[i];
        // Swapping only when r > i exchanges each pair once; a second swap would put it back.
        if (r > i) {
            std::swap(re[i], re[r]);
            std::swap(im[i], im[r]);
        }
    }
    const float* twr = inverse ? t.inverse_re.data() : t.forward_re.data();
    const float* twi = inverse ? t.inverse_im.data() : t.forward_im.data();
    for (std::size_t len = 2; len <= kFftSize; len *= 2) {
        const std::size_t half = len / 2;
        const float* wr = twr + half - 1;
        const float* wi = twi + half - 1;
        for (std::size_t g = 0; g < kFftSize; g += len) {
            float* ar = re.data() + g;
            float* ai = im.data() + g;
            float* br = ar + half;
            float* bi = ai + half;
            for (std::size_t j = 0; j < half; ++j) {
                const float tr = wr[j] * br[j] - wi[j] * bi[j];
                const float ti = wr[j] * bi[j] + wi[j] * br[j];
                // The b half is written first because both results need the old value of a.
                br[j] = ar[j] - tr;
                bi[j] = ai[j] - ti;
                ar[j] = ar[j] + tr;
                ai[j] = ai[j] + ti;
            }
        }
    }
    if (inverse) {
        constexpr float kScale = 1.0f / 2048.0f;
        for (std::size_t i = 0; i < kFftSize; ++i) {
            re[i] *= kScale;
            im[i] *= kScale;
        }
    }
}

const std::array<float, kFftSize>& stft_window() {
    static const std::array<float, kFftSize> window = [] {
        std::array<float, kFftSize> w{};
        for (std::size_t k = 0; k < kFftSize; ++k) {
            // Dividing by 2048 rather than 2047 makes the window periodic, with its peak of 1 at k
            // = 1024.
            const float theta = static_cast<float>(k) * kTwoPi * (1.0f / 2048.0f);
            w[k] = 0.5f * (1.0f - std::cos(theta));
        }
        return w;
    }();
    return window;
}

// No samples still give one frame, and 44100 samples give 86 + 1 = 87. The last frame starts at or
// before sample n of the padded signal, so it ends within the n + 2048 padded samples.
std::uint64_t stft_frame_count(std::uint64_t samples) { return samples / kStftHop + 1; }

std::size_t stft_padded_source_index(std::size_t q, std::size_t n) {
    if (q < kStftPad) {
        // Mirrors without repeating the edge: q = 1024 is sample 0, q = 1023 sample 1, q = 0
        // sample 1024. A signal too short for that repeats its last sample.
        return std::min(kStftPad - q, n - 1);
    }
    if (q < kStftPad + n) {
        return q - kStftPad;
    }
    const std::size_t k = q - kStftPad - n;
    // Signed, because a short signal runs out of samples to mirror. With n = 10, k = 0 gives
    // sample 8, k = 8 gives 0, and k = 9 gives -1, which is clamped to 0.
    const std::int64_t mirrored = static_cast<std::int64_t>(n) - 2 - static_cast<std::int64_t>(k);
    return std::min(static_cast<std::size_t>(std::max<std::int64_t>(mirrored, 0)), n - 1);
}

void stft_forward_frame(const float* padded, float* re_out, float* im_out, std::size_t stride) {
    const auto& w = stft_window();
    alignas(64) std::array<float, kFftSize> re;
    alignas(64) std::array<float, kFftSize> im{};
    for (std::size_t k = 0; k < kFftSize; ++k) {
        const float v = padded[k];
        // A single NaN or infinity would otherwise spread to every bin of the frame.
        re[k] = (std::isfinite(v) ? v : 0.0f) * w[k];
    }
    fft_2048(re, im, false);
    // The input is real, so bins 1025 to 2047 are conjugates of bins 1023 to 1 and need not be
    // stored.
    for (std::size_t k = 0; k < kStftBins; ++k) {
        re_out[k * stride] = re[k] * kForwardScale;
        im_out[k * stride] = im[k] * kForwardScale;
    }
}

void stft_inverse_frame(const float* re, const float* im, std::size_t stride, float* out) {
    const auto& w = stft_window();
    alignas(64) std::array<float, kFftSize> xr;
    alignas(64) std::array<float, kFftSize> xi;
    // Bins 0 and 1024 are their own mirror images and must be real for a real signal, so any
    // imaginary part passed in for them is ignored.
    xr[0] = re[0] * kInverseScale;
    xi[0] = 0.0f;
    xr[1024] = re[1024 * stride] * kInverseScale;
    xi[1024] = 0.0f;
    for (std::size_t k = 1; k < 1024; ++k) {
        const float a = re[k * stride] * kInverseScale;
        const float b = im[k * stride] * kInverseScale;
        xr[k] = a;
        xi[k] = b;
        // Rebuilds the upper half as conjugates, which makes the time signal real; what is left in
        // xi afterwards is rounding noise and is dropped.
        xr[kFftSize - k] = a;
        xi[kFftSize - k] = -b;
    }
    fft_2048(xr, xi, true);
    for (std::size_t i = 0; i < kFftSize; ++i) {
        // The window is applied a second time here, so whoever overlaps these frames must divide
        // by the sum of w squared, not of w.
        out[i] = xr[i] * w[i];
    }
}

StemSpectrogram stft_forward(std::span<const float> samples) {
    const std::size_t n = samples.size();
    StemSpectrogram out;
    out.frames = stft_frame_count(n);
    const std::size_t frames = out.frames;
    out.re.assign(frames * kStftBins, 0.0f);
    out.im.assign(frames * kStftBins, 0.0f);
    std::vector<float> padded(n + kFftSize, 0.0f);
    // An empty signal has no sample to mirror, and n - 1 would wrap around. The padding stays zero
    // and yields one silent frame.
    if (n > 0) {
        for (std::size_t q = 0; q < padded.size(); ++q) {
            padded[q] = samples[stft_padded_source_index(q, n)];
        }
    }
    for (std::size_t t = 0; t < frames; ++t) {
        // Frame t fills column t of every bin row, hence the offset t and the stride of `frames`.
        stft_forward_frame(padded.data() + t * kStftHop, out.re.data() + t, out.im.data() + t, frames);
    }
    return out;
}

std::vector<float> stft_inverse(std::span<const float> re, std::span<const float> im, std::uint64_t frames,
                                std::uint64_t length) {
    // The last frame starts at 512 * (frames - 1) and is 2048 long, so it ends at 512 * frames +
    // 1536; one frame gives 2048.
    const std::size_t span = kStftHop * frames + 1536;
    std::vector<float> acc(span, 0.0f);
    std::vector<float> wsum(span, 0.0f);
    const auto& w = stft_window();
    std::array<float, kFftSize> y;
    for (std::size_t t = 0; t < frames; ++t) {
        stft_inverse_frame(re.data() + t, im.data() + t, frames, y.data());
        float* a = acc.data() + kStftHop * t;
        float* s = wsum.data() + kStftHop * t;
        for (std::size_t i = 0; i < kFftSize; ++i) {
            a[i] += y[i];
            s[i] += w[i] * w[i];
        }
    }
    std::vector<float> out(length, 0.0f);
    // Skips the leading padding. Samples asked for beyond the last frame stay 0.
    for (std::size_t i = 0; i < length && i + kStftPad < span; ++i) {
        const float weight = wsum[i + kStftPad];
        // Where the window sum is almost zero there is no signal to recover, and dividing would
        // only magnify rounding errors.
        if (weight > 1e-8f) {
            out[i] = acc[i + kStftPad] / weight;
        }
    }
    return out;
}

SincResampler::SincResampler(std::uint32_t from_rate, std::uint32_t to_rate) : from_(from_rate), to_(to_rate) {
    // 44100 to 48000 has gcd 300, so p_ = 147 and q_ = 160: output i lies at input position i *
    // 147 / 160, and only 160 fractional positions occur.
    const std::uint64_t g = std::gcd<std::uint64_t>(from_rate, to_rate);
    p_ = g == 0 ? 1 : from_rate / g;
    q_ = g == 0 ? 1 : to_rate / g;
    // The cutoff is a fraction of the input's Nyquist frequency. Going down it shrinks with the
    // ratio to limit aliasing: 48000 to 44100 gives 0.94 * 0.91875, about 0.864.
    cutoff_ = to_rate < from_rate ? 0.94 * static_cast<double>(to_rate) / static_cast<double>(from_rate) : 0.98;
    if (from_ != to_ && q_ <= kMaxTabulatedPhases) {
        phases_.reserve(q_);
        for (std::uint64_t r = 0; r < q_; ++r) {
            phases_.push_back(phase_weights(r));
        }
    }
}

SincResampler::Phase SincResampler::phase_weights(std::uint64_t numerator) const {
    Phase phase;
    const double frac = static_cast<double>(numerator) / static_cast<double>(q_);
    double total = 0.0;
    std::array<double, 16> raw{};
    for (int j = -7; j <= 8; ++j) {
        const double x = j - frac;
        // Only tap 8 at fraction 0 lies a full 8 samples away, where the window is 0, so its
        // weight stays 0.
        if (std::abs(x / 8.0) >= 1.0) {
            continue;
        }
        raw[j + 7] = blackman_sinc_weight(x, cutoff_);
        total += raw[j + 7];
    }
    // Dividing by the total makes the weights sum to 1, so a constant input keeps its level.
    if (total > 1e-12) {
        for (int j = 0; j < 16; ++j) {
            phase.weights[j] = raw[j] / total;
        }
    } else {
        phase.silent = true;
    }
    return phase;
}

std::uint64_t SincResampler::output_length(std::uint64_t n) const {
    if (n == 0) {
        return 0;
    }
    if (from_ == to_) {
        return n;
    }
    const double ratio = static_cast<double>(from_) / static_cast<double>(to_);
    const double rounded = std::round(static_cast<double>(n) / ratio);
    std::uint64_t out = 0;
    // Converting a double of 2^64 or more to a 64-bit integer is undefined, so the length
    // saturates instead.
    if (rounded >= 18446744073709551615.0) {
        out = std::numeric_limits<std::uint64_t>::max();
    } else if (rounded > 0.0) {
        out = static_cast<std::uint64_t>(rounded);
    }
    return std::max<std::uint64_t>(out, 1);
}

std::int64_t SincResampler::first_tap(std::uint64_t i) const {
    if (from_ == to_) {
        return static_cast<std::int64_t>(i);
    }
    // Negative for the first outputs: output 0 starts at tap -7. For 44100 to 48000, output 100 is
    // at 14700 / 160, whole part 91, so its first tap is 84.
    return static_cast<std::int64_t>((i * p_) / q_) - 7;
}

void SincResampler::process_window(std::span<const float> window, std::int64_t window_start,
                                   std::uint64_t input_length, std::uint64_t begin, std::uint64_t end,
                                   float* out) const {
    const std::int64_t n = static_cast<std::int64_t>(input_length);
    if (from_ == to_) {
        for (std::uint64_t i = begin; i < end; ++i) {
            out[i - begin] = static_cast<std::int64_t>(i) < n ? window[i - window_start] : 0.0f;
        }
        return;
    }
    for (std::uint64_t i = begin; i < end; ++i) {
        const std::uint64_t numerator = i * p_;
        const std::int64_t k = static_cast<std::int64_t>(numerator / q_);
        const std::uint64_t r = numerator % q_;
        // Holds weights worked out on the spot when there is no table; it lives as long as the
        // pointer to it is used.
        Phase computed;
        const Phase* phase;
        if (!phases_.empty()) {
            phase = &phases_[r];
        } else {
            computed = phase_weights(r);
            phase = &computed;
        }
        if (phase->silent) {
            out[i - begin] = 0.0f;
            continue;
        }
        double acc = 0.0;
        const std::int64_t first = k - 7;
        // With all 16 taps inside the input no index needs checking. Near the ends, taps outside
        // count as 0 and the other weights are not rescaled, so the level can dip there.
        if (first >= 0 && first + 16 <= n) {
            const float* x = window.data() + (first - window_start);
            for (int j = 0; j < 16; ++j) {
                acc += static_cast<double>(x[j]) * phase->weights[j];
            }
        } else {
            for (int j = 0; j < 16; ++j) {
                const std::int64_t idx = first + j;
                if (idx >= 0 && idx < n) {
                    acc += static_cast<double>(window[idx - window_start]) * phase->weights[j];
                }
            }
        }
        out[i - begin] = static_cast<float>(acc);
    }
}

std::vector<float> resample_windowed_sinc(std::span<const float> samples, std::uint32_t from_rate,
                                          std::uint32_t to_rate) {
    if (samples.empty()) {
        return {};
    }
    if (from_rate == to_rate) {
        return {samples.begin(), samples.end()};
    }
    const SincResampler resampler(from_rate, to_rate);
    std::vector<float> out(resampler.output_length(samples.size()));
    resampler.process(samples, 0, out.size(), out.data());
    return out;
}

std::vector<std::vector<float>> resample_channels(std::span<const std::span<const float>> channels,
                                                  std::uint32_t from_rate, std::uint32_t to_rate) {
    std::vector<std::vector<float>> out(channels.size());
    std::vector<std::jthread> workers;
    for (std::size_t c = 1; c < channels.size(); ++c) {
        // c is captured by value because the loop moves on while the worker starts. `out` already
        // has its full size, and each worker assigns only its own element.
        workers.emplace_back([&, c] { out[c] = resample_windowed_sinc(channels[c], from_rate, to_rate); });
    }
    if (!channels.empty()) {
        // The calling thread takes channel 0, so a mono input starts no thread.
        out[0] = resample_windowed_sinc(channels[0], from_rate, to_rate);
    }
    return out;
}

}  // namespace ovrin
