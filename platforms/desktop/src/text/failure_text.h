#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace ovrin {

// What a worker or a dialog wait that failed with an exception says about it.
inline std::string failure_text(std::exception_ptr failure) {
    try {
        std::rethrow_exception(std::move(failure));
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown failure";
    }
}

// The dispatcher's refusal of an argument it cannot read:
// "invalid args `<key>` for command `<command>`: <cause>".
inline std::string invalid_args_text(std::string_view key, std::string_view command,
                                     std::string_view cause) {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += command;
    text += "`: ";
    text += cause;
    return text;
}

}  // namespace ovrin
