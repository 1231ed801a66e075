// The HTTPS client against a misbehaving server on 127.0.0.1: allow-lists
// across redirects, body caps, verified body ends, streaming, cancelling and
// time limits.

#include "net/https_fetch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "https_test_server.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::Fault;

// The multiplier 131 is odd, so the 256 bytes of one block are all different, and i / 256 shifts
// each block by one: byte 0 is 0, byte 1 is 131, byte 2 is 262 & 0xFF = 6, and byte 256 is 1
// instead of 0. Comparing a received body with this pattern therefore shows swapped or repeated
// pieces, which a constant fill would hide. The same size gives the same bytes on each call.
std::vector<std::uint8_t> pattern_bytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>((i * 131 + i / 256) & 0xFF);
    }
    return bytes;
}

// The rows come in near-miss pairs. A missing port equals 443 but not 8443, host case is ignored,
// and scheme and port must agree. Text before an @ is user info, so the host there is what follows
// it. A base path matches whole segments: /models covers /models and /models/a.onnx but not
// /modelsx/a, and /models/../tracks/a counts as /tracks/a. An empty base covers nothing.
TEST(UrlUnderBase, SchemeHostPortAndPath) {
    const struct {
        const char* url;
        const char* base;
        bool under;
    } cases[] = {
        {"https://cdn.example.org/tracks/a.m4a", "https://cdn.example.org", true},
        {"https://CDN.Example.org/tracks/a.m4a", "https://cdn.example.org", true},
        {"https://cdn.example.org:443/x", "https://cdn.example.org", true},
        {"https://cdn.example.org/x", "https://cdn.example.org:443", true},
        {"https://cdn.example.org:8443/x", "https://cdn.example.org", false},
        {"https://cdn.example.org/x", "https://cdn.example.org:8443", false},
        {"http://cdn.example.org/x", "https://cdn.example.org", false},
        {"https://cdn.example.org.evil.net/x", "https://cdn.example.org", false},
        {"https://cdn.example.org@evil.net/x", "https://cdn.example.org", false},
        {"https://evil.net/x?u=https://cdn.example.org/", "https://cdn.example.org", false},
        {"https://cdn.example.org/models/a.onnx", "https://cdn.example.org/models", true},
        {"https://cdn.example.org/models/", "https://cdn.example.org/models/", true},
        {"https://cdn.example.org/models", "https://cdn.example.org/models", true},
        {"https://cdn.example.org/modelsx/a", "https://cdn.example.org/models", false},
        {"https://cdn.example.org/tracks/a", "https://cdn.example.org/models", false},
        {"https://cdn.example.org/models/../tracks/a", "https://cdn.example.org/models", false},
        {"https://cdn.example.org/x", "http://cdn.example.org", false},
        {"https://cdn.example.org/x", "", false},
        {"not a url", "https://cdn.example.org", false},
    };
    // The addresses are plain text, so no server is needed and this test stays outside the fixture
    // below.
    for (const auto& c : cases) {
        EXPECT_EQ(is_url_under_base(c.url, c.base), c.under) << c.url << " under " << c.base;
    }
}

// One server and one scratch folder serve the whole suite, so paths registered by a test and the
// request count outlive it. That is why the tests register their bodies under a path prefix of
// their own, and why request counts are compared with a value read just before, not with zero.
class HttpsFetch : public ::testing::Test {
protected:
    // Runs once, before the first test. The folder must exist before the server starts, because
    // starting takes both. A failure is stored as text, not asserted, so that SetUp can report it
    // for each test.
    static void SetUpTestSuite() {
        scratch_ = new test::ScratchDir();
        server_ = new test::TestContentServer();
        setup_failure_ = test::start_test_content_server(*scratch_, *server_);
    }
    // An empty text means that the server started. The check has to come before the test body,
    // since url() and the request helpers rely on a running server.
    void SetUp() override {
        if (!setup_failure_.empty()) {
            OVRIN_SKIP_OR_FAIL(setup_failure_);
        }
    }
    // The server is stopped before it is deleted, and the folder it was started with goes last.
    static void TearDownTestSuite() {
        server_->stop();
        delete server_;
        delete scratch_;
    }

    static std::string url(const std::string& path) { return server_->base() + path; }

