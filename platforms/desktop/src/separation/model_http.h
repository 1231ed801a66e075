#pragma once

// The model catalogue's and the model download's use of the HTTPS client:
// at most 10 redirects, a connect limit, a limit for the request up to the
// response head and the same limit afresh for the body, a cap on the body
// size, and the failures sorted the way the download reports them.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/https_fetch.h"

namespace ovrin {

struct ModelHttpLimits {
    std::chrono::milliseconds connect{0};
    std::chrono::milliseconds phase{0};  // up to the head, then again for the body
    std::uint64_t max_body_bytes = 0;
};

enum class ModelHttpFailure {
    kRequest,   // not sent, refused redirect, TLS, or no response head in time
    kStatus,    // a final status outside 200..299
    kBody,      // the body broke off or took too long
    kTooLarge,  // the body passed max_body_bytes
    kStopped,   // the caller asked to stop
};

struct ModelHttpError {
    ModelHttpFailure kind = ModelHttpFailure::kRequest;
    long status = 0;
    std::string cause;
};

class ModelHttpClient {
public:
    // Fails when the transfer library cannot start or OVRIN_EXTRA_CA_FILE holds no certificate.
    static std::expected<ModelHttpClient, std::string> create();

    // GET `url`: `on_head` sees a 2xx status and the stated length (or none)
    // before any body; `on_body` gets the body piece by piece; either returning
    // false stops the transfer. `should_stop` is also polled while waiting.
    std::expected<void, ModelHttpError> stream(
        std::string_view url, const ModelHttpLimits& limits,
        const std::function<bool(long status, std::optional<std::uint64_t> length)>& on_head,
        const std::function<bool(std::span<const std::uint8_t>)>& on_body,
        const std::function<bool()>& should_stop = {}) const;

    // The whole body of a 2xx answer.
    std::expected<std::string, ModelHttpError> get(std::string_view url, const ModelHttpLimits& limits) const;

private:
    explicit ModelHttpClient(HttpsClient client) : client_(std::move(client)) {}
    HttpsClient client_;
};

// "Not Found" for 404 and so on; "<unknown status code>" for a code without a phrase.
std::string_view http_status_reason(long status);

}  // namespace ovrin
