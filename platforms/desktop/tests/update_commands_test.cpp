// The check and install commands against an HTTPS content host on 127.0.0.1
// with a test root, minisign keys made for this run and a scratch installation.

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "update/app_update.h"
#include "update/update_progress.h"
#include "https_test_server.h"
#include "update_fixtures.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using Reply = std::optional<std::expected<std::string, std::string>>;

// Calls check_app_update and install_app_update and judges them by their answer, the pending slot,
// the emitted events, the installation folder and the server's request counts. A test fills in a
// Release, publish() signs and serves it, and settings() points the commands at it. The commands
// meet in pending_: a check leaves a newer release there, and an install takes it out or checks by
// itself when the slot is empty. Server and keys are shared by the suite, while folder, slot and
// counters are new for each test.
constexpr const char* kManifestPath = "/releases/latest.json";

// Keeps events in the order they arrive. The mutex matters because an install may emit from a
// thread other than the test's own.
class RecordingEmitter : public Emitter {
public:
    void emit(std::string_view event, const std::string& payload) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), payload});
    }
    std::vector<std::pair<std::string, std::string>> events() {
        std::lock_guard lock(mutex_);
        return events_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> events_;
};

// What a release on the test host is made of.
struct Release {
    // The version appears in three places that a test can set apart: the manifest, the signed
    // trusted comment and the marker inside the archive. The defaults agree on 1.0.5, newer than
    // the 1.0.4 of settings().
    std::string manifest_version = "1.0.5";
    std::string signed_comment = "version:1.0.5";
    std::string archive_version = "1.0.5";
    bool legacy_signature = false;
    bool other_key = false;
    bool tamper = false;
    std::optional<test::Fault> framing;  // none: the body with its length
    // Pasted as raw JSON straight after the version value, so a non-empty text has to begin with a
    // comma and must not end with one.
    std::string manifest_extra = R"(,"notes":"Loop fixes","pubDate":"2025-03-05T12:00:00Z")";
    std::string installer_bytes;  // instead of an archive, when set
};