    // Trusts the certificate in the scratch folder in addition to what the options hold; a value
    // the caller put in extra_ca_file is overwritten. Each call makes a new client, so a test that
    // writes client().get(...) twice uses two separate clients and carries no client state from
    // one request to the next.
    static HttpsClient client(HttpsClientOptions options = {}) {
        options.extra_ca_file = scratch_->path() / "ca.pem";
        auto made = HttpsClient::create(options);
        EXPECT_TRUE(made) << made.error();
        return *made;
    }

    // `path` sends half of `body`, falls silent for `silence`, then sends the rest.
    static void serve_stalling(const std::string& path, const std::vector<std::uint8_t>& body,
                               std::chrono::milliseconds silence) {
        // The body is registered first and the fault is then attached to the same path. With part
        // at 0.5, a body of 200000 bytes pauses after 100000, so the client has the head and some
        // data when the silence begins.
        server_->serve(path, body);
        Fault stall(Fault::kStall);
        stall.part = 0.5;
        stall.stall = silence;
        server_->misbehave(path, stall);
    }

    // The defaults allow the server's own base and nothing else, and the 15 s limit keeps a hung
    // transfer from blocking the run. Tests that measure time use bounds below 15 s, so that this
    // limit cannot be what ended the request.
    static HttpsRequest request_for(const std::string& path) {
        HttpsRequest request;
        request.url = url(path);
        request.allowed_bases = {server_->base()};
        request.request_timeout = 15s;
        return request;
    }

    // Static members are shared by every test object, as GoogleTest builds a new fixture object
    // for each test. The pointers are valid from SetUpTestSuite to TearDownTestSuite.
    static std::string setup_failure_;
    static test::ScratchDir* scratch_;
    static test::TestContentServer* server_;
};

std::string HttpsFetch::setup_failure_;
test::ScratchDir* HttpsFetch::scratch_ = nullptr;
test::TestContentServer* HttpsFetch::server_ = nullptr;

TEST_F(HttpsFetch, StreamsTheBodyInOrderWithProgress) {
    // The size is 3145745 bytes. The extra 17 keep it from being a multiple of any usual buffer
    // size, so a last, partly filled piece has to be delivered too.
    const auto body = pattern_bytes(3 * 1024 * 1024 + 17);
    server_->serve("/stream/whole.bin", body);
    std::vector<std::uint8_t> received;
    std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> reports;
    HttpsRequest request = request_for("/stream/whole.bin");
    // The pieces are appended in the order of the calls, so the later comparison with body fails
    // on a lost, repeated or misplaced piece. Returning true asks for more; false would cancel the
    // transfer.
    request.on_body = [&](std::span<const std::uint8_t> piece) {
        received.insert(received.end(), piece.begin(), piece.end());
        return true;
    };
    request.on_progress = [&](std::uint64_t got, std::optional<std::uint64_t> total) {
        reports.emplace_back(got, total);
    };
    const auto streamed = client().stream(request);
    ASSERT_TRUE(streamed) << streamed.error().cause;
    EXPECT_EQ(streamed->status, 200);
    EXPECT_EQ(streamed->body_bytes, body.size());
    EXPECT_EQ(streamed->final_url, url("/stream/whole.bin"));
    EXPECT_EQ(received, body);
    ASSERT_FALSE(reports.empty());
    // The total must be present in each report, since an empty optional does not compare equal to
    // a size. The received count is checked as an upper bound, which leaves the number and spacing
    // of the reports open.
    for (const auto& [got, total] : reports) {
        EXPECT_LE(got, body.size());
        EXPECT_EQ(total, body.size());
    }
}

// A chunked body has no length up front; its end is marked by a chunk of size zero. The same bytes
// are sent once with that end and once cut at half. The cut one must be a failure in the body
// stage, not a shorter success.
TEST_F(HttpsFetch, ChunkedBodyIsVerifiedByItsLastChunk) {
    const auto body = pattern_bytes(100000);
    server_->serve("/stream/chunked.bin", body);
    server_->misbehave("/stream/chunked.bin", Fault(Fault::kChunked));
    const auto whole = client().get(request_for("/stream/chunked.bin"));
    ASSERT_TRUE(whole) << whole.error().cause;
    EXPECT_EQ(whole->body, body);

    server_->serve("/stream/chunked-cut.bin", body);
    Fault cut(Fault::kCutChunked);
    cut.part = 0.5;
    server_->misbehave("/stream/chunked-cut.bin", cut);
    const auto failed = client().get(request_for("/stream/chunked-cut.bin"));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().stage, HttpFailureStage::kBody);
}

