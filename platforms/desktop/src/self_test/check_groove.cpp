/*
 * Times one synthesis of a built-in groove and checks its stem count, length and elapsed time.
 */
#include <chrono>
#include <string>

#include "tracks/grooves.h"
#include "self_test/fixtures.h"
#include "self_test/self_test_checks.h"

namespace ovrin {

SelfTestCheck check_offline_builtin_groove_synth() {
    const auto started = std::chrono::steady_clock::now();
    const SynthesizedGroove groove = synthesize_builtin_groove("slowblues-gm-68", kSelfTestSampleRate);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();

    // 1543500 is 35 × 44100, so the groove must exceed 35 seconds at the requested rate. Elapsed
    // time is cut to whole milliseconds: 2999.9 counts as 2999 and passes.
    const bool passed = groove.stems.size() == 4 && groove.frames > 1543500 && elapsed_ms < 3000;
    return {"offline_builtin_groove_synth", passed,
            "title=" + groove.title + " frames=" + std::to_string(groove.frames) +
                " elapsed_ms=" + std::to_string(elapsed_ms)};
}

}  // namespace ovrin
