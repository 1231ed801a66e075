/*
 * Wraps HttpsClient so that model code sees one set of limits and one error type. stream fills in
 * a request, lends it the caller's callbacks and runs it to the end; a broken transfer goes
 * through sorted_failure, and a completed one must still have a 2xx status. get is stream with a
 * callback that collects the body.
 */
#include "separation/model_http.h"

#include "net/content_settings.h"

namespace ovrin {
namespace {

// Large reads for model files of hundreds of megabytes.
constexpr long kReceiveBufferBytes = 256 * 1024;

// The status stays 0 here, since only kStatus errors carry one.
ModelHttpError sorted_failure(const HttpFailure& failure, const ModelHttpLimits& limits) {
    switch (failure.kind) {
        case HttpFailureKind::kCancelled:
            return {ModelHttpFailure::kStopped, 0, "stopped"};
        case HttpFailureKind::kTooLarge: {
            const auto cap = limits.max_body_bytes;
            // Tells an announced excess from one met while reading. With a cap of 1000, a stated
            // length of 1500 gives the first message; a body without a stated length gives the
            // second.
            if (failure.declared_length && *failure.declared_length > cap) {
                return {ModelHttpFailure::kTooLarge, 0,
                        "the announced body of " + std::to_string(*failure.declared_length) + " bytes is too large"};
            }
            return {ModelHttpFailure::kTooLarge, 0, "the body passed " + std::to_string(cap) + " bytes"};
        }
        default:
            // For all other kinds the stage decides: a break within the body is kBody, anything
            // earlier is kRequest.
            return {failure.stage == HttpFailureStage::kBody ? ModelHttpFailure::kBody : ModelHttpFailure::kRequest,
                    0, failure.cause};
    }
}

}  // namespace

std::expected<ModelHttpClient, std::string> ModelHttpClient::create() {
    auto client = HttpsClient::create(HttpsClientOptions{.extra_ca_file = extra_ca_file()});
    if (!client) return std::unexpected(std::move(client.error()));
    return ModelHttpClient(std::move(*client));
}

std::expected<void, ModelHttpError> ModelHttpClient::stream(
    std::string_view url, const ModelHttpLimits& limits,
    const std::function<bool(long, std::optional<std::uint64_t>)>& on_head,
    const std::function<bool(std::span<const std::uint8_t>)>& on_body, const std::function<bool()>& should_stop) const {
    HttpsRequest request;
    request.url = std::string(url);
    request.max_redirects = 10;
    request.max_body_bytes = limits.max_body_bytes;
    request.connect_timeout = limits.connect;
    request.head_timeout = limits.phase;
    request.body_timeout = limits.phase;
    request.receive_buffer_bytes = kReceiveBufferBytes;
    request.cancelled = should_stop;
    if (on_head) {
        // Borrows on_head by reference, which holds because the transfer ends before this method
        // returns. An empty on_head, as get passes, leaves the request without one.
        request.on_head = [&on_head](const HttpHead& head) { return on_head(head.status, head.declared_length); };
    }
    request.on_body = on_body;
    const auto streamed = client_.stream(request);
    if (!streamed) return std::unexpected(sorted_failure(streamed.error(), limits));
    if (streamed->status < 200 || streamed->status > 299) {
        return std::unexpected(
            ModelHttpError{ModelHttpFailure::kStatus, streamed->status, "HTTP " + std::to_string(streamed->status)});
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
    // Pieces collected before a failure are discarded; a partial body is not returned.
    if (!done) return std::unexpected(done.error());
    return body;
}

std::string_view http_status_reason(long status) {
    return http_reason_phrase(status).value_or("<unknown status code>");
}

}  // namespace ovrin
