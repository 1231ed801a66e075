#include "separation/model_http.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <mutex>

#include "net/content_settings.h"
#include "net/https_fetch.h"

namespace ovrin {
namespace {

using Clock = std::chrono::steady_clock;

int add_certificates(const std::string& pem, X509_STORE* store) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), &BIO_free);
    int count = 0;
    while (bio) {
        X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        if (cert == nullptr) break;
        if (store != nullptr) X509_STORE_add_cert(store, cert);
        X509_free(cert);
        ++count;
    }
    ERR_clear_error();
    return count;
}

CURLcode on_ssl_context(CURL*, void* ssl_ctx, void* user) {
    add_certificates(*static_cast<const std::string*>(user), SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx)));
    return CURLE_OK;
}

struct Transfer {
    CURL* curl = nullptr;
    const ModelHttpLimits* limits = nullptr;
    const std::function<bool(long, std::optional<std::uint64_t>)>* on_head = nullptr;
    const std::function<bool(std::span<const std::uint8_t>)>* on_body = nullptr;
    const std::function<bool()>* should_stop = nullptr;
    Clock::time_point deadline;
    long hop_status = 0;
    bool head_complete = false;
    std::optional<ModelHttpError> failure;
    std::uint64_t received = 0;

    void fail(ModelHttpFailure kind, std::string cause, long status = 0) {
        if (!failure) failure = ModelHttpError{kind, status, std::move(cause)};
    }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
        const auto space = line.find(' ');
        t.hop_status = space == std::string_view::npos ? 0 : std::strtol(line.data() + space + 1, nullptr, 10);
        return n;
    }
    if (line != "\r\n" && line != "\n") return n;
    // The end of one response head: interim and redirect heads are followed.
    if (t.hop_status < 200 || (t.hop_status >= 300 && t.hop_status < 400)) return n;
    t.head_complete = true;
    t.deadline = Clock::now() + t.limits->phase;
    if (t.hop_status > 299) {
        t.fail(ModelHttpFailure::kStatus, "HTTP " + std::to_string(t.hop_status), t.hop_status);
        return 0;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(t.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    const std::optional<std::uint64_t> stated =
        length >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(length)) : std::nullopt;
    if (stated && t.limits->max_body_bytes > 0 && *stated > t.limits->max_body_bytes) {
        t.fail(ModelHttpFailure::kTooLarge, "the announced body of " + std::to_string(*stated) + " bytes is too large");
        return 0;
    }
    if (*t.on_head && !(*t.on_head)(t.hop_status, stated)) {
        t.fail(ModelHttpFailure::kStopped, "stopped");
        return 0;
    }
    return n;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    t.received += n;
    if (t.limits->max_body_bytes > 0 && t.received > t.limits->max_body_bytes) {
        t.fail(ModelHttpFailure::kTooLarge, "the body passed " + std::to_string(t.limits->max_body_bytes) + " bytes");
        return 0;
    }
    if (!(*t.on_body)(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n))) {
        t.fail(ModelHttpFailure::kStopped, "stopped");
        return 0;
    }
    return n;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& t = *static_cast<Transfer*>(user);
    if (*t.should_stop && (*t.should_stop)()) {
        t.fail(ModelHttpFailure::kStopped, "stopped");
        return 1;
    }
    if (t.limits->phase.count() > 0 && Clock::now() > t.deadline) {
        if (t.head_complete) {
            t.fail(ModelHttpFailure::kBody, "the body took longer than " + std::to_string(t.limits->phase.count() / 1000) + " s");
        } else {
            t.fail(ModelHttpFailure::kRequest, "no response within " + std::to_string(t.limits->phase.count() / 1000) + " s");
        }
        return 1;
    }
    return 0;
}

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<ModelHttpClient, std::string> ModelHttpClient::create() {
    global_init();
    std::shared_ptr<const std::string> roots;
    if (const auto file = extra_ca_file()) {
        std::ifstream in(*file, std::ios::binary);
        std::string pem{std::istreambuf_iterator<char>(in), {}};
        if (!in.good() && !in.eof()) return std::unexpected("cannot read " + file->string());
        if (add_certificates(pem, nullptr) == 0) return std::unexpected("no certificate in " + file->string());
        roots = std::make_shared<const std::string>(std::move(pem));
    }
    return ModelHttpClient(std::move(roots));
}

std::expected<void, ModelHttpError> ModelHttpClient::stream(
    std::string_view url, const ModelHttpLimits& limits,
    const std::function<bool(long, std::optional<std::uint64_t>)>& on_head,
    const std::function<bool(std::span<const std::uint8_t>)>& on_body, const std::function<bool()>& should_stop) const {
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
    if (!curl) return std::unexpected(ModelHttpError{ModelHttpFailure::kRequest, 0, "cannot start a transfer"});
    Transfer t;
    t.curl = curl.get();
    t.limits = &limits;
    t.on_head = &on_head;
    t.on_body = &on_body;
    t.should_stop = &should_stop;
    t.deadline = Clock::now() + limits.phase;
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string address(url);
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "Ovrin");
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 262144L);
    if (limits.connect.count() > 0) curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_write);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &on_progress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
    if (extra_roots_) {
        curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &on_ssl_context);
        curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, const_cast<std::string*>(extra_roots_.get()));
    }
    const CURLcode code = curl_easy_perform(h);
    if (t.failure) return std::unexpected(*t.failure);
    if (code != CURLE_OK) {
        const std::string cause = error_text[0] != '\0' ? error_text : curl_easy_strerror(code);
        return std::unexpected(ModelHttpError{t.head_complete ? ModelHttpFailure::kBody : ModelHttpFailure::kRequest,
                                              0, cause});
    }
    if (!t.head_complete) {
        // A redirect status that was not followed (no Location) is the final answer.
        if (t.hop_status >= 300) {
            return std::unexpected(
                ModelHttpError{ModelHttpFailure::kStatus, t.hop_status, "HTTP " + std::to_string(t.hop_status)});
        }
        return std::unexpected(ModelHttpError{ModelHttpFailure::kRequest, 0, "no final response"});
    }
    return {};
}

std::expected<std::string, ModelHttpError> ModelHttpClient::get(std::string_view url,
                                                                 const ModelHttpLimits& limits) const {
    std::string body;
    auto done = stream(url, limits, {}, [&](std::span<const std::uint8_t> piece) {
        body.append(reinterpret_cast<const char*>(piece.data()), piece.size());
        return true;
    });
    if (!done) return std::unexpected(done.error());
    return body;
}

std::string_view http_status_reason(long status) {
    return http_reason_phrase(status).value_or("<unknown status code>");
}

}  // namespace ovrin
