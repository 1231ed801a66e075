/*
 * Takes names, stems and extensions out of path byte strings, strips verbatim prefixes, and checks
 * or repairs UTF-8, all without touching the file system. Extension and stem both start from
 * last_path_component, which splits at '/' only, so a backslash is an ordinary byte of a name.
 * is_valid_utf8 and to_display_text share one sequence check and therefore agree on what is
 * malformed.
 */
#include "text/path_text.h"

#include <cstddef>
#include <cstdint>

namespace ovrin {
namespace {

constexpr std::string_view kVerbatimPrefix = "\\\\?\\";
constexpr std::string_view kVerbatimUncPrefix = "\\\\?\\UNC\\";
constexpr std::size_t kLongPathBytes = 249;

// Length of the well-formed UTF-8 sequence at text[pos], or 0 when it is not
// one; `consumed` then holds the length of its maximal valid prefix (>= 1),
// which is what one replacement character stands for.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos, std::size_t& consumed) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    const std::uint8_t lead = byte(pos);
    consumed = 1;
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint8_t second_low = 0x80;
    std::uint8_t second_high = 0xBF;
    // 0xC0 and 0xC1 could only start overlong forms, and leads above 0xF4 would pass U+10FFFF. The
    // narrowed second-byte ranges do the rest: 0xE0 and 0xF0 exclude overlong forms, 0xED excludes
    // surrogates, and 0xF4 stops at U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) second_low = 0xA0;
        if (lead == 0xED) second_high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) second_low = 0x90;
        if (lead == 0xF4) second_high = 0x8F;
    } else {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if (pos + k >= text.size()) {
            return 0;
        }
        const std::uint8_t low = (k == 1) ? second_low : 0x80;
        const std::uint8_t high = (k == 1) ? second_high : 0xBF;
        const std::uint8_t next = byte(pos + k);
        if (next < low || next > high) {
            return 0;
        }
        // Counts only bytes that fitted. For E2 82 41 it ends at 2, so E2 82 becomes one
        // replacement character and 41 is read afresh as "A".
        consumed = k + 1;
    }
    return length;
}

bool starts_with(std::string_view text, std::string_view prefix) {
    // substr shortens its count to what is there, so a text shorter than the prefix simply
    // compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string strip_verbatim_prefix(std::string_view path) {
    // Tested first because this prefix begins with the shorter one; the other order would turn
    // "\\?\UNC\server\share" into "UNC\server\share".
    if (starts_with(path, kVerbatimUncPrefix)) {
        return "\\\\" + std::string(path.substr(kVerbatimUncPrefix.size()));
    }
    if (starts_with(path, kVerbatimPrefix)) {
        return std::string(path.substr(kVerbatimPrefix.size()));
    }
    return std::string(path);
}

std::string normalize_io_path(std::string_view path) {
    // The length includes the prefix itself. A long path that came without a prefix is not given
    // one.
    if (path.size() >= kLongPathBytes && starts_with(path, kVerbatimPrefix)) {
        return std::string(path);
    }
    return strip_verbatim_prefix(path);
}

std::optional<std::string> last_path_component(std::string_view path) {
    std::string_view rest = path;
    while (!rest.empty()) {
        while (!rest.empty() && rest.back() == '/') {
            rest.remove_suffix(1);
        }
        const std::size_t slash = rest.rfind('/');
        const std::string_view component =
            slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        // Drops the "." and looks again: "/a/b/./" loses its trailing slash, then the ".", and
        // yields "b".
        if (component == ".") {
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(0, slash);
            continue;
        }
        // The component is empty when only slashes were left, as for "/". A ".." is not resolved,
        // so "a/.." has no name.
        if (component.empty() || component == "..") {
            return std::nullopt;
        }
        return std::string(component);
    }
    return std::nullopt;
}

std::optional<std::string> path_extension(std::string_view path) {
    const auto name = last_path_component(path);
    if (!name) {
        return std::nullopt;
    }
    const std::size_t dot = name->rfind('.');
    // A dot at position 0 marks a hidden name, not an extension. Only the last dot counts:
    // "a.tar.gz" gives "gz" here and the stem "a.tar" below.
    if (dot == std::string::npos || dot == 0) {
        return std::nullopt;
    }
    return name->substr(dot + 1);
}

std::optional<std::string> path_file_stem(std::string_view path) {
    auto name = last_path_component(path);
    if (!name) {
        return std::nullopt;
    }
    const std::size_t dot = name->rfind('.');
    if (dot == std::string::npos || dot == 0) {
        return name;
    }
    return name->substr(0, dot);
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t consumed = 0;
        const std::size_t length = utf8_sequence_length(text, pos, consumed);
        if (length == 0) {
            return false;
        }
        pos += length;
    }
    return true;
}

std::string to_display_text(std::string_view bytes) {
    std::string out;
    // Only a first estimate: one invalid byte grows to the three bytes of U+FFFD.
    out.reserve(bytes.size());
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::size_t consumed = 0;
        const std::size_t length = utf8_sequence_length(bytes, pos, consumed);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // At least 1 even for a stray byte, so the loop always moves on.
            pos += consumed;
        } else {
            out.append(bytes.substr(pos, length));
            pos += length;
        }
    }
    return out;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Independent of the locale, and bytes of multi-byte UTF-8 characters lie outside this
        // range, so they stay intact.
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

}  // namespace ovrin
