// Remote stems against the HTTPS test server on 127.0.0.1.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/content_settings.h"
#include "tracks/demo_tracks.h"
#include "tracks/remote_stems.h"
#include "tracks/stem_cache.h"
#include "https_test_server.h"
#include "track_source_fixtures.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using test::as_text;
using test::TestContentServer;

// A file that cannot be opened reads as an empty string, so comparisons with a known body also
// fail when the file is missing.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The server, its request counts and the cache directory last for the whole suite, while the
// engine state and generation_ are new for each test. Tests therefore use track ids of their own,
// or a cached file or a request from one test would disturb the counts of another.
class RemoteStems : public ::testing::Test {
protected:
    // A set-up that fails leaves a reason; each test then skips loudly on a
    // developer's machine and fails in CI, instead of the whole suite being
    // skipped quietly.
    static void SetUpTestSuite() {
        host_ = new test::ContentHost();
        // This pointer and the next one point into host_ and own nothing; only host_ is deleted.
        scratch_ = &host_->scratch;
        server_ = &host_->server;
        // An empty text means that the server started. A reason is kept for SetUp, which runs
        // before each test.
        setup_failure_ = host_->start();
        if (!setup_failure_.empty()) {
            return;
        }
        ::setenv("XDG_DATA_HOME", (scratch_->path() / "data").c_str(), 1);
    }
    void SetUp() override {
        if (!setup_failure_.empty()) {
            OVRIN_SKIP_OR_FAIL(setup_failure_);
        }
    }
    static void TearDownTestSuite() {
        delete host_;
        ::unsetenv("XDG_DATA_HOME");
    }

    static std::string url(const std::string& path) { return server_->base() + path; }

    // With trust_test_root false the client lacks the test server's root certificate and should
    // fail to verify it; nothing else changes.
    static HttpsClient client(std::chrono::milliseconds timeout = kRemoteStemRequestTimeout,
                              bool trust_test_root = true) {
        HttpsClientOptions options{timeout, {}, std::nullopt};
        if (trust_test_root) options.extra_ca_file = scratch_->path() / "ca.pem";
        auto made = HttpsClient::create(options);
        EXPECT_TRUE(made) << made.error();
        return *made;
    }

    // One worker's fetch, outside any load, under the suite server's base
    // unless another is given.
    std::expected<DecodedAudio, std::string> fetch(const HttpsClient& http, const std::string& u,
                                                   std::optional<fs::path> cache = std::nullopt,
                                                   std::optional<std::string> base = std::nullopt) {
        // The 1 is the worker's own generation. It counts as current while generation_ holds 1,
        // and a test makes the worker stale by storing another number. The client is passed by
        // address, which a temporary in the caller's expression survives, because the call returns
        // before that expression ends.
        return fetch_remote_stem({u, std::move(cache), &http, &generation_, 1, 44100,
                                  base.value_or(server_->base())});
    }

    // Temporary files of the cache left beside `cached`.
    static int temp_files_beside(const fs::path& cached) {
        int count = 0;
        std::error_code ignored;
        // A track that was never stored may have no folder at all. That counts as zero files,
        // where the directory iterator below would throw.
        if (!fs::is_directory(cached.parent_path(), ignored)) {
            return 0;
        }
        for (const auto& entry : fs::directory_iterator(cached.parent_path())) {
            count += is_stem_cache_temp_file(cached, entry.path()) ? 1 : 0;
        }
        return count;
    }

    // The full command, with its URL checks, new generation and engine load, in contrast to
    // fetch(). An absent title and an empty one are different: the first gets a default, the
    // second is kept.
    std::expected<LoadedTrackInfo, std::string> load(std::vector<std::string> urls,
                                                     std::optional<std::string> title = {}) {
        return load_remote_stem_urls_command(engine_.state, roots_, urls, std::move(title));
    }

    static std::string setup_failure_;
    static test::ContentHost* host_;
    static test::ScratchDir* scratch_;
    static TestContentServer* server_;
    // Starts at the number fetch() passes, so a worker is current unless the test says otherwise.
    std::atomic<std::uint64_t> generation_{1};
    test::EngineState engine_;
    DemoTrackRoots roots_ = current_demo_track_roots(std::nullopt);
};

std::string RemoteStems::setup_failure_;
test::ContentHost* RemoteStems::host_ = nullptr;
test::ScratchDir* RemoteStems::scratch_ = nullptr;
TestContentServer* RemoteStems::server_ = nullptr;

