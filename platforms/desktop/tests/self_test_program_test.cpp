// Runs the built program in --self-test mode the way CI does: no display, no
// audio server, output captured from its standard streams.
#include <fcntl.h>
#include <signal.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

// POSIX leaves the declaration of this variable to the program. The list ends with a null pointer,
// which headless_environment uses as its stop.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

const std::string kSubfolder = "\xE6\xB5\x8B\xE8\xAF\x95\xE4\xB8\xAD\xE6\x96\x87\xE7\x9B\xAE\xE5\xBD\x95_"
                               "\xE8\x80\xB3\xE3\x82\xB3\xE3\x83\x94";  // 测试中文目录_耳コピ
const std::string kFailedPrefix = "OVRIN_SELF_TEST_FAILED: ";

// Where the program's standard output and error go.
enum class Streams {
    kFiles,       // captured in files
    kReaderGone,  // a pipe whose reading end is already closed
};

// exit_code stays -1 when the program could not be started. Both texts stay empty for
// Streams::kReaderGone, where nothing is captured.
struct RunResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

// A file that cannot be opened gives an empty string, the same as an empty file, so tests that
// need the file check for emptiness. Binary mode keeps the bytes as written.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test works in a folder of its own, which also holds the captured streams of its runs. The
// process number and the test name in the folder's name keep test processes that run at the same
// time apart.
class SelfTestProgram : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::path(::testing::TempDir()) /
               ("selftest_program_" + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Leftovers of an earlier process with the same number are removed first, since tests
        // check that certain files do not exist.
        fs::remove_all(dir_);
        fs::create_directories(dir_ / "runtime");
    }
    void TearDown() override { fs::remove_all(dir_); }

    // The environment of a headless machine: no display, no reachable audio server.
    std::vector<std::string> headless_environment(
        const std::map<std::string, std::string>& extra) const {
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            const std::string name = text.substr(0, text.find('='));
            // Names that are set again below are left out here. Otherwise the list could hold two
            // entries for one name, and which one counts would depend on the program reading it.
            if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "PULSE_SERVER" ||
                name == "XDG_RUNTIME_DIR" || extra.contains(name)) {
                continue;
            }
            env.push_back(text);
        }
        // The address names a socket that is not created, so a connection attempt fails. Leaving
        // the variable out could let the client library find a running server by itself.
        env.push_back("PULSE_SERVER=unix:" + (dir_ / "runtime" / "no-such-socket").native());
        env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "runtime").native());
        for (const auto& [name, value] : extra) {
            env.push_back(name + "=" + value);
        }
        return env;
    }

    // Starts the program by its exact path with the given arguments and waits for it to end. A
    // failure to start is recorded as a test failure and returned as exit_code -1. The capture
    // files are overwritten by the next run in the same test, but their contents are already in
    // the result.
    RunResult run(const std::string& program, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& extra_env = {},
                  Streams streams = Streams::kFiles) const {
        const fs::path out_path = dir_ / "stdout.txt";
        const fs::path err_path = dir_ / "stderr.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int pipe_ends[2] = {-1, -1};
        if (streams == Streams::kFiles) {
            // Files take any amount of output while this process just waits. With pipes the child
            // could block on a full buffer that nobody empties until it has ended.
            posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        } else {
            // Close-on-exec keeps the original descriptors out of the started program. The copies
            // made by dup2 as 1 and 2 don't carry that flag and stay open.
            if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
                ADD_FAILURE() << "cannot make a pipe";
                return {};
            }
            ::close(pipe_ends[0]);
            posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
            posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
        }
        // The child starts with the default action of SIGPIPE, whatever this
        // process inherited.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t default_signals;
        sigemptyset(&default_signals);
        sigaddset(&default_signals, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &default_signals);
        // The signal set has no effect without this flag.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

        // argv takes pointers into these strings, so the vector must be complete before the first
        // pointer is taken and must not grow afterwards. The same holds for env_text and envp
        // below.
        std::vector<std::string> argv_text{program};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : argv_text) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        std::vector<std::string> env_text = headless_environment(extra_env);
        std::vector<char*> envp;
        for (std::string& e : env_text) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);

        RunResult result;
        pid_t pid = 0;
        // posix_spawn returns the error number itself instead of setting errno, and it does not
        // search PATH.
        const int spawned =
            posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (pipe_ends[1] >= 0) {
            ::close(pipe_ends[1]);
        }
        if (spawned != 0) {
            ADD_FAILURE() << "cannot start " << program;
            return result;
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        // A death by signal is mapped the way shells do it: SIGPIPE, signal 13, gives 141. It
        // therefore can't be confused with the exit code 1 that the tests expect for a failure.
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (streams == Streams::kFiles) {
            result.out = read_all(out_path);
            result.err = read_all(err_path);
        }
        return result;
    }

    fs::path dir_;
};

