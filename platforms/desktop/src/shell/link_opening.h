#pragma once

// Opening a web page in the user's browser at the page's request: only the
// product site and the content server, checked byte for byte, and handed to
// the desktop's default URL handler without any shell in between.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace ovrin {

inline constexpr std::size_t kMaxExternalUrlBytes = 2048;
inline constexpr const char* kExternalUrlInvalidCharacters = "External URL contains invalid characters";
inline constexpr const char* kExternalUrlNotAllowlisted = "External URL host is not allowlisted";
inline constexpr const char* kFailedOpeningBrowser = "Failed opening browser: ";

// The product site: scheme and host without a trailing slash, like the content base.
inline constexpr std::string_view kDefaultSiteBase = "https://ovrin.app";
inline constexpr const char* kSiteBaseEnv = "OVRIN_SITE_BASE";

// The site base in force: OVRIN_SITE_BASE when it is set and of the same form
// as a content base, otherwise the compiled-in default.
std::string site_base_url();

// Hands an address to the desktop's URL handler and does not wait for the browser.
class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Nothing when the handler was started, else the system's reason.
    virtual std::expected<void, std::string> open(const std::string& url) = 0;
};

// The default handler of the address's scheme, started through GIO
// (g_app_info_launch_default_for_uri).
class DefaultBrowserOpener final : public UrlOpener {
public:
    std::expected<void, std::string> open(const std::string& url) override;
};

// Nothing for an address the program may open, else the rejection text. In
// this order: more than 2,048 bytes or any control or white-space character
// (nothing decoded first) is "External URL contains invalid characters"; an
// address that does not begin with one of "<site>/" and "<content>/", and is
// not the bare site address "<site>", is "External URL host is not allowlisted".
std::expected<void, std::string> check_external_url(std::string_view url,
                                                    std::string_view site_base,
                                                    std::string_view content_base);

namespace commands {

// Body of cmd_open_external_url against the bases in force: "null", or the
// rejection text; a handler that cannot be started gives
// "Failed opening browser: " and the reason.
std::expected<std::string, std::string> cmd_open_external_url(UrlOpener& opener,
                                                               std::string_view url);

}  // namespace commands
}  // namespace ovrin