TEST_F(RemoteStems, DownloadIsCachedAndTheCacheAnswersTheNextLoad) {
    const auto body = test::wav_bytes(22050);
    server_->serve("/tracks/round-trip/vocals.m4a", body);

    auto info = load({url("/tracks/round-trip/vocals.m4a")});
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->total_frames, 22050u);
    // The title used when the caller gives none and the track is not a shipped demo.
    EXPECT_EQ(info->title, "Studio Track");
    EXPECT_FALSE(info->is_local_file);
    EXPECT_EQ(engine_.current()->stems.size(), 1u);
    EXPECT_EQ(server_->requests("/tracks/round-trip/vocals.m4a"), 1);

    const auto cached = stem_cache_path("round-trip", "vocals.m4a");
    ASSERT_TRUE(cached);
    // The suite points XDG_DATA_HOME into its scratch directory, so a developer's real cache is
    // neither read nor written.
    EXPECT_TRUE(cached->string().starts_with((scratch_->path() / "data").string()));
    EXPECT_EQ(read_all(*cached), as_text(body));
    EXPECT_EQ(temp_files_beside(*cached), 0);

    // Again, and with another query: the cache answers, the server sees nothing.
    info = load({url("/tracks/round-trip/vocals.m4a")}, "");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->title, "");
    info = load({url("/tracks/round-trip/vocals.m4a?v=2")});
    ASSERT_TRUE(info) << info.error();
    // Still one request after three loads: the query string is not part of the cache key.
    EXPECT_EQ(server_->requests("/tracks/round-trip/vocals.m4a"), 1);
    // A load answered from the cache takes a new generation like one that downloads.
    EXPECT_EQ(engine_.state.load_generation.load(), 3u);
}

TEST_F(RemoteStems, FourStemsAreCachedAsServedAndReloadWithTheServerStopped) {
    // A server of its own, so that stopping it leaves the suite's alone.
    TestContentServer own;
    ASSERT_TRUE(own.start(scratch_->path()));
    // The command accepts only URLs under the content base, so the base must name this server
    // before the first load.
    test::ScopedEnv content(kContentBaseEnv, own.base());
    const std::string id = "four-cached";
    std::vector<std::string> urls;
    std::vector<std::vector<std::uint8_t>> bodies;
    for (std::size_t i = 0; i < kStemFileNames.size(); ++i) {
        const std::string path = "/tracks/" + id + "/" + std::string(kStemFileNames[i]);
        // Lengths run 6000, 6500, 7000, 7500 and tones 220, 440, 660, 880 Hz, so two stems stored
        // under each other's names would be noticed. The shortest, 6000, becomes the length of the
        // track.
        bodies.push_back(test::wav_bytes(6000 + 500 * static_cast<std::uint32_t>(i),
                                         220.0 * static_cast<double>(i + 1)));
        own.serve(path, bodies.back());
        urls.push_back(own.base() + path);
    }

    const auto first = load(urls);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->total_frames, 6000u);
    EXPECT_EQ(own.total_requests(), 4);
    // Held across the second load, so that the samples decoded from the download can be compared
    // with those decoded from the cache.
    const auto loaded = engine_.current();
    ASSERT_EQ(loaded->stems.size(), 4u);
    for (std::size_t i = 0; i < kStemFileNames.size(); ++i) {
        const auto cached = stem_cache_path(id, kStemFileNames[i]);
        ASSERT_TRUE(cached);
        EXPECT_EQ(read_all(*cached), as_text(bodies[i])) << kStemFileNames[i];
        EXPECT_EQ(temp_files_beside(*cached), 0) << kStemFileNames[i];
    }

    own.stop();
    const auto again = load(urls);
    ASSERT_TRUE(again) << again.error();
    // The count stays at four, and with the server stopped the samples can have come only from the
    // cache files.
    EXPECT_EQ(own.total_requests(), 4);
    const auto reloaded = engine_.current();
    ASSERT_EQ(reloaded->stems.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(reloaded->stems[i].left, loaded->stems[i].left) << i;
        EXPECT_EQ(reloaded->stems[i].right, loaded->stems[i].right) << i;
    }
    // The server is really gone: a stem that is not cached cannot load.
    const std::string uncached = own.base() + "/tracks/" + id + "-2/vocals.m4a";
    const auto refused = load({uncached});
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Failed downloading stem '" + uncached + "': "))
        << refused.error();
}

