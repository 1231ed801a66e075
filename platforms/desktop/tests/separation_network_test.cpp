// The catalogue fetch and the model download against an HTTPS server on
// 127.0.0.1 with a test root certificate.

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "net/content_settings.h"
#include "separation/catalog_fetch.h"
#include "separation/model_download.h"
#include "separation/model_files.h"
#include "separation/model_http.h"
#include "separation/model_list.h"
#include "separation/ai_commands.h"
#include "text/json_text.h"
#include "separation/stem_separation.h"
#include "https_test_server.h"
#include "separation_test_support.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// What the server sends and what the catalogue says about it. Tests copy a blob and change one
// field to make the two disagree. The version ends up in the companion file and in the model list.
struct ModelBlob {
    std::string id;
    std::string path;  // on the server
    std::string bytes;
    std::string sha256;
    std::string version = "1.2.3";
};

// The hash function takes a file, so the bytes go through one, which is overwritten on each call.
// The temporary stream closes at the end of its statement, so every byte is written before hashing
// starts.
std::string sha256_of(const std::string& bytes, const fs::path& scratch) {
    const fs::path file = scratch / "hash-input";
    std::ofstream(file, std::ios::binary) << bytes;
    return *sha256_file_hex(file);
}

// One catalogue entry as JSON text. The arguments are pasted in without escaping, so they must not
// contain quotes or backslashes.
std::string entry_json(const std::string& base, const std::string& id, const std::string& path, std::uint64_t bytes,
                       const std::string& sha, const std::string& version, const std::string& tier = "lite") {
    return R"({"id":")" + id + R"(","tier":")" + tier + R"(","version":")" + version +
           R"(","displayName":["N","N","N"],"summary":["S","S","S"],"stft":[44100,2048,512,256,128,true,["vocals","drums","bass","other"]],"onnx":{"url":")" +
           base + path + R"(","bytes":)" + std::to_string(bytes) + R"(,"sha256":")" + sha + R"("}})";
}

// The server and two random models are shared by the suite, while each test gets a new data folder
// and session cache and so starts with no model on disk. Request counters live in the shared
// server, so tests compare them with a value taken before the step.
class Network : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host_ = new test::ContentHost();
        ASSERT_EQ(host_->start(), "");  // else what failed
        scratch_ = &host_->scratch;
        server_ = &host_->server;
        // A fixed seed gives the same bytes, and so the same digests, on every run.
        std::mt19937 rng(5);
        for (const char* id : {"blob-a", "blob-b"}) {
            ModelBlob blob;
            blob.id = id;
            blob.path = std::string("/models/custom/") + id + ".onnx";
            // 5,004,321 bytes, a little above the 5,000,000 a custom model must have to count as
            // cached.
            blob.bytes.resize(5'000'000 + 4321);
            for (auto& c : blob.bytes) c = static_cast<char>(rng());
            blob.sha256 = sha256_of(blob.bytes, scratch_->path());
            blobs_.push_back(blob);
        }
    }
    static void TearDownTestSuite() { delete host_; }
    void SetUp() override {
        data_dir_.emplace();
        ::setenv("XDG_DATA_HOME", data_dir_->path().c_str(), 1);
        // Answers set by one test stay on the shared server, so both documents are dropped and the
        // models are served anew. A test that asks for a catalogue must set it up itself.
        for (const auto& path : {"/models/catalog.json", "/models/v4/manifest.json"}) server_->forget(path);
        for (const auto& blob : blobs_) server_->serve(blob.path, blob.bytes);
        state_.ai_session = std::make_shared<AiSessionCache>();
    }
    void TearDown() override { ::unsetenv("XDG_DATA_HOME"); }

    // The comma goes before every entry but the first, so an empty list still gives valid JSON.
    std::string catalog_of(const std::vector<ModelBlob>& blobs) {
        std::string out = R"({"models":[)";
        for (std::size_t i = 0; i < blobs.size(); ++i) {
            const auto& b = blobs[i];
            out += (i ? "," : "") + entry_json(server_->base(), b.id, b.path, b.bytes.size(), b.sha256, b.version);
        }
        return out + "]}";
    }
    fs::path models() const { return data_dir_->path() / "ovrin" / "models"; }
    std::vector<std::string> ids(const std::vector<AiModelCatalogEntry>& entries) {
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.id);
        return out;
    }
    // Each call starts its own cancel token, so a cancel from an earlier step does not reach it.
    // `force` asks for a download even if the file is intact.
    std::expected<fs::path, std::string> ensure(const std::string& id, bool force = false) {
        return ensure_model_file(&emitter_, *state_.ai_session, id, force, CancelToken::start(state_, std::nullopt));
    }

    static test::ContentHost* host_;
    static test::ScratchDir* scratch_;
    static test::TestContentServer* server_;
    static std::vector<ModelBlob> blobs_;
    std::optional<test::ScratchDir> data_dir_;
    AppAudioState state_;
    test::RecordingEmitter emitter_;
};
test::ContentHost* Network::host_ = nullptr;
test::ScratchDir* Network::scratch_ = nullptr;
test::TestContentServer* Network::server_ = nullptr;
std::vector<ModelBlob> Network::blobs_;