// A quarter of the body, 10000 of 40000 bytes, arrives and then the transfer ends without proof
// that it is whole. The client has to report kIncomplete instead of handing back the part it got.
// The kind's number goes into the path so that the two faults don't share a registration.
TEST_F(HttpsFetch, UnframedOrShortBodiesAreIncomplete) {
    const auto body = pattern_bytes(40000);
    for (const auto kind : {Fault::kUnframed, Fault::kCutLength}) {
        const std::string path = "/incomplete/" + std::to_string(kind);
        server_->serve(path, body);
        Fault fault(kind);
        fault.part = 0.25;
        server_->misbehave(path, fault);
        const auto result = client().get(request_for(path));
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().stage, HttpFailureStage::kBody) << path;
        EXPECT_EQ(result.error().kind, HttpFailureKind::kIncomplete) << result.error().cause;
    }
}

// The two paths reach the cap differently. The endless body declares no length, so the limit can
// take effect only by counting the bytes that arrive. The other declares 1048577 bytes, one more
// than the cap of 1048576.
TEST_F(HttpsFetch, BodyCapHoldsWithAndWithoutADeclaredLength) {
    constexpr std::uint64_t kCap = 1 << 20;
    server_->misbehave("/cap/endless", Fault(Fault::kEndlessChunked));
    Fault declared(Fault::kDeclaredHuge);
    declared.declared = kCap + 1;
    server_->misbehave("/cap/declared", declared);

    for (const std::string path : {"/cap/endless", "/cap/declared"}) {
        std::uint64_t handed_on = 0;
        HttpsRequest request = request_for(path);
        request.max_body_bytes = kCap;
        // Counts what the caller really sees. It must stay within the cap even for the endless
        // body, so the piece that would cross the limit may not be passed on whole.
        request.on_body = [&](std::span<const std::uint8_t> piece) {
            handed_on += piece.size();
            return true;
        };
        const auto started = std::chrono::steady_clock::now();
        const auto result = client().stream(request);
        ASSERT_FALSE(result) << path;
        EXPECT_EQ(result.error().kind, HttpFailureKind::kTooLarge) << result.error().cause;
        EXPECT_EQ(result.error().stage, HttpFailureStage::kBody);
        EXPECT_EQ(result.error().cause, "response body larger than the limit of 1048576 bytes");
        EXPECT_LE(handed_on, kCap) << path;
        // The bound lies below the 15 s request limit, which shows that the cap ended the endless
        // transfer and not the clock.
        EXPECT_LT(std::chrono::steady_clock::now() - started, 10s) << path;
    }

    // The client-wide cap of get(url) holds too.
    const auto capped = client(HttpsClientOptions{15s, {}, std::nullopt, kCap}).get(url("/cap/endless"));
    // This request was made from an address alone, so no per-request limit was set and the cap in
    // the client's options is what stops it.
    ASSERT_FALSE(capped);
    EXPECT_EQ(capped.error().kind, HttpFailureKind::kTooLarge);

    // A body exactly at the cap is accepted.
    const auto at_cap = pattern_bytes(kCap);
    server_->serve("/cap/exact", at_cap);
    HttpsRequest exact = request_for("/cap/exact");
    exact.max_body_bytes = kCap;
    // Together with the declared length above this fixes the boundary: 1048576 bytes pass and
    // 1048577 fail.
    const auto fits = client().get(exact);
    ASSERT_TRUE(fits) << fits.error().cause;
    EXPECT_EQ(fits->body.size(), kCap);
}

