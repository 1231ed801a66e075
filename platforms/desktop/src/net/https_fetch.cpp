/*
 * Fetches https URLs through libcurl and checks each address, including redirect targets, before
 * connecting. HttpsClient::stream does the work: it runs one transfer per hop, and the libcurl
 * callbacks record in that hop's Exchange what arrived and why they stopped it. After the
 * transfer, stream reads those flags first and the library's own code later, then decides between
 * a failure, another hop and a result. The get methods are built on stream and gather the body in
 * memory. HttpsClient::create has to come first, since it starts the library and loads the extra
 * root certificates.
 */
#include "net/https_fetch.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>

namespace ovrin {
namespace {

using Clock = std::chrono::steady_clock;

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

bool starts_with_https_scheme(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() < kScheme.size()) {
        return false;
    }
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
        if (c != kScheme[i]) {
            return false;
        }
    }
    return true;
}

// Calls `add` for every certificate in the PEM text; returns how many there were.
template <typename AddCert>
int for_each_pem_certificate(const std::string& pem, AddCert add) {
    // The BIO reads straight from the string's memory without copying it, so the text must stay
    // alive and unchanged until the loop ends.
    std::unique_ptr<BIO, BioDeleter> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return 0;
    }
    int count = 0;
    // Reading stops at the first block that does not parse, so certificates after a damaged one
    // are neither passed on nor counted.
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        add(cert);
        // The certificate is released after the call, so `add` must take its own reference to keep
        // it; X509_STORE_add_cert does.
        X509_free(cert);
        ++count;
    }
    ERR_clear_error();  // the end of the text is reported as an error
    return count;
}

// libcurl calls this while it sets up a TLS connection, with the context it has prepared. The
// certificates are added to that context's store, so they count beside the roots already there
// instead of replacing them. `user` is the PEM text held by the client.
CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* user) {
    const auto* pem = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for_each_pem_certificate(*pem, [store](X509* cert) { X509_STORE_add_cert(store, cert); });
    ERR_clear_error();  // a root already in the store is not a failure
    return CURLE_OK;
}

struct CurlUrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool equals_ignoring_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Used for list values such as "gzip, chunked", where the word may stand anywhere. An empty word
// is found in any text.
bool contains_ignoring_case(std::string_view text, std::string_view word) {
    if (word.size() > text.size()) {
        return false;
    }
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i) {
        if (equals_ignoring_case(text.substr(i, word.size()), word)) {
            return true;
        }
    }
    return false;
}

// Scheme, host, port and path of an absolute URL, as the transfer library reads it.
struct UrlParts {
    std::string scheme;
    std::string host;
    // Filled in even when the URL names no port: 443 for https.
    std::string port;
    std::string path;
};

// Answers none when the part is absent or cannot be read. The library allocates the text, so it is
// copied and then released with curl_free.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags) {
    char* text = nullptr;
    if (curl_url_get(url, part, &text, flags) != CURLUE_OK || text == nullptr) {
        return std::nullopt;
    }
    std::string out(text);
    curl_free(text);
    return out;
}