// The order is part of the expectation. The report is compared by index, kDetailPatterns uses the
// same index, and the forced failure below relies on realtime_process_ab_loop being number 3,
// counted from 0.
const char* const kCheckNames[] = {
    "strip_verbatim_prefix",
    "non_ascii_decoder_roundtrip",
    "stem_split_sum_conservation",
    "realtime_process_ab_loop",
    "offline_export_070x_pitchlock",
    "offline_export_plus2st",
    "offline_export_solo_bass_sentinel",
    "core_music_theory",
    "offline_builtin_groove_synth",
    "negative_control_corrupted_audio_rejected",
};

// The measurement texts, one pattern per check in run order.
const char* const kDetailPatterns[] = {
    R"(D:\\Music\\测试\\track\.wav)",
    R"(decoded_frames=132300 sr=44100)",
    R"(max_sum_err=\d\.\d\de-?\d+)",
    R"(nan=0 peak=\d+\.\d{4} loops=[1-9]\d* playhead=\d+)",
    R"(frames=18(8998|8999|9000|9001|9002) expected=189000)",
    R"(frames=132(298|299|300|301|302) expected=132300)",
    R"(frames=[1-9]\d*)",
    R"(tr=Ebm9 kn=Eb Minor th=Eb Standard \(-1 ST\) capo=1/C)",
    R"(title=Late Hour Minor Blues frames=\d{7,} elapsed_ms=\d+)",
    R"(rejected: Unsupported or corrupted audio format: .+)",
};

// Checks what holds for passing and failing runs alike; the caller checks ok and the individual
// results. A failed ASSERT leaves this function but not the test that called it.
void expect_report_shape(const ordered_json& report, const fs::path& base) {
    // ordered_json keeps the keys in the order of the text, so this also fixes the order in which
    // the report is written.
    std::vector<std::string> keys;
    for (const auto& item : report.items()) {
        keys.push_back(item.key());
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"ok", "version", "os", "arch", "strict_packaged",
                                              "sample_rate", "work_dir", "checks", "artifacts"}));
    EXPECT_EQ(report["version"], "1.0.4");
    EXPECT_EQ(report["os"], "linux");
    EXPECT_EQ(report["arch"], "x86_64");
    EXPECT_EQ(report["sample_rate"], 44100);

    const fs::path work_dir = report["work_dir"].get<std::string>();
    EXPECT_EQ(work_dir.filename().native(), kSubfolder);
    // The layout is base, then a folder starting with ovrin_selftest_, then the non-ASCII folder,
    // so the base is two levels up.
    EXPECT_EQ(work_dir.parent_path().parent_path(), base);
    EXPECT_TRUE(work_dir.parent_path().filename().native().starts_with("ovrin_selftest_"));

    ASSERT_EQ(report["checks"].size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        EXPECT_EQ(report["checks"][i]["name"], kCheckNames[i]);
    }
    const ordered_json& artifacts = report["artifacts"];
    const std::pair<const char*, const char*> files[] = {
        {"source_non_ascii_wav", "練習トラック_440Hz.wav"},
        {"export_070x_pitchlock_wav", "export_070x_pitchlock.wav"},
        {"export_plus2st_wav", "export_plus2st.wav"},
        {"export_solo_bass_wav", "export_solo_bass.wav"},
        {"corrupted_input_path", "corrupted_garbage.wav"},
    };
    ASSERT_EQ(artifacts.size(), 5u);
    for (const auto& [key, name] : files) {
        EXPECT_EQ(artifacts[key], (work_dir / name).native()) << key;
        EXPECT_TRUE(fs::is_regular_file(work_dir / name)) << name;
    }
}

TEST_F(SelfTestProgram, HeadlessRunPassesTenChecksAndWritesTheSameReport) {
    const fs::path work_base = dir_ / "work";
    // Neither "new" nor "folders" exists, so the program has to create them before it can write
    // the report.
    const fs::path report_path = dir_ / "new" / "folders" / "report.json";
    const RunResult run_result =
        run(OVRIN_PROGRAM, {"--self-test-report", report_path.native(), "--self-test",
                            "--self-test-dir", work_base.native(), "--strict-packaged"});

    EXPECT_EQ(run_result.exit_code, 0);
    EXPECT_EQ(run_result.err, "");
    // The printed report ends with a line break and the file does not, hence the added "\n" in the
    // comparison.
    ASSERT_TRUE(run_result.out.ends_with("}\n"));
    EXPECT_EQ(read_all(report_path) + "\n", run_result.out);
    EXPECT_NE(run_result.out.find(kSubfolder), std::string::npos) << "written as plain UTF-8";

    const ordered_json report = ordered_json::parse(run_result.out);
    EXPECT_EQ(report["ok"], true);
    EXPECT_EQ(report["strict_packaged"], true);
    expect_report_shape(report, work_base);
    for (std::size_t i = 0; i < 10; ++i) {
        const ordered_json& check = report["checks"][i];
        const std::string detail = check["detail"].get<std::string>();
        EXPECT_EQ(check["passed"], true) << kCheckNames[i] << ": " << detail;
        // regex_match needs the whole text to fit. The frame counts follow from the source: 132300
        // frames at 44100 Hz are 3 s; at 0.70 speed that is 132300 / 0.70 = 189000, and the pitch
        // shift keeps 132300. Both patterns allow two frames either way.
        EXPECT_TRUE(std::regex_match(detail, std::regex(kDetailPatterns[i])))
            << kCheckNames[i] << ": " << detail;
    }
    EXPECT_EQ(read_all(fs::path(report["artifacts"]["corrupted_input_path"].get<std::string>())),
              "NOT_A_REAL_RIFF_WAV_FILE_1234567890");
}