// ---- The catalogue -------------------------------------------------------------

TEST_F(Network, ClosedPortGivesTheBuiltInList) {
    int closed_port = 0;
    {
        httplib::Server probe;
        // The system picks a free port, and the end of the block closes it again. Connections to
        // it are then refused at once, with no timeout to wait for.
        closed_port = probe.bind_to_any_port("127.0.0.1");
    }
    test::ScopedEnv base(kContentBaseEnv, "https://127.0.0.1:" + std::to_string(closed_port));
    EXPECT_EQ(ids(fetch_model_catalog(false)), (std::vector<std::string>{"v3.1", "v4-hd"}));
    EXPECT_EQ(ids(fetch_model_catalog(true)), (std::vector<std::string>{"v3.1", "v4-hd"}));
    // The built-in addresses follow the content base set in the environment, so they are put
    // together when the list is made.
    EXPECT_EQ(fetch_model_catalog(true)[0].onnx.url, "https://127.0.0.1:" + std::to_string(closed_port) +
                                                          "/models/v3/ovrin_4stem_v3.onnx");
}

TEST_F(Network, GoodCatalogueIsCachedByteForByteAndUsedOffline) {
    // The extra newline would be lost if the catalogue were parsed and written out again, so it
    // shows that the cache holds the received bytes.
    const std::string text = catalog_of(blobs_) + "\n";
    server_->serve("/models/catalog.json", text);
    EXPECT_EQ(ids(fetch_model_catalog(false)), (std::vector<std::string>{"blob-a", "blob-b"}));
    std::ifstream cached(models() / "catalog.cache.json", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cached), {}), text);
    // From here on the answers can come only from the cache file, as the server gives an error.
    server_->fail("/models/catalog.json", 500);
    EXPECT_EQ(ids(fetch_model_catalog(false)), (std::vector<std::string>{"blob-a", "blob-b"}));
    // A catalogue without a valid entry leaves the cache alone.
    server_->serve("/models/catalog.json", R"({"models":[1,2]})");
    EXPECT_EQ(ids(fetch_model_catalog(false)), (std::vector<std::string>{"blob-a", "blob-b"}));
    std::ifstream again(models() / "catalog.cache.json", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), text);
}