TEST_F(RemoteStems, DamagedCacheFileIsReplacedByAFreshDownload) {
    const auto body = test::wav_bytes(8000);
    server_->serve("/tracks/damaged/bass.m4a", body);
    const auto cached = stem_cache_path("damaged", "bass.m4a");
    ASSERT_TRUE(cached);
    // Put where the cache would keep the stem, so the worker finds a file but cannot decode it.
    test::write_text(*cached, "truncated garbage");

    const auto decoded = fetch(client(), url("/tracks/damaged/bass.m4a"), cached);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->left.size(), 8000u);
    // One request shows that the bad file led to a download and not to an error; the next check
    // shows that the download took its place.
    EXPECT_EQ(server_->requests("/tracks/damaged/bass.m4a"), 1);
    EXPECT_EQ(read_all(*cached), as_text(body));
}

TEST_F(RemoteStems, StemsComeInUrlOrderCutToTheShortest) {
    server_->serve("/tracks/order/vocals.m4a", test::wav_bytes(9000, 440));
    server_->serve("/tracks/order/other.m4a", test::wav_bytes(7000, 660));
    server_->serve("/plain/deeper/tone.wav", test::wav_bytes(8000, 880));
    // The order matches neither the file names nor the lengths, and the stems have 7000, 8000 and
    // 9000 frames, so all are cut to 7000.
    const auto info = load({url("/tracks/order/other.m4a"), url("/plain/deeper/tone.wav"),
                            url("/tracks/order/vocals.m4a")},
                           "Three stems");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->total_frames, 7000u);
    EXPECT_EQ(info->title, "Three stems");
    const auto snapshot = engine_.current();
    ASSERT_EQ(snapshot->stems.size(), 3u);
    for (const auto& stem : snapshot->stems) {
        EXPECT_EQ(stem.left.size(), 7000u);
        EXPECT_EQ(stem.right.size(), 7000u);
    }
    // Stem 0 is the 660 Hz file: a quarter period is 16.7 samples.
    auto sample = [](double hz, int i) { return 0.5 * std::sin(2 * 3.14159265358979 * hz * i / 44100); };
    // At sample 17 the three tones are about 0.4998 (660 Hz), 0.4234 (880 Hz) and 0.4376 (440 Hz).
    // They lie much further apart than the tolerance, so a swapped pair of stems fails.
    EXPECT_NEAR(snapshot->stems[0].left[17], sample(660, 17), 1e-4);
    EXPECT_NEAR(snapshot->stems[1].left[17], sample(880, 17), 1e-4);
    EXPECT_NEAR(snapshot->stems[2].left[17], sample(440, 17), 1e-4);
    // Outside /tracks/ nothing is cached.
    EXPECT_FALSE(fs::exists(scratch_->path() / "data" / kAppIdentifier / "stems" / "deeper"));
    EXPECT_FALSE(fs::exists(scratch_->path() / "data" / kAppIdentifier / "stems" / "plain"));
}

TEST_F(RemoteStems, HttpStatusErrors) {
    const auto missing = url("/tracks/nowhere/drums.m4a");
    auto result = load({missing});
    ASSERT_FALSE(result);
    // Nothing was served at this path. The message keeps the full URL, so a user can tell which of
    // several stems failed.
    EXPECT_EQ(result.error(), "Stem HTTP 404 Not Found: " + missing);
    EXPECT_FALSE(fs::exists(*stem_cache_path("nowhere", "drums.m4a")));

    const auto odd = url("/odd-status");
    // A code without a standard reason phrase gets the placeholder text in its place.
    EXPECT_EQ(fetch(client(), odd).error(), "Stem HTTP 599 <unknown status code>: " + odd);
}

TEST_F(RemoteStems, RedirectsOnlyToHttps) {
    const auto to_http = url("/redirect/to-http");
    // The refusal names the address it would have gone to, on the same host and port, so the
    // scheme alone is the cause.
    const auto refused = fetch(client(), to_http);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed downloading stem '" + to_http +
                                   "': redirect to a non-https address refused: http://127.0.0.1:" +
                                   std::to_string(server_->port()) + "/tracks/r/vocals.m4a");

    server_->serve("/plain/tone.wav", test::wav_bytes(3000));
    // The counterpart: a redirect to https under the same base is followed, and the 3000 frames
    // are those of the target file.
    const auto followed = fetch(client(), url("/redirect/to-https"));
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->left.size(), 3000u);
}

