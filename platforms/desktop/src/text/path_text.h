#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovrin {

// Path texts are byte strings: Linux file names need not be UTF-8, so these
// functions never rewrite the bytes they keep.

// Display form of a path: without a "\\?\" prefix; "\\?\UNC\server\share"
// becomes "\\server\share". Other paths come back unchanged.
std::string strip_verbatim_prefix(std::string_view path);

// Form used for file access: a "\\?\"-prefixed path of 249 bytes or more keeps
// its long-path prefix, every other path is stripped as above.
std::string normalize_io_path(std::string_view path);

// The last component of a path, ignoring trailing separators and "."
// components; none for an empty path, a root, or a name of "..".
std::optional<std::string> last_path_component(std::string_view path);

// Text after the last dot of the last component: none without a dot or with
// only a leading dot (".wav"), empty for a name ending in a dot. The bytes are
// returned as they are; callers decide about UTF-8.
std::optional<std::string> path_extension(std::string_view path);

// The last component without its last extension; the whole name when it has
// no dot or only a leading one.
std::optional<std::string> path_file_stem(std::string_view path);

bool is_valid_utf8(std::string_view text);

// UTF-8 text of arbitrary bytes, each invalid sequence replaced by U+FFFD.
std::string to_display_text(std::string_view bytes);

// ASCII letters lower-cased, every other byte kept.
std::string ascii_lower(std::string_view text);

}  // namespace ovrin
