#pragma once

// Reading one command argument from the request body by its kind, with the
// rejection texts the page sees when a value does not fit.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "text/json_value_text.h"

namespace ovrin {

// What the page sent: a JSON value, or raw bytes (a binary invoke body).
struct RawBytes {
    std::string bytes;
};
using RequestBody = std::variant<nlohmann::json, RawBytes>;

// The argument kinds. Each converts one present JSON value; `optional`
// kinds also accept a missing key and null as absent.
struct BoolArg {
    using type = bool;
    static constexpr bool optional = false;
    static std::expected<type, std::string> read(const nlohmann::json& value);
};
struct I32Arg {
    using type = std::int32_t;
    static constexpr bool optional = false;
    static std::expected<type, std::string> read(const nlohmann::json& value);
};
struct I64Arg {
    using type = std::int64_t;
    static constexpr bool optional = false;
    static std::expected<type, std::string> read(const nlohmann::json& value);
};
struct U64Arg {
    using type = std::uint64_t;
    static constexpr bool optional = false;
    static std::expected<type, std::string> read(const nlohmann::json& value);
};
struct F32Arg {
    using type = float;
    static constexpr bool optional = false;
    static std::expected<type, std::string> read(const nlohmann::json& value);
};
struct F64Arg {
    using type = double;
    static constexpr bool optional = false;
    static std::expected<type, std::string> read(const nlohmann::json& value);
};
struct StringArg {
    using type = std::string;
    static constexpr bool optional = false;
    static std::expected<type, std::string> read(const nlohmann::json& value);
};
struct StringListArg {
    using type = std::vector<std::string>;
    static constexpr bool optional = false;
    static std::expected<type, std::string> read(const nlohmann::json& value);
};
struct OptStringArg {
    using type = std::optional<std::string>;
    static constexpr bool optional = true;
    static std::expected<type, std::string> read(const nlohmann::json& value);
};
struct OptBoolArg {
    using type = std::optional<bool>;
    static constexpr bool optional = true;
    static std::expected<type, std::string> read(const nlohmann::json& value);
};
// A request record passed on as its JSON object, for a parser of its own;
// anything but an object is refused as "struct <Name>".
template <const char* Name>
struct RecordArg {
    using type = nlohmann::json;
    static constexpr bool optional = false;
    static std::expected<type, std::string> read(const nlohmann::json& value) {
        if (!value.is_object()) {
            return std::unexpected(invalid_type_text(value, std::string("struct ") + Name));
        }
        return value;
    }
};

// "invalid args `<key>` for command `<command>`: <cause>".
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view cause);

// Reads `key` of `body` for `command` as kind `Kind`, with the full rejection text.
template <typename Kind>
std::expected<typename Kind::type, std::string> read_command_arg(std::string_view command,
                                                                 std::string_view key,
                                                                 const RequestBody& body) {
    if (std::holds_alternative<RawBytes>(body)) {
        return std::unexpected(invalid_args_text(
            command, key,
            "command " + std::string(command) + " expected a value for key " + std::string(key) +
                " but the IPC call used a bytes payload"));
    }
    const auto& json = std::get<nlohmann::json>(body);
    const nlohmann::json* value = nullptr;
    if (json.is_object()) {
        const auto found = json.find(key);
        if (found != json.end()) {
            value = &*found;
        }
    }
    if (value == nullptr) {
        if constexpr (Kind::optional) {
            return typename Kind::type{};
        } else {
            return std::unexpected(invalid_args_text(
                command, key,
                "command " + std::string(command) + " missing required key " + std::string(key)));
        }
    }
    auto converted = Kind::read(*value);
    if (!converted) {
        return std::unexpected(invalid_args_text(command, key, converted.error()));
    }
    return std::move(*converted);
}

}  // namespace ovrin
