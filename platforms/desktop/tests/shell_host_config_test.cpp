/*
 * Checks the fixed window and identity values, the update endpoint and key, and the content
 * security policy that is put together from the deployment hosts. The hosts can be replaced
 * through environment variables, which one test does to get a policy it can compare in full. The
 * two text helpers, one adding script hashes and one cutting a URL down to its origin, are tested
 * on their own with small inputs.
 */
#include "shell/host_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"
#include "update/minisign.h"

namespace ovrin {
namespace {

TEST(HostConfigTest, WindowAndIdentity) {
    const auto config = make_host_config();
    ASSERT_TRUE(config.has_value()) << config.error();
    EXPECT_EQ(config->identifier, "com.tarnwick.ovrin");
    EXPECT_EQ(config->product_name, "Ovrin");
    EXPECT_EQ(config->version, "1.0.4");
    EXPECT_EQ(config->window.label, "main");
    EXPECT_EQ(config->window.title, "Ovrin");
    EXPECT_EQ(config->window.width, 1340);
    EXPECT_EQ(config->window.height, 840);
    EXPECT_EQ(config->window.min_width, 1020);
    EXPECT_EQ(config->window.min_height, 680);
    // The background is the opaque colour 0x141519, checked channel by channel.
    EXPECT_EQ(config->window.background.red, 0x14);
    EXPECT_EQ(config->window.background.green, 0x15);
    EXPECT_EQ(config->window.background.blue, 0x19);
    EXPECT_EQ(config->window.background.alpha, 255);
}

TEST(HostConfigTest, TheUpdaterLooksUnderTheContentHostWithItsSigningKey) {
    const auto config = make_host_config();
    ASSERT_TRUE(config.has_value()) << config.error();
    // Only the scheme and the path ending are pinned, so the test holds for whichever content host
    // is configured.
    EXPECT_TRUE(config->update_endpoint.ends_with("/releases/latest.json")) << config->update_endpoint;
    EXPECT_EQ(config->update_endpoint.rfind("https://", 0), 0u);
    // The Base64 text of a two-line minisign public-key file.
    EXPECT_EQ(config->update_public_key.size(), 152u);
    // Parsing goes beyond the length check: a key of the right size that was damaged in its
    // structure would still fail here.
    const auto key = parse_minisign_public_key(config->update_public_key);
    EXPECT_TRUE(key.has_value()) << key.error();
}

TEST(HostConfigTest, PolicyNamesTheDeploymentHostsInOrder) {
    // Both overrides must be in place before make_host_config runs, because it picks up the hosts
    // during that call.
    test::ScopedEnv content("OVRIN_CONTENT_BASE", "https://content.test:8443");
    test::ScopedEnv api("OVRIN_API_BASE", "https://api.test/v1");
    const auto config = make_host_config();
    ASSERT_TRUE(config.has_value());
    // The API base loses its /v1 path, since only origins go into the policy, while the content
    // host keeps its port. The API origin appears under connect-src alone; scripts and media come
    // from the content host.
    EXPECT_EQ(config->content_security_policy,
              "default-src 'self'; connect-src 'self' https://api.test https://content.test:8443; "
              "img-src 'self' data: blob:; style-src 'self' 'unsafe-inline'; "
              "script-src 'self' 'unsafe-eval' 'wasm-unsafe-eval' https://content.test:8443; "
              "media-src 'self' blob: https://content.test:8443; worker-src 'self' blob:");
    EXPECT_EQ(config->update_endpoint, "https://content.test:8443/releases/latest.json");
}

TEST(HostConfigTest, HashesJoinScriptSrcOnly) {
    const std::vector<std::string_view> hashes{"'sha256-a'", "'sha256-b'"};
    // Hashes go after the sources already in script-src and before its semicolon, leaving the
    // neighbouring directives untouched. A policy without script-src comes back unchanged, so no
    // directive is invented, and an empty hash list adds nothing, not even a trailing space.
    EXPECT_EQ(policy_with_script_hashes("default-src 'self'; script-src 'self' x; img-src 'self'",
                                        hashes),
              "default-src 'self'; script-src 'self' x 'sha256-a' 'sha256-b'; img-src 'self'");
    EXPECT_EQ(policy_with_script_hashes("default-src 'self'", hashes), "default-src 'self'");
    EXPECT_EQ(policy_with_script_hashes("script-src", {}), "script-src");
}

TEST(HostConfigTest, HttpsOrigins) {
    const struct {
        const char* url;
        const char* origin;
    } cases[] = {
        {"https://cdn.ovrin.app", "https://cdn.ovrin.app"},
        {"https://cdn.ovrin.app/", "https://cdn.ovrin.app"},
        {"https://h:1/p?q#f", "https://h:1"},
        {"https://h?x", "https://h"},
        {"http://h", ""},
        {"https://", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(https_origin(c.url), c.origin) << c.url;
    }
}

}  // namespace
}  // namespace ovrin