std::optional<UrlParts> parse_url(std::string_view text) {
    std::unique_ptr<CURLU, CurlUrlDeleter> url(curl_url());
    if (!url) {
        return std::nullopt;
    }
    // The library wants a terminated string, which a string_view does not promise.
    const std::string owned(text);
    // With no flags set, the library also resolves "." and ".." segments of the path, so is_under
    // compares the path that results and not the one as written.
    if (curl_url_set(url.get(), CURLUPART_URL, owned.c_str(), 0) != CURLUE_OK) {
        return std::nullopt;
    }
    auto scheme = url_part(url.get(), CURLUPART_SCHEME, 0);
    auto host = url_part(url.get(), CURLUPART_HOST, 0);
    // Asking for the default port makes a URL without a port equal to the same one with ":443".
    auto port = url_part(url.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    auto path = url_part(url.get(), CURLUPART_PATH, 0);
    if (!scheme || !host || !port) {
        return std::nullopt;
    }
    return UrlParts{std::move(*scheme), std::move(*host), std::move(*port),
                    path.value_or(std::string("/"))};
}

// Scheme and host are compared without regard to case, the port as text and the path byte for
// byte. Both sides must be https, so a base with another scheme matches nothing.
bool is_under(const UrlParts& url, const UrlParts& base) {
    if (!equals_ignoring_case(url.scheme, "https") || !equals_ignoring_case(base.scheme, "https") ||
        !equals_ignoring_case(url.host, base.host) || url.port != base.port) {
        return false;
    }
    std::string_view prefix = base.path;
    // Trailing slashes are dropped so that "/files/" and "/files" mean the same base. A base path
    // of "/" becomes empty and then covers the whole host.
    while (!prefix.empty() && prefix.back() == '/') {
        prefix.remove_suffix(1);
    }
    // The prefix must end at a segment border: base "/files" covers "/files" and "/files/a" but
    // not "/files2".
    return url.path.starts_with(prefix) &&
           (url.path.size() == prefix.size() || url.path[prefix.size()] == '/');
}

bool is_allowed(std::string_view url, const std::vector<std::string>& bases) {
    // An empty list means no restriction. With a list, an address that cannot be parsed is
    // refused, and a base that cannot be parsed is passed over.
    if (bases.empty()) {
        return true;
    }
    const auto parts = parse_url(url);
    if (!parts) {
        return false;
    }
    for (const auto& base : bases) {
        if (const auto base_parts = parse_url(base); base_parts && is_under(*parts, *base_parts)) {
            return true;
        }
    }
    return false;
}

// A non-2xx body is read and dropped up to this much; past it the transfer ends.
constexpr std::uint64_t kDiscardedBodyLimitBytes = 1 << 20;
// Least time between two on_progress reports; libcurl calls on_transfer_info far more often during
// a busy transfer.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

using BodySink = std::function<bool(std::span<const std::uint8_t>)>;

// What one response (one hop of a request) delivered.
struct Exchange {
    CURL* handle = nullptr;
    const HttpsRequest* request = nullptr;
    const BodySink* sink = nullptr;
    // Zero means no limit.
    std::uint64_t max_body_bytes = 0;
    // True between the first line of a head and the blank line that ends it.
    bool in_head = false;
    // Set at the end of the first head that is not 1xx; from then on a failure belongs to the body
    // stage.
    bool head_complete = false;
    long status = 0;
    bool deliver = false;  // a 2xx body, handed to the sink
    bool chunked = false;
    // None when the response gives no length, which differs from a declared length of 0.
    std::optional<std::uint64_t> declared_length;
    // Counts the bytes of dropped bodies too, which is how their limit is enforced.
    std::uint64_t received = 0;
    // This flag and the ones after it say why a callback ended the transfer. libcurl itself
    // reports just a write error or an abort, so stream needs them to name the cause.
    bool too_large = false;
    bool cancelled = false;
    bool sink_failed = false;
    bool stalled = false;
    bool head_expired = false;
    bool body_expired = false;
    std::optional<Clock::time_point> head_deadline;
    std::optional<Clock::time_point> body_deadline;
    HttpHead head;
    Clock::time_point last_progress{};
    Clock::time_point last_data{};
    // Starts at -1 so that the first call of on_transfer_info, with 0 bytes downloaded, already
    // counts as a change and starts the stall clock.
    curl_off_t last_data_bytes = -1;
};

bool is_cancel_requested(const HttpsRequest& request) {
    if (!request.cancelled) {
        return false;
    }
    // The caller's function runs inside a libcurl callback, and an exception must not pass through
    // the library's C frames.
    try {
        return request.cancelled();
    } catch (...) {
        return true;  // a caller that cannot tell is not kept waiting
    }
}

bool is_cancel_requested(const Exchange& exchange) { return is_cancel_requested(*exchange.request); }

// Strips blanks in front and the line end behind; blanks before the line end stay in the value.
std::string_view trim_field_value(std::string_view value) {
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) {
        value.remove_suffix(1);
    }
    return value;
}