TEST_F(Network, ServerErrorGivesTheBaseList) {
    server_->fail("/models/catalog.json", 500);
    EXPECT_EQ(ids(fetch_model_catalog(false)), (std::vector<std::string>{"v3.1", "v4-hd"}));
    fs::create_directories(models());
    // With a broken cache the built-in list is used, and the broken file is left as it is, neither
    // deleted nor replaced.
    std::ofstream(models() / "catalog.cache.json") << "not a catalogue";
    EXPECT_EQ(ids(fetch_model_catalog(false)), (std::vector<std::string>{"v3.1", "v4-hd"}));
    std::ifstream kept(models() / "catalog.cache.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "not a catalogue");
}

TEST_F(Network, ManifestPatchesTheHdEntryOnlyWhenAllowed) {
    // Without a catalogue the built-in list is used, whose second entry is the v4-hd model that
    // the manifest may change.
    server_->fail("/models/catalog.json", 404);
    // The digest has spaces around it and capital letters, and must come out trimmed and in lower
    // case. The version "9" is there to be ignored: the entry keeps 4.0.0.
    server_->serve("/models/v4/manifest.json", R"({"onnx_sha256":"  )" + std::string(64, 'E') + R"( ","version":"9"})");
    const int before = server_->requests("/models/v4/manifest.json");
    const auto plain = fetch_model_catalog(false);
    EXPECT_EQ(server_->requests("/models/v4/manifest.json"), before);  // no manifest request
    EXPECT_EQ(plain[1].onnx.sha256, std::string(kHdModelSha256));
    const auto patched = fetch_model_catalog(true);
    EXPECT_EQ(server_->requests("/models/v4/manifest.json"), before + 1);
    ASSERT_EQ(patched.size(), 2u);
    EXPECT_EQ(patched[1].onnx.sha256, std::string(64, 'e'));
    EXPECT_EQ(patched[1].onnx.url, default_v4_model_url());
    // The manifest names neither size nor address, so both keep their built-in values.
    EXPECT_EQ(patched[1].onnx.bytes, 228'852'417u);
    EXPECT_EQ(patched[1].version, "4.0.0");
    EXPECT_EQ(patched[0], plain[0]);
    // Manifests that change nothing.
    for (const std::string& bad : std::vector<std::string>{R"({"onnx_sha256":")" + std::string(63, 'e') + R"("})",
                                  R"({"onnx_sha256":")" + std::string(64, 'e') + R"(","onnx_bytes":4999999})",
                                  R"({"onnx_sha256":")" + std::string(64, 'e') + R"(","onnx_url":" )" +
                                      server_->base() + R"(/models/x"})"}) {
        // The first digest is one digit short. The other two are good, but stand beside a size one
        // byte below 5,000,000 and an address with a leading space. One bad field is enough to
        // leave the digest unchanged too.
        server_->serve("/models/v4/manifest.json", bad);
        EXPECT_EQ(fetch_model_catalog(true)[1].onnx.sha256, std::string(kHdModelSha256)) << bad;
    }
}

TEST_F(Network, RedirectsStayOnHttps) {
    const auto client = ModelHttpClient::create();
    ASSERT_TRUE(client.has_value()) << client.error();
    // The last limit is the largest body in bytes, 1 << 20 = 1,048,576.
    const ModelHttpLimits limits{std::chrono::seconds(5), std::chrono::seconds(5), 1 << 20};
    server_->serve("/models/target.json", "ok");
    server_->redirect("/models/to-https", server_->base() + "/models/target.json");
    server_->redirect("/models/to-http", "http://127.0.0.1:" + std::to_string(server_->port()) + "/models/target.json");
    EXPECT_EQ(client->get(server_->base() + "/models/to-https", limits).value(), "ok");
    // Taken after the allowed redirect has fetched the target once, so an unchanged count later
    // shows that the refused one never got there.
    const int before = server_->requests("/models/target.json");
    const auto refused = client->get(server_->base() + "/models/to-http", limits);
    ASSERT_FALSE(refused.has_value());
    // A refused redirect counts as a failed request and not as an answer with a status.
    EXPECT_EQ(refused.error().kind, ModelHttpFailure::kRequest);
    EXPECT_NE(refused.error().cause.find("http"), std::string::npos) << refused.error().cause;
    EXPECT_EQ(server_->requests("/models/target.json"), before);
    // A plain http request is refused before anything is sent.
    EXPECT_FALSE(client->get("http://127.0.0.1:" + std::to_string(server_->port()) + "/models/target.json", limits));
    // The catalogue behind an https -> http redirect is not taken.
    server_->serve("/models/good.json", catalog_of(blobs_));
    // The document behind the redirect is a good catalogue, so getting the built-in list shows
    // that the redirect was not followed.
    server_->redirect("/models/catalog.json", "http://127.0.0.1:" + std::to_string(server_->port()) + "/models/good.json");
    EXPECT_EQ(ids(fetch_model_catalog(false)), (std::vector<std::string>{"v3.1", "v4-hd"}));
    server_->forget("/models/catalog.json");
}

