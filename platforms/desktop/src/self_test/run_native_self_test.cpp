/*
 * Runs the whole self-test in sequence and turns the results into one report. A fresh work folder
 * fixes the file paths, run_checks gathers the measurements, and the report is filled, optionally
 * written to disk, and returned. Data flows between the checks: the decoded tone feeds the band
 * split, whose stems feed the engine checks. An operational error stops the run at once, while a
 * failed check lets the later ones go on.
 */
#include "self_test/run_native_self_test.h"

#include <sys/utsname.h>

#include <algorithm>
#include <vector>

#include "text/path_text.h"
#include "self_test/fault_seam.h"
#include "self_test/fixtures.h"
#include "self_test/self_test_checks.h"
#include "self_test/work_dir.h"

namespace ovrin {
namespace {

constexpr std::string_view kProgramVersion = "1.0.4";

// The two known architectures are settled at compile time; other builds ask the system at run
// time.
std::string target_arch() {
#if defined(__x86_64__)
    return "x86_64";
#elif defined(__aarch64__)
    return "aarch64";
#else
    struct utsname names {};
    return ::uname(&names) == 0 ? names.machine : "unknown";
#endif
}

// The files one run writes, all in its work folder.
struct RunFiles {
    explicit RunFiles(const std::filesystem::path& work_dir)
        : source_wav(work_dir / "\xE7\xB7\xB4\xE7\xBF\x92\xE3\x83\x88\xE3\x83\xA9\xE3\x83\x83"
                                "\xE3\x82\xAF_440Hz.wav"),  // 練習トラック_440Hz.wav
          export_070x(work_dir / "export_070x_pitchlock.wav"),
          export_plus2st(work_dir / "export_plus2st.wav"),
          export_solo_bass(work_dir / "export_solo_bass.wav"),
          corrupted(work_dir / "corrupted_garbage.wav") {}

    // Written by the round-trip check and then decoded, so both its folder and its file name test
    // non-ASCII paths.
    std::filesystem::path source_wav;
    std::filesystem::path export_070x;
    std::filesystem::path export_plus2st;
    std::filesystem::path export_solo_bass;
    std::filesystem::path corrupted;
};

std::string display(const std::filesystem::path& path) { return to_display_text(path.native()); }

std::expected<std::vector<SelfTestCheck>, std::string> run_checks(const RunFiles& files) {
    std::vector<SelfTestCheck> checks;
    // The single way into the list, so the fault seam sees each check before it is stored.
    const auto record = [&checks](SelfTestCheck check) {
        apply_fault_seam(check);
        checks.push_back(std::move(check));
    };

    record(check_strip_verbatim_prefix());

    auto roundtrip = check_non_ascii_decoder_roundtrip(files.source_wav);
    if (!roundtrip) {
        return std::unexpected(roundtrip.error());
    }
    // Moves out only the check; roundtrip->decoded must stay intact for the split that follows.
    record(std::move(roundtrip->check));

    BandSplit split = check_stem_split_sum_conservation(roundtrip->decoded);
    record(std::move(split.check));

    std::string failure;
    // Returns false only for an operational error, whose text it leaves in failure. A check that
    // measured badly is still recorded and returns true.
    const auto record_outcome = [&](CheckOutcome outcome) {
        if (!outcome) {
            failure = std::move(outcome.error());
            return false;
        }
        record(std::move(*outcome));
        return true;
    };
    // The && chain stops at the first error, so later checks do not run and failure keeps that one
    // text. The stems are passed as spans into split, which must outlive these calls.
    const bool engines_ran =
        record_outcome(check_realtime_process_ab_loop(split.stems)) &&
        record_outcome(check_offline_export_070x_pitchlock(split.stems, files.export_070x)) &&
        record_outcome(check_offline_export_plus2st(split.stems, files.export_plus2st)) &&
        record_outcome(check_offline_export_solo_bass_sentinel(files.export_solo_bass));
    if (!engines_ran) {
        return std::unexpected(std::move(failure));
    }

    record(check_core_music_theory());
    record(check_offline_builtin_groove_synth());

    if (!record_outcome(check_negative_control_corrupted_audio_rejected(files.corrupted))) {
        return std::unexpected(std::move(failure));
    }
    return checks;
}

}  // namespace

std::expected<SelfTestReport, std::string> run_native_self_test(
    bool strict_packaged, const std::optional<std::filesystem::path>& report_path,
    const std::optional<std::filesystem::path>& work_base) {
    auto work_dir = create_self_test_work_dir(work_base);
    if (!work_dir) {
        return std::unexpected(work_dir.error());
    }
    const RunFiles files(*work_dir);

    auto checks = run_checks(files);
    if (!checks) {
        return std::unexpected(checks.error());
    }

    SelfTestReport report;
    // Has to be worked out before the checks are moved into the report further down.
    report.ok = std::all_of(checks->begin(), checks->end(),
                            [](const SelfTestCheck& check) { return check.passed; });
    report.version = kProgramVersion;
    report.os = "linux";
    report.arch = target_arch();
    report.strict_packaged = strict_packaged;
    report.sample_rate = kSelfTestSampleRate;
    report.work_dir = display(*work_dir);
    report.checks = std::move(*checks);
    report.artifacts = {display(files.source_wav), display(files.export_070x),
                        display(files.export_plus2st), display(files.export_solo_bass),
                        display(files.corrupted)};

    // Written before ok is tested, so a run with failed checks still leaves its details on disk.
    // If this write fails, its error is returned even when a check failed too.
    if (report_path) {
        if (auto written = write_self_test_report_file(*report_path, write_self_test_report(report));
            !written) {
            return std::unexpected(written.error());
        }
    }
    // The caller gets only the fixed text here; which check failed can be read from the report
    // file.
    if (!report.ok) {
        return std::unexpected(std::string(kSelfTestChecksFailed));
    }
    return report;
}

}  // namespace ovrin
