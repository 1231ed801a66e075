// Stands in for the running program in the end-to-end update test: checks
// for an update and installs it through the real commands, printing every
// progress event. A successful install ends this process with exit code 0;
// a failure prints it and exits with 3.
//
// update_install_driver <manifest URL> <public-key file> <installation folder>
//                       <extra root file> <self-test report path>

#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "update/app_update.h"

namespace {

class PrintingEmitter : public ovrin::Emitter {
public:
    void emit(std::string_view event, const std::string& payload) override {
        std::printf("%.*s %s\n", static_cast<int>(event.size()), event.data(), payload.c_str());
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fputs("usage: update_install_driver <manifest URL> <key file> <install dir> <ca file> <report>\n", stderr);
        return 2;
    }
    std::ifstream key_file(argv[2], std::ios::binary);
    std::string key((std::istreambuf_iterator<char>(key_file)), {});
    ovrin::UpdaterSettings settings = ovrin::updater_settings(argv[1], key, "1.0.4");
    settings.install_dir = argv[3];
    settings.extra_ca_file = argv[4];
    // The new program proves it runs by passing its self-test into the report.
    settings.relaunch_arguments = {"--self-test", "--self-test-report", argv[5]};

    static ovrin::PendingUpdateState pending;
    static PrintingEmitter emitter;
    std::promise<std::string> failed;
    // Both commands run on a worker, as the program's task pool runs them.
    std::thread worker([&] {
        ovrin::check_app_update(settings, pending, [&](std::expected<std::string, std::string> info) {
            std::printf("check %s\n", info ? info->c_str() : info.error().c_str());
            std::fflush(stdout);
            ovrin::install_app_update(settings, pending, emitter, [&](std::expected<std::string, std::string> r) {
                failed.set_value(r ? *r : r.error());
            });
        });
    });
    const std::string error = failed.get_future().get();
    std::printf("install failed: %s\n", error.c_str());
    worker.join();
    return 3;
}