TEST_F(Network, BodyCapStopsAnEndlessAnswer) {
    const auto client = ModelHttpClient::create();
    server_->serve("/models/endless.json", "x");
    // The body runs over by 8 << 20 bytes, eight times the cap of 1 << 20 given below. The client
    // must stop while reading and not measure the body once it is all in memory.
    server_->overrun("/models/endless.json", 8 << 20);
    const auto got = client->get(server_->base() + "/models/endless.json", {std::chrono::seconds(5), std::chrono::seconds(20), 1 << 20});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ModelHttpFailure::kTooLarge);
}

// ---- The download --------------------------------------------------------------

TEST_F(Network, DownloadProgressAndSidecarsThenVerifiedReuse) {
    server_->serve("/models/catalog.json", catalog_of(blobs_));
    const auto& blob = blobs_[0];
    const int before = server_->requests(blob.path);
    const auto path = ensure(blob.id);
    ASSERT_TRUE(path.has_value()) << path.error();
    EXPECT_EQ(server_->requests(blob.path), before + 1);
    std::ifstream model(*path, std::ios::binary);
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print both bodies on a mismatch, some
    // five million bytes each.
    EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(model), {}) == blob.bytes);
    std::ifstream digest(model_companion_path(*path, "sha256"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(digest), {}), blob.sha256 + "\n");
    std::ifstream version(model_companion_path(*path, "version"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(version), {}), "1.2.3\n");
    // The part file must not outlive a finished download.
    EXPECT_FALSE(fs::exists(model_companion_path(*path, "part")));

    const auto payloads = emitter_.payloads();
    ASSERT_GE(payloads.size(), 3u);
    // The first event goes out with a fixed total of 228.0, not the size of this model, which is
    // 5,004,321 / 1,048,576, about 4.77.
    EXPECT_EQ(payloads.front(), R"({"stage":"checking-cache","percent":2,"downloadedMb":null,"totalMb":228.0,"chunk":null,"totalChunks":null,"backend":"native-onnx"})");
    int last = 0;
    // Leaves out the first event and the last, which have stages of their own. Those between must
    // rise strictly, so no percentage is sent twice, and stay within 5 to 42.
    for (std::size_t i = 1; i + 1 < payloads.size(); ++i) {
        ASSERT_NE(payloads[i].find(R"("stage":"downloading")"), std::string::npos) << payloads[i];
        // The searched text is 10 characters long, so the number starts right behind it, and stoi
        // stops at the comma.
        const int percent = std::stoi(payloads[i].substr(payloads[i].find("\"percent\":") + 10));
        EXPECT_GT(percent, last);
        EXPECT_GE(percent, 5);
        EXPECT_LE(percent, 42);
        last = percent;
    }
    EXPECT_EQ(last, 42);
    const double mb = blob.bytes.size() / 1048576.0;
    std::string total;
    // Uses the JSON number writer of the program, so that the digits match those in the event
    // exactly.
    append_json_double(total, mb);
    EXPECT_EQ(payloads.back(), R"({"stage":"verifying","percent":44,"downloadedMb":)" + total + R"(,"totalMb":)" + total +
                                   R"(,"chunk":null,"totalChunks":null,"backend":"native-onnx"})");

    // Again: re-verified on disk at 22, no request at all.
    emitter_.clear();
    // Counts requests of every kind: a model that passes its check on disk must not even cause a
    // catalogue fetch.
    const int requests = server_->total_requests();
    ASSERT_TRUE(ensure(blob.id).has_value());
    EXPECT_EQ(server_->total_requests(), requests);
    // Checking a file already on disk is reported at 22 percent, checking a fresh download at 44.
    EXPECT_EQ(emitter_.payloads(),
              (std::vector<std::string>{payloads.front(), R"({"stage":"verifying","percent":22,"downloadedMb":)" + total +
                                                              R"(,"totalMb":)" + total +
                                                              R"(,"chunk":null,"totalChunks":null,"backend":"native-onnx"})"}));
    // The list shows it cached and up to date.
    const auto list = list_model_status(false);
    // The list keeps the order of the catalogue, so entry 0 is the model just fetched and entry 1
    // the one that never was.
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].cached);
    EXPECT_EQ(list[0].installed_sha256, blob.sha256);
    EXPECT_EQ(list[0].installed_version, "1.2.3");
    EXPECT_FALSE(list[0].update_available);
    EXPECT_FALSE(list[1].cached);
}

