/*
 * Creates the nested folders for one run, from the base down to the non-ASCII sub-folder, and
 * returns the innermost path. Each step needs the one before it, and the first failure ends the
 * work with a prefixed reason.
 */
#include "self_test/work_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

namespace ovrin {
namespace {

std::unexpected<std::string> creation_error(const std::string& reason) {
    return std::unexpected("Failed creating non-ASCII self-test dir: " + reason);
}

}  // namespace

std::filesystem::path temporary_folder() {
    const char* tmpdir = std::getenv("TMPDIR");
    // The null test must come first, since getenv returns null for an unset variable.
    if (tmpdir != nullptr && *tmpdir != '\0') {
        return tmpdir;
    }
    return "/tmp";
}

std::expected<std::filesystem::path, std::string> create_self_test_work_dir(
    const std::optional<std::filesystem::path>& work_base) {
    const std::filesystem::path base = work_base ? *work_base : temporary_folder();

    std::error_code error;
    // An empty work_base skips this step, and the run folder is then created relative to the
    // current directory.
    if (!base.empty()) {
        std::filesystem::create_directories(base, error);
        if (error) {
            return creation_error(error.message());
        }
    }

    const std::string name_template =
        "ovrin_selftest_" + std::to_string(static_cast<long long>(::getpid())) + "_XXXXXX";
    const std::string template_text = (base / name_template).native();
    // mkdtemp overwrites the six X characters in place, so it needs a writable, null-terminated
    // copy; the final name is read back from this buffer.
    std::vector<char> buffer(template_text.begin(), template_text.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr) {
        return creation_error(std::generic_category().message(errno));
    }
    const std::filesystem::path run_folder(buffer.data());

    const std::filesystem::path work_dir = run_folder / kSelfTestSubfolderName;
    if (::mkdir(work_dir.c_str(), 0700) != 0) {
        return creation_error(std::generic_category().message(errno));
    }
    return work_dir;
}

}  // namespace ovrin
