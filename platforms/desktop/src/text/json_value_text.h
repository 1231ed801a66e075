#pragma once

// The JSON reader's standard texts for a value that does not convert, as the
// page sees them in a rejected command: the dispatcher's arguments and the
// request records that commands read themselves share them.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ovrin {

// How a value that did not convert is described: "integer `5`",
// "floating point `1.5`", "string \"a\"", "boolean `true`", "null",
// "sequence", "map".
std::string describe_json_value(const nlohmann::json& value);

// "invalid type: <what was sent>, expected <wanted>".
std::string invalid_type_text(const nlohmann::json& value, std::string_view wanted);
// "invalid value: integer `<value>`, expected <type>".
std::string invalid_integer_text(std::string_view integer_text, std::string_view type);
// "missing field `<key>`", for a key of a request record.
std::string missing_field_text(std::string_view key);

// A JSON integer within the range of Int, else the texts above; `type` names it
// ("i32", "i64", "u64"). Defined for std::int32_t, std::int64_t and std::uint64_t.
template <typename Int>
std::expected<Int, std::string> read_json_integer(const nlohmann::json& value, std::string_view type);

}  // namespace ovrin
