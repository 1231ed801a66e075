#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "state/audio_output_status.h"
#include "state/rw_lock.h"
#include "state/track_snapshot.h"
#include "ovrin_core.h"

namespace ovrin {

// Defined by the separation and review-ledger modules; the application state
// only shares them.
struct AiSessionCache;
struct ReviewFunnelStore;

// The live engine as its lock guards it: the pointer and the rate it was made for.
struct LiveEngine {
    StemEngine* engine = nullptr;
    double sample_rate = 0.0;  // Hz
};

using EngineLock = RwLocked<LiveEngine>;

// Shared handle of the one live engine. Setters, the telemetry query and the
// telemetry pump read-lock it (the pump and the audio callback only try);
// loads, the commit of separated stems and the start-up rate swap write-lock it.
// The last reference destroys the engine.
using EngineHandle = std::shared_ptr<EngineLock>;

inline constexpr const char* kEngineLockPoisoned = "Engine lock poisoned";
inline constexpr const char* kSnapshotLockPoisoned = "Snapshot lock poisoned";

// Wraps `engine` (may be null) in a new handle whose last release destroys it.
EngineHandle make_engine_handle(StemEngine* engine, double sample_rate);

// Destroys the engine of a handle that no one references any more.
void release_engine_handle(EngineLock* handle);

// The current track: absent until the first successful load, then replaced whole.
using SnapshotLock = RwLocked<std::shared_ptr<const TrackSnapshot>>;

// The one application state, shared by every command and thread for the whole run.
// Lock order where two are held: the engine write lock, then the snapshot write lock.
struct AppAudioState {
    EngineHandle engine;
    // Advanced by every cancel of AI work; each download or separation stops
    // once it differs from the value it captured when it started.
    std::atomic<std::uint64_t> ai_cancel_epoch{0};
    std::shared_ptr<AiSessionCache> ai_session;
    std::shared_ptr<ReviewFunnelStore> review;
    // Holding the status keeps the output stream running.
    std::mutex audio_output_mutex;
    AudioOutputStatus audio_output;
    SnapshotLock snapshot;
    std::atomic<std::uint64_t> load_generation{0};
    // Every track is decoded or synthesised at this rate; fixed at start-up.
    std::uint32_t sample_rate = kFallbackOutputRateHz;
};

}  // namespace ovrin