TEST_F(SelfTestProgram, DefaultWorkFolderIsAFreshFolderInTheTemporaryFolder) {
    const fs::path tmp = dir_ / "tmp";
    fs::create_directories(tmp);
    const RunResult first = run(OVRIN_PROGRAM, {"--self-test"}, {{"TMPDIR", tmp.native()}});
    const RunResult second = run(OVRIN_PROGRAM, {"--self-test"}, {{"TMPDIR", tmp.native()}});

    // Stops here with the program's error text, as parsing an empty output would throw instead.
    ASSERT_EQ(first.exit_code, 0) << first.err;
    ASSERT_EQ(second.exit_code, 0) << second.err;
    EXPECT_EQ(first.err + second.err, "");
    const ordered_json first_report = ordered_json::parse(first.out);
    const ordered_json second_report = ordered_json::parse(second.out);
    EXPECT_EQ(first_report["strict_packaged"], false);
    expect_report_shape(first_report, tmp);
    expect_report_shape(second_report, tmp);
    // Both runs share one temporary folder, so the names made beneath it have to differ.
    EXPECT_NE(first_report["work_dir"], second_report["work_dir"]);
}

// The work folder is usable and just the report cannot be written. The run then fails as a whole,
// and the report is not printed in its place.
TEST_F(SelfTestProgram, ReportPathNamingAFolderFails) {
    const RunResult result = run(OVRIN_PROGRAM, {"--self-test", "--self-test-dir",
                                                 (dir_ / "work").native(), "--self-test-report",
                                                 dir_.native()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kFailedPrefix + "Write report failed: Is a directory\n");
}

TEST_F(SelfTestProgram, WorkFolderThatCannotBeCreatedEndsWithoutReport) {
    const fs::path file = dir_ / "plain_file";
    // The temporary stream is closed at the end of this statement, so the file exists before the
    // program starts. A regular file as parent makes creating a folder fail for any user, whereas
    // missing write permission would not stop root.
    std::ofstream(file) << "x";
    const fs::path report_path = dir_ / "report.json";
    const RunResult result =
        run(OVRIN_PROGRAM, {"--self-test", "--self-test-dir", (file / "below").native(),
                            "--self-test-report", report_path.native()});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err,
              kFailedPrefix + "Failed creating non-ASCII self-test dir: Not a directory\n");
    EXPECT_FALSE(fs::exists(report_path));
}

TEST_F(SelfTestProgram, FailedCheckStillWritesTheReportAndExitsOne) {
    const fs::path report_path = dir_ / "report.json";
    // This is a separate program that reads the variable and makes the named check fail. The
    // report goes to the file as usual, while standard output stays empty.
    const RunResult result =
        run(OVRIN_FAULT_SEAM_PROGRAM,
            {"--self-test", "--self-test-dir", (dir_ / "work").native(), "--self-test-report",
             report_path.native()},
            {{"OVRIN_SELF_TEST_FORCE_FAIL", "realtime_process_ab_loop"}});

    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kFailedPrefix + "One or more native desktop self-test checks failed\n");

    const std::string text = read_all(report_path);
    ASSERT_FALSE(text.empty());
    EXPECT_FALSE(text.ends_with("\n"));
    const ordered_json report = ordered_json::parse(text);
    EXPECT_EQ(report["ok"], false);
    expect_report_shape(report, dir_ / "work");
    for (std::size_t i = 0; i < 10; ++i) {
        // The check after the failed one and those that follow still run and pass, so one failure
        // does not cut the report short.
        EXPECT_EQ(report["checks"][i]["passed"], i != 3) << kCheckNames[i];
    }
}

// A caller that has stopped reading: the line is dropped and the exit code
// still tells the outcome (a signal would hide it). The error path is used
// because it reaches its output at once.
TEST_F(SelfTestProgram, OutputNobodyReadsIsDroppedAndTheExitCodeStillTells) {
    const fs::path file = dir_ / "plain_file";
    std::ofstream(file) << "x";
    const RunResult result =
        run(OVRIN_PROGRAM, {"--self-test", "--self-test-dir", (file / "below").native()}, {},
            Streams::kReaderGone);
    // If SIGPIPE had ended the program, run() would give 141 here.
    EXPECT_EQ(result.exit_code, 1);
}

TEST_F(SelfTestProgram, StartWithoutSelfTestAndWithoutDisplaySaysADesktopSessionIsNeeded) {
    const RunResult result = run(OVRIN_PROGRAM, {"--self-test-dir", dir_.native()});
    EXPECT_NE(result.exit_code, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("needs a desktop session"), std::string::npos) << result.err;
    // The folder already holds the captured streams and "runtime", so the test looks for the work
    // folder's prefix instead of expecting an empty folder. Naming a work folder without
    // --self-test must not start the checks.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_FALSE(entry.path().filename().native().starts_with("ovrin_selftest_"));
    }
}

}  // namespace
