#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace ovrin {

// Windowed-sinc resampling with a table of 256 phases x 16 taps (source
// offsets -7..+8), low-pass at the lower of the two Nyquist limits. The output
// holds round(n * to_rate / from_rate) frames, at least 1. `right` must hold at
// least as many samples as `left`; both rates must be positive.
std::pair<std::vector<float>, std::vector<float>> resample_polyphase_sinc(
    const std::vector<float>& left, const std::vector<float>& right, std::uint32_t from_rate,
    std::uint32_t to_rate);

}  // namespace ovrin

namespace ovrin {

// The same resampling for a source that arrives in pieces: each output is
// computed as soon as the source frames it reads have arrived, and source
// frames no later output reads are let go. finish() gives exactly what
// resample_polyphase_sinc gives for the whole source, to the bit.
class StreamResampler {
public:
    StreamResampler(std::uint32_t from_rate, std::uint32_t to_rate);
    ~StreamResampler();
    StreamResampler(const StreamResampler&) = delete;
    StreamResampler& operator=(const StreamResampler&) = delete;

    // Room for this many outputs, so that a known length is allocated once.
    void reserve(std::size_t outputs);
    void push(const float* left, const float* right, std::size_t frames);
    std::uint64_t source_frames() const { return total_; }
    // Outputs computed so far, and source frames still held for later ones.
    std::size_t ready_outputs() const { return next_; }
    std::size_t held_source_frames() const { return source_left_.size(); }
    // The outputs computed so far; valid until the next push or finish.
    std::pair<std::span<const float>, std::span<const float>> ready() const {
        return {std::span<const float>(out_left_.data(), next_),
                std::span<const float>(out_right_.data(), next_)};
    }
    // The whole output; the resampler is empty afterwards.
    std::pair<std::vector<float>, std::vector<float>> finish();

private:
    struct Weights;
    void run_ready();
    void drop_consumed();

    double ratio_;
    double step_;
    std::unique_ptr<Weights> weights_;
    std::vector<float> source_left_;
    std::vector<float> source_right_;
    std::int64_t base_ = 0;   // source index of source_left_[0]
    std::uint64_t total_ = 0;  // source frames pushed
    std::size_t next_ = 0;     // next output index
    std::vector<float> out_left_;
    std::vector<float> out_right_;
};

}  // namespace ovrin
