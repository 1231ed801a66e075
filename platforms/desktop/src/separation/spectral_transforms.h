#pragma once

// The numerical front and back end of the separation: a windowed-sinc
// resampler to and from the model rate, and the short-time Fourier transform
// (2048 points, hop 512, 1025 bins, 1024 samples of mirrored padding a side).

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace ovrin {

inline constexpr std::size_t kFftSize = 2048;
inline constexpr std::size_t kStftHop = 512;
inline constexpr std::size_t kStftBins = 1025;
inline constexpr std::size_t kStftPad = 1024;
inline constexpr std::uint32_t kModelRateHz = 44100;

// In place on split real and imaginary arrays; the inverse divides by 2048.
void fft_2048(std::span<float, kFftSize> re, std::span<float, kFftSize> im, bool inverse);

// The periodic Hann window both transforms use (w[0] = 0).
const std::array<float, kFftSize>& stft_window();

// The transform of one channel: planes bin-major, bin k of frame t at k * frames + t.
struct StemSpectrogram {
    std::vector<float> re;
    std::vector<float> im;
    std::uint64_t frames = 0;
};

// floor(n / 512) + 1 frames.
std::uint64_t stft_frame_count(std::uint64_t samples);

StemSpectrogram stft_forward(std::span<const float> samples);

// Overlap-adds `frames` frames and crops the padding to exactly `length` samples.
std::vector<float> stft_inverse(std::span<const float> re, std::span<const float> im,
                                std::uint64_t frames, std::uint64_t length);

// One analysis frame from 2048 padded samples: non-finite samples count as 0;
// writes bins 0..1024, scaled by 1/sqrt(2048), at re_out[k * stride], im_out[k * stride].
void stft_forward_frame(const float* padded, float* re_out, float* im_out, std::size_t stride);

// One synthesis frame from bins at re[k * stride], im[k * stride]: writes the
// windowed time signal (2048 samples) to `out`.
void stft_inverse_frame(const float* re, const float* im, std::size_t stride, float* out);

// Where padded sample q (0 <= q < n + 2048) of an n-sample signal (n > 0) comes from.
std::size_t stft_padded_source_index(std::size_t q, std::size_t n);

// Windowed-sinc resampler (Blackman window, half-width 8). The weights of
// every output phase of a rational rate ratio are computed once; other ratios
// compute them per sample. Results match the per-sample definition within 1e-6.
class SincResampler {
public:
    SincResampler(std::uint32_t from_rate, std::uint32_t to_rate);

    // round(n / (from / to)), at least 1; 0 for an empty input.
    std::uint64_t output_length(std::uint64_t input_length) const;
    bool is_identity() const { return from_ == to_; }
    // The input indices output i reads: [first, first + 16).
    std::int64_t first_tap(std::uint64_t i) const;
    // Output samples [begin, end) of the resampled input, written to out[0 ..].
    void process(std::span<const float> input, std::uint64_t begin, std::uint64_t end, float* out) const {
        process_window(input, 0, input.size(), begin, end, out);
    }
    // The same over part of the input: `window` holds input samples from index
    // `window_start` on, out of `input_length` in all, and covers every tap of
    // the outputs asked for that lies inside the input.
    void process_window(std::span<const float> window, std::int64_t window_start, std::uint64_t input_length,
                        std::uint64_t begin, std::uint64_t end, float* out) const;

private:
    struct Phase {
        std::array<double, 16> weights{};  // normalised by their total; tap j - 7
        bool silent = false;               // total too small: the output is 0
    };
    Phase phase_weights(std::uint64_t numerator) const;

    std::uint32_t from_;
    std::uint32_t to_;
    std::uint64_t p_ = 1;  // from / gcd
    std::uint64_t q_ = 1;  // to / gcd
    double cutoff_ = 0.98;
    std::vector<Phase> phases_;  // empty when q_ is too large to tabulate
};

// The whole channel through SincResampler; an equal rate gives a copy.
std::vector<float> resample_windowed_sinc(std::span<const float> samples, std::uint32_t from_rate,
                                          std::uint32_t to_rate);

// Several channels at once, one thread each.
std::vector<std::vector<float>> resample_channels(std::span<const std::span<const float>> channels,
                                                  std::uint32_t from_rate, std::uint32_t to_rate);

}  // namespace ovrin
