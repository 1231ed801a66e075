// Copying a finished text into a caller's buffer under the core's capacity rule.
#pragma once

#include <cstdint>
#include <string>

namespace ovrin::theory {

// 0 with the text and its NUL copied; -1 for a null buffer or a capacity
// below 1; -3 when the text and its NUL do not fit (out is left untouched).
int32_t copy_text_out(const std::string& text, char* out, int32_t capacity);

}  // namespace ovrin::theory
