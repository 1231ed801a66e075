#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace ovrin {

// Reads the code point that starts at `at` and moves `at` past it; none for a
// malformed, overlong or surrogate sequence (then `at` is left alone).
inline std::optional<char32_t> next_code_point(std::string_view text, std::size_t& at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    std::size_t length = 0;
    char32_t value = 0;
    char32_t smallest = 0;
    if (lead < 0x80) {
        ++at;
        return lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2, value = lead & 0x1F, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, value = lead & 0x0F, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, value = lead & 0x07, smallest = 0x10000;
    } else {
        return std::nullopt;
    }
    if (text.size() - at < length) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) {
            return std::nullopt;
        }
        value = (value << 6) | (next & 0x3F);
    }
    if (value < smallest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
        return std::nullopt;
    }
    at += length;
    return value;
}

// Unicode's White_Space property.
inline bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Unicode's control characters (general category Cc): C0, DEL and C1.
inline bool is_unicode_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// The text without Unicode white space at either end. Malformed UTF-8 is kept
// as it is.
inline std::string_view trim_unicode_white_space(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t at = begin;
        const auto c = next_code_point(text, at);
        if (!c || !is_unicode_white_space(*c)) {
            break;
        }
        begin = at;
    }
    // The end is found walking forward, since UTF-8 is read from the front.
    std::size_t end = begin;
    std::size_t at = begin;
    while (at < text.size()) {
        const auto c = next_code_point(text, at);
        if (!c) {
            ++at;
            end = at;
        } else if (!is_unicode_white_space(*c)) {
            end = at;
        }
    }
    return text.substr(begin, end - begin);
}

}  // namespace ovrin
