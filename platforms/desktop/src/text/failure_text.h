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

}  // namespace ovrin
