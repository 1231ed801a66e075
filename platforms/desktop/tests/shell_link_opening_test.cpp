/*
 * Checks which web addresses the desktop shell may hand to the system browser. check_external_url
 * is tested directly with a table and fixed bases; the command tests run through
 * cmd_open_external_url, where the bases come from environment settings and a recording opener
 * replaces the real launcher. An address must pass the check before the opener is reached, and a
 * failure of either step comes back as error text. The last test uses the real opener.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/content_settings.h"
#include "shell/link_opening.h"
#include "test_support.h"

namespace ovrin {
namespace {

// Neither base ends in a slash. The table accepts the site either bare or followed by a slash, but
// the content base only with the slash after it.
constexpr std::string_view kSite = "https://ovrin.app";
constexpr std::string_view kContent = "https://cdn.ovrin.app";

class RecordingOpener final : public UrlOpener {
public:
    std::vector<std::string> opened;
    std::optional<std::string> failure;

    std::expected<void, std::string> open(const std::string& url) override {
        // The address is stored before the failure is looked at, so the list holds attempts, not
        // successes.
        opened.push_back(url);
        if (failure) {
            return std::unexpected(*failure);
        }
        return {};
    }
};

std::string padded(std::string_view prefix, std::size_t total_bytes) {
    std::string url(prefix);
    url.resize(total_bytes, 'a');
    return url;
}

struct UrlCase {
    const char* name;
    std::string url;
    const char* rejection;  // nullptr: allowed
};

TEST(ExternalUrlCheck, AllowListTable) {
    const char* invalid = kExternalUrlInvalidCharacters;
    const char* blocked = kExternalUrlNotAllowlisted;
    const std::vector<UrlCase> cases = {
        {"site root with slash", "https://ovrin.app/", nullptr},
        {"sign-in page with query", "https://ovrin.app/desktop/signin?state=a%20b&x=1", nullptr},
        {"bare site address", "https://ovrin.app", nullptr},
        {"content host page", "https://cdn.ovrin.app/releases/notes.html", nullptr},
        {"content root with slash", "https://cdn.ovrin.app/", nullptr},
        {"exactly 2,048 bytes", padded("https://ovrin.app/", 2048), nullptr},
        {"2,049 bytes", padded("https://ovrin.app/", 2049), invalid},
        {"2,049 bytes and another host", padded("https://evil.example/", 2049), invalid},
        {"space after the prefix", "https://ovrin.app/ x", invalid},
        {"tab", "https://ovrin.app/\tx", invalid},
        {"line feed", "https://ovrin.app/x\n", invalid},
        {"carriage return", "https://ovrin.app/x\r", invalid},
        {"NUL", std::string("https://ovrin.app/x\0y", 21), invalid},
        {"DEL", "https://ovrin.app/\x7f", invalid},
        {"U+0085 next line", "https://ovrin.app/\xc2\x85", invalid},
        {"U+009F", "https://ovrin.app/\xc2\x9f", invalid},
        {"U+00A0 no-break space", "https://ovrin.app/\xc2\xa0", invalid},
        {"U+1680", "https://ovrin.app/\xe1\x9a\x80", invalid},
        {"U+2009 thin space", "https://ovrin.app/\xe2\x80\x89", invalid},
        {"U+2028 line separator", "https://ovrin.app/\xe2\x80\xa8", invalid},
        {"U+202F", "https://ovrin.app/\xe2\x80\xaf", invalid},
        {"U+3000 ideographic space", "https://ovrin.app/\xe3\x80\x80", invalid},
        {"malformed UTF-8", "https://ovrin.app/\xff", invalid},
        {"space before another host", " https://evil.example/", invalid},
        {"non-space letters pass", "https://ovrin.app/\xe2\x80\x8b\xc3\xa9", nullptr},
        {"empty", "", blocked},
        {"http", "http://ovrin.app/", blocked},
        {"upper-case scheme", "HTTPS://ovrin.app/", blocked},
        {"upper-case host", "https://OVRIN.APP/", blocked},
        {"another host", "https://evil.example/", blocked},
        {"site host followed by letters", "https://ovrin.appx/", blocked},
        {"site host followed by a dot", "https://ovrin.app.evil.example/", blocked},
        {"site host followed by user info", "https://ovrin.app@evil.example/", blocked},
        {"site host with a port", "https://ovrin.app:8443/", blocked},
        {"bare content address", "https://cdn.ovrin.app", blocked},
        {"site without its scheme", "ovrin.app/", blocked},
        {"shorter than the site", "https://ovrin.ap", blocked},
    };
    for (const auto& c : cases) {
        const auto checked = check_external_url(c.url, kSite, kContent);
        if (c.rejection == nullptr) {
            // error() may only be read from a failed result; gtest evaluates the streamed part
            // only when the expectation fails, which is just that case.
            EXPECT_TRUE(checked) << c.name << ": " << checked.error();
        } else {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_EQ(checked.error(), c.rejection) << c.name;
        }
    }
}

TEST(ExternalUrlCommand, OpensOnlyAllowedAddressesOnce) {
    // With no value for either setting the default bases apply, which the ovrin.app address below
    // relies on.
    test::ScopedEnv site(kSiteBaseEnv, std::nullopt);
    test::ScopedEnv content(kContentBaseEnv, std::nullopt);
    RecordingOpener opener;

    const auto opened = commands::cmd_open_external_url(opener, "https://ovrin.app/pricing");
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(*opened, "null");
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://ovrin.app/pricing"});

    const auto refused = commands::cmd_open_external_url(opener, "https://evil.example/");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "External URL host is not allowlisted");
    const auto spaced = commands::cmd_open_external_url(opener, "https://ovrin.app/ a");
    ASSERT_FALSE(spaced);
    EXPECT_EQ(spaced.error(), "External URL contains invalid characters");
    // Still one entry: both refusals came back without the opener being called.
    EXPECT_EQ(opener.opened.size(), 1u);
}

TEST(ExternalUrlCommand, LauncherFailureNamesTheReason) {
    RecordingOpener opener;
    opener.failure = "No application is registered for this address";
    const auto failed = commands::cmd_open_external_url(opener, "https://ovrin.app/");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "Failed opening browser: No application is registered for this address");
}

TEST(ExternalUrlCommand, BasesComeFromTheirSettings) {
    // The two bases differ only in their port, so the port takes part in the match. Overrides
    // replace the defaults rather than add to them, which is why the ovrin.app address is refused
    // below.
    test::ScopedEnv site(kSiteBaseEnv, "https://127.0.0.1:8443");
    test::ScopedEnv content(kContentBaseEnv, "https://127.0.0.1:9443");
    RecordingOpener opener;
    EXPECT_TRUE(commands::cmd_open_external_url(opener, "https://127.0.0.1:8443"));
    EXPECT_TRUE(commands::cmd_open_external_url(opener, "https://127.0.0.1:9443/x"));
    const auto old_site = commands::cmd_open_external_url(opener, "https://ovrin.app/");
    ASSERT_FALSE(old_site);
    EXPECT_EQ(old_site.error(), kExternalUrlNotAllowlisted);
}

TEST(SiteBase, InvalidOverrideIsIgnored) {
    // An override has to be https and a host with nothing after it: another scheme, a trailing
    // slash or a path makes site_base_url fall back to the default.
    for (const char* bad : {"http://ovrin.app", "https://ovrin.app/", "https://a.b/x", "", "ovrin.app"}) {
        test::ScopedEnv site(kSiteBaseEnv, bad);
        EXPECT_EQ(site_base_url(), kDefaultSiteBase) << bad;
    }
    test::ScopedEnv site(kSiteBaseEnv, "https://staging.ovrin.app");
    EXPECT_EQ(site_base_url(), "https://staging.ovrin.app");
}

// With no handler registered anywhere, GIO reports why instead of starting anything.
TEST(DefaultBrowserOpener, ReportsAMissingHandler) {
    test::ScratchDir empty;
    // GIO looks for desktop entries and handler associations in these data and config folders, so
    // all four point at the empty directory; otherwise handlers installed on the machine could
    // change the result.
    test::ScopedEnv data_home("XDG_DATA_HOME", empty.path().string());
    test::ScopedEnv data_dirs("XDG_DATA_DIRS", empty.path().string());
    test::ScopedEnv config_home("XDG_CONFIG_HOME", empty.path().string());
    test::ScopedEnv config_dirs("XDG_CONFIG_DIRS", empty.path().string());
    DefaultBrowserOpener opener;
    const auto opened = opener.open("ovrin-test-no-handler:nothing");
    ASSERT_FALSE(opened);
    // The wording comes from the system, so only its presence is checked and the text is kept in
    // the test report.
    EXPECT_FALSE(opened.error().empty());
    RecordProperty("reason", opened.error());
}

}  // namespace
}  // namespace ovrin
