#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ovrin {

struct HttpsClientOptions {
    // Bounds the whole request: connecting, waiting for the response and reading
    // the body, across redirects. Zero means no limit.
    std::chrono::milliseconds request_timeout{0};
    // Bounds connecting alone. Zero leaves the library's own default.
    std::chrono::milliseconds connect_timeout{0};
    // PEM roots trusted beside the system store; none for the system store alone.
    std::optional<std::filesystem::path> extra_ca_file;
    // The largest body `get(url)` accepts, in bytes. Zero means no limit.
    std::uint64_t max_body_bytes = 0;
};

struct HttpResponse {
    long status = 0;
    // The body of a 2xx response; empty for any other status.
    std::vector<std::uint8_t> body;
};

enum class HttpFailureStage {
    kRequest,  // not sent, or no complete response head (time limit included)
    kBody,     // the head arrived but the body could not be read
};

// Why a request failed, for callers that act on the reason.
enum class HttpFailureKind {
    kOther,            // the connection, the peer's certificate, the protocol
    kTimedOut,         // a time limit ran out
    kAddressRefused,   // the address, or a redirect's, is not one the request allows
    kTooLarge,         // the body is larger than the request's cap
    kIncomplete,       // the body ended early, or its end cannot be verified
    kCancelled,        // the caller's cancel flag or body sink ended it
};

struct HttpFailure {
    HttpFailureStage stage = HttpFailureStage::kRequest;
    std::string cause;
    HttpFailureKind kind = HttpFailureKind::kOther;
    // The body length the response declared, when a head with one arrived.
    std::optional<std::uint64_t> declared_length;
};

// The final response head of a request, as `HttpsRequest::on_head` sees it.
struct HttpHead {
    long status = 0;
    // The body length as the transfer library reads it: none when the response
    // declares none or its body is chunked.
    std::optional<std::uint64_t> declared_length;
    // Every field line in order, the name as sent and the value without the
    // line end or leading blanks.
    std::vector<std::pair<std::string, std::string>> fields;

    // The value of the last field named `name` (letter case aside), or none.
    std::optional<std::string_view> last_field(std::string_view name) const;
};

enum class RedirectPolicy {
    kFollow,  // follow up to `max_redirects` hops, each to an allowed https address
    kRefuse,  // a redirect response fails the request
};

// One GET. Only https is spoken and peers are always verified, whatever is set
// here. Time limits of zero take the client's.
struct HttpsRequest {
    std::string url;
    // Bases ("https://host[:port][/path]") that every address the request
    // visits, the first and each redirect target, must lie under: the same
    // scheme, host (letter case aside) and port (443 when absent), and a path
    // that starts with the base's path at a "/" boundary. Empty allows any
    // https address.
    std::vector<std::string> allowed_bases;
    RedirectPolicy redirects = RedirectPolicy::kFollow;
    int max_redirects = 10;
    // The largest body accepted, in bytes: refused from its declared length
    // when it has one, and counted while it arrives. Zero means no limit.
    std::uint64_t max_body_bytes = 0;
    std::chrono::milliseconds request_timeout{0};
    std::chrono::milliseconds connect_timeout{0};
    // Fails the request when nothing arrives for this long, while waiting for
    // the response or reading its body (checked a few times a second, so the
    // failure comes up to a second late). Zero: no limit.
    std::chrono::milliseconds stall_timeout{0};
    // Bound the wait for the final response head (from the start, redirects
    // included), and then, afresh, the reading of its body; checked like the
    // stall limit. Zero: no limit.
    std::chrono::milliseconds head_timeout{0};
    std::chrono::milliseconds body_timeout{0};
    // Fails a hop that moves fewer than `min_speed_bytes_per_second` bytes a
    // second for `min_speed_time`. Zero: no limit.
    long min_speed_bytes_per_second = 0;
    std::chrono::seconds min_speed_time{0};
    std::string user_agent = "Ovrin";
    // The transfer library's receive buffer; zero leaves its default.
    long receive_buffer_bytes = 0;
    // Asked often while the request runs, on the calling thread; true ends it.
    std::function<bool()> cancelled;
    // Sees the final head of a 2xx response before any of its body, on the
    // calling thread; returning false cancels.
    std::function<bool(const HttpHead&)> on_head;
    // Receives a 2xx body piece by piece, in order, on the calling thread;
    // returning false cancels. Unset: `get` gathers the body in memory.
    std::function<bool(std::span<const std::uint8_t>)> on_body;
    // Told the bytes of the 2xx body received so far and its declared length
    // (none when the response declares none), at most a few times a second.
    std::function<void(std::uint64_t received, std::optional<std::uint64_t> total)> on_progress;
};

// What a streamed request delivered: the final status, and for a 2xx status
// the body's length, checked against its framing, and the last address visited.
struct HttpStreamed {
    long status = 0;
    std::uint64_t body_bytes = 0;
    std::string final_url;
};

// A blocking HTTPS client. Only https is spoken, redirects are followed only to
// https addresses, and peers are always verified. A 2xx body counts only when
// its end is verified: by its Content-Length, by chunked framing, or by the
// HTTP/2 stream's end; a body that is simply cut off by the connection's close
// fails. One client may be used from several threads at once: every request
// runs on a transfer of its own.
class HttpsClient {
public:
    // Fails when the transfer library cannot start or the extra root file holds
    // no readable certificate.
    static std::expected<HttpsClient, std::string> create(HttpsClientOptions options);

    // The client's time limits and body cap, any https address.
    std::expected<HttpResponse, HttpFailure> get(std::string_view url) const;

    // The request's own limits and allow-list; the body of a 2xx response is
    // gathered in memory (`on_body` is ignored).
    std::expected<HttpResponse, HttpFailure> get(const HttpsRequest& request) const;

    // The same, handing the 2xx body to `request.on_body` as it arrives (for
    // files too large to hold, written to disk as they come). A non-2xx body is
    // never passed on. When the request fails after some of the body went to
    // the sink, what the sink holds must be thrown away.
    std::expected<HttpStreamed, HttpFailure> stream(const HttpsRequest& request) const;

private:
    HttpsClient(HttpsClientOptions options, std::shared_ptr<const std::string> extra_roots_pem);

    HttpsClientOptions options_;
    std::shared_ptr<const std::string> extra_roots_pem_;
};

// True when `url` begins with "https://" (letter case aside).
bool has_https_scheme(std::string_view url);

// True when `url` is an https address under `base` in the sense of
// HttpsRequest::allowed_bases. A base that is not an https address allows nothing.
bool is_url_under_base(std::string_view url, std::string_view base);

// The standard reason phrase of an HTTP status code ("Not Found" for 404), or
// none for a code without one.
std::optional<std::string_view> http_reason_phrase(long status);

}  // namespace ovrin
