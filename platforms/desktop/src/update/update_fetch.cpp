/*
 * Downloads one https address into memory under the caller's size and time limits. The request's
 * callbacks do the work while the client streams: the head callback notes the stated length and
 * turns down a body that is too long, and the body callback collects pieces and reports each one
 * to the observer. Only after the stream has ended are size, transfer and status judged, in that
 * order.
 */
#include "update/update_fetch.h"

#include <charconv>

#include "net/https_fetch.h"

namespace ovrin {
namespace {

constexpr int kMaxRedirects = 5;

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    // Line ends are stripped at the back only, so " 42\r\n" becomes "42".
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

std::optional<std::uint64_t> parse_content_length(std::string_view value) {
    value = trim(value);
    if (value.empty()) return std::nullopt;
    std::uint64_t out = 0;
    const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), out);
    // The number has to fill the whole value. from_chars takes no plus sign and stops at the first
    // other character, so "+5", "-1" and "12, 12" all give none.
    if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return out;
}

std::expected<std::vector<std::uint8_t>, std::string> fetch_for_update(
    std::string_view url, const UpdateFetchLimits& limits,
    const std::optional<std::filesystem::path>& extra_ca_file, const UpdateChunkObserver& on_chunk) {
    if (url.size() <= std::string_view("https://").size() || !has_https_scheme(url)) {
        return std::unexpected("refusing a non-https address");
    }
    auto client = HttpsClient::create(HttpsClientOptions{.extra_ca_file = extra_ca_file});
    if (!client) {
        return std::unexpected(std::move(client.error()));
    }
    const std::string too_large = "the download is larger than " + std::to_string(limits.max_bytes) + " bytes";
    std::optional<std::uint64_t> content_length;
    bool announced_too_large = false;
    std::vector<std::uint8_t> body;

    HttpsRequest request;
    request.url = std::string(url);
    request.max_redirects = kMaxRedirects;
    request.max_body_bytes = limits.max_bytes;
    request.request_timeout = limits.total_time;
    request.connect_timeout = limits.connect_time;
    request.min_speed_bytes_per_second = limits.low_speed_bytes;
    request.min_speed_time = limits.low_speed_time;
    request.user_agent = "Ovrin-Updater";
    // These callbacks refer to local variables of this function, so they must not be run after it
    // returns.
    request.on_head = [&](const HttpHead& head) {
        // Counted as stated, also beside chunked framing.
        const auto stated = head.last_field("content-length");
        content_length = stated ? parse_content_length(*stated) : std::nullopt;
        // A length equal to the limit is still accepted. Without a usable length this stays false,
        // and max_body_bytes is the limit that applies.
        announced_too_large = content_length && *content_length > limits.max_bytes;
        return !announced_too_large;
    };
    request.on_body = [&](std::span<const std::uint8_t> piece) {
        body.insert(body.end(), piece.begin(), piece.end());
        // An empty std::function throws when called, hence the check; on_chunk is empty by
        // default.
        if (on_chunk && !piece.empty()) on_chunk(piece.size(), content_length);
        return true;
    };
    const auto streamed = client->stream(request);
    // Comes before the general failure so that an over-long body gets the same message whether its
    // header announced it or the client ran into the limit.
    if (announced_too_large || (!streamed && streamed.error().kind == HttpFailureKind::kTooLarge)) {
        return std::unexpected(too_large);
    }
    if (!streamed) {
        return std::unexpected(streamed.error().cause);
    }
    if (streamed->status < 200 || streamed->status > 299) {
        return std::unexpected("the server answered with status " + std::to_string(streamed->status));
    }
    return body;
}

}  // namespace ovrin