TEST_F(HttpsFetch, EveryHopIsCheckedAgainstTheAllowedBases) {
    const std::string port = std::to_string(server_->port());
    server_->serve("/hops/target", pattern_bytes(10));
    // The target is the same server under another host name. It could answer, so the refusal has
    // to come from comparing names with the allowed base.
    server_->misbehave("/hops/off-host", Fault(Fault::kRedirect, "https://localhost:" + port + "/hops/target"));
    server_->misbehave("/hops/in-base", Fault(Fault::kRedirect, url("/hops/target")));
    // A relative target must be resolved against the current address before it is checked. The
    // expected final_url below is therefore the full address, the same as for the absolute
    // redirect.
    server_->misbehave("/hops/relative", Fault(Fault::kRedirect, "/hops/target"));
    server_->misbehave("/hops/out-of-path", Fault(Fault::kRedirect, url("/elsewhere/target")));

    const auto refused = client().get(request_for("/hops/off-host"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpFailureKind::kAddressRefused);
    EXPECT_EQ(refused.error().cause, "redirect outside the allowed hosts refused: https://localhost:" +
                                         port + "/hops/target");

    for (const std::string path : {"/hops/in-base", "/hops/relative"}) {
        const auto followed = client().stream(request_for(path));
        ASSERT_TRUE(followed) << path << ": " << followed.error().cause;
        EXPECT_EQ(followed->final_url, url("/hops/target"));
    }

    // Bases with a path keep every hop under that path.
    HttpsRequest under_path = request_for("/hops/out-of-path");
    // Here the host is right and the path decides: /hops/out-of-path lies under /hops, its target
    // /elsewhere/target does not.
    under_path.allowed_bases = {url("/hops")};
    const auto left_path = client().get(under_path);
    ASSERT_FALSE(left_path);
    EXPECT_EQ(left_path.error().kind, HttpFailureKind::kAddressRefused);

    // The first address is checked before anything is sent.
    const int before = server_->total_requests();
    HttpsRequest first = request_for("/hops/target");
    // The request goes to the server's base while the allowed one names localhost, so the first
    // address already fails. Its message starts with "address outside", where a refused hop says
    // "redirect outside".
    first.allowed_bases = {"https://localhost:" + port};
    const auto not_sent = client().get(first);
    ASSERT_FALSE(not_sent);
    EXPECT_EQ(not_sent.error().cause,
              "address outside the allowed hosts refused: " + url("/hops/target"));
    EXPECT_EQ(server_->total_requests(), before);
}

// With kRefuse even a redirect to an allowed address fails, so the policy is separate from the
// list of bases.
TEST_F(HttpsFetch, RedirectPolicyAndHopLimit) {
    server_->serve("/policy/target", pattern_bytes(10));
    server_->misbehave("/policy/once", Fault(Fault::kRedirect, url("/policy/target")));
    HttpsRequest refuse = request_for("/policy/once");
    refuse.redirects = RedirectPolicy::kRefuse;
    const auto refused = client().get(refuse);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, HttpFailureKind::kAddressRefused);
    EXPECT_EQ(refused.error().cause, "redirect refused: " + url("/policy/target"));

    // The path redirects to itself and stays inside the allowed base, so the hop limit alone can
    // end it: three redirects are followed and the fourth fails.
    server_->misbehave("/policy/loop", Fault(Fault::kRedirect, url("/policy/loop")));
    HttpsRequest loop = request_for("/policy/loop");
    loop.max_redirects = 3;
    const auto looped = client().get(loop);
    ASSERT_FALSE(looped);
    EXPECT_EQ(looped.error().cause, "too many redirects (more than 3)");
}

