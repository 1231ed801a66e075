/*
 * Reads the content server address and the extra certificate file from the environment. Both
 * variables are read afresh on each call, and an address that fails is_valid_content_base gives
 * way to the default.
 */
#include "net/content_settings.h"

#include <cstdlib>

namespace ovrin {
namespace {

constexpr std::string_view kHttpsScheme = "https://";

bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '-';
}

bool is_port(std::string_view text) {
    // At most five digits keeps the value at 99999 or less, so it cannot overflow before the range
    // test.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    unsigned value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

bool is_valid_content_base(std::string_view base) {
    if (!base.starts_with(kHttpsScheme)) {
        return false;
    }
    std::string_view authority = base.substr(kHttpsScheme.size());
    std::string_view host = authority;
    // The split is at the first colon, so a second colon, a path or a query after the port lands
    // in the port text and fails there; without a port, is_host_char rejects them.
    if (const auto colon = authority.find(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        if (!is_port(authority.substr(colon + 1))) {
            return false;
        }
    }
    if (host.empty() || host.front() == '.' || host.front() == '-' || host.back() == '.') {
        return false;
    }
    for (char c : host) {
        if (!is_host_char(c)) {
            return false;
        }
    }
    return true;
}

std::string content_base_url() {
    if (const char* value = std::getenv(kContentBaseEnv); value != nullptr) {
        if (is_valid_content_base(value)) {
            return value;
        }
    }
    return std::string(kDefaultContentBase);
}

std::optional<std::filesystem::path> extra_ca_file() {
    const char* value = std::getenv(kExtraCaFileEnv);
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::filesystem::path(value);
}

}  // namespace ovrin
