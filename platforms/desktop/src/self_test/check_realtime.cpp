/*
 * Drives an engine block by block, as live playback would, and looks at the sound and the loop
 * counter. The engine is loaded, set up and started before the first block; then measure_block
 * folds each block into one BlockStats that spans the whole run. Telemetry is read after the last
 * block. A failed engine call ends the check with an error text, while bad output gives a failed
 * measurement.
 */
#include <cmath>
#include <string>
#include <vector>

#include "bridge/core_bridge.h"
#include "self_test/engine_guard.h"
#include "self_test/fixtures.h"
#include "self_test/number_text.h"
#include "self_test/self_test_checks.h"

namespace ovrin {
namespace {

constexpr std::int32_t kBlockFrames = 512;
constexpr int kBlocks = 120;

struct BlockStats {
    std::int64_t non_finite_frames = 0;
    float peak = 0.0f;
};

// Adds one block to the running totals in stats. Both channels must have the same length, since
// left.size() bounds the reads of right.
void measure_block(const std::vector<float>& left, const std::vector<float>& right,
                   BlockStats& stats) {
    for (std::size_t i = 0; i < left.size(); ++i) {
        // A frame with both channels bad counts once, and infinities count as well as NaN.
        if (!std::isfinite(left[i]) || !std::isfinite(right[i])) {
            ++stats.non_finite_frames;
        }
        // NaN compares false, so it never raises the peak.
        if (std::fabs(left[i]) > stats.peak) {
            stats.peak = std::fabs(left[i]);
        }
        if (std::fabs(right[i]) > stats.peak) {
            stats.peak = std::fabs(right[i]);
        }
    }
}

}  // namespace

CheckOutcome check_realtime_process_ab_loop(std::span<const StereoStem> stems) {
    EngineGuard engine(ovrin_engine_create(kSelfTestSampleRate, kBlockFrames));
    if (engine.get() == nullptr) {
        return std::unexpected("ovrin_engine_create failed (sr=" +
                               std::to_string(kSelfTestSampleRate) +
                               ", block=" + std::to_string(kBlockFrames) + ")");
    }

    auto configured = engine_load_stems(engine.get(), stems);
    if (configured) {
        configured = engine_set_speed(engine.get(), 0.75);
    }
    if (configured) {
        configured = engine_set_pitch(engine.get(), 0.0, 0.0);
    }
    if (configured) {
        // The blocks yield 120 × 512 = 61440 frames, which at 0.75 speed cover 46080 source
        // frames, about twice 22050, so there is room for the loop to wrap.
        configured = engine_set_ab_loop(engine.get(), true, 0, 22050, 0, 4.0f);
    }
    if (configured) {
        configured = engine_set_playing(engine.get(), true);
    }
    if (!configured) {
        return std::unexpected(configured.error());
    }

    // Allocated once at the engine's block size and refilled by each engine_process call.
    std::vector<float> left(kBlockFrames, 0.0f);
    std::vector<float> right(kBlockFrames, 0.0f);
    BlockStats stats;
    for (int block = 0; block < kBlocks; ++block) {
        if (auto rendered = engine_process(engine.get(), left, right); !rendered) {
            return std::unexpected(rendered.error());
        }
        measure_block(left, right, stats);
    }

    const EngineTelemetry telemetry = engine_get_telemetry(engine.get());
    // The peak rule is needed because pure silence is finite too and would pass the first test.
    const bool passed =
        stats.non_finite_frames == 0 && telemetry.completedLoops > 0 && stats.peak > 0.05f;
    std::string detail = "nan=" + std::to_string(stats.non_finite_frames) +
                         " peak=" + fixed4_text(stats.peak) +
                         " loops=" + std::to_string(telemetry.completedLoops) +
                         " playhead=" + std::to_string(telemetry.playheadFrame);
    return SelfTestCheck{"realtime_process_ab_loop", passed, std::move(detail)};
}

}  // namespace ovrin
