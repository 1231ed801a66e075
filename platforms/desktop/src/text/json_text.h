#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovrin {

// The JSON text forms used by the result writers: doubles in shortest
// round-trip form (120.0 stays 120.0), non-finite as null; strings escaped,
// non-ASCII kept as UTF-8.
void append_json_double(std::string& out, double value);
void append_json_string(std::string& out, std::string_view text);

// True when one of eight bytes (read in any order) is a control character, a
// quote or a backslash: the bytes a JSON string cannot hold as they are.
bool json_word_needs_escape(std::uint64_t eight_bytes);

// Appends `"percent":` and the value as a plain integer, as every progress
// payload writes it (a separating comma is the caller's).
void append_percent_field(std::string& out, std::uint8_t percent);

}  // namespace ovrin
