#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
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

struct HttpFailure {
    HttpFailureStage stage = HttpFailureStage::kRequest;
    std::string cause;
};

// A blocking HTTPS client. Only https is spoken, redirects are followed only to
// https addresses, and peers are always verified. One client may be used from
// several threads at once: every request runs on a transfer of its own.
class HttpsClient {
public:
    // Fails when the transfer library cannot start or the extra root file holds
    // no readable certificate.
    static std::expected<HttpsClient, std::string> create(HttpsClientOptions options);

    std::expected<HttpResponse, HttpFailure> get(std::string_view url) const;

private:
    HttpsClient(HttpsClientOptions options, std::shared_ptr<const std::string> extra_roots_pem);

    HttpsClientOptions options_;
    std::shared_ptr<const std::string> extra_roots_pem_;
};

// The standard reason phrase of an HTTP status code ("Not Found" for 404), or
// none for a code without one.
std::optional<std::string_view> http_reason_phrase(long status);

}  // namespace ovrin
