/*
 * Puts a verbatim prefix before a drive path with a non-ASCII folder and expects the bare path
 * back, byte for byte.
 */
#include <string>

#include "text/path_text.h"
#include "self_test/self_test_checks.h"

namespace ovrin {

SelfTestCheck check_strip_verbatim_prefix() {
    const std::string drive_path = "D:\\Music\\\xE6\xB5\x8B\xE8\xAF\x95\\track.wav";  // 测试
    const std::string display = to_display_text(strip_verbatim_prefix("\\\\?\\" + drive_path));
    return {"strip_verbatim_prefix", display == drive_path, display};
}

}  // namespace ovrin
