// Running a reference tool as a child process (no shell) and a private temporary folder
// for the files it reads and writes.
#pragma once

#include <string>
#include <vector>

namespace stretch_compare {

// The full path of `name` found on PATH, or empty when it is not there.
std::string find_executable(const std::string& name);

struct ProcessResult {
    bool started = false;
    int exit_code = -1;         // -1 when the child did not exit normally
    double cpu_seconds = 0.0;   // user + system time of the child
};

// Runs `path` with `args` (args[0] is the program name) with standard input, output and
// error on /dev/null, waits for it and collects its processor time.
ProcessResult run_process(const std::string& path, const std::vector<std::string>& args);

// A folder made with mkdtemp and removed with everything in it on destruction.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool ok() const { return !path_.empty(); }
    // A path for `name` inside the folder.
    std::string file(const std::string& name) const;

private:
    std::string path_;
};

}  // namespace stretch_compare
