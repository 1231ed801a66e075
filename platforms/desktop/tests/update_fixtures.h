#pragma once

// Shared by the update tests: minisign keys and signatures made by the
// minisign tool and release archives made by tar (served by the HTTPS test
// server of https_test_server.h).

#include <sodium.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "test_support.h"

namespace ovrin::test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline std::vector<std::uint8_t> bytes_of(const fs::path& path) {
    const std::string text = read_file(path);
    return {text.begin(), text.end()};
}

inline bool run_quietly(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

inline std::string base64(const std::string& bytes) {
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating zero
    return out;
}

// A minisign key pair without a password.
struct MinisignKeys {
    fs::path public_file;
    fs::path secret_file;
    // The host configuration's form: Base64 of the public-key file.
    std::string public_key() const { return base64(read_file(public_file)); }
};

inline MinisignKeys make_minisign_keys(const fs::path& dir, const std::string& name) {
    MinisignKeys keys{dir / (name + ".pub"), dir / (name + ".key")};
    if (!run_quietly("minisign -G -f -W -p " + quoted(keys.public_file) + " -s " + quoted(keys.secret_file))) {
        std::abort();
    }
    return keys;
}

// The manifest's form of a signature of `file`: Base64 of the signature file.
// `legacy` makes an "Ed" signature over the bytes, otherwise "ED" over their hash.
inline std::string minisign_signature(const MinisignKeys& keys, const fs::path& file,
                                      const std::string& trusted_comment, bool legacy = false) {
    const fs::path sig = file.string() + ".minisig";
    fs::remove(sig);
    if (!run_quietly("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + quoted(keys.secret_file) +
                     " -m " + quoted(file) + " -x " + quoted(sig) + " -t '" + trusted_comment + "'")) {
        std::abort();
    }
    return base64(read_file(sig));
}

// A release archive (ustar, gzip) of a folder holding `program` as the
// executable "ovrin", the release marker naming `version` and one resource file.
inline fs::path make_release_archive(const fs::path& dir, const std::string& name, const std::string& version,
                                     const std::string& program) {
    const fs::path tree = dir / (name + ".tree");
    fs::remove_all(tree);
    fs::create_directories(tree / "resources");
    write_file(tree / "ovrin", program);
    ::chmod((tree / "ovrin").c_str(), 0755);
    write_file(tree / "ovrin-release", version + "\n");
    write_file(tree / "resources" / "notice.txt", "release " + version + "\n");
    const fs::path archive = dir / (name + ".tar.gz");
    if (!run_quietly("tar --format=ustar -czf " + quoted(archive) + " -C " + quoted(tree) + " .")) {
        std::abort();
    }
    return archive;
}

// A shell script that, when run, leaves `marker` behind.
inline std::string marker_program(const fs::path& marker) {
    return "#!/bin/sh\necho started > '" + marker.string() + "'\n";
}

// Every file below `root` with its bytes and mode, to show that nothing changed.
inline std::map<std::string, std::string> tree_listing(const fs::path& root) {
    std::map<std::string, std::string> out;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        ::lstat(entry.path().c_str(), &st);
        std::string value = std::to_string(st.st_mode) + ":";
        if (entry.is_regular_file()) value += read_file(entry.path());
        out[fs::relative(entry.path(), root).string()] = value;
    }
    return out;
}

}  // namespace ovrin::test
