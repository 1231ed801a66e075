// Any bytes as a release archive: the unpack never crashes and never leaves
// anything but plain files and folders inside its target folder.

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include "update/release_archive.h"

namespace {

namespace fs = std::filesystem;

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// A fresh folder for one input, removed with the object.
struct Scratch {
    Scratch() {
        std::string pattern = (fs::temp_directory_path() / "ovrin-archive-fuzz-XXXXXX").string();
        check(::mkdtemp(pattern.data()) != nullptr);
        path = pattern;
    }
    ~Scratch() {
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
    fs::path path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const Scratch scratch;
    const fs::path into = scratch.path / "into";
    fs::create_directory(into);
    (void)ovrin::unpack_release_archive({data, size}, into);
    for (const auto& entry : fs::recursive_directory_iterator(into)) {
        struct stat st {};
        check(::lstat(entry.path().c_str(), &st) == 0);
        check(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
    }
    // Nothing beside the target folder.
    for (const auto& entry : fs::directory_iterator(scratch.path)) {
        check(entry.path() == into);
    }
    return 0;
}