// A stem URL under the content base that redirects away from it (another
// host name for the same server, another port) is refused before the hop,
// and nothing is cached under the track's id.
TEST_F(RemoteStems, RedirectsMustStayUnderTheContentBase) {
    const std::string port = std::to_string(server_->port());
    // A neighbouring port is enough, since the address must be refused on its text and never
    // contacted.
    const std::string other_port = std::to_string(server_->port() + 1);
    server_->serve("/tracks/hop-target/vocals.m4a", test::wav_bytes(2000));
    // Each location differs from the base in one respect. The userinfo case begins with the very
    // text of the base, but what stands before the "@" is a user name and password and the real
    // host is localhost, so comparing prefixes of the address would let it through.
    const struct {
        std::string id;
        std::string location;
    } cases[] = {
        {"off-host", "https://localhost:" + port + "/tracks/hop-target/vocals.m4a"},
        {"off-port", "https://127.0.0.1:" + other_port + "/tracks/hop-target/vocals.m4a"},
        {"off-scheme", "http://127.0.0.1:" + port + "/tracks/hop-target/vocals.m4a"},
        {"userinfo", "https://127.0.0.1:" + port + "@localhost:" + port +
                         "/tracks/hop-target/vocals.m4a"},
    };
    for (const auto& c : cases) {
        const std::string path = "/tracks/" + c.id + "/vocals.m4a";
        server_->misbehave(path, {test::Fault::kRedirect, c.location});
        // Counted afresh for each case, so that the check below sees only requests made by this
        // load.
        const int target_requests = server_->requests("/tracks/hop-target/vocals.m4a");
        const auto result = load({url(path)});
        ASSERT_FALSE(result) << c.id;
        // A wrong scheme has a message of its own; the other cases share the one about hosts.
        const std::string refusal = c.id == "off-scheme"
                                        ? "redirect to a non-https address refused: "
                                        : "redirect outside the allowed hosts refused: ";
        EXPECT_EQ(result.error(), "Failed downloading stem '" + url(path) + "': " + refusal +
                                      c.location)
            << c.id;
        // An unchanged count shows that the redirect was refused before the target was asked for,
        // not after its answer arrived.
        EXPECT_EQ(server_->requests("/tracks/hop-target/vocals.m4a"), target_requests) << c.id;
        EXPECT_FALSE(fs::exists(*stem_cache_path(c.id, "vocals.m4a"))) << c.id;
    }

    // A hop that stays under the base is followed.
    server_->misbehave("/tracks/in-base/vocals.m4a",
                       {test::Fault::kRedirect, url("/tracks/hop-target/vocals.m4a")});
    // Without this case, a client that refused every redirect would pass the loop above.
    const auto followed = load({url("/tracks/in-base/vocals.m4a")});
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->total_frames, 2000u);
}

// A declared length beyond the cap is refused before any of the body is read.
TEST_F(RemoteStems, OversizedStemIsRefused) {
    test::Fault huge{test::Fault::kDeclaredHuge};
    // One byte over the limit, 268435457 against 268435456 (256 MiB), so the case sits right at
    // the boundary.
    huge.declared = kMaxRemoteStemBytes + 1;
    server_->misbehave("/tracks/huge/drums.m4a", huge);
    const auto result = load({url("/tracks/huge/drums.m4a")});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(),
              "Failed reading stem bytes: response body larger than the limit of 268435456 bytes");
    EXPECT_FALSE(fs::exists(*stem_cache_path("huge", "drums.m4a")));
}

