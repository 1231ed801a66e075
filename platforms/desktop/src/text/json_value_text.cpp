/*
 * Converts JSON integers to fixed-width types and words the messages for values that do not
 * convert. read_json_integer checks the type first and the range second, and returns either the
 * number or a text from the same message functions that callers can use directly. Its body is in
 * this source, so other sources link against the instantiations at the end.
 */
#include "text/json_value_text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace ovrin {
namespace {

// Shortest round-trip digits, written as the JSON reader's messages write
// them: "1.0" for whole numbers, "1e39" without a plus sign.
std::string float_text(double value) {
    // NaN and the infinities are answered first, since the ".0" step below would otherwise turn
    // them into "nan.0" and "inf.0".
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "inf" : "-inf";
    }
    char buffer[64];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string text(buffer, end);
    // to_chars writes "1e+39"; only the plus goes, and a negative exponent such as "1e-07" keeps
    // its sign.
    if (const auto plus = text.find("e+"); plus != std::string::npos) {
        text.erase(plus + 1, 1);
    }
    if (text.find_first_of(".eE") == std::string::npos) {
        text += ".0";
    }
    return text;
}

// A string as the reader quotes it: in double quotes, with backslash escapes.
std::string quoted_text(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char hex[16];
                    const auto end = std::to_chars(hex, hex + sizeof hex,
                                                   static_cast<unsigned>(static_cast<unsigned char>(c)), 16).ptr;
                    out += "\\u{";
                    out.append(hex, end);
                    out += '}';
                } else {
                    out += c;
                }
        }
    }
    out += '"';
    return out;
}

std::string integer_text(const nlohmann::json& value) {
    // The library stores integers as signed or unsigned. Reading an unsigned one as int64_t would
    // print values above 9223372036854775807 as negative.
    if (value.is_number_unsigned()) {
        return std::to_string(value.get<std::uint64_t>());
    }
    return std::to_string(value.get<std::int64_t>());
}

}  // namespace

// A JSON integer within [min, max]; floats are the wrong type.
template <typename Int>
std::expected<Int, std::string> read_json_integer(const nlohmann::json& value, std::string_view type) {
    // True for both signed and unsigned storage but not for floats, so 5.0 fails here with
    // "invalid type: floating point `5.0`, expected i32".
    if (!value.is_number_integer()) {
        return std::unexpected(invalid_type_text(value, type));
    }
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        // Compared in 64 unsigned bits, before any narrowing: 2147483648 read as std::int32_t is
        // refused rather than wrapped to a negative number.
        if (v > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) {
            return std::unexpected(invalid_integer_text(integer_text(value), type));
        }
        return static_cast<Int>(v);
    }
    const auto v = value.get<std::int64_t>();
    // Signed storage can still hold a non-negative number. For std::uint64_t, the one unsigned
    // type instantiated, every such value fits, so only the sign is checked.
    if constexpr (std::is_unsigned_v<Int>) {
        if (v < 0) {
            return std::unexpected(invalid_integer_text(integer_text(value), type));
        }
        return static_cast<Int>(v);
    } else {
        // This rejects values only for std::int32_t, for example -2147483649; an int64_t is always
        // within its own limits.
        if (v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max()) {
            return std::unexpected(invalid_integer_text(integer_text(value), type));
        }
        return static_cast<Int>(v);
    }
}


std::string describe_json_value(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::null: return "null";
        case nlohmann::json::value_t::boolean:
            return value.get<bool>() ? "boolean `true`" : "boolean `false`";
        case nlohmann::json::value_t::number_integer:
        case nlohmann::json::value_t::number_unsigned:
            return "integer `" + integer_text(value) + "`";
        case nlohmann::json::value_t::number_float:
            return "floating point `" + float_text(value.get<double>()) + "`";
        case nlohmann::json::value_t::string: return "string " + quoted_text(value.get_ref<const std::string&>());
        case nlohmann::json::value_t::array: return "sequence";
        case nlohmann::json::value_t::object: return "map";
        // Reached by the library's two remaining kinds, binary and discarded values.
        default: return "bytes";
    }
}

std::string invalid_type_text(const nlohmann::json& value, std::string_view wanted) {
    return "invalid type: " + describe_json_value(value) + ", expected " + std::string(wanted);
}

std::string invalid_integer_text(std::string_view integer, std::string_view type) {
    return "invalid value: integer `" + std::string(integer) + "`, expected " + std::string(type);
}

std::string missing_field_text(std::string_view key) {
    return "missing field `" + std::string(key) + "`";
}

// A call with another Int compiles against the header but fails to link until it is instantiated
// here.
template std::expected<std::int32_t, std::string> read_json_integer(const nlohmann::json&, std::string_view);
template std::expected<std::int64_t, std::string> read_json_integer(const nlohmann::json&, std::string_view);
template std::expected<std::uint64_t, std::string> read_json_integer(const nlohmann::json&, std::string_view);

}  // namespace ovrin
