#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "text/json_text.h"

namespace ovrin {
namespace {

bool byte_needs_escape(unsigned char byte) { return byte < 0x20 || byte == '"' || byte == '\\'; }

// Every byte value at every place of a word, beside harmless and beside high bytes.
TEST(JsonWordNeedsEscape, ExactForEveryByteAndPlace) {
    for (const unsigned char filler : {static_cast<unsigned char>('A'), static_cast<unsigned char>(0xFF),
                                       static_cast<unsigned char>(0x20), static_cast<unsigned char>(0x80)}) {
        for (int place = 0; place < 8; ++place) {
            for (int value = 0; value < 256; ++value) {
                unsigned char bytes[8];
                std::memset(bytes, filler, sizeof bytes);
                bytes[place] = static_cast<unsigned char>(value);
                std::uint64_t word;
                std::memcpy(&word, bytes, 8);
                ASSERT_EQ(json_word_needs_escape(word), byte_needs_escape(static_cast<unsigned char>(value)))
                    << "byte " << value << " at " << place << " among " << int(filler);
            }
        }
    }
}

std::string reference_escape(const std::string& text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0x0F];
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

// Texts of every length around the word skipping, with each kind of byte at each place.
TEST(AppendJsonString, EscapesAtEveryPlace) {
    for (std::size_t length = 0; length < 40; ++length) {
        for (std::size_t place = 0; place <= length; ++place) {
            for (const char special : {'"', '\\', '\n', '\x01', '\x1f', '\x7f', '\xc3'}) {
                std::string text(length, 'x');
                if (place < length) text[place] = special;
                std::string out = "prefix";
                append_json_string(out, text);
                ASSERT_EQ(out, "prefix" + reference_escape(text)) << length << " " << place;
            }
        }
    }
}

}  // namespace
}  // namespace ovrin