// Bodies cut short, or whose end nothing marks, fail and never reach the
// cache; a complete chunked body is fine.
TEST_F(RemoteStems, BodyWhoseEndCannotBeVerifiedIsNeverCached) {
    const auto body = test::wav_bytes(12000);
    // An empty cause means that the detail comes from the transfer itself, and only the common
    // prefix is checked.
    const struct {
        std::string id;
        test::Fault::Kind kind;
        double part;
        std::string cause;
    } cases[] = {
        {"cut-unframed", test::Fault::kUnframed, 0.25,
         "the response gives neither a length nor chunked framing, so the end of its body "
         "cannot be verified"},
        {"whole-unframed", test::Fault::kUnframed, 1.0,
         "the response gives neither a length nor chunked framing, so the end of its body "
         "cannot be verified"},
        {"cut-length", test::Fault::kCutLength, 0.25, ""},
        {"cut-chunked", test::Fault::kCutChunked, 0.25, ""},
    };
    for (const auto& c : cases) {
        const std::string path = "/tracks/" + c.id + "/bass.m4a";
        server_->serve(path, body);
        test::Fault fault{c.kind};
        // The share of the body that is sent. At 1.0 all of it arrives, yet the load must fail,
        // because without a length or chunks a complete body looks the same as a cut one.
        fault.part = c.part;
        server_->misbehave(path, fault);
        for (int attempt = 0; attempt < 2; ++attempt) {  // the second would come from a cache
            const auto result = load({url(path)});
            ASSERT_FALSE(result) << c.id;
            EXPECT_TRUE(result.error().starts_with("Failed reading stem bytes: ")) << result.error();
            if (!c.cause.empty()) {
                EXPECT_EQ(result.error(), "Failed reading stem bytes: " + c.cause) << c.id;
            }
        }
        // Two loads made two requests, so the failed first one left nothing that could answer the
        // second.
        EXPECT_EQ(server_->requests(path), 2) << c.id;
        const auto cached = stem_cache_path(c.id, "bass.m4a");
        EXPECT_FALSE(fs::exists(*cached)) << c.id;
        // A partial download must not linger under a temporary name either.
        EXPECT_EQ(temp_files_beside(*cached), 0) << c.id;
    }

    // The same body with proper chunked framing is accepted and cached, so a missing
    // Content-Length alone is no reason to refuse.
    server_->serve("/tracks/chunked/bass.m4a", body);
    server_->misbehave("/tracks/chunked/bass.m4a", {test::Fault::kChunked});
    const auto chunked = load({url("/tracks/chunked/bass.m4a")});
    ASSERT_TRUE(chunked) << chunked.error();
    EXPECT_EQ(chunked->total_frames, 12000u);
    EXPECT_EQ(read_all(*stem_cache_path("chunked", "bass.m4a")), as_text(body));
}

// A header line that reads like a status line is only a header: the status
// comes from the response's own status line.
TEST_F(RemoteStems, StatusComesFromTheStatusLine) {
    server_->serve("/tracks/status-header/other.m4a", test::wav_bytes(1500));
    // The body and the real status line are good, so the load can fail only if the client takes
    // its status from the header.
    server_->misbehave("/tracks/status-header/other.m4a", {test::Fault::kStatusLikeHeader});
    const auto result = load({url("/tracks/status-header/other.m4a")});
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->total_frames, 1500u);
}

// A pipe or a link where the cache keeps a stem is never read (a pipe would
// block the stem's thread for good); the stem is fetched and the cache file
// replaced by a regular one, the link's target left alone.
TEST_F(RemoteStems, CachedPipeOrLinkIsNeverRead) {
    const auto body = test::wav_bytes(3000);
    server_->serve("/tracks/piped/vocals.m4a", body);
    const auto piped = stem_cache_path("piped", "vocals.m4a");
    fs::create_directories(piped->parent_path());
    // Opening a pipe for reading waits until someone opens it for writing, and nobody here does. A
    // worker that opened it plainly would hang the test instead of failing it.
    ASSERT_EQ(::mkfifo(piped->c_str(), 0600), 0);
    const auto from_pipe = fetch(client(), url("/tracks/piped/vocals.m4a"), piped);
    ASSERT_TRUE(from_pipe) << from_pipe.error();
    EXPECT_EQ(from_pipe->left.size(), 3000u);
    // symlink_status does not follow links, so a link to a regular file would not pass as one.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(*piped)));
    EXPECT_EQ(read_all(*piped), as_text(body));

    server_->serve("/tracks/linked/vocals.m4a", body);
    const auto elsewhere = scratch_->path() / "elsewhere.wav";
    // A valid stem with another length: reading through the link would succeed and give 5000
    // frames, not 3000.
    const auto other = test::wav_bytes(5000);
    test::write_file(elsewhere, other);
    const auto linked = stem_cache_path("linked", "vocals.m4a");
    fs::create_directories(linked->parent_path());
    fs::create_symlink(elsewhere, *linked);
    const auto from_link = fetch(client(), url("/tracks/linked/vocals.m4a"), linked);
    ASSERT_TRUE(from_link) << from_link.error();
    EXPECT_EQ(from_link->left.size(), 3000u) << "the link's file was decoded";
    EXPECT_EQ(server_->requests("/tracks/linked/vocals.m4a"), 1);
    // The link itself must have been replaced. Writing through it would have left the link in
    // place and overwritten the file it names, which the last check rules out.
    EXPECT_FALSE(fs::is_symlink(*linked));
    EXPECT_EQ(read_all(elsewhere), as_text(other));
}

