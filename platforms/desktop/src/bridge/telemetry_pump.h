#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

#include "state/app_audio_state.h"
#include "state/emitter.h"
#include "ovrin_core.h"

namespace ovrin {

inline constexpr const char* kTelemetryEvent = "ovrin://telemetry";
inline constexpr std::chrono::milliseconds kTelemetryPeriod{33};

// Appends the record as one compact TransportTelemetry JSON object.
void serialize_transport_telemetry(const EngineTelemetry& record, std::string& out);

// What the pump remembers between cycles. Starts so that the first cycle emits.
struct TelemetryPumpState {
    std::int64_t last_playhead_frame = -1;
    std::int64_t last_total_frames = -1;
    std::int32_t previous_phase = -1;
};

// One cycle's decision and send for a record already read from the engine:
// emits while playing or counting in, once more after a stop, and when stopped
// only when the playhead or the track length changed. Remembers the record's
// phase for the next cycle.
void telemetry_pump_step(TelemetryPumpState& state, const EngineTelemetry& record,
                         Emitter& emitter);

// One cycle without the sleep: skipped when the engine lock is busy. The read
// lock is held only while the record is copied; the send happens after it is
// released.
void telemetry_pump_cycle(TelemetryPumpState& state, const EngineLock& engine, Emitter& emitter);

// The pump's wait between cycles; tests drive the pump with a fake clock.
class TelemetryClock {
public:
    virtual ~TelemetryClock() = default;
    virtual void sleep_for(std::chrono::milliseconds period) = 0;
};

// Every 33 ms until `stop` becomes true (never, in the running program).
void telemetry_pump(Emitter& emitter, EngineHandle engine, const std::atomic<bool>& stop);
// The same on the given clock: sleep 33 ms, then one cycle unless stopped.
void telemetry_pump(Emitter& emitter, EngineHandle engine, const std::atomic<bool>& stop,
                    TelemetryClock& clock);

}  // namespace ovrin
