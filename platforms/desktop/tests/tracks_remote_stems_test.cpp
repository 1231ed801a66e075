// Remote stems against a real HTTPS server on 127.0.0.1, with a root
// certificate and a server certificate made by openssl for this run.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/content_settings.h"
#include "tracks/demo_tracks.h"
#include "tracks/remote_stems.h"
#include "tracks/stem_cache.h"
#include "track_source_fixtures.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Makes a throwaway root and a certificate for 127.0.0.1 and localhost signed by it.
bool make_test_certificates(const fs::path& dir) {
    const std::string d = dir.string();
    test::write_text(dir / "server.ext",
                     "basicConstraints=CA:FALSE\n"
                     "keyUsage=digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n"
                     "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    const std::string quiet = " >/dev/null 2>&1";
    const std::string commands[] = {
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj '/CN=Ovrin Test Root' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign"
        " -keyout '" + d + "/ca.key' -out '" + d + "/ca.pem'",
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -subj '/CN=127.0.0.1' -keyout '" + d + "/server.key' -out '" + d + "/server.csr'",
        "openssl x509 -req -days 2 -in '" + d + "/server.csr' -CA '" + d + "/ca.pem' -CAkey '" +
            d + "/ca.key' -CAcreateserial -extfile '" + d + "/server.ext' -out '" + d +
            "/server.pem'",
    };
    for (const auto& command : commands) {
        if (std::system((command + quiet).c_str()) != 0) {
            return false;
        }
    }
    return true;
}

// The content server of these tests: stems registered by path, request
// counters (per path and in all), stems that stall half-way through their
// body, and a few misbehaving addresses.
class TestContentServer {
public:
    ~TestContentServer() { stop(); }

    bool start(const fs::path& cert_dir) {
        server_ = std::make_unique<httplib::SSLServer>((cert_dir / "server.pem").c_str(),
                                                        (cert_dir / "server.key").c_str());
        if (!server_->is_valid()) {
            return false;
        }
        server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            std::lock_guard lock(mutex_);
            ++total_requests_;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server_->Get(R"(/slow)", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("late", "text/plain");
        });
        server_->Get(R"(/redirect/to-http)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:" + std::to_string(port_) + "/tracks/r/vocals.m4a");
        });
        server_->Get(R"(/redirect/to-https)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(base() + "/plain/tone.wav");
        });
        server_->Get(R"(/odd-status)", [](const httplib::Request&, httplib::Response& res) {
            res.status = 599;
        });
        server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            ++requests_[req.path];
            const auto found = bodies_.find(req.path);
            if (found == bodies_.end()) {
                res.status = 404;
                return;
            }
            if (!held_.contains(req.path)) {
                res.set_content(found->second, "application/octet-stream");
                return;
            }
            // Send the first half, then wait for release() before the rest.
            auto body = std::make_shared<const std::string>(found->second);
            res.set_content_provider(
                body->size(), "application/octet-stream",
                [this, body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    const std::size_t half = body->size() / 2;
                    if (offset < half) {
                        return sink.write(body->data() + offset, half - offset);
                    }
                    {
                        std::unique_lock lock(mutex_);
                        midway_ = true;
                        changed_.notify_all();
                        changed_.wait(lock, [this] { return released_; });
                    }
                    return sink.write(body->data() + offset, length);
                });
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            return false;
        }
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        return true;
    }

    void stop() {
        release();
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    void serve(const std::string& path, const std::vector<std::uint8_t>& body) {
        std::lock_guard lock(mutex_);
        bodies_[path] = as_text(body);
    }
    int requests(const std::string& path) {
        std::lock_guard lock(mutex_);
        return requests_[path];
    }
    // Every request that reached the server, whatever its path.
    int total_requests() {
        std::lock_guard lock(mutex_);
        return total_requests_;
    }

    // Responses for `path` stop after half of their body until release().
    void hold_midway(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    bool wait_until_midway(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return midway_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, std::string> bodies_;
    std::map<std::string, int> requests_;
    int total_requests_ = 0;
    std::set<std::string> held_;
    bool midway_ = false;
    bool released_ = false;
    std::condition_variable changed_;
};

class RemoteStems : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new test::ScratchDir();
        ASSERT_TRUE(make_test_certificates(scratch_->path())) << "openssl failed";
        server_ = new TestContentServer();
        ASSERT_TRUE(server_->start(scratch_->path()));
        ::setenv(kContentBaseEnv, server_->base().c_str(), 1);
        ::setenv(kExtraCaFileEnv, (scratch_->path() / "ca.pem").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (scratch_->path() / "data").c_str(), 1);
    }
    static void TearDownTestSuite() {
        server_->stop();
        delete server_;
        delete scratch_;
        ::unsetenv(kContentBaseEnv);
        ::unsetenv(kExtraCaFileEnv);
        ::unsetenv("XDG_DATA_HOME");
    }

    static std::string url(const std::string& path) { return server_->base() + path; }

    static HttpsClient client(std::chrono::milliseconds timeout = kRemoteStemRequestTimeout,
                              bool trust_test_root = true) {
        HttpsClientOptions options{timeout, {}, std::nullopt};
        if (trust_test_root) options.extra_ca_file = scratch_->path() / "ca.pem";
        auto made = HttpsClient::create(options);
        EXPECT_TRUE(made) << made.error();
        return *made;
    }

    // One worker's fetch, outside any load.
    std::expected<DecodedAudio, std::string> fetch(const HttpsClient& http, const std::string& u,
                                                   std::optional<fs::path> cache = std::nullopt) {
        return fetch_remote_stem({u, std::move(cache), &http, &generation_, 1, 44100});
    }

    std::expected<LoadedTrackInfo, std::string> load(std::vector<std::string> urls,
                                                     std::optional<std::string> title = {}) {
        return load_remote_stem_urls_command(engine_.state, roots_, urls, std::move(title));
    }

    static test::ScratchDir* scratch_;
    static TestContentServer* server_;
    std::atomic<std::uint64_t> generation_{1};
    test::EngineState engine_;
    DemoTrackRoots roots_ = current_demo_track_roots(std::nullopt);
};