// Tells the caller the final 2xx head; false ends the transfer.
bool announce_head(Exchange& exchange) {
    const auto& on_head = exchange.request->on_head;
    if (!on_head) {
        return true;
    }
    exchange.head.status = exchange.status;
    exchange.head.declared_length = exchange.declared_length;
    // A refusal by the caller counts as a cancellation, an exception as a failed sink. Both end
    // the transfer, since on_header then returns 0.
    try {
        if (!on_head(exchange.head)) {
            exchange.cancelled = true;
            return false;
        }
    } catch (...) {
        exchange.sink_failed = true;
        return false;
    }
    return true;
}

// Called for every head line; the status comes from the library, never from
// the text, and lines after the final head (trailers) are ignored.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    // Returning the full count tells libcurl to go on; any other number ends the transfer with a
    // write error.
    if (exchange->head_complete) {
        return bytes;
    }
    const std::string_view line(data, bytes);
    // The line is not null-terminated and still carries its line end, so a blank line, which
    // closes the head, is seen as the bare line end.
    if (line == "\r\n" || line == "\n") {
        if (!exchange->in_head) {
            return bytes;
        }
        exchange->in_head = false;
        long status = 0;
        curl_easy_getinfo(exchange->handle, CURLINFO_RESPONSE_CODE, &status);
        exchange->status = status;
        // Interim 1xx heads are followed by the real one.
        if (status < 200) {
            return bytes;
        }
        exchange->head_complete = true;
        exchange->deliver = status >= 200 && status <= 299;
        curl_off_t length = -1;
        // The library gives -1 when the length is unknown, so the field stays empty then.
        if (curl_easy_getinfo(exchange->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) ==
                CURLE_OK &&
            length >= 0) {
            exchange->declared_length = static_cast<std::uint64_t>(length);
        }
        // A body declared too long is turned down here, before any of it is read or the caller
        // hears of the head.
        if (exchange->deliver && exchange->max_body_bytes != 0 && exchange->declared_length &&
            *exchange->declared_length > exchange->max_body_bytes) {
            exchange->too_large = true;
            return 0;
        }
        if (exchange->deliver) {
            if (exchange->request->body_timeout.count() > 0) {
                // The body's time starts when its head is complete, so time spent in on_head
                // already counts against it.
                exchange->body_deadline = Clock::now() + exchange->request->body_timeout;
            }
            if (!announce_head(*exchange)) {
                return 0;
            }
        }
        return bytes;
    }
    if (!exchange->in_head) {
        // The first line of a head: a new response begins.
        exchange->in_head = true;
        // An interim 1xx head may have come before this one, and its framing, length and fields
        // must not be taken for those of the final response.
        exchange->chunked = false;
        exchange->declared_length.reset();
        exchange->head.fields.clear();
        return bytes;
    }
    const auto colon = line.find(':');
    // Fields are gathered just for on_head; without that callback the copies would serve nobody.
    if (colon != std::string_view::npos && exchange->request->on_head) {
        exchange->head.fields.emplace_back(std::string(line.substr(0, colon)),
                                           std::string(trim_field_value(line.substr(colon + 1))));
    }
    // Remembered because stream accepts an HTTP/1 body without a length when chunked framing marks
    // its end.
    if (colon != std::string_view::npos &&
        equals_ignoring_case(line.substr(0, colon), "transfer-encoding") &&
        contains_ignoring_case(line.substr(colon + 1), "chunked")) {
        exchange->chunked = true;
    }
    return bytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    exchange->received += bytes;
    // Small error and redirect bodies are read to their end, which lets libcurl reuse the
    // connection; a body past 1 MiB is cut off instead. Neither reaches the sink.
    if (!exchange->deliver) {
        return exchange->received > kDiscardedBodyLimitBytes ? 0 : bytes;
    }
    // Catches a body that declared no length. The piece that crosses the limit is not handed on,
    // but pieces before it already have been.
    if (exchange->max_body_bytes != 0 && exchange->received > exchange->max_body_bytes) {
        exchange->too_large = true;
        return 0;
    }
    if (is_cancel_requested(*exchange)) {
        exchange->cancelled = true;
        return 0;
    }
    try {
        if (!(*exchange->sink)(std::span(reinterpret_cast<const std::uint8_t*>(data), bytes))) {
            exchange->cancelled = true;
            return 0;
        }
    } catch (...) {
        exchange->sink_failed = true;  // out of memory, for one
        return 0;
    }
    return bytes;
}

