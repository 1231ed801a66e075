/*
 * Renders stems to WAV files faster or slower than real time and judges each render by its frame
 * count. Each check picks its settings in an OfflineRender and passes them to render_and_write,
 * which builds an engine, configures it, renders and writes the file. The count then goes to
 * expect_frames, or in the solo check is tested directly. Engine and file errors travel back as
 * error texts, apart from a measurement that misses its rule.
 */
#include <cstdlib>
#include <string>

#include "export/wav_writer.h"
#include "bridge/core_bridge.h"
#include "self_test/engine_guard.h"
#include "self_test/fixtures.h"
#include "self_test/self_test_checks.h"

namespace ovrin {
namespace {

constexpr std::int32_t kBlockFrames = 512;

struct OfflineRender {
    double speed = 1.0;
    double semitones = 0.0;
    int soloed_stem = -1;  // none
};

// Renders the whole fixture range on a private engine and writes the result;
// answers the rendered frame count.
std::expected<std::int64_t, std::string> render_and_write(std::span<const StereoStem> stems,
                                                          const OfflineRender& render,
                                                          const std::filesystem::path& wav_path) {
    auto created = engine_create(kSelfTestSampleRate, kBlockFrames);
    if (!created) {
        return std::unexpected(created.error());
    }
    // From here the guard destroys the engine on each return below, including the early error
    // returns.
    EngineGuard engine(created->engine);

    // Each later setter runs only if the calls before it succeeded, so configured ends up holding
    // the first error and nothing is rendered after one.
    auto configured = engine_load_stems(engine.get(), stems);
    if (configured) {
        configured = engine_set_speed(engine.get(), render.speed);
    }
    if (configured) {
        configured = engine_set_pitch(engine.get(), render.semitones, 0.0);
    }
    // The default of -1 skips this call, so all stems keep the solo state the engine gave them.
    if (configured && render.soloed_stem >= 0) {
        configured = engine_set_stem_solo(engine.get(), render.soloed_stem, true);
    }
    if (!configured) {
        return std::unexpected(configured.error());
    }

    auto rendered = engine_render_offline(engine.get(), 0, kSelfTestFixtureFrames, render.speed);
    if (!rendered) {
        return std::unexpected(rendered.error());
    }
    if (auto written = write_export_wav(wav_path, kSelfTestSampleRate, rendered->left,
                                        rendered->right);
        !written) {
        return std::unexpected(written.error());
    }
    return static_cast<std::int64_t>(rendered->left.size());
}

// Passes a render error through unchanged; only a finished render becomes a check that can pass or
// fail.
CheckOutcome expect_frames(const char* name, std::expected<std::int64_t, std::string> frames,
                           std::int64_t expected) {
    if (!frames) {
        return std::unexpected(frames.error());
    }
    // Allows two frames of difference either way: with 189000 expected, 188998 and 189002 pass and
    // 189003 fails.
    return SelfTestCheck{name, std::llabs(*frames - expected) < 3,
                         "frames=" + std::to_string(*frames) +
                             " expected=" + std::to_string(expected)};
}

}  // namespace

CheckOutcome check_offline_export_070x_pitchlock(std::span<const StereoStem> stems,
                                                 const std::filesystem::path& wav_path) {
    // The fixture's 132300 frames played at 0.7 speed last 132300 / 0.7 = 189000 frames.
    return expect_frames("offline_export_070x_pitchlock",
                         render_and_write(stems, {.speed = 0.7}, wav_path), 189000);
}

CheckOutcome check_offline_export_plus2st(std::span<const StereoStem> stems,
                                          const std::filesystem::path& wav_path) {
    // Speed stays at its default of 1.0, so raising the pitch must leave the length at 132300
    // frames.
    return expect_frames("offline_export_plus2st",
                         render_and_write(stems, {.semitones = 2.0}, wav_path),
                         kSelfTestFixtureFrames);
}

CheckOutcome check_offline_export_solo_bass_sentinel(const std::filesystem::path& wav_path) {
    const StereoStem stems[] = {sine_stem(880.0, 0.4), sine_stem(330.0, 0.35),
                                sine_stem(110.0, 0.45), silent_stem()};
    // Stem indexes start at 0, so 2 selects the 110 Hz sine; the check passes on a nonzero frame
    // count.
    auto frames = render_and_write(stems, {.soloed_stem = 2}, wav_path);
    if (!frames) {
        return std::unexpected(frames.error());
    }
    return SelfTestCheck{"offline_export_solo_bass_sentinel", *frames != 0,
                         "frames=" + std::to_string(*frames)};
}

}  // namespace ovrin
