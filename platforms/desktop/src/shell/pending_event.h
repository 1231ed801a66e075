#pragma once

// An event that may be sent before the page listens for it, such as the
// launch file's `ovrin://file-opened` about 750 ms after start. Until the page
// says it listens, the newest such event is kept (an older one is dropped);
// when it listens the kept event is delivered once, and from then on the
// event passes straight through. Every other event always passes through.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "state/emitter.h"

namespace ovrin {

class PendingEventLatch final : public Emitter {
public:
    PendingEventLatch(std::string latched_event, std::shared_ptr<Emitter> target);

    void emit(std::string_view event, const std::string& payload_json) override;

    // The page has subscribed to `event`; a kept payload goes out now, once.
    // Other events and repeated calls change nothing.
    void page_listens(std::string_view event);

private:
    const std::string latched_event_;
    const std::shared_ptr<Emitter> target_;
    // Held while delivering, so a kept event and a newer one keep their order;
    // the target only queues and never waits.
    std::mutex mutex_;
    bool listening_ = false;
    std::optional<std::string> kept_payload_;
};

}  // namespace ovrin