// Stores of one stem at once each write a file of their own: the cache ends
// with one of them whole, never a mix; a pipe at the old fixed temporary name
// is no obstacle.
TEST_F(RemoteStems, ConcurrentStoresNeverMixBytes) {
    const auto cached = stem_cache_path("raced", "drums.m4a");
    fs::create_directories(cached->parent_path());
    // Pipes at two predictable temporary names. A store that opened either of them for writing
    // would wait for a reader that never comes.
    ASSERT_EQ(::mkfifo((cached->string() + ".tmp").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((cached->parent_path() / ".drums.m4a.tmp").c_str(), 0600), 0);
    constexpr int kWriters = 6;
    std::vector<std::vector<std::uint8_t>> bodies;
    for (int i = 0; i < kWriters; ++i) {
        // Each body is 512 KiB of a single letter, 'a' to 'f', so one foreign byte is enough to
        // reveal a mix.
        bodies.emplace_back(512 * 1024, static_cast<std::uint8_t>('a' + i));
    }
    for (int round = 0; round < 5; ++round) {
        {
            // The vector is destroyed at the end of this block, which joins all six writers; only
            // then is the file read.
            std::vector<std::jthread> writers;
            for (int i = 0; i < kWriters; ++i) {
                writers.emplace_back([&, i] { EXPECT_TRUE(store_cached_stem(*cached, bodies[i])); });
            }
        }
        const std::string stored = read_all(*cached);
        ASSERT_EQ(stored.size(), bodies[0].size());
        // Which store wins is left open. The file only has to consist entirely of its own first
        // letter, at full length.
        EXPECT_EQ(stored, std::string(stored.size(), stored[0])) << "bytes of two stores mixed";
        EXPECT_EQ(temp_files_beside(*cached), 0);
    }
}

TEST_F(RemoteStems, TimeLimitEndsTheRequest) {
    const auto slow = url("/slow");
    const auto started = std::chrono::steady_clock::now();
    // The limit is 300 ms. The bound of 1400 ms below leaves room for a slow machine and still
    // shows that the limit ended the request.
    const auto result = fetch(client(std::chrono::milliseconds(300)), slow);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Failed downloading stem '" + slow + "': "))
        << result.error();
    EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1400));
}

TEST_F(RemoteStems, PeersAreAlwaysVerified) {
    server_->serve("/plain/verified.wav", test::wav_bytes(1000));
    const auto address = url("/plain/verified.wav");
    // Only the trusted root is missing. The same address is fetched with it a few lines down, so
    // the failure comes from the certificate check and not from the server or the path.
    const auto untrusted = fetch(client(kRemoteStemRequestTimeout, false), address);
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().starts_with("Failed downloading stem '" + address + "': "));
    EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();
    EXPECT_TRUE(fetch(client(), address));

    // The client refuses plain http before sending anything.
    const auto plain = fetch(client(), "http://127.0.0.1:" + std::to_string(server_->port()) + "/x");
    ASSERT_FALSE(plain);
    EXPECT_NE(plain.error().find("only https"), std::string::npos) << plain.error();
}

TEST_F(RemoteStems, UndecodableBodyIsStillCached) {
    const std::string text = "<html>not a stem</html>";
    // The body arrives whole, and that is what the cache asks for: a stem is stored before it is
    // decoded, so a decoding error does not undo the store. An undecodable file found in the cache
    // is downloaded anew, as the damaged-file test shows.
    server_->serve("/tracks/html/other.m4a", text);
    const auto result = load({url("/tracks/html/other.m4a")});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Unsupported or corrupted audio format: "))
        << result.error();
    EXPECT_EQ(read_all(*stem_cache_path("html", "other.m4a")), text);
}