class UpdateCommands : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suite_ = new test::ScratchDir();
        ASSERT_TRUE(test::make_test_certificates(suite_->path())) << "openssl failed";
        server_ = new test::TestContentServer();
        ASSERT_TRUE(server_->start(suite_->path()));
        keys_ = new test::MinisignKeys(test::make_minisign_keys(suite_->path(), "release"));
        other_keys_ = new test::MinisignKeys(test::make_minisign_keys(suite_->path(), "other"));
    }
    static void TearDownTestSuite() {
        server_->stop();
        delete server_;
        delete other_keys_;
        delete keys_;
        delete suite_;
    }

    // Lays out an installed 1.0.4. The release archives have no old.txt, so its disappearance
    // shows that the folder was replaced and not merged. started_ is just a path here: the old
    // program exits without writing it, a published one creates it.
    void SetUp() override {
        install_dir_ = scratch_.path() / "apps" / "Ovrin";
        fs::create_directories(install_dir_ / "resources");
        test::write_file(install_dir_ / "ovrin", "#!/bin/sh\nexit 0\n");
        ::chmod((install_dir_ / "ovrin").c_str(), 0755);
        test::write_file(install_dir_ / "ovrin-release", "1.0.4\n");
        test::write_file(install_dir_ / "resources" / "old.txt", "old\n");
        started_ = scratch_.path() / "started";
    }

    UpdaterSettings settings() {
        UpdaterSettings s;
        s.endpoint = server_->url(kManifestPath);
        s.public_key = keys_->public_key();
        s.current_version = "1.0.4";
        s.install_dir = install_dir_;
        s.extra_ca_file = suite_->path() / "ca.pem";
        // A successful install ends the process through this callback; counting the call instead
        // keeps the test alive to look at the result.
        s.end_process = [this] { ++ended_; };
        return s;
    }

    // Serves the release and a manifest that offers it; returns the installer's path on the host.
    std::string publish(const Release& r) {
        const std::string name = "ovrin-" + std::to_string(++published_);
        fs::path file;
        if (r.installer_bytes.empty()) {
            file = test::make_release_archive(scratch_.path(), name, r.archive_version, test::marker_program(started_));
        } else {
            file = scratch_.path() / (name + ".bin");
            test::write_file(file, r.installer_bytes);
        }
        const std::string signature =
            test::minisign_signature(r.other_key ? *other_keys_ : *keys_, file, r.signed_comment, r.legacy_signature);
        std::string bytes = test::read_file(file);
        // The signature above was made from the file on disk, so it is genuine but belongs to
        // other bytes. One flipped bit keeps the length unchanged.
        if (r.tamper) bytes[bytes.size() / 2] ^= 0x01;
        const std::string path = "/releases/" + name + ".tar.gz";
        server_->serve(path, bytes);
        if (r.framing) server_->misbehave(path, *r.framing);
        // The manifest path is fixed, so the last publish decides what a check finds. Base64 needs
        // no JSON escaping, which lets the signature be pasted in as it is.
        server_->serve(kManifestPath, R"({"version":")" + r.manifest_version + "\"" + r.manifest_extra +
                                          R"(,"platforms":{"linux-x86_64":{"url":")" + server_->url(path) +
                                          R"(","signature":")" + signature + R"("}}})");
        return path;
    }

    // A Reply has three states: no answer, an answer with JSON, and an answer with an error text.
    // The callback writes to a local, so this helper suits calls that answer before returning; a
    // check that must wait for a running install answers later and has to be called directly.
    Reply check(const UpdaterSettings& s) {
        Reply reply;
        check_app_update(s, pending_, [&](auto answer) { reply = std::move(answer); });
        return reply;
    }
    // A reply that stays empty marks success, because the command then calls end_process and gives
    // no answer. Failures do come back as an error.
    Reply install(const UpdaterSettings& s) {
        Reply reply;
        install_app_update(s, pending_, emitter_, [&](auto answer) { reply = std::move(answer); });
        return reply;
    }
    // Relies on lock_then running the callback before it returns, which needs the slot's lock to
    // be free, so call it when no command is in progress.
    bool pending_holds() {
        bool holds = false;
        pending_.lock_then([&](PendingUpdateState::Lock lock) { holds = lock.slot().has_value(); });
        return holds;
    }
    std::vector<nlohmann::json> progress() {
        std::vector<nlohmann::json> out;
        for (const auto& [event, payload] : emitter_.events()) {
            EXPECT_EQ(event, "ovrin://update-progress");
            out.push_back(nlohmann::json::parse(payload));
        }
        return out;
    }
    // The download events count up to `size` bytes, each with the percent of
    // its own count, and the last event is the fixed "installing" one.
    void expect_download_events(std::uint64_t size, const nlohmann::json& total) {
        const auto events = progress();
        // One download event and the installing event at the least. A failed ASSERT leaves this
        // helper but not the calling test, and it keeps back() below from meeting an empty list.
        ASSERT_GE(events.size(), 2u);
        std::uint64_t previous = 0;
        for (std::size_t i = 0; i + 1 < events.size(); ++i) {
            const auto& e = events[i];
            EXPECT_EQ(e["stage"], "downloading");
            EXPECT_EQ(e["totalBytes"], total);
            const auto downloaded = e["downloadedBytes"].get<std::uint64_t>();
            EXPECT_GT(downloaded, previous);
            previous = downloaded;
            // Null means no length and becomes nullopt, while 0 stays a known length of 0. The
            // expected percent comes from the program's own download_percent, so this shows that
            // count and percent belong together; the tests pin actual values such as 2, 50 and 95.
            const auto length = total.is_null() ? std::nullopt : std::optional<std::uint64_t>(total.get<std::uint64_t>());
            EXPECT_EQ(e["percent"].get<int>(), download_percent(downloaded, length));
        }
        EXPECT_EQ(previous, size);
        EXPECT_EQ(emitter_.events().back().second,
                  R"({"downloadedBytes":0,"totalBytes":null,"percent":98,"stage":"installing"})");
    }
    // Looks every 20 ms and stops early once the file exists: 5000 allows 250 waits, 300 allows
    // 15. The look after the loop still counts a file that appeared during the last wait.
    bool started_within(int ms) {
        for (int i = 0; i < ms / 20 && !fs::exists(started_); ++i) ::usleep(20000);
        return fs::exists(started_);
    }

    static test::ScratchDir* suite_;
    static test::TestContentServer* server_;
    static test::MinisignKeys* keys_;
    static test::MinisignKeys* other_keys_;

    test::ScratchDir scratch_;
    fs::path install_dir_;
    fs::path started_;
    PendingUpdateState pending_;
    RecordingEmitter emitter_;
    int ended_ = 0;
    int published_ = 0;
};
test::ScratchDir* UpdateCommands::suite_ = nullptr;
test::TestContentServer* UpdateCommands::server_ = nullptr;
test::MinisignKeys* UpdateCommands::keys_ = nullptr;
test::MinisignKeys* UpdateCommands::other_keys_ = nullptr;

