#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ovrin {

// One named filter of a file dialog: extensions without the dot.
struct FileFilter {
    std::string name;
    std::vector<std::string> extensions;
};

// A dialog's answer: the chosen path; nothing when the user cancelled or the
// answer was lost; or, as the error, why the chosen entry is no file-system path.
using DialogAnswer = std::expected<std::optional<std::filesystem::path>, std::string>;

// The native file dialogs. Both calls block until the user has answered, so
// they run on a blocking worker; an exception means the wait itself failed.
class Dialogs {
public:
    virtual ~Dialogs() = default;
    // One file, one filter; no title, start folder or file name set.
    virtual DialogAnswer pick_open_file(const FileFilter& filter) = 0;
    // One filter, the given default file name; no title or start folder set.
    virtual DialogAnswer pick_save_file(const std::string& default_name,
                                        const FileFilter& filter) = 0;
};

}  // namespace ovrin
