#pragma once

// The compiled-in host configuration: who the application is, its one window,
// what its page may load, and where the page comes from.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ovrin {

struct RgbaColor {
    std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct MainWindowConfig {
    std::string_view label = "main";
    std::string_view content = "index.html";
    std::string_view title = "Ovrin";
    int width = 1340;  // logical pixels, inner size
    int height = 840;
    int min_width = 1020;
    int min_height = 680;
    bool resizable = true;
    bool file_drop = true;
    RgbaColor background{20, 21, 25, 255};  // #141519, shown before the page paints
};

// The release signing key of this deployment (minisign public-key file, Base64).
inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNUZFQTMzRDM4QUQ5MUEyNwpSV1FuR3RtSzB6UHFY"
    "eU50cHIrdUFISDJ0T2ZVQ1ZrMkdTVm1rcmVIdDY4NnFldXVhZlpVYTJQbwo=";

struct HostConfig {
    std::string_view identifier = "com.tarnwick.ovrin";
    std::string_view product_name = "Ovrin";
    std::string_view version = "1.0.4";
    std::string_view description =
        "Ovrin \xE2\x80\x94 Offline-first Musician Speed/Pitch Changer, 4-Stem Mixer & Practice Studio";
    std::string_view package_name = "ovrin";
    MainWindowConfig window;
    // The page's origin: scheme and host of the embedded page.
    std::string_view scheme = "ovrin";
    std::string_view host = "localhost";
    // The development server the page can be served from instead (not used by this host).
    std::string_view dev_url = "http://127.0.0.1:5173/";
    // The security policy without script hashes (directives in order, "; " between).
    std::string content_security_policy;
    // The self-updater's endpoint on the content host.
    std::string update_endpoint;
    // Base64 text of the minisign public-key file every installer must be signed for.
    std::string_view update_public_key = kUpdatePublicKey;
};

// "https://host[:port]" of an https URL, or empty when it is none.
std::string https_origin(std::string_view url);

// The policy for the given API and content origins.
std::string build_content_security_policy(std::string_view api_origin,
                                          std::string_view content_origin);

// `policy` with `hashes` appended to its script-src directive.
std::string policy_with_script_hashes(std::string_view policy,
                                      std::span<const std::string_view> hashes);

inline constexpr std::string_view kDefaultApiBase = "https://api.ovrin.app";
inline constexpr const char* kApiBaseEnv = "OVRIN_API_BASE";

// The configuration of this build, with the deployment hosts (and their
// documented overrides) filled in. Checks what must parse: the version and
// the development URL.
std::expected<HostConfig, std::string> make_host_config();

}  // namespace ovrin
