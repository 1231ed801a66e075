/*
 * Decides whether an address may leave the program and hands an accepted one to the desktop. The
 * command asks for both bases on each call, runs the check, and calls the opener only after it
 * passes. Failures travel back as text, and success is the JSON text "null".
 */
#include "shell/link_opening.h"

#include <gio/gio.h>

#include <cstdlib>

#include "net/content_settings.h"
#include "text/unicode_text.h"

namespace ovrin {
namespace {

bool starts_with_prefix(std::string_view url, std::string_view base) {
    return url.size() > base.size() && url.starts_with(base) && url[base.size()] == '/';
}

}  // namespace

std::string site_base_url() {
    if (const char* base = std::getenv(kSiteBaseEnv); base != nullptr && is_valid_content_base(base)) {
        return base;
    }
    return std::string(kDefaultSiteBase);
}

std::expected<void, std::string> DefaultBrowserOpener::open(const std::string& url) {
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
        return {};
    }
    // The message belongs to the GError, so it is copied before g_clear_error frees it.
    std::string reason = error != nullptr && error->message != nullptr ? error->message
                                                                        : "unknown failure";
    g_clear_error(&error);
    return std::unexpected(std::move(reason));
}

std::expected<void, std::string> check_external_url(std::string_view url,
                                                    std::string_view site_base,
                                                    std::string_view content_base) {
    if (url.size() > kMaxExternalUrlBytes) {
        return std::unexpected(std::string(kExternalUrlInvalidCharacters));
    }
    // next_code_point moves `at` forward itself. A sequence it cannot decode gives no value and
    // rejects the whole address.
    for (std::size_t at = 0; at < url.size();) {
        const auto c = next_code_point(url, at);
        if (!c || is_unicode_control(*c) || is_unicode_white_space(*c)) {
            return std::unexpected(std::string(kExternalUrlInvalidCharacters));
        }
    }
    // The About dialog names the site without its final slash.
    if (url == site_base || starts_with_prefix(url, site_base) ||
        starts_with_prefix(url, content_base)) {
        return {};
    }
    return std::unexpected(std::string(kExternalUrlNotAllowlisted));
}

namespace commands {

std::expected<std::string, std::string> cmd_open_external_url(UrlOpener& opener,
                                                               std::string_view url) {
    if (auto allowed = check_external_url(url, site_base_url(), content_base_url()); !allowed) {
        return std::unexpected(std::move(allowed.error()));
    }
    if (auto opened = opener.open(std::string(url)); !opened) {
        return std::unexpected(kFailedOpeningBrowser + opened.error());
    }
    return std::string("null");
}

}  // namespace commands
}  // namespace ovrin