// libcurl calls this during the transfer, also while no data flows, so cancellation and the time
// limits work on a silent connection. A non-zero return aborts the transfer. Cancellation is
// tested first and wins over a limit that ran out at the same time.
int on_transfer_info(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t) {
    auto* exchange = static_cast<Exchange*>(user);
    if (is_cancel_requested(*exchange)) {
        exchange->cancelled = true;
        return 1;
    }
    // Applies until the final head is complete; afterwards the body deadline takes over.
    if (!exchange->head_complete && exchange->head_deadline &&
        Clock::now() > *exchange->head_deadline) {
        exchange->head_expired = true;
        return 1;
    }
    if (exchange->body_deadline && Clock::now() > *exchange->body_deadline) {
        exchange->body_expired = true;
        return 1;
    }
    const auto stall_limit = exchange->request->stall_timeout;
    if (stall_limit.count() > 0) {
        const auto now = Clock::now();
        // Any change in the byte count restarts the clock. With a limit of 5 s, a count that stays
        // at 4096 for longer than that ends the transfer; waiting for the first byte is measured
        // the same way.
        if (downloaded != exchange->last_data_bytes) {
            exchange->last_data_bytes = downloaded;
            exchange->last_data = now;
        } else if (now - exchange->last_data > stall_limit) {
            exchange->stalled = true;
            return 1;
        }
    }
    const auto& report = exchange->request->on_progress;
    if (report && exchange->deliver) {
        const auto now = Clock::now();
        if (now - exchange->last_progress >= kProgressInterval) {
            exchange->last_progress = now;
            // Progress is for information, so an exception from the caller's report is dropped and
            // the transfer goes on.
            try {
                report(exchange->received, exchange->declared_length);
            } catch (...) {
            }
        }
    }
    return 0;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The buffer holds the more exact text when libcurl wrote one; otherwise the general text for the
// code is used. This relies on stream emptying the buffer before each hop.
std::string describe(CURLcode code, const char* error_buffer) {
    if (error_buffer[0] != '\0') {
        return error_buffer;
    }
    return curl_easy_strerror(code);
}

// The whole-transfer limit, the connect limit and the minimum-speed rule all end with this one
// code.
HttpFailureKind kind_of(CURLcode code) {
    return code == CURLE_OPERATION_TIMEDOUT ? HttpFailureKind::kTimedOut : HttpFailureKind::kOther;
}

// "8 s" for whole seconds, "1500 ms" otherwise.
std::string duration_text(std::chrono::milliseconds limit) {
    return limit.count() % 1000 == 0 ? std::to_string(limit.count() / 1000) + " s"
                                     : std::to_string(limit.count()) + " ms";
}

std::string too_large_text(std::uint64_t limit) {
    return "response body larger than the limit of " + std::to_string(limit) + " bytes";
}

// The global start of libcurl happens once per process, even when several threads create clients
// together. Its result is kept, so after a failure later calls to create report the same error
// without another try.
std::once_flag g_curl_init_once;
CURLcode g_curl_init_result = CURLE_OK;

}  // namespace