TEST_F(UpdateCommands, NoNewerReleaseAnswersNullsAndAnInstallFindsNothing) {
    Release r;
    r.manifest_version = "1.0.4";
    publish(r);
    const Reply checked = check(settings());
    ASSERT_TRUE(checked && *checked) << (checked ? checked->error() : "no answer");
    EXPECT_EQ(**checked, R"({"supported":true,"available":false,"currentVersion":"1.0.4",)"
                         R"("version":null,"notes":null,"pubDate":null})");
    EXPECT_FALSE(pending_holds());

    // The slot is empty, so the install checks by itself and stops before any progress event.
    const Reply installed = install(settings());
    ASSERT_TRUE(installed && !*installed);
    EXPECT_EQ(installed->error(), "No update available");
    EXPECT_TRUE(emitter_.events().empty());
    EXPECT_EQ(ended_, 0);
}

TEST_F(UpdateCommands, ANewerReleaseIsKeptThenInstalledAndStarted) {
    const std::string installer = publish(Release{});
    const Reply checked = check(settings());
    ASSERT_TRUE(checked && *checked) << (checked ? checked->error() : "no answer");
    EXPECT_EQ(**checked, R"({"supported":true,"available":true,"currentVersion":"1.0.4","version":"1.0.5",)"
                         R"("notes":"Loop fixes","pubDate":"2025-03-05 12:00:00.0 +00:00:00"})");
    EXPECT_TRUE(pending_holds());

    const Reply installed = install(settings());
    EXPECT_FALSE(installed.has_value()) << installed->error();  // a successful install never answers
    EXPECT_EQ(ended_, 1);
    EXPECT_EQ(test::read_file(install_dir_ / "ovrin-release"), "1.0.5\n");
    EXPECT_FALSE(fs::exists(install_dir_ / "resources" / "old.txt"));
    // The new program runs as its own process, so its marker file may appear a little later.
    EXPECT_TRUE(started_within(5000));
    EXPECT_FALSE(pending_holds());
    EXPECT_EQ(server_->requests(installer), 1);
}

TEST_F(UpdateCommands, AFailedCheckKeepsTheEarlierReleaseWhichTheInstallUses) {
    const std::string installer = publish(Release{});
    ASSERT_TRUE(check(settings()).value());
    // From here a new check would fail, so the install below can succeed only with the release
    // kept from the first check.
    server_->fail(kManifestPath, 500);
    const Reply failed = check(settings());
    ASSERT_TRUE(failed && !*failed);
    EXPECT_EQ(failed->error(), "Update check failed: the server answered with status 500");
    EXPECT_TRUE(pending_holds());

    const int manifest_requests = server_->requests(kManifestPath);
    const Reply installed = install(settings());
    EXPECT_FALSE(installed.has_value()) << installed->error();
    EXPECT_EQ(ended_, 1);
    EXPECT_EQ(server_->requests(kManifestPath), manifest_requests);  // no second check
    EXPECT_EQ(server_->requests(installer), 1);
}

TEST_F(UpdateCommands, WithoutAPendingReleaseTheInstallChecksByItselfAndKeepsNothing) {
    for (bool legacy : {false, true}) {
        SCOPED_TRACE(legacy ? "Ed signature" : "ED signature");
        Release r;
        r.legacy_signature = legacy;
        publish(r);
        ended_ = 0;
        const Reply installed = install(settings());
        EXPECT_FALSE(installed.has_value()) << installed->error();
        EXPECT_EQ(ended_, 1);
        EXPECT_TRUE(started_within(5000));
        EXPECT_FALSE(pending_holds());
        // Back to the old release for the next round.
        test::write_file(install_dir_ / "ovrin-release", "1.0.4\n");
        // A leftover marker would let the second round pass without its program having started.
        fs::remove(started_);
    }
}

TEST_F(UpdateCommands, AKnownLengthOfOneMillionBytesCountsFromTwoToNinetyFive) {
    Release r;
    // The signature is valid, so the install gets past verification and fails at unpacking, after
    // a full download.
    r.installer_bytes = std::string(1000000, 'z');  // signed, but not an archive
    publish(r);
    const Reply installed = install(settings());
    ASSERT_TRUE(installed && !*installed);
    EXPECT_EQ(installed->error(), "Update install failed: the archive is not a valid gzip stream");
    expect_download_events(1000000, 1000000);
    const auto events = progress();
    EXPECT_EQ(events.front()["percent"], 2);
    // The last entry is the installing event, so the one before it is the completed download.
    EXPECT_EQ(events[events.size() - 2]["percent"], 95);
}

