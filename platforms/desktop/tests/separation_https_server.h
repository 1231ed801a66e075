/*
 * Serves test bodies over HTTPS from a background thread while the test thread decides, path by
 * path, how the next request is answered. Certificates have to exist before the server starts, and
 * the port is known only after binding, so the settings that point at the server are written last.
 * The test thread and the request handlers share the tables, counters and hold flags under one
 * mutex. A held body stops at its middle until the test releases it, which lets a test act at a
 * known point of a download.
 */
#pragma once

// An HTTPS content server on 127.0.0.1 for the separation tests, with a root
// and a server certificate made by openssl for the run: bodies by path,
// request counters, statuses, redirects, bodies that stall half-way until
// released, and bodies that run on past what was announced.

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "net/content_settings.h"
#include "test_support.h"

namespace ovrin::test {

// Creates the root, then the server's key and request, then the certificate signed by that root;
// each command reads files the earlier ones wrote. Needs openssl on the PATH and a POSIX shell,
// and returns false at the first command that fails.
inline bool make_https_certificates(const std::filesystem::path& dir) {
    const std::string d = dir.string();
    std::ofstream(dir / "server.ext") << (
               "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature,keyEncipherment\n"
               "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1,DNS:localhost\n");
    const std::string commands[] = {
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj '/CN=Ovrin Separation Test Root' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign -keyout '" + d + "/ca.key' -out '" + d + "/ca.pem'",
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1'"
        " -keyout '" + d + "/server.key' -out '" + d + "/server.csr'",
        "openssl x509 -req -days 2 -in '" + d + "/server.csr' -CA '" + d + "/ca.pem' -CAkey '" + d +
            "/ca.key' -CAcreateserial -extfile '" + d + "/server.ext' -out '" + d + "/server.pem'",
    };
    for (const auto& command : commands) {
        if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return false;
    }
    return true;
}

class ContentServer {
public:
    ~ContentServer() { stop(); }