// Overwrites the first byte and leaves the size and the companion files as they were. A check of
// the size alone would still accept the model; only hashing it again shows the change, and the
// answer is one new download.
TEST_F(Network, TamperedModelIsDownloadedAgain) {
    server_->serve("/models/catalog.json", catalog_of(blobs_));
    const auto path = ensure(blobs_[1].id);
    ASSERT_TRUE(path.has_value());
    { std::fstream(*path, std::ios::in | std::ios::out | std::ios::binary).put('!'); }
    const int before = server_->requests(blobs_[1].path);
    ASSERT_TRUE(ensure(blobs_[1].id).has_value());
    EXPECT_EQ(server_->requests(blobs_[1].path), before + 1);
    EXPECT_EQ(*sha256_file_hex(*path), blobs_[1].sha256);
}

TEST_F(Network, WrongDigestLeavesNothing) {
    auto wrong = blobs_;
    // A well-formed digest that is not the model's, so the catalogue is accepted and the failure
    // comes only after the whole body has arrived. The message shows the first 12 digits of each
    // digest.
    wrong[0].sha256 = std::string(64, '0');
    server_->serve("/models/catalog.json", catalog_of(wrong));
    const auto result = ensure(wrong[0].id);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "AI model SHA-256 verification failed (got " + blobs_[0].sha256.substr(0, 12) +
                                  ", expected 000000000000)");
    const auto path = *model_file_path(wrong[0].id);
    EXPECT_FALSE(fs::exists(path));
    // Neither name may remain: a model file could later be taken for a good one, and the part file
    // holds the rejected bytes.
    EXPECT_FALSE(fs::exists(model_companion_path(path, "part")));
}

TEST_F(Network, CancelMidBodyLeavesNoPartFile) {
    server_->serve("/models/catalog.json", catalog_of(blobs_));
    server_->hold_midway(blobs_[0].path);
    std::expected<fs::path, std::string> result;
    std::thread download([&] { result = ensure(blobs_[0].id); });
    // The cancel has to come after the download has started its token, since an earlier one would
    // not count. Waiting for half the body makes sure of that.
    ASSERT_TRUE(server_->wait_until_midway(std::chrono::seconds(20)));
    cmd_cancel_ai_separation(state_);
    // The join comes before the release on purpose: the download must end while the server is
    // still holding back the rest, not when the next bytes arrive.
    download.join();
    server_->release();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "AI_CANCELLED");
    const auto path = *model_file_path(blobs_[0].id);
    EXPECT_FALSE(fs::exists(model_companion_path(path, "part")));
    EXPECT_FALSE(fs::exists(path));
    server_->serve(blobs_[0].path, blobs_[0].bytes);  // no longer held
}