TEST_F(UpdateCommands, AnUnknownOrZeroLengthCountsAtFifty) {
    // Neither framing gives a usable total: one case reports null, the other a length of 0. Both
    // stay at 50 for the whole download.
    const struct {
        test::Fault framing;
        nlohmann::json total;
    } cases[] = {{test::Fault(test::Fault::kChunked), nullptr}, {test::Fault(test::Fault::kChunkedZeroLength), 0}};
    for (const auto& c : cases) {
        Release r;
        r.framing = c.framing;
        r.installer_bytes = std::string(100000, 'q');
        publish(r);
        const Reply installed = install(settings());
        ASSERT_TRUE(installed && !*installed);
        expect_download_events(100000, c.total);
        for (const auto& e : progress()) {
            if (e["stage"] == "downloading") {
                EXPECT_EQ(e["percent"], 50);
            }
        }
        // The helper reads all recorded events, so those of the first round would break the
        // strictly rising count of the second.
        emitter_.clear();
    }
}

TEST_F(UpdateCommands, RefusedInstallersStartNothingAndChangeNothingOnDisk) {
    Release tampered;
    tampered.tamper = true;
    Release wrong_key;
    wrong_key.other_key = true;
    Release older;  // an old release, validly signed, offered as new
    // The signature itself is genuine here; comparing the signed version with the manifest's is
    // what exposes the downgrade.
    older.signed_comment = "version:1.0.3";
    older.archive_version = "1.0.3";
    Release other_new;
    // Newer than offered is refused too: the two versions have to be equal.
    other_new.signed_comment = "version:1.0.6";
    Release unnamed;
    unnamed.signed_comment = "timestamp:1741176000 file:ovrin.tar.gz";
    const struct {
        Release release;
        std::string error;
    } cases[] = {
        {tampered, "the signature does not match the file"},
        {wrong_key, "the signature was made with another key (key id "},
        {older, "the signed version 1.0.3 differs from the offered version 1.0.5"},
        {other_new, "the signed version 1.0.6 differs from the offered version 1.0.5"},
        {unnamed, "the signed trusted comment names no version"},
    };
    // Listed from the parent, so a staging or backup folder left beside the installation would
    // show up as well.
    const auto before = test::tree_listing(install_dir_.parent_path());
    for (const auto& c : cases) {
        publish(c.release);
        ASSERT_TRUE(check(settings()).value());
        const Reply installed = install(settings());
        ASSERT_TRUE(installed && !*installed) << c.error;
        // Compared as a prefix because the key id differs with each run's keys.
        EXPECT_TRUE(installed->error().starts_with("Update install failed: " + c.error)) << installed->error();
        EXPECT_EQ(test::tree_listing(install_dir_.parent_path()), before) << c.error;
        EXPECT_FALSE(pending_holds()) << c.error;
        // The installing stage begins before verification, so even a refused release ends on this
        // event.
        EXPECT_EQ(progress().back()["stage"], "installing");
    }
    EXPECT_FALSE(started_within(300));
    EXPECT_EQ(ended_, 0);
}

TEST_F(UpdateCommands, AnInstallationNotMadeFromAReleaseArchiveIsNotSupported) {
    fs::remove(install_dir_ / "ovrin-release");  // as a system package installs it
    const std::string installer = publish(Release{});
    const Reply checked = check(settings());
    ASSERT_TRUE(checked && *checked);
    const auto info = nlohmann::json::parse(**checked);
    EXPECT_EQ(info["supported"], false);
    EXPECT_EQ(info["available"], true);

    const Reply installed = install(settings());
    ASSERT_TRUE(installed && !*installed);
    EXPECT_EQ(installed->error(), "Update install failed: the program was not installed from a release archive");
    // Refused before any download starts, although the check did report the release as available.
    EXPECT_EQ(server_->requests(installer), 0);
    EXPECT_TRUE(emitter_.events().empty());
}

