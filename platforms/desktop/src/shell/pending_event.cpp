/*
 * Wraps another emitter and holds back one named event until the page listens for it. Both methods
 * decide under one mutex whether a payload is kept or forwarded.
 */
#include "shell/pending_event.h"

#include <utility>

namespace ovrin {

PendingEventLatch::PendingEventLatch(std::string latched_event, std::shared_ptr<Emitter> target)
    : latched_event_(std::move(latched_event)), target_(std::move(target)) {}

void PendingEventLatch::emit(std::string_view event, const std::string& payload_json) {
    if (event != latched_event_) {
        target_->emit(event, payload_json);
        return;
    }
    std::lock_guard lock(mutex_);
    if (listening_) {
        target_->emit(event, payload_json);
    } else {
        kept_payload_ = payload_json;
    }
}

void PendingEventLatch::page_listens(std::string_view event) {
    if (event != latched_event_) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (listening_) {
        return;
    }
    listening_ = true;
    if (kept_payload_) {
        const std::string payload = std::move(*kept_payload_);
        kept_payload_.reset();
        // The mutex is still held and is not recursive, so the target must not call back into the
        // latch with this event.
        target_->emit(latched_event_, payload);
    }
}

}  // namespace ovrin
