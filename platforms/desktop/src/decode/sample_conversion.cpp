/*
 * Turns raw decoder bytes in six storage formats into interleaved floats, then splits those into a
 * left and a right channel. The encoding is known only at run time, so convert_to_interleaved_f32
 * switches on it once per block and runs a loop built for that format. Planar input is interleaved
 * on the way, which leaves fold_to_stereo a single layout to read. Clamping and the removal of
 * non-finite values happen in the fold, so the interleaved buffer can still hold NaN or values
 * outside [-1, 1].
 */
#include "decode/sample_conversion.h"

#include <cmath>
#include <cstring>

namespace ovrin {
namespace {

template <typename T>
T load(const std::uint8_t* bytes) {
    // A byte pointer need not be aligned for T, so the value is copied out instead of read through
    // a cast pointer. The bytes are taken in the machine's own byte order.
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

// One stored sample as a float; Encoding picks the rule at compile time.
template <SampleEncoding Encoding>
struct Sample;

template <>
struct Sample<SampleEncoding::kU8> {
    static constexpr std::size_t kBytes = 1;
    static float to_f32(const std::uint8_t* bytes) {
        // Byte 0 gives -1.0, 128 gives 0.0 and 255 gives 0.9921875.
        return static_cast<float>(static_cast<double>(bytes[0]) / 128.0 - 1.0);
    }
};
template <>
struct Sample<SampleEncoding::kS16> {
    static constexpr std::size_t kBytes = 2;
    static float to_f32(const std::uint8_t* bytes) {
        return static_cast<float>(static_cast<double>(load<std::int16_t>(bytes)) / 32768.0);
    }
};
template <>
struct Sample<SampleEncoding::kS32> {
    static constexpr std::size_t kBytes = 4;
    static float to_f32(const std::uint8_t* bytes) {
        // A double holds each 32-bit integer exactly, so rounding happens once, at the cast to
        // float; 2147483647 becomes 1.0f.
        return static_cast<float>(static_cast<double>(load<std::int32_t>(bytes)) / 2147483648.0);
    }
};
template <>
struct Sample<SampleEncoding::kS64> {
    static constexpr std::size_t kBytes = 8;
    static float to_f32(const std::uint8_t* bytes) {
        return static_cast<float>(static_cast<double>(load<std::int64_t>(bytes)) /
                                  9223372036854775808.0);
    }
};
template <>
struct Sample<SampleEncoding::kF32> {
    static constexpr std::size_t kBytes = 4;
    static float to_f32(const std::uint8_t* bytes) { return load<float>(bytes); }
};
template <>
struct Sample<SampleEncoding::kF64> {
    static constexpr std::size_t kBytes = 8;
    static float to_f32(const std::uint8_t* bytes) {
        return static_cast<float>(load<double>(bytes));
    }
};

template <SampleEncoding Encoding>
void convert(const SampleBlock& block, std::size_t channels, float* out) {
    using Rule = Sample<Encoding>;
    if (block.planar) {
        for (std::size_t channel = 0; channel < channels; ++channel) {
            const std::uint8_t* in = block.planes[channel];
            for (std::size_t frame = 0; frame < block.frames; ++frame) {
                // With 2 channels, frame 3 of channel 1 lands at index 3 * 2 + 1 = 7.
                out[frame * channels + channel] = Rule::to_f32(in + frame * Rule::kBytes);
            }
        }
        return;
    }
    const std::uint8_t* in = block.planes[0];
    const std::size_t count = block.frames * channels;
    for (std::size_t i = 0; i < count; ++i) {
        out[i] = Rule::to_f32(in + i * Rule::kBytes);
    }
}

}  // namespace

void convert_to_interleaved_f32(const SampleBlock& block, std::vector<float>& interleaved) {
    // A negative count becomes 0 here, before the cast could turn it into a huge size.
    const std::size_t channels = block.channels > 0 ? static_cast<std::size_t>(block.channels) : 0;
    const std::size_t count = channels * block.frames;
    // After a shorter block the vector keeps its larger size and old tail, so size() does not tell
    // how many samples are current.
    if (interleaved.size() < count) {
        interleaved.resize(count);
    }
    // Returns before planes is read, so an empty block may leave it null.
    if (count == 0) {
        return;
    }
    float* out = interleaved.data();
    switch (block.encoding) {
        case SampleEncoding::kU8: convert<SampleEncoding::kU8>(block, channels, out); break;
        case SampleEncoding::kS16: convert<SampleEncoding::kS16>(block, channels, out); break;
        case SampleEncoding::kS32: convert<SampleEncoding::kS32>(block, channels, out); break;
        case SampleEncoding::kS64: convert<SampleEncoding::kS64>(block, channels, out); break;
        case SampleEncoding::kF32: convert<SampleEncoding::kF32>(block, channels, out); break;
        case SampleEncoding::kF64: convert<SampleEncoding::kF64>(block, channels, out); break;
    }
}

void fold_to_stereo(const float* interleaved, int channels, std::size_t frames,
                    std::vector<float>& left, std::vector<float>& right) {
    if (channels <= 0 || frames == 0) {
        return;
    }
    const std::size_t stride = static_cast<std::size_t>(channels);
    const std::size_t second = channels == 1 ? 0 : 1;
    // The old lengths are taken before the resize and the pointers after it, because growing may
    // move the storage.
    const std::size_t left_at = left.size();
    const std::size_t right_at = right.size();
    left.resize(left_at + frames);
    right.resize(right_at + frames);
    float* out_left = left.data() + left_at;
    float* out_right = right.data() + right_at;
    for (std::size_t f = 0; f < frames; ++f) {
        out_left[f] = safe_sample(interleaved[f * stride]);
        out_right[f] = safe_sample(interleaved[f * stride + second]);
    }
}

}  // namespace ovrin
