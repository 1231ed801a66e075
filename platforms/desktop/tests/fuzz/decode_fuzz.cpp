// Any bytes given to the decoder: no crash and no sanitizer report; a refusal
// is one of the fixed texts; accepted audio is two equal channels of finite
// samples within full scale, and decoding it again at another rate gives
// exactly the resampled length.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "decode/decode.h"

namespace {

constexpr std::uint32_t kOtherRate = 48000;
// Resampling multiplies the frames by up to 48,000 (from a declared 1 Hz);
// keep each run short.
constexpr double kMaxResampledFrames = 1 << 20;

constexpr std::string_view kRefusals[] = {
    "Audio buffer is empty (0 bytes)",
    "Unsupported or corrupted audio format: ",
    "No decodable audio track found",
    "Invalid source sample rate: ",
    "Audio codec initialization failed: ",
    "Corrupted audio stream: ",
    "Audio packet decode failed",
    "Audio decode error: ",
    "Decoded audio contains 0 frames",
    "Decoded audio is too long: ",
    "Not enough memory for this audio: ",
};

// Refusals by length: the declared length counts before decoding, so a header
// that claims more than the audio holds may be refused at a higher rate.
bool is_length_refusal(const std::string& error) {
    return error.starts_with("Decoded audio is too long: ") ||
           error.starts_with("Not enough memory for this audio: ");
}

void check_refusal(const std::string& error) {
    for (std::string_view refusal : kRefusals) {
        if (error.starts_with(refusal)) {
            return;
        }
    }
    std::abort();
}

void check_audio(const ovrin::DecodedAudio& audio) {
    if (audio.left.empty() || audio.left.size() != audio.right.size() || audio.sample_rate == 0) {
        std::abort();
    }
    for (const std::vector<float>* channel : {&audio.left, &audio.right}) {
        for (float sample : *channel) {
            if (!std::isfinite(sample) || std::fabs(sample) > 1.0f) {
                std::abort();
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    auto decoded = ovrin::decode_audio_bytes(bytes, std::nullopt, 0);
    if (!decoded) {
        check_refusal(decoded.error());
        return 0;
    }
    check_audio(*decoded);

    const double frames = static_cast<double>(decoded->left.size());
    const double ratio = static_cast<double>(kOtherRate) / decoded->sample_rate;
    if (frames * ratio > kMaxResampledFrames) {
        return 0;
    }
    // The hint never changes the outcome.
    auto resampled = ovrin::decode_audio_bytes(bytes, std::string("mp3"), kOtherRate);
    if (!resampled && is_length_refusal(resampled.error())) {
        return 0;
    }
    if (!resampled) {
        std::abort();
    }
    check_audio(*resampled);
    const double expected = decoded->sample_rate == kOtherRate ? frames : std::round(frames * ratio);
    if (resampled->sample_rate != kOtherRate ||
        static_cast<double>(resampled->left.size()) != std::max(expected, 1.0)) {
        std::abort();
    }
    return 0;
}