TEST_F(HttpsFetch, SinkOrFlagCancels) {
    const auto body = pattern_bytes(2 * 1024 * 1024);
    server_->serve("/cancel/by-sink", body);
    std::uint64_t seen = 0;
    HttpsRequest by_sink = request_for("/cancel/by-sink");
    by_sink.on_body = [&](std::span<const std::uint8_t> piece) {
        seen += piece.size();
        // The piece that brings the count to 100000 or more is the last one wanted. With pieces of
        // 16384 bytes, six give 98304 and go on, and the seventh gives 114688 and cancels.
        return seen < 100000;
    };
    const auto stopped = client().stream(by_sink);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().kind, HttpFailureKind::kCancelled);
    EXPECT_LT(seen, body.size());

    // The flag, raised while the server is silent half-way through.
    serve_stalling("/cancel/by-flag", body, 4s);
    std::atomic<bool> cancel{false};
    HttpsRequest by_flag = request_for("/cancel/by-flag");
    by_flag.cancelled = [&cancel] { return cancel.load(); };
    // Declared after the flag it refers to, so it is destroyed first. A std::jthread joins in its
    // destructor, which keeps the flag alive until the thread is done, also when an assertion
    // leaves the test early.
    std::jthread raiser([&] {
        std::this_thread::sleep_for(300ms);
        cancel = true;
    });
    const auto started = std::chrono::steady_clock::now();
    const auto cancelled = client().get(by_flag);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().kind, HttpFailureKind::kCancelled);
    EXPECT_EQ(cancelled.error().cause, "cancelled");
    // The server stays silent for 4 s and the flag rises after 0.3 s. Ending within 3 s means that
    // the client looks at the flag while no data arrives, not just when the next piece comes.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

    // Raised before the request: nothing is sent.
    const int before = server_->total_requests();
    // The same request is used again, and its flag is still raised from the step before.
    const auto never = client().get(by_flag);
    ASSERT_FALSE(never);
    EXPECT_EQ(never.error().kind, HttpFailureKind::kCancelled);
    EXPECT_EQ(server_->total_requests(), before);
}

TEST_F(HttpsFetch, StallLimitEndsASilentTransfer) {
    serve_stalling("/stall/silent", pattern_bytes(200000), 4s);
    HttpsRequest request = request_for("/stall/silent");
    // The limit is 1 s of silence within a pause of 4 s. The 3.5 s bound below is shorter than the
    // pause, so a client that waited for the next bytes would fail it.
    request.stall_timeout = 1s;
    const auto started = std::chrono::steady_clock::now();
    const auto result = client().get(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpFailureKind::kTimedOut) << result.error().cause;
    EXPECT_EQ(result.error().stage, HttpFailureStage::kBody);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3500ms);
}

TEST_F(HttpsFetch, HeadAndBodyLimitsAndTheMinimumSpeed) {
    serve_stalling("/limits/stalling", pattern_bytes(200000), 3s);
    // A zero switches that limit off: the rows with a head limit of 0 ms still get as far as the
    // body. Each row thus has one active limit besides the 15 s for the whole request, and the
    // expected stage and text show which one fired.
    const struct {
        const char* path;
        std::chrono::milliseconds head;
        std::chrono::milliseconds body;
        long min_speed;
        HttpFailureStage stage;
        std::string cause;  // the start of the failure's text
    } cases[] = {
        {"/slow", 300ms, 0ms, 0, HttpFailureStage::kRequest, "no response within 300 ms"},
        {"/limits/stalling", 0ms, 500ms, 0, HttpFailureStage::kBody, "the body took longer than 500 ms"},
        {"/limits/stalling", 0ms, 1s, 0, HttpFailureStage::kBody, "the body took longer than 1 s"},
        // The library averages the speed over a few seconds, so the bar is high.
        {"/limits/stalling", 0ms, 0ms, 1000000, HttpFailureStage::kBody, "Operation too slow"},
    };
    for (const auto& c : cases) {
        HttpsRequest request = request_for(c.path);
        request.head_timeout = c.head;
        request.body_timeout = c.body;
        request.min_speed_bytes_per_second = c.min_speed;
        request.min_speed_time = 1s;
        const auto result = client().get(request);
        ASSERT_FALSE(result) << c.cause;
        EXPECT_EQ(result.error().kind, HttpFailureKind::kTimedOut) << result.error().cause;
        EXPECT_EQ(result.error().stage, c.stage) << c.cause;
        EXPECT_TRUE(result.error().cause.starts_with(c.cause)) << result.error().cause;
    }
    // The head limit leaves a slow body alone, and the body limit a slow head.
    HttpsRequest head_only = request_for("/limits/stalling");
    // The head arrives before the 3 s pause, so a limit of 1 s that ends with the head must let
    // the body finish.
    head_only.head_timeout = 1s;
    EXPECT_TRUE(client().get(head_only)) << "a body slower than the head limit";
    HttpsRequest body_only = request_for("/slow");
    // The body limit must start counting once the head is there; time spent waiting for the head
    // may not use it up.
    body_only.body_timeout = 500ms;
    const auto late = client().get(body_only);
    ASSERT_TRUE(late) << late.error().cause;
    EXPECT_EQ(test::as_text(late->body), "late");
}

