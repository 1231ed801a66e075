/*
 * Copies a text and its NUL into the caller's buffer only when both fit, never truncating.
 */
#include "theory/text_copy.h"

#include <cstring>

namespace ovrin::theory {

int32_t copy_text_out(const std::string& text, char* out, int32_t capacity) {
    if (out == nullptr || capacity <= 0) return -1;
    if (text.size() + 1 > static_cast<size_t>(capacity)) return -3;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

}  // namespace ovrin::theory
