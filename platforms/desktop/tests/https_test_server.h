#pragma once

// The HTTPS content server on 127.0.0.1 of every network test, with a root
// certificate and a server certificate made by openssl for the run: bodies by
// path, statuses, redirects, request counters, bodies that stop half-way until
// released, and a set of misbehaving answers.

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/content_settings.h"
#include "test_support.h"

namespace ovrin::test {

namespace fs = std::filesystem;

inline std::string as_text(const std::vector<std::uint8_t>& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Makes a throwaway root and a certificate for 127.0.0.1 and localhost signed by it.
inline bool make_test_certificates(const fs::path& dir) {
    const std::string d = dir.string();
    std::ofstream(dir / "server.ext") << (
                     "basicConstraints=CA:FALSE\n"
                     "keyUsage=digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\n"
                     "subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    const std::string quiet = " >/dev/null 2>&1";
    const std::string commands[] = {
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
        " -subj '/CN=Ovrin Test Root' -addext basicConstraints=critical,CA:TRUE"
        " -addext keyUsage=critical,keyCertSign,cRLSign"
        " -keyout '" + d + "/ca.key' -out '" + d + "/ca.pem'",
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes"
        " -subj '/CN=127.0.0.1' -keyout '" + d + "/server.key' -out '" + d + "/server.csr'",
        "openssl x509 -req -days 2 -in '" + d + "/server.csr' -CA '" + d + "/ca.pem' -CAkey '" +
            d + "/ca.key' -CAcreateserial -extfile '" + d + "/server.ext' -out '" + d +
            "/server.pem'",
    };
    for (const auto& command : commands) {
        if (std::system((command + quiet).c_str()) != 0) {
            return false;
        }
    }
    return true;
}

// Ways a response can differ from a plain body with its length, each served
// for one path.
struct Fault {
    enum Kind {
        kRedirect,          // 302 to `location`
        kStatus,            // `status` with no body
        kUnframed,          // `part` of the body, neither Content-Length nor chunked; then close
        kCutLength,         // full Content-Length declared, `part` of the body sent; then close
        kCutChunked,        // chunked, `part` of the body sent, no last chunk; then close
        kChunked,           // the whole body, chunked
        kChunkedZeroLength, // the whole body, chunked, with "Content-Length: 0" beside it
        kOverrun,           // chunked, the body and then `declared` more bytes
        kStatusLikeHeader,  // the whole body, with a header line that reads like a status line
        kDeclaredHuge,      // Content-Length `declared`, zeros sent until the client gives up
        kEndlessChunked,    // zeros sent chunked until the client gives up
        kStall,             // the head and `part` of the body, then `stall` of silence, then the rest
    };
    Fault() = default;
    Fault(Kind k, std::string redirect_to = {}) : kind(k), location(std::move(redirect_to)) {}

    Kind kind = kUnframed;
    std::string location;
    int status = 0;
    double part = 1.0;
    std::uint64_t declared = 0;
    std::chrono::milliseconds stall{0};
};

class TestContentServer {
public:
    ~TestContentServer() { stop(); }

    // `extra_routes` registers further handlers before the catch-all one.
    bool start(const fs::path& cert_dir,
               const std::function<void(httplib::SSLServer&, TestContentServer&)>& extra_routes = {}) {
        server_ = std::make_unique<httplib::SSLServer>((cert_dir / "server.pem").c_str(),
                                                        (cert_dir / "server.key").c_str());
        if (!server_->is_valid()) {
            return false;
        }
        // One request a connection: a body without framing ends only when the
        // connection closes, which must not wait for a further request.
        server_->set_keep_alive_max_count(1);
        if (extra_routes) {
            extra_routes(*server_, *this);
        }
        server_->set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            std::lock_guard lock(mutex_);
            ++total_requests_;
            return httplib::Server::HandlerResponse::Unhandled;
        });
        server_->Get(R"(/slow)", [](const httplib::Request&, httplib::Response& res) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            res.set_content("late", "text/plain");
        });
        server_->Get(R"(/redirect/to-http)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("http://127.0.0.1:" + std::to_string(port_) + "/tracks/r/vocals.m4a");
        });
        server_->Get(R"(/redirect/to-https)", [this](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(base() + "/plain/tone.wav");
        });
        server_->Get(R"(/odd-status)", [](const httplib::Request&, httplib::Response& res) {
            res.status = 599;
        });
        server_->Get(R"(/echo/user-agent)", [](const httplib::Request& req, httplib::Response& res) {
            res.set_content(req.get_header_value("User-Agent"), "text/plain");
        });
        server_->Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            ++requests_[req.path];
            if (const auto fault = faults_.find(req.path); fault != faults_.end()) {
                const auto body = bodies_.find(req.path);
                serve_fault(fault->second, body == bodies_.end() ? std::string() : body->second,
                            res);
                return;
            }
            const auto found = bodies_.find(req.path);
            if (found == bodies_.end()) {
                res.status = 404;
                return;
            }
            if (!held_.contains(req.path)) {
                res.set_content(found->second, "application/octet-stream");
                return;
            }
            // Send the first half, then wait for release() before the rest.
            auto body = std::make_shared<const std::string>(found->second);
            res.set_content_provider(
                body->size(), "application/octet-stream",
                [this, body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    const std::size_t half = body->size() / 2;
                    if (offset < half) {
                        return sink.write(body->data() + offset, std::min(length, half - offset));
                    }
                    {
                        std::unique_lock lock(mutex_);
                        midway_ = true;
                        changed_.notify_all();
                        changed_.wait(lock, [this] { return released_; });
                    }
                    return sink.write(body->data() + offset, length);
                });
        });
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) {
            return false;
        }
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        return true;
    }

    void stop() {
        release();
        if (server_) server_->stop();
        if (thread_.joinable()) thread_.join();
    }

    std::string base() const { return "https://127.0.0.1:" + std::to_string(port_); }
    std::string url(const std::string& path) const { return base() + path; }
    int port() const { return port_; }

    // `path` answers with `body`; whatever it answered before is forgotten.
    void serve(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        bodies_[path] = std::move(body);
        faults_.erase(path);
        held_.erase(path);
    }
    void serve(const std::string& path, const std::vector<std::uint8_t>& body) { serve(path, as_text(body)); }
    void forget(const std::string& path) {
        std::lock_guard lock(mutex_);
        bodies_.erase(path);
        faults_.erase(path);
        held_.erase(path);
    }
    int requests(const std::string& path) {
        std::lock_guard lock(mutex_);
        return requests_[path];
    }
    // Every request that reached the server, whatever its path.
    int total_requests() {
        std::lock_guard lock(mutex_);
        return total_requests_;
    }

    // `path` answers with a fault instead of its plain body.
    void misbehave(const std::string& path, Fault fault) {
        std::lock_guard lock(mutex_);
        faults_[path] = std::move(fault);
    }
    void fail(const std::string& path, int status) {
        Fault fault(Fault::kStatus);
        fault.status = status;
        misbehave(path, std::move(fault));
    }
    void redirect(const std::string& path, const std::string& to) { misbehave(path, Fault(Fault::kRedirect, to)); }
    // The body of `path` goes on without a stated length, `extra` bytes past its end.
    void overrun(const std::string& path, std::size_t extra) {
        Fault fault(Fault::kOverrun);
        fault.declared = extra;
        misbehave(path, std::move(fault));
    }

    // Responses for `path` stop after half of their body until release().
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
    static void serve_fault(const Fault& fault, const std::string& whole, httplib::Response& res) {
        auto body = std::make_shared<const std::string>(whole);
        const std::size_t part =
            static_cast<std::size_t>(static_cast<double>(whole.size()) * fault.part);
        const char* type = "application/octet-stream";
        auto zeros = std::make_shared<const std::string>(64 * 1024, '\0');
        switch (fault.kind) {
            case Fault::kRedirect:
                res.set_redirect(fault.location);
                return;
            case Fault::kStatus:
                res.status = fault.status;
                return;
            case Fault::kUnframed:
                // The close is what ends such a body.
                res.set_header("Connection", "close");
                res.set_content_provider(type, [body, part](std::size_t offset, httplib::DataSink& sink) {
                    if (offset < part) {
                        return sink.write(body->data() + offset, part - offset);
                    }
                    sink.done();
                    return true;
                });
                return;
            case Fault::kCutLength:
                res.set_content_provider(
                    body->size(), type,
                    [body, part](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        return offset < part && sink.write(body->data() + offset, part - offset);
                    });
                return;
            case Fault::kCutChunked:
            case Fault::kChunkedZeroLength:
            case Fault::kChunked: {
                const bool cut = fault.kind == Fault::kCutChunked;
                if (fault.kind == Fault::kChunkedZeroLength) {
                    res.set_header("Content-Length", "0");
                }
                const std::size_t end = cut ? part : body->size();
                res.set_chunked_content_provider(
                    type, [body, end, cut](std::size_t offset, httplib::DataSink& sink) {
                        if (offset < end) {
                            return sink.write(body->data() + offset, std::min<std::size_t>(end - offset, 4096));
                        }
                        if (cut) {
                            return false;
                        }
                        sink.done();
                        return true;
                    });
                return;
            }
            case Fault::kStatusLikeHeader:
                res.set_header("HTTP/1.1 99999999999999999999", "x");
                res.set_content(whole, type);
                return;
            case Fault::kDeclaredHuge:
                res.set_content_provider(
                    fault.declared, type,
                    [zeros](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                        (void)offset;
                        return sink.write(zeros->data(), std::min(length, zeros->size()));
                    });
                return;
            case Fault::kOverrun: {
                const std::size_t total = body->size() + fault.declared;
                res.set_chunked_content_provider(
                    type, [body, total, sent = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
                        if (sent >= total) {
                            sink.done();
                            return true;
                        }
                        std::string piece(std::min<std::size_t>(65536, total - sent), 'z');
                        for (std::size_t i = 0; i < piece.size() && sent + i < body->size(); ++i) {
                            piece[i] = (*body)[sent + i];
                        }
                        sent += piece.size();
                        return sink.write(piece.data(), piece.size());
                    });
                return;
            }
            case Fault::kEndlessChunked:
                res.set_chunked_content_provider(type, [zeros](std::size_t, httplib::DataSink& sink) {
                    return sink.write(zeros->data(), zeros->size());
                });
                return;
            case Fault::kStall: {
                const auto stall = fault.stall;
                res.set_content_provider(
                    body->size(), type,
                    [body, part, stall](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                        if (offset < part) {
                            return sink.write(body->data() + offset, part - offset);
                        }
                        if (offset == part) {
                            std::this_thread::sleep_for(stall);
                        }
                        return sink.write(body->data() + offset, body->size() - offset);
                    });
                return;
            }
        }
    }

    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::map<std::string, std::string> bodies_;
    std::map<std::string, int> requests_;
    std::map<std::string, Fault> faults_;
    int total_requests_ = 0;
    std::set<std::string> held_;
    bool midway_ = false;
    bool released_ = false;
    std::condition_variable changed_;
};

// Makes the certificates in `scratch` and starts `server` with them; empty
// when both worked, else what failed.
inline std::string start_test_content_server(const ScratchDir& scratch, TestContentServer& server) {
    if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
        return "the openssl tool is not installed; no certificates for the test server";
    }
    if (!make_test_certificates(scratch.path())) {
        return "openssl could not make the test certificates";
    }
    if (!server.start(scratch.path())) {
        return "the HTTPS test server did not start on 127.0.0.1";
    }
    return {};
}

// One server for a test suite: a scratch folder with the certificates, the
// server, and the content-host settings pointing at it while it runs.
struct ContentHost {
    ScratchDir scratch;
    TestContentServer server;

    // Empty when the server runs, else what failed.
    std::string start() {
        std::string failed = start_test_content_server(scratch, server);
        if (failed.empty()) {
            ::setenv(kContentBaseEnv, server.base().c_str(), 1);
            ::setenv(kExtraCaFileEnv, (scratch.path() / "ca.pem").c_str(), 1);
        }
        return failed;
    }
    ~ContentHost() {
        server.stop();
        ::unsetenv(kContentBaseEnv);
        ::unsetenv(kExtraCaFileEnv);
    }
};

}  // namespace ovrin::test
