/*
 * Feeds hand-written UTF-8 bytes to the decoder and to the white-space trimmer, covering both
 * well-formed and malformed input. The decoder is checked for its result and for the position it
 * leaves behind, the trimmer for the text it keeps.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/unicode_text.h"

namespace ovrin {
namespace {

TEST(NextCodePoint, WellFormedAndMalformedSequences) {
    // The length is also the expected final position, since decoding starts at 0. Malformed input
    // must leave the position at 0, so a caller that loops has to step forward itself.
    struct Case {
        std::string text;
        std::optional<char32_t> code;
        std::size_t length;
    };
    const Case cases[] = {
        {"A", U'A', 1},
        {"\xc2\x85", 0x85, 2},
        {"\xe2\x80\xa8", 0x2028, 3},
        {"\xf0\x9f\x98\x80", 0x1F600, 4},
        {"\xf4\x8f\xbf\xbf", 0x10FFFF, 4},
        {"\x80", std::nullopt, 0},
        {"\xc0\xaf", std::nullopt, 0},          // overlong
        {"\xe0\x80\xaf", std::nullopt, 0},      // overlong
        {"\xed\xa0\x80", std::nullopt, 0},      // surrogate
        {"\xf4\x90\x80\x80", std::nullopt, 0},  // beyond U+10FFFF
        {"\xe2\x80", std::nullopt, 0},          // cut short
        {"\xc3(", std::nullopt, 0},
        {"\xff", std::nullopt, 0},
    };
    for (const auto& c : cases) {
        std::size_t at = 0;
        EXPECT_EQ(next_code_point(c.text, at), c.code) << c.text;
        EXPECT_EQ(at, c.length) << c.text;
    }
}

TEST(TrimUnicodeWhiteSpace, BothEnds) {
    EXPECT_EQ(trim_unicode_white_space("  a b\t\n"), "a b");
    EXPECT_EQ(trim_unicode_white_space("\xe3\x80\x80x\xc2\xa0"), "x");
    // U+0085 and U+2029 are trimmed, but the zero-width space U+200B is not white space. It
    // therefore ends the trimming and keeps the space before it.
    EXPECT_EQ(trim_unicode_white_space("\xc2\x85\xe2\x80\xa9 x \xe2\x80\x8b"), "x \xe2\x80\x8b");
    EXPECT_EQ(trim_unicode_white_space(" \xff "), "\xff");
    EXPECT_EQ(trim_unicode_white_space("   "), "");
    EXPECT_EQ(trim_unicode_white_space(""), "");
    EXPECT_EQ(trim_unicode_white_space("\x01x\x01"), "\x01x\x01");  // controls are not white space
}

}  // namespace
}  // namespace ovrin