std::optional<std::string_view> HttpHead::last_field(std::string_view name) const {
    // Searched from the back, so the last of several fields with the same name wins. The view
    // points into `fields` and is valid as long as they are unchanged.
    for (auto field = fields.rbegin(); field != fields.rend(); ++field) {
        if (equals_ignoring_case(field->first, name)) {
            return field->second;
        }
    }
    return std::nullopt;
}

HttpsClient::HttpsClient(HttpsClientOptions options,
                         std::shared_ptr<const std::string> extra_roots_pem)
    : options_(std::move(options)), extra_roots_pem_(std::move(extra_roots_pem)) {}

std::expected<HttpsClient, std::string> HttpsClient::create(HttpsClientOptions options) {
    std::call_once(g_curl_init_once,
                   [] { g_curl_init_result = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (g_curl_init_result != CURLE_OK) {
        return std::unexpected(std::string("transfer library failed to start: ") +
                               curl_easy_strerror(g_curl_init_result));
    }
    std::shared_ptr<const std::string> roots;
    if (options.extra_ca_file) {
        std::ifstream in(*options.extra_ca_file, std::ios::binary);
        if (!in) {
            return std::unexpected("cannot read extra root certificates '" +
                                   options.extra_ca_file->string() + "'");
        }
        std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The text is parsed here just to count certificates, so a file without one fails now and
        // not at the first connection. What is kept is the text; add_extra_roots parses it again
        // when a connection is set up.
        if (for_each_pem_certificate(pem, [](X509*) {}) == 0) {
            return std::unexpected("no certificate in extra root file '" +
                                   options.extra_ca_file->string() + "'");
        }
        roots = std::make_shared<const std::string>(std::move(pem));
    }
    return HttpsClient(std::move(options), std::move(roots));
}

// Sets nothing but the address and the client's body limit; connect and request time limits fall
// back to the client's options in stream when the request leaves them at zero.
std::expected<HttpResponse, HttpFailure> HttpsClient::get(std::string_view url) const {
    HttpsRequest request;
    request.url = std::string(url);
    request.max_body_bytes = options_.max_body_bytes;
    return get(request);
}

std::expected<HttpResponse, HttpFailure> HttpsClient::get(const HttpsRequest& request) const {
    std::vector<std::uint8_t> body;
    // The copy gets its own body and progress callbacks, so an on_body set by the caller is not
    // called here; the other settings pass through as they are.
    HttpsRequest gathering = request;
    gathering.on_body = [&body](std::span<const std::uint8_t> piece) {
        body.insert(body.end(), piece.begin(), piece.end());
        return true;
    };
    // Room for the declared length at once (never past the cap), so that a
    // large body is not copied over and over while it grows.
    gathering.on_progress = [&body, &request](std::uint64_t received,
                                              std::optional<std::uint64_t> total) {
        // Reserving is a help and not a need: if it throws, on_transfer_info swallows the
        // exception and the body grows piece by piece.
        if (total && *total > body.capacity() &&
            (request.max_body_bytes == 0 || *total <= request.max_body_bytes)) {
            body.reserve(static_cast<std::size_t>(*total));
        }
        if (request.on_progress) {
            request.on_progress(received, total);
        }
    };
    auto streamed = stream(gathering);
    // On failure the part gathered so far is discarded. A status outside 2xx is no failure: it
    // comes back with an empty body.
    if (!streamed) {
        return std::unexpected(std::move(streamed.error()));
    }
    return HttpResponse{streamed->status, std::move(body)};
}

// A response with a status outside 2xx counts as success here and reports 0 bytes; the caller
// judges the status. The sink may already have received data when a body failure is returned, so
// the caller must discard what it stored.
std::expected<HttpStreamed, HttpFailure> HttpsClient::stream(const HttpsRequest& request) const {
    auto failure = [](HttpFailureStage stage, HttpFailureKind kind, std::string cause) {
        return std::unexpected(HttpFailure{stage, std::move(cause), kind, std::nullopt});
    };
    auto request_failure = [&](std::string cause, HttpFailureKind kind = HttpFailureKind::kOther) {
        return failure(HttpFailureStage::kRequest, kind, std::move(cause));
    };
    // Without an on_body the body is still read and counted, so its length is checked all the
    // same.
    const BodySink no_sink = [](std::span<const std::uint8_t>) { return true; };
    const BodySink& sink = request.on_body ? request.on_body : no_sink;

    CurlPtr curl(curl_easy_init());
    if (!curl) {
        return request_failure("cannot create a transfer");
    }
    char error_buffer[CURL_ERROR_SIZE];
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    // The library is limited to https as well, beside the check made before each hop.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, each hop checked
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 asks that the certificate match the host name; the option before it checks the
    // certificate chain.
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, request.user_agent.c_str());
    if (request.receive_buffer_bytes > 0) {
        curl_easy_setopt(handle, CURLOPT_BUFFERSIZE, request.receive_buffer_bytes);
    }
    // Both values are needed: the transfer ends when it stays below the speed for the whole time.
    if (request.min_speed_bytes_per_second > 0 && request.min_speed_time.count() > 0) {
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, request.min_speed_bytes_per_second);
        curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                         static_cast<long>(request.min_speed_time.count()));
    }
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &on_transfer_info);
    // libcurl leaves on_transfer_info uncalled unless this is 0, and cancellation while idle, the
    // head, body and stall limits and progress reports depend on it.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    const auto connect_timeout =
        request.connect_timeout.count() > 0 ? request.connect_timeout : options_.connect_timeout;
    if (connect_timeout.count() > 0) {
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(connect_timeout.count()));
    }
    // Lets the library stop a declared length over the limit by itself; on_body covers lengths
    // that were not declared.
    if (request.max_body_bytes != 0) {
        curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE,
                         static_cast<curl_off_t>(request.max_body_bytes));
    }
    if (extra_roots_pem_) {
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &add_extra_roots);
        // The cast is there for the option's plain pointer type; add_extra_roots reads the text
        // and does not change it.
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA,
                         const_cast<std::string*>(extra_roots_pem_.get()));
    }

    const auto request_timeout =
        request.request_timeout.count() > 0 ? request.request_timeout : options_.request_timeout;
    const bool has_deadline = request_timeout.count() > 0;
    // One deadline covers all hops. With a limit of 10 s, a first hop that took 4 s leaves about
    // 6000 ms for the next.
    const Clock::time_point deadline = Clock::now() + request_timeout;
    std::optional<Clock::time_point> head_deadline;
    // Set once before the loop, so redirects do not restart the wait for the final head.
    if (request.head_timeout.count() > 0) {
        head_deadline = Clock::now() + request.head_timeout;
    }
    std::string current_url = request.url;

    // Hop 0 is the address asked for, later hops are redirect targets. The same handle serves them
    // all, so its options stay set and an open connection can be reused.
    for (int hop = 0;; ++hop) {
        if (!starts_with_https_scheme(current_url)) {
            return request_failure(hop == 0 ? "only https addresses are fetched: " + current_url
                                            : "redirect to a non-https address refused: " +
                                                  current_url,
                                   HttpFailureKind::kAddressRefused);
        }
        // Repeated for each redirect target, so a permitted server cannot lead the transfer
        // outside the allowed bases.
        if (!is_allowed(current_url, request.allowed_bases)) {
            return request_failure(hop == 0 ? "address outside the allowed hosts refused: " +
                                                  current_url
                                            : "redirect outside the allowed hosts refused: " +
                                                  current_url,
                                   HttpFailureKind::kAddressRefused);
        }
        if (is_cancel_requested(request)) {
            return request_failure("cancelled", HttpFailureKind::kCancelled);
        }
        if (has_deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Must be caught here, because libcurl takes a timeout of 0 as no limit at all.
            if (left.count() <= 0) {
                return request_failure("Operation timed out after " +
                                           std::to_string(request_timeout.count()) +
                                           " milliseconds",
                                       HttpFailureKind::kTimedOut);
            }
            curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }

        // New for each hop, so flags, counts and status of a redirect do not leak into the next
        // response. The request and head deadlines carry over.
        Exchange exchange;
        exchange.handle = handle;
        exchange.request = &request;
        exchange.sink = &sink;
        exchange.max_body_bytes = request.max_body_bytes;
        exchange.last_data = Clock::now();
        exchange.head_deadline = head_deadline;
        // libcurl may leave the buffer untouched, and describe would then show the text of an
        // earlier hop.
        error_buffer[0] = '\0';
        curl_easy_setopt(handle, CURLOPT_URL, current_url.c_str());
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &exchange);
        const CURLcode code = curl_easy_perform(handle);

        const HttpFailureStage stage =
            exchange.head_complete ? HttpFailureStage::kBody : HttpFailureStage::kRequest;
        // The callbacks' flags come before `code`, which for a transfer they stopped would say no
        // more than that it was aborted or a write failed.
        if (exchange.cancelled) {
            return failure(stage, HttpFailureKind::kCancelled, "cancelled");
        }
        if (exchange.head_expired) {
            return failure(stage, HttpFailureKind::kTimedOut,
                           "no response within " + duration_text(request.head_timeout));
        }
        if (exchange.body_expired) {
            return failure(stage, HttpFailureKind::kTimedOut,
                           "the body took longer than " + duration_text(request.body_timeout));
        }
        if (exchange.stalled) {
            return failure(stage, HttpFailureKind::kTimedOut,
                           "no data received for " +
                               std::to_string(request.stall_timeout.count()) + " milliseconds");
        }
        if (exchange.sink_failed) {
            return failure(HttpFailureStage::kBody, HttpFailureKind::kOther,
                           "the body could not be stored");
        }
        if (exchange.too_large || code == CURLE_FILESIZE_EXCEEDED) {
            HttpFailure too_large{HttpFailureStage::kBody, too_large_text(request.max_body_bytes),
                                  HttpFailureKind::kTooLarge, exchange.declared_length};
            curl_off_t length = -1;
            // When the library stopped the transfer itself, on_header may not have noted the
            // length, so it is asked for here to tell the caller how large the body would be.
            if (!too_large.declared_length &&
                curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                length >= 0) {
                too_large.declared_length = static_cast<std::uint64_t>(length);
            }
            return std::unexpected(std::move(too_large));
        }
        // No final head arrived, for example after a failed connection or certificate check. The
        // library's code gives the cause, except when it reports success.
        if (!exchange.head_complete) {
            return request_failure(code == CURLE_OK ? std::string("no response head received")
                                                    : describe(code, error_buffer),
                                   kind_of(code));
        }
        if (is_redirect(exchange.status)) {
            char* location = nullptr;
            // libcurl gives the target as an absolute address even if the server sent a relative
            // one. Without a target the pointer stays null, and the redirect status is returned to
            // the caller like any other status outside 2xx.
            curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
            if (location != nullptr) {
                if (request.redirects == RedirectPolicy::kRefuse) {
                    return request_failure("redirect refused: " + std::string(location),
                                           HttpFailureKind::kAddressRefused);
                }
                // With a limit of 5, the fifth redirect (hop 4) is followed and the sixth (hop 5)
                // fails; a limit of 0 fails on the first.
                if (hop + 1 > request.max_redirects) {
                    return request_failure("too many redirects (more than " +
                                           std::to_string(request.max_redirects) + ")");
                }
                // The text belongs to the handle, so it is copied before the next transfer.
                current_url = location;
                continue;
            }
        }
        // Comes before the test of `code`, since cutting off a long dropped body leaves an error
        // there that does not matter.
        if (!exchange.deliver) {
            // A status the caller reports; its body is of no use.
            return HttpStreamed{exchange.status, 0, current_url};
        }
        if (code != CURLE_OK) {
            return failure(HttpFailureStage::kBody,
                           code == CURLE_PARTIAL_FILE ? HttpFailureKind::kIncomplete
                                                      : kind_of(code),
                           describe(code, error_buffer));
        }
        long version = 0;
        curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
        // HTTP/2 and later mark the end of a body themselves, and a 204 has none. An HTTP/1 body
        // that just ends with the connection looks the same whether complete or cut short, so it
        // is not accepted.
        const bool framed = version >= CURL_HTTP_VERSION_2_0 || exchange.chunked ||
                            exchange.declared_length.has_value() || exchange.status == 204;
        if (!framed) {
            return failure(HttpFailureStage::kBody, HttpFailureKind::kIncomplete,
                           "the response gives neither a length nor chunked framing, so the "
                           "end of its body cannot be verified");
        }
        // No content decoding is requested from libcurl, so the bytes counted in on_body are those
        // the declared length speaks of.
        if (exchange.declared_length && exchange.received != *exchange.declared_length) {
            return failure(HttpFailureStage::kBody, HttpFailureKind::kIncomplete,
                           "received " + std::to_string(exchange.received) + " of " +
                               std::to_string(*exchange.declared_length) + " body bytes");
        }
        return HttpStreamed{exchange.status, exchange.received, current_url};
    }
}

