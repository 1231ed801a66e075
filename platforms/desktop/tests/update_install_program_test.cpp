// End to end: a signed release of the real `ovrin` program is served by an
// HTTPS content host; a stand-in for the running program (update_install_driver)
// checks, installs it into a scratch installation folder and ends with exit
// code 0, and the new program starts from there and passes its self-test.

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "https_test_server.h"
#include "update_fixtures.h"

extern char** environ;

namespace ovrin {
namespace {

namespace fs = std::filesystem;

struct Finished {
    // Stays -1 when the driver could not be started, a value that no exit status can have.
    int exit_code = -1;
    std::string output;
};

Finished run_driver(const std::vector<std::string>& args, const fs::path& output) {
    std::vector<std::string> texts{OVRIN_UPDATE_DRIVER};
    texts.insert(texts.end(), args.begin(), args.end());
    // The pointers lead into the strings of texts, so they are taken after the last insert; a
    // later one could move the strings. posix_spawn needs the closing null.
    std::vector<char*> argv;
    for (auto& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Redirects standard output alone; standard error stays that of the test.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    Finished finished;
    if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        // An exit with 3 gives 3, while death by signal 9 gives 128 + 9 = 137, so a crash cannot
        // pass for success.
        finished.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    posix_spawn_file_actions_destroy(&actions);
    finished.output = test::read_file(output);
    return finished;
}

// The self-test report once the new program has written all of it.
std::optional<nlohmann::json> wait_for_report(const fs::path& path, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fs::exists(path)) {
            // With exceptions turned off, a half-written file parses to a discarded value and is
            // read again after 100 ms.
            const auto report = nlohmann::json::parse(test::read_file(path), nullptr, false);
            if (!report.is_discarded()) return report;
        }
        ::usleep(100000);
    }
    return std::nullopt;
}

TEST(UpdateInstallProgram, AValidReleaseReplacesTheInstallationAndTheNewProgramRuns) {
    test::ScratchDir scratch;
    ASSERT_TRUE(test::make_test_certificates(scratch.path()));
    test::TestContentServer server;
    ASSERT_TRUE(server.start(scratch.path()));
    const auto keys = test::make_minisign_keys(scratch.path(), "release");
    test::write_file(scratch / "key.txt", keys.public_key());

    // The release: this build's own program, as version 1.0.5.
    const std::string program = test::read_file(OVRIN_PROGRAM);
    // read_file gives an empty string for a missing file, so a wrong program path stops the test
    // here.
    ASSERT_FALSE(program.empty());
    const fs::path archive = test::make_release_archive(scratch.path(), "ovrin-1.0.5", "1.0.5", program);
    const std::string signature = test::minisign_signature(keys, archive, "version:1.0.5 file:ovrin-1.0.5.tar.gz");
    server.serve("/releases/v1.0.5/ovrin-1.0.5-linux-x86_64.tar.gz", test::read_file(archive));
    server.serve("/releases/latest.json",
                 R"({"version":"1.0.5","notes":"Faster","pubDate":"2025-03-05T12:00:00Z","platforms":)"
                 R"({"linux-x86_64":{"url":")" + server.url("/releases/v1.0.5/ovrin-1.0.5-linux-x86_64.tar.gz") +
                 R"(","signature":")" + signature + R"("}}})");

    // The installed 1.0.4.
    const fs::path install_dir = scratch / "apps" / "Ovrin";
    fs::create_directories(install_dir);
    // Fails without writing a report, so a report can only come from the new program.
    test::write_file(install_dir / "ovrin", "#!/bin/sh\nexit 1\n");
    ::chmod((install_dir / "ovrin").c_str(), 0755);
    test::write_file(install_dir / "ovrin-release", "1.0.4\n");

    const fs::path report = scratch / "report.json";
    const Finished driver = run_driver({server.url("/releases/latest.json"), (scratch / "key.txt").string(),
                                        install_dir.string(), (scratch / "ca.pem").string(), report.string()},
                                       scratch / "driver.txt");
    // The driver returns 2 for a wrong argument count and 3 for a failed install, so 0 means the
    // install ended the process.
    EXPECT_EQ(driver.exit_code, 0) << driver.output;
    EXPECT_NE(driver.output.find(R"(check {"supported":true,"available":true,"currentVersion":"1.0.4","version":"1.0.5")"),
              std::string::npos)
        << driver.output;
    EXPECT_NE(driver.output.find(R"(ovrin://update-progress {"downloadedBytes":0,"totalBytes":null,"percent":98,"stage":"installing"})"),
              std::string::npos)
        << driver.output;

    // The new program is in place, alone, and it runs from there.
    EXPECT_TRUE(test::read_file(install_dir / "ovrin") == program);
    EXPECT_EQ(test::read_file(install_dir / "ovrin-release"), "1.0.5\n");
    std::vector<std::string> siblings;
    for (const auto& entry : fs::directory_iterator(install_dir.parent_path())) {
        siblings.push_back(entry.path().filename().string());
    }
    // No staging or backup folder may remain beside the installation.
    EXPECT_EQ(siblings, std::vector<std::string>{"Ovrin"});
    const auto result = wait_for_report(report, std::chrono::seconds(240));
    ASSERT_TRUE(result.has_value()) << "the new program wrote no self-test report";
    EXPECT_EQ((*result)["ok"], true) << result->dump(2);
}

}  // namespace
}  // namespace ovrin
