/*
 * Appends JSON fragments to the end of a caller's string, leaving what it already holds. String
 * escaping copies unescaped runs in bulk and steps over clean text eight bytes at a time.
 */
#include "text/json_text.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <cmath>

namespace ovrin {

void append_json_double(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    const std::string_view digits(text, static_cast<std::size_t>(result.ptr - text));
    out += digits;
    // The shortest form of 120.0 is "120", which needs the ".0"; "1e+30" already reads as a
    // floating-point number.
    if (digits.find_first_of(".eE") == std::string_view::npos) {
        out += ".0";
    }
}

bool json_word_needs_escape(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ull;
    constexpr std::uint64_t kHigh = 0x8080808080808080ull;
    const auto has_zero = [](std::uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    // Per byte, 0x1F - 0x20 wraps to 0xFF and sets the high bit, while `& ~word` drops bytes such
    // as 0xC3 that had it already. The XORs below turn a matching quote or backslash into a zero
    // byte. A borrow into a neighbour starts only at a byte that matches, so the yes or no for the
    // whole word stays exact.
    const std::uint64_t below_space = (word - kOnes * 0x20) & ~word & kHigh;
    return (below_space | has_zero(word ^ (kOnes * '"')) | has_zero(word ^ (kOnes * '\\'))) != 0;
}

void append_json_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the bytes that need no escape
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Long texts (stems as Base64) rarely need an escape: skip them by words.
        while (text.size() - i >= 8) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            // The byte steps below then take one byte, and the word test is tried again from the
            // next.
            if (json_word_needs_escape(word)) break;
            i += 8;
        }
        if (i == text.size()) break;
        const char c = text[i];
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && c != '"' && c != '\\') {
            continue;
        }
        // Flushes the pending run before its escape, then starts the next run after this byte.
        out.append(text.data() + run, i - run);
        run = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0x0F];
        }
    }
    out.append(text.data() + run, text.size() - run);
    out += '"';
}

void append_percent_field(std::string& out, std::uint8_t percent) {
    out += "\"percent\":";
    out += std::to_string(static_cast<unsigned>(percent));
}

}  // namespace ovrin