bool has_https_scheme(std::string_view url) { return starts_with_https_scheme(url); }

// Applies the same rules as the allowed-bases check in stream, for one base. If either address
// cannot be parsed the answer is false.
bool is_url_under_base(std::string_view url, std::string_view base) {
    const auto url_parts = parse_url(url);
    const auto base_parts = parse_url(base);
    return url_parts && base_parts && is_under(*url_parts, *base_parts);
}

// The views point to string literals and stay valid for the whole run. Codes not in the table,
// such as 306 or 599, give none, and the caller chooses its own text, as fetch_remote_stem does.
std::optional<std::string_view> http_reason_phrase(long status) {
    switch (status) {
        case 100: return "Continue";
        case 101: return "Switching Protocols";
        case 102: return "Processing";
        case 200: return "OK";
        case 201: return "Created";
        case 202: return "Accepted";
        case 203: return "Non-Authoritative Information";
        case 204: return "No Content";
        case 205: return "Reset Content";
        case 206: return "Partial Content";
        case 207: return "Multi-Status";
        case 208: return "Already Reported";
        case 226: return "IM Used";
        case 300: return "Multiple Choices";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 303: return "See Other";
        case 304: return "Not Modified";
        case 305: return "Use Proxy";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 401: return "Unauthorized";
        case 402: return "Payment Required";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 406: return "Not Acceptable";
        case 407: return "Proxy Authentication Required";
        case 408: return "Request Timeout";
        case 409: return "Conflict";
        case 410: return "Gone";
        case 411: return "Length Required";
        case 412: return "Precondition Failed";
        case 413: return "Payload Too Large";
        case 414: return "URI Too Long";
        case 415: return "Unsupported Media Type";
        case 416: return "Range Not Satisfiable";
        case 417: return "Expectation Failed";
        case 418: return "I'm a teapot";
        case 421: return "Misdirected Request";
        case 422: return "Unprocessable Entity";
        case 423: return "Locked";
        case 424: return "Failed Dependency";
        case 426: return "Upgrade Required";
        case 428: return "Precondition Required";
        case 429: return "Too Many Requests";
        case 431: return "Request Header Fields Too Large";
        case 451: return "Unavailable For Legal Reasons";
        case 500: return "Internal Server Error";
        case 501: return "Not Implemented";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        case 505: return "HTTP Version Not Supported";
        case 506: return "Variant Also Negotiates";
        case 507: return "Insufficient Storage";
        case 508: return "Loop Detected";
        case 510: return "Not Extended";
        case 511: return "Network Authentication Required";
        default: return std::nullopt;
    }
}

}  // namespace ovrin
