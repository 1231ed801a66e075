#include "update/update_fetch.h"

#include <curl/curl.h>

#include <charconv>
#include <memory>

namespace ovrin {
namespace {

constexpr long kMaxRedirects = 5;

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

bool is_https(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.size() <= kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        const char c = url[i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c) != kScheme[i]) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

struct Transfer {
    CURL* curl = nullptr;
    const UpdateFetchLimits* limits = nullptr;
    const UpdateChunkObserver* on_chunk = nullptr;
    std::optional<std::uint64_t> content_length;
    std::vector<std::uint8_t> body;
    std::string failure;  // why a callback stopped the transfer
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t->content_length.reset();  // a new response (after a redirect) begins
    } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        if (name == "content-length") {
            t->content_length = parse_content_length(line.substr(colon + 1));
        }
    }
    return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const std::size_t n = size * count;
    long status = 0;
    curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        return n;  // an error page is not kept; the status decides
    }
    if (t->body.size() + n > t->limits->max_bytes ||
        (t->content_length && *t->content_length > t->limits->max_bytes)) {
        t->failure = "the download is larger than " + std::to_string(t->limits->max_bytes) + " bytes";
        return CURL_WRITEFUNC_ERROR;
    }
    t->body.insert(t->body.end(), data, data + n);
    if (*t->on_chunk && n > 0) {
        (*t->on_chunk)(n, t->content_length);
    }
    return n;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    value = trim(value);
    if (value.empty()) return std::nullopt;
    std::uint64_t out = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> fetch_for_update(
    std::string_view url, const UpdateFetchLimits& limits,
    const std::optional<std::filesystem::path>& extra_ca_file, const UpdateChunkObserver& on_chunk) {
    if (!is_https(url)) {
        return std::unexpected("refusing a non-https address");
    }
    static const bool curl_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    std::unique_ptr<CURL, CurlDeleter> curl(curl_ready ? curl_easy_init() : nullptr);
    if (!curl) {
        return std::unexpected("the transfer library could not start");
    }
    Transfer t;
    t.curl = curl.get();
    t.limits = &limits;
    t.on_chunk = &on_chunk;
    const std::string address(url);
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (extra_ca_file) {
        // Replaces the bundle file only; the system certificate folder stays trusted.
        curl_easy_setopt(c, CURLOPT_CAINFO, extra_ca_file->c_str());
    }
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_time.count() * 1000));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_time.count() * 1000));
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
    curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
    curl_easy_setopt(c, CURLOPT_USERAGENT, "Ovrin-Updater");
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    char error_buffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);

    const CURLcode rc = curl_easy_perform(c);
    if (!t.failure.empty()) {
        return std::unexpected(t.failure);
    }
    if (rc == CURLE_FILESIZE_EXCEEDED) {
        return std::unexpected("the download is larger than " + std::to_string(limits.max_bytes) + " bytes");
    }
    if (rc != CURLE_OK) {
        return std::unexpected(std::string(error_buffer[0] != '\0' ? error_buffer : curl_easy_strerror(rc)));
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
        return std::unexpected("the server answered with status " + std::to_string(status));
    }
    return std::move(t.body);
}

}  // namespace ovrin
