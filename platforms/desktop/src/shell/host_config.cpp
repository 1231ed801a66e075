/*
 * Fills a HostConfig from its compiled-in defaults and the deployment addresses, or returns the
 * reason it cannot. The version and development URL are checked first; then the API and content
 * bases are cut down to bare origins for the security policy, and the updater's endpoint is
 * derived from the full content base. Adding script hashes is a separate pass over a finished
 * policy text, which relies on "; " between directives.
 */
#include "shell/host_config.h"

#include <cstdlib>

#include "net/content_settings.h"

namespace ovrin {
namespace {

// Accepts exactly three dot-separated numbers: "1.0.4" passes, while "1.0", "1.04.0" and
// "1.0.4-rc1" fail.
bool is_semver(std::string_view text) {
    int parts = 0;
    std::size_t i = 0;
    while (parts < 3) {
        const std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            ++i;
        }
        // The length test lets a lone "0" through but rejects "04"; no digits at all fails too.
        if (i == start || (i - start > 1 && text[start] == '0')) {
            return false;
        }
        ++parts;
        if (parts < 3) {
            if (i >= text.size() || text[i] != '.') {
                return false;
            }
            ++i;
        }
    }
    return i == text.size();
}

}  // namespace

std::string https_origin(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    if (url.substr(0, kScheme.size()) != kScheme) {
        return {};
    }
    const std::size_t end = url.find_first_of("/?#", kScheme.size());
    const auto origin = url.substr(0, end);
    if (origin.size() == kScheme.size()) {
        return {};
    }
    return std::string(origin);
}

std::string build_content_security_policy(std::string_view api_origin,
                                          std::string_view content_origin) {
    const std::string api(api_origin);
    const std::string content(content_origin);
    return "default-src 'self'; connect-src 'self' " + api + " " + content +
           "; img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; script-src 'self' "
           "'unsafe-eval' 'wasm-unsafe-eval' " +
           content + "; media-src 'self' blob: " + content + "; worker-src 'self' blob:";
}

std::string policy_with_script_hashes(std::string_view policy,
                                      std::span<const std::string_view> hashes) {
    std::string out;
    std::size_t at = 0;
    // The last directive sets `at` past the size and ends the loop, while a trailing "; " gives
    // one more empty round and so survives.
    while (at <= policy.size()) {
        std::size_t end = policy.find("; ", at);
        if (end == std::string_view::npos) {
            end = policy.size();
        }
        const auto directive = policy.substr(at, end - at);
        if (!out.empty()) {
            out += "; ";
        }
        out += directive;
        // The space in the prefix keeps longer names such as script-src-elem from matching.
        if (directive.substr(0, 11) == "script-src " || directive == "script-src") {
            for (const auto hash : hashes) {
                out += ' ';
                out += hash;
            }
        }
        at = end + 2;
    }
    return out;
}

std::expected<HostConfig, std::string> make_host_config() {
    HostConfig config;
    if (!is_semver(config.version)) {
        return std::unexpected("invalid version in the host configuration: " +
                               std::string(config.version));
    }
    // The prefix test also stops an empty URL before back() is reached.
    if (config.dev_url.substr(0, 7) != "http://" || config.dev_url.back() != '/') {
        return std::unexpected("invalid development URL: " + std::string(config.dev_url));
    }
    std::string api_base(kDefaultApiBase);
    // An override without an https origin is ignored silently and the default stays.
    if (const char* env = std::getenv(kApiBaseEnv); env != nullptr && !https_origin(env).empty()) {
        api_base = env;
    }
    const std::string content_base = content_base_url();
    const std::string content_origin = https_origin(content_base);
    config.content_security_policy =
        build_content_security_policy(https_origin(api_base), content_origin);
    std::string endpoint = content_base;
    while (!endpoint.empty() && endpoint.back() == '/') {
        endpoint.pop_back();
    }
    config.update_endpoint = endpoint + "/releases/latest.json";
    return config;
}

}  // namespace ovrin
