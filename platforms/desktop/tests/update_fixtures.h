#pragma once

// Shared by the update tests: a test root and server certificate made by
// openssl, minisign keys and signatures made by the minisign tool, release
// archives made by tar, and an HTTPS server on 127.0.0.1 that serves them.

#include <httplib.h>
#include <sodium.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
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

// A throwaway root and a certificate for 127.0.0.1 signed by it: ca.pem,
// server.pem and server.key in `dir`.
inline bool make_server_certificates(const fs::path& dir) {
    write_file(dir / "server.ext",
               "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n");
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    return run_quietly("openssl req -x509" + ec + " -days 2 -subj '/CN=Update Test Root'"
                       " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
                       " -keyout " + quoted(dir / "ca.key") + " -out " + quoted(dir / "ca.pem")) &&
           run_quietly("openssl req" + ec + " -subj '/CN=127.0.0.1' -keyout " + quoted(dir / "server.key") +
                       " -out " + quoted(dir / "server.csr")) &&
           run_quietly("openssl x509 -req -days 2 -in " + quoted(dir / "server.csr") + " -CA " +
                       quoted(dir / "ca.pem") + " -CAkey " + quoted(dir / "ca.key") +
                       " -CAcreateserial -extfile " + quoted(dir / "server.ext") + " -out " +
                       quoted(dir / "server.pem"));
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

enum class BodyMode {
    kWithLength,      // Content-Length and the body
    kWithoutLength,   // chunked, no Content-Length
    kZeroLength,      // chunked with a "Content-Length: 0" header beside it
};

// The content host of the update tests.
class UpdateServer {
public:
    ~UpdateServer() { stop(); }

    bool start(const fs::path& cert_dir) {
        server_ = std::make_unique<httplib::SSLServer>((cert_dir / "server.pem").c_str(),
                                                        (cert_dir / "server.key").c_str());
        if (!server_->is_valid()) return false;
        server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { answer(req, res); });
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return false;
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        return true;
    }
    void stop() {
        release();
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    std::string url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }

    void serve(const std::string& path, std::string body, BodyMode mode = BodyMode::kWithLength) {
        std::lock_guard lock(mutex_);
        routes_[path] = Route{std::move(body), mode, 200, {}};
    }
    void fail(const std::string& path, int status) {
        std::lock_guard lock(mutex_);
        routes_[path] = Route{"", BodyMode::kWithLength, status, {}};
    }
    void redirect(const std::string& path, const std::string& to) {
        std::lock_guard lock(mutex_);
        routes_[path] = Route{"", BodyMode::kWithLength, 302, to};
    }
    int requests(const std::string& path) {
        std::lock_guard lock(mutex_);
        return requests_[path];
    }
    // Responses for `path` stop after their first half until release().
    void hold_midway(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_.insert(path);
        released_ = false;
        midway_ = false;
    }
    bool wait_until_midway(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return midway_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    struct Route {
        std::string body;
        BodyMode mode;
        int status;
        std::string location;
    };

    void answer(const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex_);
        ++requests_[req.path];
        const auto found = routes_.find(req.path);
        if (found == routes_.end()) {
            res.status = 404;
            return;
        }
        const Route route = found->second;
        const bool held = held_.contains(req.path);
        lock.unlock();
        res.status = route.status;
        if (!route.location.empty()) {
            res.set_header("Location", route.location);
            return;
        }
        if (route.status != 200) return;
        auto body = std::make_shared<const std::string>(route.body);
        // Writes the next piece from `offset`; the bytes written, or none when the client left.
        auto send = [this, body, held](std::size_t offset, httplib::DataSink& sink) -> std::optional<std::size_t> {
            const std::size_t half = body->size() / 2;
            std::size_t end = std::min(body->size(), offset + 16384);
            if (held && offset < half) end = std::min(end, half);
            if (held && offset >= half) {
                std::unique_lock wait(mutex_);
                midway_ = true;
                changed_.notify_all();
                changed_.wait(wait, [this] { return released_; });
            }
            if (!sink.write(body->data() + offset, end - offset)) return std::nullopt;
            return end - offset;
        };
        if (route.mode == BodyMode::kWithLength) {
            res.set_content_provider(body->size(), "application/octet-stream",
                                     [send](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         return send(offset, sink).has_value();
                                     });
            return;
        }
        if (route.mode == BodyMode::kZeroLength) res.set_header("Content-Length", "0");
        auto sent = std::make_shared<std::size_t>(0);
        res.set_chunked_content_provider("application/octet-stream",
                                         [send, body, sent](std::size_t, httplib::DataSink& sink) {
                                             if (*sent >= body->size()) {
                                                 sink.done();
                                                 return true;
                                             }
                                             const auto written = send(*sent, sink);
                                             if (!written) return false;
                                             *sent += *written;
                                             return true;
                                         });
    }

    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, Route> routes_;
    std::map<std::string, int> requests_;
    std::set<std::string> held_;
    bool midway_ = false;
    bool released_ = true;
    std::condition_variable changed_;
};

}  // namespace ovrin::test
