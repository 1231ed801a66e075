/*
 * Polls the engine's telemetry at a fixed period and sends it as JSON to an emitter. The loop
 * sleeps, then runs a cycle that copies a record under a read lock and passes it on to the step
 * once the lock is released. The step compares the record with the state kept from earlier cycles
 * to decide whether to send. That state belongs to one loop and has no locking of its own.
 */
#include "bridge/telemetry_pump.h"

#include <thread>

#include "bridge/core_bridge.h"
#include "text/json_text.h"

namespace ovrin {
namespace {

// A starting size only; the string grows if the payload is longer.
constexpr std::size_t kPayloadReserveBytes = 128;

class SteadyTelemetryClock final : public TelemetryClock {
public:
    void sleep_for(std::chrono::milliseconds period) override {
        std::this_thread::sleep_for(period);
    }
};

// Writes the comma, key and colon; the caller must append the value next. Keys are not escaped, so
// they must be plain text.
void append_member(std::string& out, const char* key, bool first) {
    if (!first) {
        out += ',';
    }
    out += '"';
    out += key;
    out += "\":";
}

}  // namespace

void serialize_transport_telemetry(const EngineTelemetry& record, std::string& out) {
    out += '{';
    append_member(out, "playheadFrame", true);
    out += std::to_string(record.playheadFrame);
    append_member(out, "totalFrames", false);
    out += std::to_string(record.totalFrames);
    append_member(out, "effectiveSpeed", false);
    append_json_double(out, record.effectiveSpeed);
    append_member(out, "totalSemitones", false);
    append_json_double(out, record.totalSemitones);
    append_member(out, "phase", false);
    out += std::to_string(record.phase);
    append_member(out, "countInBeatsLeft", false);
    out += std::to_string(record.countInBeatsLeft);
    append_member(out, "completedLoops", false);
    out += std::to_string(record.completedLoops);
    append_member(out, "currentBarIndex", false);
    out += std::to_string(record.currentBarIndex);
    append_member(out, "currentBeatInBar", false);
    out += std::to_string(record.currentBeatInBar);
    out += '}';
}

void telemetry_pump_step(TelemetryPumpState& state, const EngineTelemetry& record,
                         Emitter& emitter) {
    // All four conditions must hold to stay silent. When playback stops, the first stopped record
    // still has a playing previous_phase and is sent; the next identical one is not.
    const bool idle = record.playheadFrame == state.last_playhead_frame &&
                      record.totalFrames == state.last_total_frames &&
                      record.phase == OVRIN_PHASE_STOPPED &&
                      state.previous_phase == OVRIN_PHASE_STOPPED;
    if (!idle) {
        std::string payload;
        payload.reserve(kPayloadReserveBytes);
        // Stored before the attempt to send, so a failed send is not repeated while the engine
        // stays stopped and unchanged.
        state.last_playhead_frame = record.playheadFrame;
        state.last_total_frames = record.totalFrames;
        try {
            serialize_transport_telemetry(record, payload);
            emitter.emit(kTelemetryEvent, payload);
        } catch (...) {
            // Events are fire-and-forget; a failed send never stops the pump.
        }
    }
    // Updated on silent cycles too, since the next decision depends on it.
    state.previous_phase = record.phase;
}

void telemetry_pump_cycle(TelemetryPumpState& state, const EngineLock& engine, Emitter& emitter) {
    EngineTelemetry record{};
    {
        const auto live = engine.try_read();
        // A skipped cycle leaves the state alone, so the next one compares with the last record
        // that was handled.
        if (!live || live->poisoned()) {
            return;
        }
        record = engine_get_telemetry((*live)->engine);
    }
    // Sent without the lock: a slow or blocking receiver must neither hold the
    // device out of the engine nor wait on a setter queued behind this reader.
    telemetry_pump_step(state, record, emitter);
}

void telemetry_pump(Emitter& emitter, EngineHandle engine, const std::atomic<bool>& stop) {
    SteadyTelemetryClock clock;
    telemetry_pump(emitter, std::move(engine), stop, clock);
}

void telemetry_pump(Emitter& emitter, EngineHandle engine, const std::atomic<bool>& stop,
                    TelemetryClock& clock) {
    TelemetryPumpState state;
    while (!stop.load(std::memory_order_acquire)) {
        clock.sleep_for(kTelemetryPeriod);
        // Checked again because stop may be set during the sleep; without this, one more event
        // could go out after the request.
        if (stop.load(std::memory_order_acquire)) {
            break;
        }
        telemetry_pump_cycle(state, *engine, emitter);
    }
}

}  // namespace ovrin