TEST_F(HttpsFetch, TheHeadIsShownBeforeTheBodyAndCanStopIt) {
    const auto body = pattern_bytes(50000);
    server_->serve("/head/plain", body);
    server_->serve("/head/chunked", body);
    // This response is chunked and also carries a Content-Length of 0. In HTTP the chunked coding
    // takes precedence, so the field may neither end the body early nor appear as declared_length,
    // though it can still be looked up as a raw field.
    server_->misbehave("/head/chunked", Fault(Fault::kChunkedZeroLength));
    for (const bool chunked : {false, true}) {
        std::optional<HttpHead> seen;
        bool body_before_head = false;
        HttpsRequest request = request_for(chunked ? "/head/chunked" : "/head/plain");
        request.on_head = [&](const HttpHead& head) {
            seen = head;
            return true;
        };
        request.on_body = [&](std::span<const std::uint8_t>) {
            // Once a piece arrives before the head, the value stays true, so later pieces cannot
            // cover up the wrong order.
            body_before_head = body_before_head || !seen;
            return true;
        };
        const auto result = client().stream(request);
        ASSERT_TRUE(result) << result.error().cause;
        ASSERT_TRUE(seen);
        EXPECT_FALSE(body_before_head);
        EXPECT_EQ(seen->status, 200);
        // A chunked body declares no length, whatever a Content-Length field says.
        EXPECT_EQ(seen->declared_length, chunked ? std::nullopt : std::optional<std::uint64_t>(body.size()));
        // The name is asked for in capitals here and in small letters below, as field names are
        // matched without regard to case.
        EXPECT_EQ(seen->last_field("CONTENT-TYPE"), "application/octet-stream");
        EXPECT_EQ(seen->last_field("content-length"),
                  chunked ? std::optional<std::string_view>("0") : std::optional<std::string_view>("50000"));
        EXPECT_EQ(seen->last_field("x-absent"), std::nullopt);
    }
    // Refusing the head ends the request before any body is handed on.
    bool got_body = false;
    HttpsRequest refused = request_for("/head/plain");
    refused.on_head = [](const HttpHead&) { return false; };
    // The assignment records the call and its value, true, lets the transfer go on, so a body that
    // did arrive would not be mistaken for a cancelled one.
    refused.on_body = [&](std::span<const std::uint8_t>) { return got_body = true; };
    const auto result = client().stream(refused);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, HttpFailureKind::kCancelled);
    EXPECT_FALSE(got_body);
    // Only a 2xx head is shown.
    bool shown = false;
    HttpsRequest missing = request_for("/nothing/here");
    missing.on_head = [&](const HttpHead&) { return shown = true; };
    // A missing page is still a completed exchange, so the result holds a value although on_head
    // was not called.
    ASSERT_TRUE(client().stream(missing));
    EXPECT_FALSE(shown);
}

TEST_F(HttpsFetch, TheUserAgentIsTheRequests) {
    for (const std::string agent : {"Ovrin", "Ovrin-Updater"}) {
        HttpsRequest request = request_for("/echo/user-agent");
        // For "Ovrin" the field is left untouched, so the first round checks the default and the
        // second an explicit value. The path sends the received header back as its body.
        if (agent != "Ovrin") request.user_agent = agent;
        const auto result = client().get(request);
        ASSERT_TRUE(result) << result.error().cause;
        EXPECT_EQ(test::as_text(result->body), agent);
    }
}

// A 404 comes back as a result, not as an error, so callers have to look at status themselves. Its
// body is kept from on_body and left out of body_bytes, so an error page cannot end up in a file
// being downloaded.
TEST_F(HttpsFetch, NonSuccessBodyIsNeverHandedOn) {
    bool called = false;
    HttpsRequest request = request_for("/nothing/here");
    request.on_body = [&](std::span<const std::uint8_t>) {
        called = true;
        return true;
    };
    const auto result = client().stream(request);
    ASSERT_TRUE(result) << result.error().cause;
    EXPECT_EQ(result->status, 404);
    EXPECT_EQ(result->body_bytes, 0u);
    EXPECT_FALSE(called);
}

}  // namespace
}  // namespace ovrin
