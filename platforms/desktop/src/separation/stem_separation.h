#pragma once

// The unseparated stereo mix becomes four stereo stems: resampled to the model
// rate, transformed, fed to the model in overlapping chunks of 256 frames,
// blended, transformed back, resampled back, reordered and checked.
//
// The blend is a stream: a frame range is normalised, inverse-transformed and
// released as soon as no later chunk reaches it, so the working memory stays
// bounded (about 60 MB, whatever the track length) besides the input and the
// four output stems.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "separation/cancel_token.h"
#include "state/emitter.h"
#include "state/track_snapshot.h"

namespace ovrin {

class OrtModelSession;

inline constexpr std::size_t kChunkFrames = 256;
inline constexpr std::size_t kChunkStride = 128;
inline constexpr std::size_t kModelInputValues = 4 * 1025 * kChunkFrames;        // 1,049,600
inline constexpr std::size_t kModelOutputValues = 4 * 4 * 1025 * kChunkFrames;   // 4,198,400
inline constexpr const char* kModelInputName = "mix_stft";

// The one inference session kept between separations, and the model file it
// was made from. A separation holds the lock for its whole run.
struct AiSessionCache {
    std::mutex mutex;
    bool poisoned = false;
    std::optional<std::filesystem::path> model_path;
    std::unique_ptr<OrtModelSession> session;
    AiSessionCache();
    ~AiSessionCache();
};

// Releases the cached session when it was made from `model_path`; waits while
// a separation runs.
void evict_cached_session(AiSessionCache& cache, const std::filesystem::path& model_path);

// 0, 128, 256, … up to max(frames - 256, 0), and that last start when the
// stride does not reach the end.
std::vector<std::size_t> chunk_starts(std::size_t frames);

// The chunk window: a symmetric 256-point Hann window floored at 0.001.
const std::vector<float>& chunk_window();

// Model order (vocals, drums, bass, other) to engine order (vocals, other, bass, drums).
std::expected<std::vector<StereoStem>, std::string> reorder_model_stems(std::vector<StereoStem> stems);

// One model run: the input tensor [1, 4, 1025, 256] (left re, left im, right
// re, right im; each [bin][frame]) in, at least 4,198,400 values out; the
// output stays valid until the next call.
using ChunkModel =
    std::function<std::expected<std::span<const float>, std::string>(std::span<float> input, std::size_t chunk)>;

struct SpectralStreamHooks {
    std::function<bool()> cancelled;                                  // checked before each chunk
    std::function<void(std::size_t index, std::size_t count)> chunk;  // before each model run
    int threads = 1;
};

// Steps from the resampling to the stems back at `sample_rate`, in model
// order, each channel exactly min(left, right) samples. "AI_CANCELLED" when
// `cancelled` says so before a chunk.
std::expected<std::vector<StereoStem>, std::string> separate_spectral_stream(
    std::span<const float> left, std::span<const float> right, std::uint32_t sample_rate, const ChunkModel& model,
    const SpectralStreamHooks& hooks);

struct StemSeparationOutput {
    std::vector<StereoStem> stems;  // engine order
    double elapsed_sec = 0.0;
};

// The whole separation with ONNX Runtime: session (cached), stream, reorder,
// guards, residual redistribution, and the progress events.
std::expected<StemSeparationOutput, std::string> run_stem_separation(
    AiSessionCache& cache, const std::filesystem::path& model_path, std::span<const float> left,
    std::span<const float> right, std::uint32_t sample_rate, Emitter* emitter, const CancelToken& cancel);

}  // namespace ovrin