TEST_F(RemoteStems, RefusedRequestsTouchNeitherNetworkNorGeneration) {
    // A base whose host has letters, so that letter case can matter.
    const std::string port = std::to_string(server_->port());
    const std::string base = "https://localhost:" + port;
    test::ScopedEnv content(kContentBaseEnv, base);
    const std::string path = "/tracks/refused/vocals.m4a";
    server_->serve(path, test::wav_bytes(1000));
    const std::string good = base + path;
    const std::string upper_host = "https://LOCALHOST:" + port + path;
    // The same server under its numeric address. The allowlist compares addresses as written, so
    // neither this nor the upper-case host counts as being under the base.
    const std::string other_host = "https://127.0.0.1:" + port + path;
    const std::string plain_http = "http://localhost:" + port + path;
    const std::string other_port = "https://localhost:" + std::to_string(server_->port() + 1) + path;

    // Fetched directly, both hosts reach this very server: only the command's
    // checks keep them out.
    const int untouched = server_->total_requests();
    const std::string upper_base = "https://LOCALHOST:" + port;
    const std::string other_base = "https://127.0.0.1:" + port;
    // Each address is fetched with a base that matches it, because the worker holds its redirects
    // to that base. Success proves that the refusals below are not mere connection failures.
    for (const auto& [reachable, its_base] :
         {std::pair{upper_host, upper_base}, std::pair{other_host, other_base}}) {
        EXPECT_TRUE(fetch(client(), reachable, std::nullopt, its_base)) << reachable;
    }
    const int requests_before = server_->total_requests();
    EXPECT_EQ(requests_before, untouched + 2);

    // The number of URLs is checked at both ends of the range: none, and one more than four.
    EXPECT_EQ(load({}).error(), "Expected 1..4 stem URLs, got 0");
    EXPECT_EQ(load({good, good, good, good, good}).error(), "Expected 1..4 stem URLs, got 5");
    // Each address is tried alone and after a good one. A single bad URL refuses the whole set, so
    // the good stem is not fetched either, and the bare base without a path is refused as well.
    for (const auto& blocked : {upper_host, other_host, plain_http, other_port, base}) {
        EXPECT_EQ(load({good, blocked}).error(), "Blocked non-allowlisted stem URL: " + blocked);
        EXPECT_EQ(load({blocked}).error(), "Blocked non-allowlisted stem URL: " + blocked);
    }
    EXPECT_EQ(server_->total_requests(), requests_before);
    // The refusals come before a generation is taken, so a mistaken call does not stop a load that
    // is under way.
    EXPECT_EQ(engine_.state.load_generation.load(), 0u);
    EXPECT_FALSE(fs::exists(*stem_cache_path("refused", "vocals.m4a")));

    // The allowed form of the same address does reach the server.
    const auto loaded = load({good});
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(server_->total_requests(), requests_before + 1);
    EXPECT_EQ(engine_.state.load_generation.load(), 1u);
}

