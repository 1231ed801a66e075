/*
 * Turns calls from the page into calls on the live engine and its audio state, and their results
 * into JSON text or an error text. add_engine_commands binds the command names to the handlers
 * above it. The transport, speed, pitch and stem setters go through with_engine, which holds the
 * engine's read lock for one core call, while the click, loop and trainer settings go to app_
 * functions that are given the whole state. A setter that succeeds answers with JSON null; the
 * telemetry and runtime queries answer with a serialized record.
 */
#include "shell/engine_commands.h"

#include <cmath>
#include <expected>

#include "bridge/core_bridge.h"
#include "bridge/telemetry_pump.h"
#include "separation/cancel_token.h"
#include "text/json_text.h"
#include "ovrin_core.h"

namespace ovrin {
namespace {

std::int32_t flag(bool value) { return value ? 1 : 0; }

// Zero is the one success code. Other codes are appended to the prefix, which is why the prefixes
// end in "rc=": -2 from a seek reads "seek failed rc=-2".
CommandOutcome rc_outcome(const char* prefix, std::int32_t rc) {
    if (rc == 0) {
        return std::string(kJsonNull);
    }
    return std::unexpected(std::string(prefix) + std::to_string(rc));
}

// The error text passes through unchanged, so the answer carries the words of the app_ function
// that refused.
CommandOutcome void_outcome(const std::expected<void, std::string>& result) {
    if (!result) {
        return std::unexpected(result.error());
    }
    return std::string(kJsonNull);
}

// One core call under the engine read lock, its code turned into the answer.
template <typename Call>
CommandOutcome with_engine(const CommandServices& services, const char* prefix, Call&& call) {
    // The guard stays alive until the return below has finished, so the core call runs entirely
    // under the lock. A poisoned lock is answered before the engine pointer is read.
    const auto live = services.state->engine->read();
    if (live.poisoned()) {
        return std::unexpected(std::string(kEngineLockPoisoned));
    }
    return rc_outcome(prefix, call(live->engine));
}

CommandOutcome set_playing(const CommandServices& s, bool playing) {
    return with_engine(s, "set_playing failed rc=",
                       [&](StemEngine* e) { return ovrin_engine_set_playing(e, flag(playing)); });
}

// Frames are 64-bit: at 48000 frames a second a signed 32-bit position would overflow after about
// 12.4 hours.
CommandOutcome seek(const CommandServices& s, std::int64_t frame) {
    return with_engine(s, "seek failed rc=",
                       [&](StemEngine* e) { return ovrin_engine_seek(e, frame); });
}

CommandOutcome set_speed(const CommandServices& s, double speed) {
    return with_engine(s, "set_speed failed rc=",
                       [&](StemEngine* e) { return ovrin_engine_set_speed(e, speed); });
}

CommandOutcome set_pitch(const CommandServices& s, double semitones, double cents) {
    return with_engine(s, "set_pitch failed rc=", [&](StemEngine* e) {
        return ovrin_engine_set_pitch(e, semitones, cents);
    });
}

CommandOutcome set_formant(const CommandServices& s, bool enabled) {
    return with_engine(s, "set_formant_preserve failed rc=", [&](StemEngine* e) {
        return ovrin_engine_set_formant_preserve(e, flag(enabled));
    });
}

CommandOutcome set_stem_gain(const CommandServices& s, std::int32_t stem, float gain) {
    return with_engine(s, "set_stem_gain failed rc=", [&](StemEngine* e) {
        return ovrin_engine_set_stem_gain(e, stem, gain);
    });
}

CommandOutcome set_stem_mute(const CommandServices& s, std::int32_t stem, bool muted) {
    return with_engine(s, "set_stem_mute failed rc=", [&](StemEngine* e) {
        return ovrin_engine_set_stem_mute(e, stem, flag(muted));
    });
}

CommandOutcome set_stem_solo(const CommandServices& s, std::int32_t stem, bool soloed) {
    return with_engine(s, "set_stem_solo failed rc=", [&](StemEngine* e) {
        return ovrin_engine_set_stem_solo(e, stem, flag(soloed));
    });
}

CommandOutcome set_stem_pan(const CommandServices& s, std::int32_t stem, float pan) {
    // The JSON reader turns magnitudes beyond the float range into infinities.
    if (!std::isfinite(pan)) {
        return std::unexpected(std::string("Non-finite pan rejected"));
    }
    // The finite check has to come first: fmax(-1, NaN) yields -1, so a NaN would turn into the
    // lowest pan value, and infinity into 1. Finite values are pulled into the range, 1.5 to 1 and
    // -3 to -1, while 0.25 stays as it is.
    const float clamped = std::fmin(1.0f, std::fmax(-1.0f, pan));
    return with_engine(s, "set_stem_pan failed rc=", [&](StemEngine* e) {
        return ovrin_engine_set_stem_pan(e, stem, clamped);
    });
}

CommandOutcome set_click(const CommandServices& s, bool enabled, float gain, double bpm,
                         std::int32_t beats_per_bar, std::int64_t downbeat_offset) {
    return void_outcome(
        app_set_click_track(*s.state, enabled, gain, bpm, beats_per_bar, downbeat_offset));
}

CommandOutcome set_ab_loop(const CommandServices& s, bool enabled, std::int64_t start_frame,
                           std::int64_t end_frame, std::int32_t count_in_beats,
                           float crossfade_ms) {
    return void_outcome(
        app_set_ab_loop(*s.state, enabled, start_frame, end_frame, count_in_beats, crossfade_ms));
}

CommandOutcome set_speed_trainer(const CommandServices& s, bool enabled, double step_ratio,
                                 std::int32_t loops_per_step, double max_speed) {
    return void_outcome(
        app_set_speed_trainer(*s.state, enabled, step_ratio, loops_per_step, max_speed));
}

// Has no error path: the record starts zeroed and is replaced when the lock can be used. The inner
// block ends the read lock before serializing, so building the text does not hold up a writer.
CommandOutcome get_telemetry(const CommandServices& s) {
    EngineTelemetry record{};
    {
        const auto live = s.state->engine->read();
        // The zero record stands for a poisoned lock as for a missing engine.
        if (!live.poisoned()) {
            record = engine_get_telemetry(live->engine);
        }
    }
    std::string out;
    serialize_transport_telemetry(record, out);
    return out;
}

CommandOutcome get_runtime_info(const CommandServices& s) {
    return runtime_info_json(*s.state);
}

// Answers null without telling whether any work was running or has already stopped.
CommandOutcome cancel_ai_separation(const CommandServices& s) {
    cancel_ai_work(*s.state);
    return std::string(kJsonNull);
}

}  // namespace

std::string runtime_info_json(AppAudioState& state) {
    std::string device;
    bool active = false;
    {
        // Name and active flag are copied in one locked step so that they describe the same
        // moment; the text is built after the mutex is released.
        std::lock_guard lock(state.audio_output_mutex);
        device = state.audio_output.device_name;
        active = state.audio_output.active;
    }
    std::string out = "{\"version\":";
    append_json_string(out, kProgramVersion);
    out += ",\"os\":";
    append_json_string(out, kRuntimeOs);
    out += ",\"arch\":";
    append_json_string(out, kRuntimeArch);
    out += ",\"sampleRate\":";
    out += std::to_string(state.sample_rate);
    out += ",\"audioDevice\":";
    append_json_string(out, device);
    out += ",\"audioActive\":";
    out += active ? "true" : "false";
    out += '}';
    return out;
}

// Argument types, JSON keys and handler parameters pair up by position. Exchanging two keys of one
// type, such as startFrame and endFrame, still compiles and silently exchanges the values.
void add_engine_commands(Dispatcher& d) {
    add_sync<>(d, "cmd_get_runtime_info", {}, get_runtime_info);
    add_sync<BoolArg>(d, "cmd_set_playing", {"playing"}, set_playing);
    add_sync<I64Arg>(d, "cmd_seek", {"frame"}, seek);
    add_sync<F64Arg>(d, "cmd_set_speed", {"speed"}, set_speed);
    add_sync<F64Arg, F64Arg>(d, "cmd_set_pitch", {"semitones", "cents"}, set_pitch);
    add_sync<BoolArg>(d, "cmd_set_formant", {"enabled"}, set_formant);
    add_sync<I32Arg, F32Arg>(d, "cmd_set_stem_gain", {"stem", "gain"}, set_stem_gain);
    add_sync<I32Arg, BoolArg>(d, "cmd_set_stem_mute", {"stem", "muted"}, set_stem_mute);
    add_sync<I32Arg, BoolArg>(d, "cmd_set_stem_solo", {"stem", "soloed"}, set_stem_solo);
    add_sync<I32Arg, F32Arg>(d, "cmd_set_stem_pan", {"stem", "pan"}, set_stem_pan);
    add_sync<BoolArg, F32Arg, F64Arg, I32Arg, I64Arg>(
        d, "cmd_set_click", {"enabled", "gain", "bpm", "beatsPerBar", "downbeatOffset"},
        set_click);
    add_sync<BoolArg, I64Arg, I64Arg, I32Arg, F32Arg>(
        d, "cmd_set_ab_loop", {"enabled", "startFrame", "endFrame", "countInBeats", "crossfadeMs"},
        set_ab_loop);
    add_sync<BoolArg, F64Arg, I32Arg, F64Arg>(
        d, "cmd_set_speed_trainer", {"enabled", "stepRatio", "loopsPerStep", "maxSpeed"},
        set_speed_trainer);
    add_sync<>(d, "cmd_get_telemetry", {}, get_telemetry);
    add_sync<>(d, "cmd_cancel_ai_separation", {}, cancel_ai_separation);
}

}  // namespace ovrin
