#pragma once

// What a model download or a separation watches to know it should stop: the
// cancel epoch it captured when it started (any cancel since then advances the
// epoch) and, for the separation job, the load generation of its track.

#include <cstdint>
#include <optional>

#include "state/app_audio_state.h"

namespace ovrin {

inline constexpr const char* kAiCancelled = "AI_CANCELLED";

struct CancelToken {
    const AppAudioState* state = nullptr;
    std::uint64_t epoch = 0;
    std::optional<std::uint64_t> generation;

    // Captures the epoch now: a cancel issued before this point has no effect.
    static CancelToken start(const AppAudioState& state, std::optional<std::uint64_t> generation) {
        return CancelToken{&state, state.ai_cancel_epoch.load(std::memory_order_acquire), generation};
    }

    bool cancelled() const {
        if (state == nullptr) {
            return false;
        }
        if (state->ai_cancel_epoch.load(std::memory_order_acquire) != epoch) {
            return true;
        }
        return generation && state->load_generation.load(std::memory_order_acquire) != *generation;
    }
};

// Stops every download and separation running now.
inline void cancel_ai_work(AppAudioState& state) {
    state.ai_cancel_epoch.fetch_add(1, std::memory_order_acq_rel);
}

}  // namespace ovrin
