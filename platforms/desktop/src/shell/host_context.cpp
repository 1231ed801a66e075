/*
 * Builds the HostContext on a short-lived thread with a chosen stack size while the caller waits
 * in a join. Success, configuration errors and caught exceptions all come back through the one
 * result in Job.
 */
#include "shell/host_context.h"

#include <pthread.h>

#include "shell/page_bridge.h"

namespace ovrin {
namespace {

// Lives on the caller's stack, so the thread must be joined before that frame is left.
struct Job {
    const AssetTable* assets;
    std::expected<HostContext, std::string> result = std::unexpected(std::string("not built"));
};

void* build_on_thread(void* argument) {
    auto* job = static_cast<Job*>(argument);
    // An exception escaping a thread's start function would terminate the process, so it becomes
    // error text here.
    try {
        auto config = make_host_config();
        if (!config) {
            job->result = std::unexpected(config.error());
            return nullptr;
        }
        if (job->assets->find("/index.html") == nullptr) {
            job->result = std::unexpected(std::string("the embedded page has no /index.html"));
            return nullptr;
        }
        // The asset table is only borrowed and must outlive the context.
        job->result = HostContext{std::move(*config), job->assets, host_object_script()};
    } catch (const std::exception& e) {
        job->result = std::unexpected(std::string("host context failed: ") + e.what());
    }
    return nullptr;
}

}  // namespace

std::expected<HostContext, std::string> build_host_context(const AssetTable& assets) {
    Job job{&assets};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return std::unexpected(std::string(kHostContextThreadFailure));
    }
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, kHostContextStackBytes) == 0 &&
                         pthread_create(&thread, &attributes, build_on_thread, &job) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        return std::unexpected(std::string(kHostContextThreadFailure));
    }
    // After the join the result can be read without a lock.
    pthread_join(thread, nullptr);
    return std::move(job.result);
}

}  // namespace ovrin