test::ScratchDir* RemoteStems::scratch_ = nullptr;
TestContentServer* RemoteStems::server_ = nullptr;

TEST_F(RemoteStems, DownloadIsCachedAndTheCacheAnswersTheNextLoad) {
    const auto body = test::wav_bytes(22050);
    server_->serve("/tracks/round-trip/vocals.m4a", body);

    auto info = load({url("/tracks/round-trip/vocals.m4a")});
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->total_frames, 22050u);
    EXPECT_EQ(info->title, "Studio Track");
    EXPECT_FALSE(info->is_local_file);
    EXPECT_EQ(engine_.current()->stems.size(), 1u);
    EXPECT_EQ(server_->requests("/tracks/round-trip/vocals.m4a"), 1);

    const auto cached = stem_cache_path("round-trip", "vocals.m4a");
    ASSERT_TRUE(cached);
    EXPECT_TRUE(cached->string().starts_with((scratch_->path() / "data").string()));
    EXPECT_EQ(read_all(*cached), as_text(body));
    EXPECT_FALSE(fs::exists(stem_cache_temp_path(*cached)));

    // Again, and with another query: the cache answers, the server sees nothing.
    info = load({url("/tracks/round-trip/vocals.m4a")}, "");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->title, "");
    info = load({url("/tracks/round-trip/vocals.m4a?v=2")});
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(server_->requests("/tracks/round-trip/vocals.m4a"), 1);
    EXPECT_EQ(engine_.state.load_generation.load(), 3u);
}

