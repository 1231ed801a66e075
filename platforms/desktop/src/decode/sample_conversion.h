#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovrin {

// How one decoded sample is stored.
enum class SampleEncoding { kU8, kS16, kS32, kS64, kF32, kF64 };

// Decoded samples as the decoder hands them over: either one interleaved
// plane, or one plane per channel.
struct SampleBlock {
    SampleEncoding encoding = SampleEncoding::kF32;
    bool planar = false;
    int channels = 0;
    std::size_t frames = 0;
    const std::uint8_t* const* planes = nullptr;
};

// Signed n-bit integers are divided by 2^(n-1); unsigned ones are divided by
// 2^(n-1) and shifted down by 1, so the mid-point is 0; floats pass as they are.
// Writes channels * frames interleaved floats into `interleaved`, which only
// grows when it lacks room.
void convert_to_interleaved_f32(const SampleBlock& block, std::vector<float>& interleaved);

// Non-finite becomes 0, everything else is clamped to [-1, 1].
inline float safe_sample(float sample) {
    if (!std::isfinite(sample)) {
        return 0.0f;
    }
    return sample < -1.0f ? -1.0f : (sample > 1.0f ? 1.0f : sample);
}

// Appends one frame per interleaved frame to each channel: mono is copied to
// both sides, more than two channels keep the first two.
void fold_to_stereo(const float* interleaved, int channels, std::size_t frames,
                    std::vector<float>& left, std::vector<float>& right);

}  // namespace ovrin
