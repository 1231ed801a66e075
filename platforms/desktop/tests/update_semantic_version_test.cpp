/*
 * Checks which strings parse_semantic_version accepts, how compare_precedence orders the results,
 * and where same_version is stricter than that order. Each test parses its strings first, because
 * both comparisons work on parsed versions.
 */
#include <gtest/gtest.h>

#include "update/semantic_version.h"

namespace ovrin {
namespace {

// A leading zero is refused in the three main numbers and in an all-digit prerelease part
// (1.0.4-01), but allowed beside a letter (0A) and in build metadata (+001). A hyphen is a legal
// prerelease character, hence 1.0.5--x. 18446744073709551616 is 2^64, one more than an unsigned
// 64-bit number holds.
TEST(SemanticVersion, ReadsTheStrictForm) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"1.0.4", true},          {"0.0.0", true},
        {"10.20.30", true},       {"1.0.5-beta.1", true},
        {"1.0.5-rc.1+linux.64", true}, {"1.0.5+20250305", true},
        {"1.0.5-0A.is.legal", true},   {"1.0.5--x", true},
        {"1.0", false},           {"1.0.4.5", false},
        {"01.0.4", false},        {"1.00.4", false},
        {"1.0.04", false},        {"v1.0.4", false},
        {" 1.0.4", false},        {"1.0.4 ", false},
        {"1.0.4-", false},        {"1.0.4+", false},
        {"1.0.4-beta..1", false}, {"1.0.4-01", false},
        {"1.0.4-be_ta", false},   {"", false},
        {"1.-1.4", false},        {"18446744073709551616.0.0", false},
        {"1.0.4+001", true},      {"a.b.c", false},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_semantic_version(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
        if (parsed) {
            // Accepted text must come back unchanged, prerelease and build parts included.
            EXPECT_EQ(parsed->text(), c.text);
        } else {
            EXPECT_TRUE(parsed.error().starts_with("invalid version \"")) << parsed.error();
        }
    }
}

TEST(SemanticVersion, OrdersReleasesByPrecedence) {
    // Each is older than the next.
    const char* chain[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.4",        "1.0.5-rc.1",    "1.0.5",            "1.0.10",
                           "1.2.0",        "2.0.0"};
    // Compares neighbours in both directions, so a new entry must go at its exact place in the
    // chain. Numeric parts compare as numbers: beta.2 comes before beta.11, which plain text order
    // would reverse.
    for (std::size_t i = 0; i + 1 < std::size(chain); ++i) {
        const auto older = parse_semantic_version(chain[i]);
        const auto newer = parse_semantic_version(chain[i + 1]);
        ASSERT_TRUE(older && newer);
        EXPECT_TRUE(compare_precedence(*older, *newer) < 0) << chain[i] << " < " << chain[i + 1];
        EXPECT_TRUE(compare_precedence(*newer, *older) > 0) << chain[i + 1] << " > " << chain[i];
    }
}

TEST(SemanticVersion, BuildMetadataDoesNotOrderButDistinguishes) {
    const auto plain = parse_semantic_version("1.0.5");
    const auto built = parse_semantic_version("1.0.5+linux");
    ASSERT_TRUE(plain && built);
    EXPECT_TRUE(compare_precedence(*plain, *built) == 0);
    // Equal precedence is not identity: 1.0.5 and 1.0.5+linux compare as 0, yet are different
    // versions.
    EXPECT_FALSE(same_version(*plain, *built));
    EXPECT_TRUE(same_version(*plain, *parse_semantic_version("1.0.5")));
}

}  // namespace
}  // namespace ovrin