TEST_F(RemoteStems, FourStemsAreCachedAsServedAndReloadWithTheServerStopped) {
    // A server of its own, so that stopping it leaves the suite's alone.
    TestContentServer own;
    ASSERT_TRUE(own.start(scratch_->path()));
    test::ScopedEnv content(kContentBaseEnv, own.base());
    const std::string id = "four-cached";
    std::vector<std::string> urls;
    std::vector<std::vector<std::uint8_t>> bodies;
    for (std::size_t i = 0; i < kStemFileNames.size(); ++i) {
        const std::string path = "/tracks/" + id + "/" + std::string(kStemFileNames[i]);
        bodies.push_back(test::wav_bytes(6000 + 500 * static_cast<std::uint32_t>(i),
                                         220.0 * static_cast<double>(i + 1)));
        own.serve(path, bodies.back());
        urls.push_back(own.base() + path);
    }

    const auto first = load(urls);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(first->total_frames, 6000u);
    EXPECT_EQ(own.total_requests(), 4);
    const auto loaded = engine_.current();
    ASSERT_EQ(loaded->stems.size(), 4u);
    for (std::size_t i = 0; i < kStemFileNames.size(); ++i) {
        const auto cached = stem_cache_path(id, kStemFileNames[i]);
        ASSERT_TRUE(cached);
        EXPECT_EQ(read_all(*cached), as_text(bodies[i])) << kStemFileNames[i];
        EXPECT_FALSE(fs::exists(stem_cache_temp_path(*cached))) << kStemFileNames[i];
    }

    own.stop();
    const auto again = load(urls);
    ASSERT_TRUE(again) << again.error();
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
    test::write_text(*cached, "truncated garbage");

    const auto decoded = fetch(client(), url("/tracks/damaged/bass.m4a"), cached);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->left.size(), 8000u);
    EXPECT_EQ(server_->requests("/tracks/damaged/bass.m4a"), 1);
    EXPECT_EQ(read_all(*cached), as_text(body));
}

TEST_F(RemoteStems, StemsComeInUrlOrderCutToTheShortest) {
    server_->serve("/tracks/order/vocals.m4a", test::wav_bytes(9000, 440));
    server_->serve("/tracks/order/other.m4a", test::wav_bytes(7000, 660));
    server_->serve("/plain/deeper/tone.wav", test::wav_bytes(8000, 880));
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
    EXPECT_EQ(result.error(), "Stem HTTP 404 Not Found: " + missing);
    EXPECT_FALSE(fs::exists(*stem_cache_path("nowhere", "drums.m4a")));

    const auto odd = url("/odd-status");
    EXPECT_EQ(fetch(client(), odd).error(), "Stem HTTP 599 <unknown status code>: " + odd);
}

TEST_F(RemoteStems, RedirectsOnlyToHttps) {
    const auto to_http = url("/redirect/to-http");
    const auto refused = fetch(client(), to_http);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed downloading stem '" + to_http +
                                   "': redirect to a non-https address refused: http://127.0.0.1:" +
                                   std::to_string(server_->port()) + "/tracks/r/vocals.m4a");

    server_->serve("/plain/tone.wav", test::wav_bytes(3000));
    const auto followed = fetch(client(), url("/redirect/to-https"));
    ASSERT_TRUE(followed) << followed.error();
    EXPECT_EQ(followed->left.size(), 3000u);
}

TEST_F(RemoteStems, TimeLimitEndsTheRequest) {
    const auto slow = url("/slow");
    const auto started = std::chrono::steady_clock::now();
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
    server_->serve("/tracks/html/other.m4a", {text.begin(), text.end()});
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
    const std::string other_host = "https://127.0.0.1:" + port + path;
    const std::string plain_http = "http://localhost:" + port + path;
    const std::string other_port = "https://localhost:" + std::to_string(server_->port() + 1) + path;

    // Fetched directly, both hosts reach this very server: only the command's
    // checks keep them out.
    const int untouched = server_->total_requests();
    for (const auto& reachable : {upper_host, other_host}) {
        EXPECT_TRUE(fetch(client(), reachable)) << reachable;
    }
    const int requests_before = server_->total_requests();
    EXPECT_EQ(requests_before, untouched + 2);

    EXPECT_EQ(load({}).error(), "Expected 1..4 stem URLs, got 0");
    EXPECT_EQ(load({good, good, good, good, good}).error(), "Expected 1..4 stem URLs, got 5");
    for (const auto& blocked : {upper_host, other_host, plain_http, other_port, base}) {
        EXPECT_EQ(load({good, blocked}).error(), "Blocked non-allowlisted stem URL: " + blocked);
        EXPECT_EQ(load({blocked}).error(), "Blocked non-allowlisted stem URL: " + blocked);
    }
    EXPECT_EQ(server_->total_requests(), requests_before);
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
    generation_ = 2;
    const auto result = fetch(client(), url("/tracks/late/vocals.m4a"));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Superseded");
    EXPECT_EQ(server_->requests("/tracks/late/vocals.m4a"), 0);
}

