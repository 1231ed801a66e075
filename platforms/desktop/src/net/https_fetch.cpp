#include "net/https_fetch.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>
#include <mutex>

namespace ovrin {
namespace {

constexpr int kMaxRedirects = 10;

using Clock = std::chrono::steady_clock;

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
using CurlPtr = std::unique_ptr<CURL, CurlDeleter>;

struct BioDeleter {
    void operator()(BIO* bio) const { BIO_free(bio); }
};

bool starts_with_https(std::string_view url) {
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
    std::unique_ptr<BIO, BioDeleter> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    if (!bio) {
        return 0;
    }
    int count = 0;
    while (X509* cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        add(cert);
        X509_free(cert);
        ++count;
    }
    ERR_clear_error();  // the end of the text is reported as an error
    return count;
}

CURLcode add_extra_roots(CURL*, void* ssl_ctx, void* user) {
    const auto* pem = static_cast<const std::string*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    for_each_pem_certificate(*pem, [store](X509* cert) { X509_STORE_add_cert(store, cert); });
    ERR_clear_error();  // a root already in the store is not a failure
    return CURLE_OK;
}

// What one response (one hop of a request) delivered.
struct Exchange {
    bool head_complete = false;
    long status = 0;
    bool keep_body = false;
    std::vector<std::uint8_t> body;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    std::string_view line(data, bytes);
    if (line.starts_with("HTTP/")) {
        // A new status line (an interim response or the next hop) starts a new head.
        exchange->head_complete = false;
        const auto blank = line.find(' ');
        exchange->status = 0;
        if (blank != std::string_view::npos) {
            for (std::size_t i = blank + 1; i < line.size() && line[i] >= '0' && line[i] <= '9';
                 ++i) {
                exchange->status = exchange->status * 10 + (line[i] - '0');
            }
        }
    } else if (line == "\r\n" || line == "\n") {
        // Interim 1xx heads are followed by the real one.
        exchange->head_complete = exchange->status >= 200;
        exchange->keep_body = exchange->status >= 200 && exchange->status <= 299;
    }
    return bytes;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* exchange = static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    if (exchange->keep_body) {
        try {
            exchange->body.insert(exchange->body.end(), data, data + bytes);
        } catch (...) {
            return 0;  // out of memory: the transfer ends with a write error
        }
    }
    return bytes;
}

bool is_redirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string describe(CURLcode code, const char* error_buffer) {
    if (error_buffer[0] != '\0') {
        return error_buffer;
    }
    return curl_easy_strerror(code);
}

std::once_flag g_curl_init_once;
CURLcode g_curl_init_result = CURLE_OK;

}  // namespace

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
        if (for_each_pem_certificate(pem, [](X509*) {}) == 0) {
            return std::unexpected("no certificate in extra root file '" +
                                   options.extra_ca_file->string() + "'");
        }
        roots = std::make_shared<const std::string>(std::move(pem));
    }
    return HttpsClient(std::move(options), std::move(roots));
}

std::expected<HttpResponse, HttpFailure> HttpsClient::get(std::string_view url) const {
    auto request_failure = [](std::string cause) {
        return std::unexpected(HttpFailure{HttpFailureStage::kRequest, std::move(cause)});
    };

    CurlPtr curl(curl_easy_init());
    if (!curl) {
        return request_failure("cannot create a transfer");
    }
    char error_buffer[CURL_ERROR_SIZE];
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // followed here, https only
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Ovrin");
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body);
    if (options_.connect_timeout.count() > 0) {
        curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(options_.connect_timeout.count()));
    }
    if (extra_roots_pem_) {
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, &add_extra_roots);
        curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA,
                         const_cast<std::string*>(extra_roots_pem_.get()));
    }

    const bool has_deadline = options_.request_timeout.count() > 0;
    const Clock::time_point deadline = Clock::now() + options_.request_timeout;
    std::string current_url(url);

    for (int hop = 0;; ++hop) {
        if (!starts_with_https(current_url)) {
            return request_failure(hop == 0 ? "only https addresses are fetched: " + current_url
                                            : "redirect to a non-https address refused: " +
                                                  current_url);
        }
        if (has_deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0) {
                return request_failure("Operation timed out after " +
                                       std::to_string(options_.request_timeout.count()) +
                                       " milliseconds");
            }
            curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
        }

        Exchange exchange;
        error_buffer[0] = '\0';
        curl_easy_setopt(handle, CURLOPT_URL, current_url.c_str());
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, &exchange);
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, &exchange);
        const CURLcode code = curl_easy_perform(handle);

        if (!exchange.head_complete) {
            return request_failure(code == CURLE_OK ? std::string("no response head received")
                                                    : describe(code, error_buffer));
        }
        if (is_redirect(exchange.status)) {
            char* location = nullptr;
            curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
            if (location != nullptr) {
                if (hop + 1 > kMaxRedirects) {
                    return request_failure("too many redirects (more than " +
                                           std::to_string(kMaxRedirects) + ")");
                }
                current_url = location;
                continue;
            }
        }
        if (!exchange.keep_body) {
            // A status the caller reports; its body is of no use.
            return HttpResponse{exchange.status, {}};
        }
        if (code != CURLE_OK) {
            return std::unexpected(
                HttpFailure{HttpFailureStage::kBody, describe(code, error_buffer)});
        }
        return HttpResponse{exchange.status, std::move(exchange.body)};
    }
}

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
