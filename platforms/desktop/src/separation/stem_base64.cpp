/*
 * Writes float samples as Base64 text and reads them back bit for bit, going through a byte array
 * in which each float takes four bytes, lowest first. Decoding checks length, padding and symbols
 * before it converts anything, then rejects leftover bits and byte counts that do not make whole
 * floats. Malformed text is returned as an error message, usually with the offset of the offending
 * character.
 */
#include "separation/stem_base64.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace ovrin {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a character to its 6-bit value, or -1 if it is not in the alphabet. '=' also maps to -1,
// which is how misplaced padding is noticed. Index it through unsigned char, since plain char may
// be negative.
constexpr std::array<std::int8_t, 256> kDecode = [] {
    std::array<std::int8_t, 256> table{};
    table.fill(-1);
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return table;
}();

std::string invalid(const std::string& cause) { return "Invalid stem base64: " + cause; }

}  // namespace

std::string encode_stem_base64(std::span<const float> samples) {
    std::vector<std::uint8_t> bytes(samples.size() * 4);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Shifting the bit pattern gives the same byte order on every host: 1.0f is 0x3F800000 and
        // becomes 00 00 80 3F, encoded as AACAPw==.
        const std::uint32_t bits = std::bit_cast<std::uint32_t>(samples[i]);
        for (int b = 0; b < 4; ++b) {
            bytes[i * 4 + b] = static_cast<std::uint8_t>(bits >> (8 * b));
        }
    }
    std::string out;
    // Each started group of 3 bytes takes 4 characters: one sample has 4 bytes and needs 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes can remain; their missing low bits are written as zeros, which the decoder
    // insists on.
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

std::expected<std::vector<float>, std::string> decode_stem_base64(std::string_view text) {
    // Empty text passes and decodes to no samples.
    if (text.size() % 4 != 0) {
        return std::unexpected(invalid("invalid input length " + std::to_string(text.size())));
    }
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        // At most two '=' count as padding. A third falls among the symbols and is reported as
        // invalid padding.
        padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    }
    const std::size_t symbols = text.size() - padding;
    // Every symbol is checked here, so the lookups below cannot return -1.
    for (std::size_t i = 0; i < symbols; ++i) {
        if (kDecode[static_cast<unsigned char>(text[i])] < 0) {
            if (text[i] == '=') {
                return std::unexpected(invalid("invalid padding at offset " + std::to_string(i)));
            }
            return std::unexpected(invalid("invalid symbol at offset " + std::to_string(i)));
        }
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(text.size() / 4 * 3);
    std::size_t i = 0;
    // With padding the last group has only 2 or 3 symbols, so the loop stops with i at its start.
    for (; i + 4 <= symbols; i += 4) {
        std::uint32_t v = 0;
        for (int j = 0; j < 4; ++j) {
            v = (v << 6) | static_cast<std::uint32_t>(kDecode[static_cast<unsigned char>(text[i + j])]);
        }
        bytes.push_back(static_cast<std::uint8_t>(v >> 16));
        bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        bytes.push_back(static_cast<std::uint8_t>(v));
    }
    if (padding > 0) {
        const std::uint32_t a = static_cast<std::uint32_t>(kDecode[static_cast<unsigned char>(text[i])]);
        const std::uint32_t b = static_cast<std::uint32_t>(kDecode[static_cast<unsigned char>(text[i + 1])]);
        if (padding == 2) {
            // Two symbols carry 12 bits for one byte, so the low 4 must be zero. Pw== passes,
            // while Px== would decode to the same byte and is refused.
            if ((b & 0x0F) != 0) {
                return std::unexpected(invalid("invalid last symbol at offset " + std::to_string(i + 1)));
            }
            bytes.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
        } else {
            const std::uint32_t c = static_cast<std::uint32_t>(kDecode[static_cast<unsigned char>(text[i + 2])]);
            // Three symbols carry 18 bits for two bytes, so the low 2 must be zero.
            if ((c & 0x03) != 0) {
                return std::unexpected(invalid("invalid last symbol at offset " + std::to_string(i + 2)));
            }
            const std::uint32_t v = (a << 18) | (b << 12) | (c << 6);
            bytes.push_back(static_cast<std::uint8_t>(v >> 16));
            bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    }
    // Valid Base64 can still hold a partial float, such as 3 bytes from 4 symbols.
    if (bytes.size() % 4 != 0) {
        return std::unexpected(std::string("Unaligned float32 stem payload"));
    }
    std::vector<float> samples(bytes.size() / 4);
    for (std::size_t s = 0; s < samples.size(); ++s) {
        std::uint32_t bits = 0;
        for (int b = 0; b < 4; ++b) {
            // Reassembles the bytes lowest first, the reverse of the encoder.
            bits |= static_cast<std::uint32_t>(bytes[s * 4 + b]) << (8 * b);
        }
        samples[s] = std::bit_cast<float>(bits);
    }
    return samples;
}

}  // namespace ovrin
