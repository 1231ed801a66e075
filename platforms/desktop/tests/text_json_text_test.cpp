#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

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

// Texts of every length around the word skipping, with each kind of byte at each place.
TEST(AppendJsonString, EscapesAtEveryPlace) {
    for (std::size_t length = 0; length < 40; ++length) {
        for (std::size_t place = 0; place <= length; ++place) {
            for (const std::string special : {"\"", "\\", "\n", "\x01", "\x1f", "\x7f", "\xc3\xa9"}) {
                std::string text(length, 'x');
                if (place < length) text.replace(place, 1, special);
                std::string out = "prefix";
                append_json_string(out, text);
                // The general JSON writer escapes the same bytes the same way.
                ASSERT_EQ(out, "prefix" + nlohmann::json(text).dump()) << length << " " << place;
            }
        }
    }
}

}  // namespace
}  // namespace ovrin