TEST_F(RemoteStems, SupersededWorkerSendsNoRequest) {
    server_->serve("/tracks/late/vocals.m4a", test::wav_bytes(1000));
    // fetch() works as generation 1, so the worker is stale before it starts and must give up
    // without a request.
    generation_ = 2;
    const auto result = fetch(client(), url("/tracks/late/vocals.m4a"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Superseded");
    EXPECT_EQ(server_->requests("/tracks/late/vocals.m4a"), 0);
}

TEST_F(RemoteStems, LoadSupersededWhileDownloadingLeavesNoCacheFile) {
    const std::string overtaken = "/tracks/overtaken/vocals.m4a";
    server_->serve(overtaken, test::wav_bytes(20000));
    // The server stops part of the way through this body, which keeps the older load in its
    // download for as long as the test needs.
    server_->hold_midway(overtaken);
    server_->serve("/tracks/newer/drums.m4a", test::wav_bytes(5000));

    // Starts as an error with a text of its own, so a thread that never stored a result would not
    // pass for a superseded load.
    std::expected<LoadedTrackInfo, std::string> older = std::unexpected(std::string("not run"));
    std::jthread older_load([&] { older = load({url(overtaken)}); });
    // Declared after the thread, so that it lets the server finish first on every path.
    struct ReleaseOnExit {
        TestContentServer& server;
        ~ReleaseOnExit() { server.release(); }
    } release_on_exit{*server_};

    // Only once the body is partly sent is the older load certain to be downloading. Starting the
    // newer one sooner could overtake it before its request, which is the case of the test above.
    ASSERT_TRUE(server_->wait_until_midway(std::chrono::seconds(15)))
        << "the download never started";
    const auto newer = load({url("/tracks/newer/drums.m4a")}, "Newer");
    ASSERT_TRUE(newer) << newer.error();
    server_->release();
    // The thread writes older, so it must have ended before the result is read.
    older_load.join();

    ASSERT_FALSE(older);
    EXPECT_EQ(older.error(), "Superseded");
    EXPECT_EQ(server_->requests(overtaken), 1);
    const auto cached = stem_cache_path("overtaken", "vocals.m4a");
    ASSERT_TRUE(cached);
    EXPECT_FALSE(fs::exists(*cached));
    EXPECT_EQ(temp_files_beside(*cached), 0);
    // Not even the track's folder is created, so a superseded download gives up before it prepares
    // the store.
    EXPECT_FALSE(fs::exists(cached->parent_path()));
    // The newer load is the current track and was cached as usual.
    EXPECT_EQ(engine_.current()->title, "Newer");
    EXPECT_EQ(engine_.current()->total_frames, 5000u);
    EXPECT_TRUE(fs::exists(*stem_cache_path("newer", "drums.m4a")));
}

TEST_F(RemoteStems, ShippedDemoTrackTakesTheLocalRoad) {
    // The server holds nothing for this id: any request would fail the load.
    const std::string id = "slowblues-gm-68";
    // The order differs from the usual one and one URL carries a query, neither of which may keep
    // the set from being recognised as the shipped track.
    const std::vector<std::string> urls{url("/tracks/" + id + "/drums.m4a"),
                                        url("/tracks/" + id + "/bass.m4a?sig=abc"),
                                        url("/tracks/" + id + "/other.m4a"),
                                        url("/tracks/" + id + "/vocals.m4a")};
    const int requests_before = server_->total_requests();
    const auto info = load(urls);
    ASSERT_TRUE(info) << info.error();
    // With no title given, a shipped track takes its id, where a downloaded one gets "Studio
    // Track".
    EXPECT_EQ(info->title, id);
    EXPECT_EQ(engine_.state.load_generation.load(), 1u);
    EXPECT_EQ(server_->total_requests(), requests_before);
    // Local files are read where they are and not copied into the cache.
    EXPECT_FALSE(fs::exists(scratch_->path() / "data" / kAppIdentifier / "stems" / id));
    // Stem i comes from URL i: stem 0 holds the drums file.
    const auto folder = find_demo_track_folder(roots_, id);
    ASSERT_TRUE(folder);
    std::atomic<std::uint64_t> g{1};
    // The drums file is decoded on its own, as generation 1 of a counter that holds 1, to have
    // something to compare stem 0 with.
    const auto drums = load_local_stem(*folder / "drums.m4a", 44100, g, 1);
    ASSERT_TRUE(drums);
    const auto snapshot = engine_.current();
    ASSERT_EQ(snapshot->stems.size(), 4u);
    // Only the first 4096 samples are compared, because a load cuts its stems to the shortest and
    // the full lengths may differ.
    EXPECT_EQ(std::vector<float>(snapshot->stems[0].left.begin(),
                                 snapshot->stems[0].left.begin() + 4096),
              std::vector<float>(drums->left.begin(), drums->left.begin() + 4096));
}

TEST_F(RemoteStems, MixedOrPartialDemoUrlsGoToTheServer) {
    const std::string id = "blues-a-108";
    // Three stems of one shipped track and one of another. All four file names are present, but
    // the ids differ, so the set is not treated as a local track.
    std::vector<std::string> urls{url("/tracks/" + id + "/vocals.m4a"),
                                  url("/tracks/" + id + "/other.m4a"),
                                  url("/tracks/" + id + "/bass.m4a"),
                                  url("/tracks/jazz-bb-132/drums.m4a")};
    auto result = load(urls);
    ASSERT_FALSE(result);
    // The reported error belongs to the first URL in the list.
    EXPECT_EQ(result.error(), "Stem HTTP 404 Not Found: " + urls[0]);

    // What remains is a single id with three of its four stems, which is not enough for the local
    // road either.
    urls.pop_back();
    result = load(urls);
    ASSERT_FALSE(result);
    // Two requests for the same stem show that both loads went to the server, and that the first
    // 404 was not cached.
    EXPECT_EQ(server_->requests("/tracks/" + id + "/vocals.m4a"), 2);
}

}  // namespace
}  // namespace ovrin
