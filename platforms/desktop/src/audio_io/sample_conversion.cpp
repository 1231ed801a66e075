/*
 * Turns blocks of integer or float samples, planar or interleaved, into interleaved floats and
 * splits those into left and right. convert_to_interleaved_f32 produces the layout that
 * fold_to_stereo reads, and the caller carries the frame and channel counts from one to the other.
 */
#include "audio_io/sample_conversion.h"

#include <cmath>
#include <cstring>

namespace ovrin {
namespace {

template <typename T>
T load(const std::uint8_t* bytes) {
    // Copying the bytes avoids a misaligned or wrongly typed read; they are taken in the machine's
    // own byte order.
    T value;
    std::memcpy(&value, bytes, sizeof(T));
    return value;
}

std::size_t bytes_per_sample(SampleEncoding encoding) {
    switch (encoding) {
        case SampleEncoding::kU8: return 1;
        case SampleEncoding::kS16: return 2;
        case SampleEncoding::kS32: return 4;
        case SampleEncoding::kF32: return 4;
        case SampleEncoding::kS64: return 8;
        case SampleEncoding::kF64: return 8;
    }
    return 4;
}

// Integers are divided by half their range, so S16 -32768 becomes -1.0 and U8, centred on 128,
// maps 0 to -1.0 and 255 to about 0.992. Float input is not scaled or limited.
float to_f32(SampleEncoding encoding, const std::uint8_t* bytes) {
    switch (encoding) {
        case SampleEncoding::kU8:
            return static_cast<float>(static_cast<double>(bytes[0]) / 128.0 - 1.0);
        case SampleEncoding::kS16:
            return static_cast<float>(static_cast<double>(load<std::int16_t>(bytes)) / 32768.0);
        case SampleEncoding::kS32:
            return static_cast<float>(static_cast<double>(load<std::int32_t>(bytes)) /
                                      2147483648.0);
        case SampleEncoding::kS64:
            return static_cast<float>(static_cast<double>(load<std::int64_t>(bytes)) /
                                      9223372036854775808.0);
        case SampleEncoding::kF32:
            return load<float>(bytes);
        case SampleEncoding::kF64:
            return static_cast<float>(load<double>(bytes));
    }
    return 0.0f;
}

}  // namespace

void convert_to_interleaved_f32(const SampleBlock& block, std::vector<float>& interleaved) {
    const std::size_t channels = block.channels > 0 ? static_cast<std::size_t>(block.channels) : 0;
    const std::size_t count = channels * block.frames;
    // The buffer only grows, so after a shorter block it still holds old samples past count; its
    // size is not the block's length.
    if (interleaved.size() < count) {
        interleaved.resize(count);
    }
    const std::size_t width = bytes_per_sample(block.encoding);
    for (std::size_t frame = 0; frame < block.frames; ++frame) {
        for (std::size_t channel = 0; channel < channels; ++channel) {
            // For stereo S16, frame 3 of channel 1 starts at byte 6 of its own plane, or at byte
            // (3 * 2 + 1) * 2 = 14 when interleaved.
            const std::uint8_t* sample =
                block.planar ? block.planes[channel] + frame * width
                             : block.planes[0] + (frame * channels + channel) * width;
            interleaved[frame * channels + channel] = to_f32(block.encoding, sample);
        }
    }
}

// Appends to left and right without clearing them. Mono goes to both sides; channels after the
// second are dropped, not mixed in.
void fold_to_stereo(const float* interleaved, int channels, std::size_t frames,
                    std::vector<float>& left, std::vector<float>& right) {
    if (channels <= 0) {
        return;
    }
    const std::size_t stride = static_cast<std::size_t>(channels);
    for (std::size_t f = 0; f < frames; ++f) {
        const float l = interleaved[f * stride];
        const float r = channels == 1 ? l : interleaved[f * stride + 1];
        left.push_back(safe_sample(l));
        right.push_back(safe_sample(r));
    }
}

}  // namespace ovrin