TEST_F(RemoteStems, LoadSupersededWhileDownloadingLeavesNoCacheFile) {
    const std::string overtaken = "/tracks/overtaken/vocals.m4a";
    server_->serve(overtaken, test::wav_bytes(20000));
    server_->hold_midway(overtaken);
    server_->serve("/tracks/newer/drums.m4a", test::wav_bytes(5000));

    std::expected<LoadedTrackInfo, std::string> older = std::unexpected(std::string("not run"));
    std::jthread older_load([&] { older = load({url(overtaken)}); });
    // Declared after the thread, so that it lets the server finish first on every path.
    struct ReleaseOnExit {
        TestContentServer& server;
        ~ReleaseOnExit() { server.release(); }
    } release_on_exit{*server_};

    ASSERT_TRUE(server_->wait_until_midway(std::chrono::seconds(15)))
        << "the download never started";
    const auto newer = load({url("/tracks/newer/drums.m4a")}, "Newer");
    ASSERT_TRUE(newer) << newer.error();
    server_->release();
    older_load.join();

    ASSERT_FALSE(older);
    EXPECT_EQ(older.error(), "Superseded");
    EXPECT_EQ(server_->requests(overtaken), 1);
    const auto cached = stem_cache_path("overtaken", "vocals.m4a");
    ASSERT_TRUE(cached);
    EXPECT_FALSE(fs::exists(*cached));
    EXPECT_FALSE(fs::exists(stem_cache_temp_path(*cached)));
    EXPECT_FALSE(fs::exists(cached->parent_path()));
    // The newer load is the current track and was cached as usual.
    EXPECT_EQ(engine_.current()->title, "Newer");
    EXPECT_EQ(engine_.current()->total_frames, 5000u);
    EXPECT_TRUE(fs::exists(*stem_cache_path("newer", "drums.m4a")));
}

TEST_F(RemoteStems, ShippedDemoTrackTakesTheLocalRoad) {
    // The server holds nothing for this id: any request would fail the load.
    const std::string id = "slowblues-gm-68";
    const std::vector<std::string> urls{url("/tracks/" + id + "/drums.m4a"),
                                        url("/tracks/" + id + "/bass.m4a?sig=abc"),
                                        url("/tracks/" + id + "/other.m4a"),
                                        url("/tracks/" + id + "/vocals.m4a")};
    const int requests_before = server_->total_requests();
    const auto info = load(urls);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->title, id);
    EXPECT_EQ(engine_.state.load_generation.load(), 1u);
    EXPECT_EQ(server_->total_requests(), requests_before);
    EXPECT_FALSE(fs::exists(scratch_->path() / "data" / kAppIdentifier / "stems" / id));
    // Stem i comes from URL i: stem 0 holds the drums file.
    const auto folder = find_demo_track_folder(roots_, id);
    ASSERT_TRUE(folder);
    std::atomic<std::uint64_t> g{1};
    const auto drums = load_local_stem(*folder / "drums.m4a", 44100, g, 1);
    ASSERT_TRUE(drums);
    const auto snapshot = engine_.current();
    ASSERT_EQ(snapshot->stems.size(), 4u);
    EXPECT_EQ(std::vector<float>(snapshot->stems[0].left.begin(),
                                 snapshot->stems[0].left.begin() + 4096),
              std::vector<float>(drums->left.begin(), drums->left.begin() + 4096));
}

TEST_F(RemoteStems, MixedOrPartialDemoUrlsGoToTheServer) {
    const std::string id = "blues-a-108";
    std::vector<std::string> urls{url("/tracks/" + id + "/vocals.m4a"),
                                  url("/tracks/" + id + "/other.m4a"),
                                  url("/tracks/" + id + "/bass.m4a"),
                                  url("/tracks/jazz-bb-132/drums.m4a")};
    auto result = load(urls);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Stem HTTP 404 Not Found: " + urls[0]);

    urls.pop_back();
    result = load(urls);
    ASSERT_FALSE(result);
    EXPECT_EQ(server_->requests("/tracks/" + id + "/vocals.m4a"), 2);
}

}  // namespace
}  // namespace ovrin
