#pragma once

#include <string>
#include <string_view>

namespace ovrin {

// The JSON text forms used by the result writers: doubles in shortest
// round-trip form (120.0 stays 120.0), non-finite as null; strings escaped,
// non-ASCII kept as UTF-8.
void append_json_double(std::string& out, double value);
void append_json_string(std::string& out, std::string_view text);

}  // namespace ovrin
