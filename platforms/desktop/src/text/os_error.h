#pragma once

#include <string>
#include <system_error>

namespace ovrin {

// The operating system's text for an errno value ("No such file or directory").
inline std::string os_error_text(int error_number) {
    return std::generic_category().message(error_number);
}

}  // namespace ovrin