    // The port is bound before the thread starts, so base() and port() are valid as soon as this
    // returns true. On false no thread is running.
    bool start(const std::filesystem::path& cert_dir) {
        server_ = std::make_unique<httplib::SSLServer>((cert_dir / "server.pem").c_str(),
                                                        (cert_dir / "server.key").c_str());
        if (!server_->is_valid()) return false;
        server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { handle(req, res); });
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return false;
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        return true;
    }
    // Releases held bodies first: a handler still waiting in one would keep the server thread from
    // ending, and join() would hang. A second call does no harm, which matters because ContentHost
    // stops the server before the destructor here does so again.
    void stop() {
        release();
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    // Also lifts an earlier fail() for the path. A redirect stays in force and still wins over the
    // body.
    void serve(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        bodies_[path] = std::move(body);
        statuses_.erase(path);
    }
    // The status hides a stored body without removing it; serve() or forget() clears it.
    void fail(const std::string& path, int status) {
        std::lock_guard lock(mutex_);
        statuses_[path] = status;
    }
    void redirect(const std::string& path, const std::string& target) {
        std::lock_guard lock(mutex_);
        redirects_[path] = target;
    }
    // Request counts, overruns and holds are kept, so counts go on from their old values if the
    // path is served again.
    void forget(const std::string& path) {
        std::lock_guard lock(mutex_);
        bodies_.erase(path);
        statuses_.erase(path);
        redirects_.erase(path);
    }
    // The body of `path` goes on without a stated length, `extra` bytes past its end.
    void overrun(const std::string& path, std::size_t extra) {
        std::lock_guard lock(mutex_);
        overruns_[path] = extra;
    }
    // Call this before the request. The two flags are shared by all held paths, so a single
    // release() frees each of them, and a new hold makes the paths held earlier stall again.
    void hold_midway(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_.insert(path);
        released_ = false;
        midway_ = false;
    }
    // Returns false on timeout. The flag is kept, so a wait that begins after the middle was
    // reached returns at once.
    bool wait_until_midway(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return midway_; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Counts redirected, failed and unknown requests too, since handle() counts before it looks
    // the path up. An unknown path gives 0.
    int requests(const std::string& path) {
        std::lock_guard lock(mutex_);
        return requests_[path];
    }
    int total_requests() {
        std::lock_guard lock(mutex_);
        return total_;
    }

private:
    // The first match decides: redirect, then status, then 404 for a missing body, then overrun,
    // then hold. The lock ends with this function; the content providers run later, which is why
    // the held one can take the mutex again.
    void handle(const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        ++total_;
        ++requests_[req.path];
        if (const auto r = redirects_.find(req.path); r != redirects_.end()) {
            res.set_redirect(r->second);
            return;
        }
        if (const auto s = statuses_.find(req.path); s != statuses_.end()) {
            res.status = s->second;
            return;
        }
        const auto found = bodies_.find(req.path);
        if (found == bodies_.end()) {
            res.status = 404;
            return;
        }
        // The providers outlive this call, and serve() or forget() may change the table meanwhile,
        // so they share ownership of a copy.
        auto body = std::make_shared<const std::string>(found->second);
        if (const auto o = overruns_.find(req.path); o != overruns_.end()) {
            // A 100-byte body with 10 extra bytes sends 110: the body, then ten 'z'. The chunked
            // form states no length, so the client learns the size only by reading.
            const std::size_t total = body->size() + o->second;
            res.set_chunked_content_provider("application/octet-stream",
                                             [body, total, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                                                 if (sent >= total) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 const std::size_t n = std::min<std::size_t>(65536, total - sent);
                                                 std::string piece(n, 'z');
                                                 for (std::size_t i = 0; i < n && sent + i < body->size(); ++i) {
                                                     piece[i] = (*body)[sent + i];
                                                 }
                                                 sent += n;
                                                 return sink.write(piece.data(), piece.size());
                                             });
            return;
        }
        if (!held_.contains(req.path)) {
            res.set_content(*body, "application/octet-stream");
            return;
        }
        // The full length is announced up front, so a stalled body looks like a slow download and
        // not a short one.
        res.set_content_provider(body->size(), "application/octet-stream",
                                 [this, body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     const std::size_t half = body->size() / 2;
                                     // For 1000 bytes the first calls send 0 to 499 and never
                                     // cross the middle; the call at offset 500 then waits. A
                                     // one-byte body waits before its only byte.
                                     if (offset < half) {
                                         return sink.write(body->data() + offset, std::min(length, half - offset));
                                     }
                                     {
                                         std::unique_lock wait(mutex_);
                                         midway_ = true;
                                         changed_.notify_all();
                                         // Waiting gives up the mutex, so release() and other
                                         // requests can go on. The inner scope drops it again
                                         // before the write.
                                         changed_.wait(wait, [this] { return released_; });
                                     }
                                     return sink.write(body->data() + offset, length);
                                 });
    }

    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    // Guards the tables, flags and counters declared below it.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, std::string> bodies_;
    std::map<std::string, int> statuses_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, std::size_t> overruns_;
    std::map<std::string, int> requests_;
    std::set<std::string> held_;
    bool midway_ = false;
    bool released_ = false;
    int total_ = 0;
};

// One server for a test suite: a scratch folder with the certificates, the
// server, and the content-host settings pointing at it while it runs.
struct ContentHost {
    // Declared before the server, so the folder is removed only after the server is gone.
    ScratchDir scratch;
    ContentServer server;

    // The settings are changed only once the server runs, because its port is part of the address.
    // Tests that read them must come after a true result.
    bool start() {
        if (!make_https_certificates(scratch.path()) || !server.start(scratch.path())) return false;
        ::setenv(kContentBaseEnv, server.base().c_str(), 1);
        ::setenv(kExtraCaFileEnv, (scratch.path() / "ca.pem").c_str(), 1);
        return true;
    }
    // Stops the server before the settings go away. Both calls are harmless after a failed start.
    ~ContentHost() {
        server.stop();
        ::unsetenv(kContentBaseEnv);
        ::unsetenv(kExtraCaFileEnv);
    }
};

}  // namespace ovrin::test