TEST_F(Network, NotFoundAndUnknownIds) {
    auto missing = blobs_;
    // Nothing is served at this path, so the catalogue is fine and the model itself answers 404.
    missing[0].path = "/models/custom/missing.onnx";
    server_->serve("/models/catalog.json", catalog_of(missing));
    EXPECT_EQ(ensure(missing[0].id).error(), "AI model CDN returned HTTP 404 Not Found");
    EXPECT_FALSE(fs::exists(model_companion_path(*model_file_path(missing[0].id), "part")));
    server_->fail(missing[0].path, 304);  // a redirect status without a place to go
    EXPECT_EQ(ensure(missing[0].id).error(), "AI model CDN returned HTTP 304 Not Modified");
    // A status without a known name still has to give a complete message, with a placeholder for
    // the name.
    server_->fail(missing[0].path, 599);
    EXPECT_EQ(ensure(missing[0].id).error(), "AI model CDN returned HTTP 599 <unknown status code>");
    // A built-in model is refused as well when the fetched catalogue does not list it. The id in
    // the next line fails earlier, on its spelling.
    EXPECT_EQ(ensure("v4-hd").error(), "AI model 'v4-hd' is not in the compatible catalog.");
    EXPECT_EQ(ensure("no such").error(), "Unsafe AI model id: no such");
}

TEST_F(Network, BodyLongerThanTheCatalogueSaysStopsAndLeavesNothing) {
    server_->serve("/models/catalog.json", catalog_of(blobs_));
    // The server sends 3 << 20 bytes, 3 MiB, more than the catalogue states. The download breaks
    // off as an interrupted stream, and no digest failure is reported.
    server_->overrun(blobs_[1].path, 3 << 20);
    const auto result = ensure(blobs_[1].id);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().rfind("AI model stream interrupted: ", 0), 0u) << result.error();
    const auto path = *model_file_path(blobs_[1].id);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_FALSE(fs::exists(model_companion_path(path, "part")));
}

TEST_F(Network, PredownloadCommand) {
    server_->serve("/models/catalog.json", catalog_of(blobs_));
    // A cancel issued before the command does not reach it.
    cmd_cancel_ai_separation(state_);
    // The id is trimmed and put in lower case, so it finds blob-a. The cancel just before has no
    // effect, as a token reacts only to cancels made after it was started.
    EXPECT_EQ(cmd_predownload_ai_model(state_, &emitter_, {std::nullopt, " BLOB-A ", std::nullopt}).value(), "null");
    EXPECT_EQ(cmd_ai_model_status({std::nullopt, "blob-a"}).value(), "true");
    const auto listed = cmd_list_ai_models({});
    ASSERT_TRUE(listed.has_value());
    // The start of the list is compared exactly, up to the second entry. The three names of the
    // catalogue come out as en, ja and zh in that order, and the priority 10 is filled in, as the
    // entry gives none.
    EXPECT_EQ(listed->rfind(R"([{"id":"blob-a","tier":"lite","version":"1.2.3","priority":10,"displayName":{"en":"N","ja":"N","zh":"N"},"summary":{"en":"S","ja":"S","zh":"S"},"bytes":5004321,"cached":true,"installedVersion":"1.2.3","installedSha256":")" + blobs_[0].sha256 + R"(","remoteSha256":")" + blobs_[0].sha256 + R"(","updateAvailable":false},{"id":"blob-b")", 0), 0u) << *listed;
    // Force: downloaded again although intact.
    const int before = server_->requests(blobs_[0].path);
    // The third field forces the download, which the rise of the request count by one confirms.
    EXPECT_EQ(cmd_predownload_ai_model(state_, &emitter_, {std::nullopt, "blob-a", true}).value(), "null");
    EXPECT_EQ(server_->requests(blobs_[0].path), before + 1);
    // A new digest in the catalogue shows as an update.
    auto changed = blobs_;
    // Only the catalogue changes, not the file on disk. An update shows when the catalogue's
    // digest differs from the installed one, and the installed digest is still that of the old
    // bytes.
    changed[0].sha256 = std::string(64, 'f');
    server_->serve("/models/catalog.json", catalog_of(changed));
    const auto list = list_model_status(false);
    EXPECT_TRUE(list[0].update_available);
    EXPECT_EQ(list[0].installed_sha256, blobs_[0].sha256);
}

}  // namespace
}  // namespace ovrin
