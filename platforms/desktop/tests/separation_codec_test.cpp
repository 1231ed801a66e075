// The Base64 form of a channel that crosses the command interface.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <limits>

#include "separation/stem_base64.h"

namespace ovrin {
namespace {

// Samples travel as their little-endian bytes. 1.0f is 0x3F800000, stored as 00 00 80 3F: the
// first three bytes give "AACA", the last gives "Pw" and two padding signs. Two floats are 8
// bytes, hence 12 characters with one '='; three are 12 bytes and need no padding.
TEST(SeparationBase64, KnownTexts) {
    EXPECT_EQ(encode_stem_base64({}), "");
    EXPECT_EQ(encode_stem_base64(std::vector<float>{1.0f}), "AACAPw==");
    EXPECT_EQ(encode_stem_base64(std::vector<float>{1.0f, 1.0f}).size(), 12u);
    EXPECT_EQ(encode_stem_base64(std::vector<float>{1.0f, 1.0f}).back(), '=');
    const auto three = encode_stem_base64(std::vector<float>{1.0f, -2.0f, 0.5f});
    EXPECT_EQ(three.size(), 16u);
    EXPECT_EQ(three.find('='), std::string::npos);
    const auto one = decode_stem_base64("AACAPw==");
    ASSERT_TRUE(one.has_value());
    ASSERT_EQ(one->size(), 1u);
    EXPECT_EQ((*one)[0], 1.0f);
    EXPECT_TRUE(decode_stem_base64("")->empty());
}

TEST(SeparationBase64, EveryBitPatternSurvives) {
    std::vector<float> samples = {0.0f, -0.0f, 1.0f, -1.0f, std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min(),
                                  std::bit_cast<float>(0x7FC12345u), std::bit_cast<float>(0xFF800001u)};
    for (std::uint32_t i = 0; i < 1000; ++i) samples.push_back(std::bit_cast<float>(i * 2654435761u));
    // Lengths 0 to 12 go one by one, so 4 * n takes each remainder modulo 3 and each padding form
    // occurs; after that, steps of 97 are enough.
    for (std::size_t n = 0; n <= samples.size(); n += (n < 12 ? 1 : 97)) {
        const std::span<const float> part(samples.data(), n);
        const auto text = encode_stem_base64(part);
        EXPECT_EQ(text.size(), 4 * ((4 * n + 2) / 3));
        const auto back = decode_stem_base64(text);
        ASSERT_TRUE(back.has_value()) << back.error();
        ASSERT_EQ(back->size(), n);
        // An empty vector may return a null data(), which memcmp must not be given even for zero
        // bytes.
        if (n > 0) {
            // Bytes are compared, not floats, because a NaN differs from itself and -0.0f equals
            // 0.0f.
            EXPECT_EQ(std::memcmp(back->data(), part.data(), 4 * n), 0) << n;
        }
    }
}

TEST(SeparationBase64, RefusesAnythingButTheCanonicalForm) {
    const std::string prefix = "Invalid stem base64: ";
    const std::string good = encode_stem_base64(std::vector<float>{1.0f, 0.25f, -3.5f, 7.0f});  // 16 bytes, 24 chars
    std::string url_safe = encode_stem_base64(std::vector<float>{std::bit_cast<float>(0xFBFFFFFFu)});
    // The bytes FF FF FF FB encode as "////+w==", so the swap below changes both special symbols.
    // Without one of them the URL-safe case would be valid text.
    ASSERT_NE(url_safe.find_first_of("+/"), std::string::npos);
    for (auto& c : url_safe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    // 'x' is 49, binary 110001, and its low four bits belong to no byte; 'F' is 5 and leaves its
    // low two bits set.
    const std::string cases[] = {
        "AACAPw",          // padding removed
        "AACAPw=",         // padding cut short
        "AACAPw===",       // extra padding
        "AACA\nPw==",      // a line break
        "AACA Pw==",       // a space
        "AACAPx==",        // unused low bits set in the last symbol
        "AAAAAAF=",        // unused bits of the one-padding form
        "AA=APw==",        // padding inside
        url_safe,          // URL-safe alphabet
        good.substr(0, 23),
    };
    for (const auto& text : cases) {
        const auto result = decode_stem_base64(text);
        ASSERT_FALSE(result.has_value()) << text;
        // rfind with position 0 matches only at the start, so this is a prefix test.
        EXPECT_EQ(result.error().rfind(prefix, 0), 0u) << text << ": " << result.error();
        EXPECT_GT(result.error().size(), prefix.size()) << text;
    }
}

TEST(SeparationBase64, UnalignedPayload) {
    // Four characters that decode to three bytes.
    const auto result = decode_stem_base64("AAAA");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "Unaligned float32 stem payload");
    // Valid Base64 for two bytes, so the length check has to refuse it.
    EXPECT_EQ(decode_stem_base64("AAA=").error(), "Unaligned float32 stem payload");
}

}  // namespace
}  // namespace ovrin