TEST_F(UpdateCommands, AnUnusableConfigurationMakesTheUpdaterUnavailable) {
    // A newer release is on offer, so the errors below come from the settings and not from a lack
    // of updates.
    publish(Release{});
    auto bad_key = settings();
    bad_key.public_key = "not a key";
    auto plain_http = settings();
    plain_http.endpoint = "http://127.0.0.1/releases/latest.json";
    auto bad_version = settings();
    bad_version.current_version = "1.0";
    const struct {
        UpdaterSettings settings;
        const char* error;
    } cases[] = {
        {bad_key, "Updater unavailable: the public key is not valid Base64"},
        {plain_http, "Updater unavailable: the update address is not an https address"},
        {bad_version, "Updater unavailable: the running invalid version \"1.0\": expected MAJOR.MINOR.PATCH"},
    };
    for (const auto& c : cases) {
        const Reply checked = check(c.settings);
        ASSERT_TRUE(checked && !*checked);
        EXPECT_EQ(checked->error(), c.error);
        const Reply installed = install(c.settings);
        ASSERT_TRUE(installed && !*installed);
        EXPECT_EQ(installed->error(), c.error);
    }
}

TEST_F(UpdateCommands, TheManifestIsFetchedOnlyOverHttpsWithinItsSizeCap) {
    publish(Release{});
    server_->redirect("/to-http", "http://127.0.0.1:1" + std::string(kManifestPath));
    server_->redirect("/to-https", server_->url(kManifestPath));
    // 1048577 bytes, one more than the cap of 1048576.
    server_->serve("/huge.json", std::string((1 << 20) + 1, ' '));
    auto via = [&](const std::string& path) {
        auto s = settings();
        s.endpoint = server_->url(path);
        // Unwraps the outer optional; a missing answer throws and fails the test.
        return check(s).value();
    };
    EXPECT_TRUE(via("/to-https"));
    const auto to_http = via("/to-http");
    ASSERT_FALSE(to_http);
    EXPECT_TRUE(to_http.error().starts_with("Update check failed: ")) << to_http.error();
    const auto huge = via("/huge.json");
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "Update check failed: the download is larger than 1048576 bytes");
    const auto missing = via("/nothing.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "Update check failed: the server answered with status 404");
    // A peer the test root did not sign is never trusted.
    auto untrusted = settings();
    // The same server answered above; taking the extra root away is the one difference.
    untrusted.extra_ca_file.reset();
    const auto refused = check(untrusted).value();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Update check failed: ")) << refused.error();
}

TEST_F(UpdateCommands, ACheckDuringAnInstallWaitsWithoutHoldingItsThread) {
    Release r;
    r.tamper = true;
    const std::string installer = publish(r);
    ASSERT_TRUE(check(settings()).value());
    // Set before the install starts, so its download is sure to stop halfway while the command
    // keeps the slot locked.
    server_->hold_midway(installer);

    Reply installed;
    std::thread installing([&] {
        install_app_update(settings(), pending_, emitter_, [&](auto answer) { installed = std::move(answer); });
    });
    // Without this wait the check could get the lock first, and there would be no running install
    // for it to wait on.
    ASSERT_TRUE(server_->wait_until_midway(std::chrono::seconds(10)));

    // A newer manifest meanwhile; the check's own thread is free again at once.
    Release newer;
    newer.manifest_version = "1.0.7";
    newer.signed_comment = "version:1.0.7";
    newer.archive_version = "1.0.7";
    publish(newer);
    // The waiting check may answer on a thread other than its own, so its reply needs a lock. The
    // install's reply is read after the join and needs none.
    std::mutex mutex;
    Reply checked;
    std::thread checking([&] {
        check_app_update(settings(), pending_, [&](auto answer) {
            std::lock_guard lock(mutex);
            checked = std::move(answer);
        });
    });
    // The install is still held at this point. A check that blocked its thread would hang here,
    // because release() comes afterwards.
    checking.join();
    {
        std::lock_guard lock(mutex);
        EXPECT_FALSE(checked.has_value());
    }

    server_->release();
    installing.join();
    ASSERT_TRUE(installed && !*installed);
    EXPECT_TRUE(installed->error().starts_with("Update install failed: ")) << installed->error();
    std::lock_guard lock(mutex);
    // The answer has to be there once the install thread has ended, and 1.0.7 shows that it comes
    // from the newer manifest.
    ASSERT_TRUE(checked && *checked);
    EXPECT_EQ(nlohmann::json::parse(**checked)["version"], "1.0.7");
    // The install took 1.0.5 out of the slot; what it holds now was put there by the waiting
    // check.
    EXPECT_TRUE(pending_holds());
}

}  // namespace
}  // namespace ovrin
