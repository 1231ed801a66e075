/*
 * Converts single JSON values to C++ types and words the rejections. The boolean, floating-point
 * and string readers check the JSON type before calling get, which would throw on a mismatch. A
 * failed read returns only the cause; read_command_arg adds the key and command through
 * invalid_args_text. The list and optional kinds build on the plain readers, so their causes read
 * alike.
 */
#include "shell/command_args.h"

namespace ovrin {

// The key is printed before the command, the reverse of the parameter order.
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view cause) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += cause;
    return text;
}

std::expected<bool, std::string> BoolArg::read(const nlohmann::json& value) {
    // No coercion: 0, 1 and "true" are refused.
    if (!value.is_boolean()) {
        return std::unexpected(invalid_type_text(value, "a boolean"));
    }
    return value.get<bool>();
}

std::expected<std::int32_t, std::string> I32Arg::read(const nlohmann::json& value) {
    return read_json_integer<std::int32_t>(value, "i32");
}

std::expected<std::int64_t, std::string> I64Arg::read(const nlohmann::json& value) {
    return read_json_integer<std::int64_t>(value, "i64");
}

std::expected<std::uint64_t, std::string> U64Arg::read(const nlohmann::json& value) {
    return read_json_integer<std::uint64_t>(value, "u64");
}

std::expected<double, std::string> F64Arg::read(const nlohmann::json& value) {
    // Integers count as numbers, so 3 reads as 3.0; beyond 2^53 they may round, as
    // 9007199254740993 becomes 9007199254740992.
    if (!value.is_number()) {
        return std::unexpected(invalid_type_text(value, "f64"));
    }
    return value.get<double>();
}

std::expected<float, std::string> F32Arg::read(const nlohmann::json& value) {
    if (!value.is_number()) {
        return std::unexpected(invalid_type_text(value, "f32"));
    }
    // Beyond the float range the cast gives an infinity of the same sign.
    return static_cast<float>(value.get<double>());
}

std::expected<std::string, std::string> StringArg::read(const nlohmann::json& value) {
    if (!value.is_string()) {
        return std::unexpected(invalid_type_text(value, "a string"));
    }
    return value.get<std::string>();
}

std::expected<std::vector<std::string>, std::string> StringListArg::read(
    const nlohmann::json& value) {
    if (!value.is_array()) {
        return std::unexpected(invalid_type_text(value, "a sequence"));
    }
    std::vector<std::string> out;
    out.reserve(value.size());
    // The first element that is not a string rejects the whole list; the cause is built from that
    // element alone, without its position.
    for (const auto& element : value) {
        auto text = StringArg::read(element);
        if (!text) {
            return std::unexpected(text.error());
        }
        out.push_back(std::move(*text));
    }
    return out;
}

std::expected<std::optional<std::string>, std::string> OptStringArg::read(
    const nlohmann::json& value) {
    // The outer layer reports failure, the inner one absence: null succeeds with an empty
    // optional, while "" counts as present.
    if (value.is_null()) {
        return std::optional<std::string>{};
    }
    auto text = StringArg::read(value);
    if (!text) {
        return std::unexpected(text.error());
    }
    return std::optional<std::string>(std::move(*text));
}

std::expected<std::optional<bool>, std::string> OptBoolArg::read(const nlohmann::json& value) {
    if (value.is_null()) {
        return std::optional<bool>{};
    }
    auto flag = BoolArg::read(value);
    if (!flag) {
        return std::unexpected(flag.error());
    }
    // A present false becomes an optional holding false, which callers can tell apart from null.
    return std::optional<bool>(*flag);
}

}  // namespace ovrin
