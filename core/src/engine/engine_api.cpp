// Creation, loading, the setters and the telemetry query of the playback engine.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <new>

#include "engine/engine_params.h"
#include "engine/stem_engine.h"
#include "ovrin_core.h"

namespace ovrin {

// An exponent of all ones means infinity or NaN. Looking at the bits keeps the test valid even in
// builds whose floating-point options assume finite values.
bool is_finite_number(double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x7ff0000000000000ull) != 0x7ff0000000000000ull;
}

bool is_finite_number(float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x7f800000u) != 0x7f800000u;
}

// Turns a failed allocation or constructor into a null pointer, so that ovrin_engine_create can
// report it by its return value instead of letting an exception cross the C interface.
StemEngine* construct_stem_engine() {
    try {
        return new StemEngine();
    } catch (const std::exception&) {
        return nullptr;
    }
}

bool load_arguments_valid(std::int32_t stem_count, std::int64_t frames, const float* const* left,
                          const float* const* right) {
    // The count is bounded before the loop below uses it to index the caller's pointer tables.
    // Only the first stem_count entries are looked at.
    if (stem_count < 1 || stem_count > kMaxStems) return false;
    if (frames < 1 || frames > kMaxLoadFrames) return false;
    if (left == nullptr || right == nullptr) return false;
    for (std::int32_t i = 0; i < stem_count; ++i) {
        if (left[i] == nullptr || right[i] == nullptr) return false;
    }
    return true;
}

// The rate goes through f32 on its way, as the stretcher's own preset does.
int stretch_block_frames(double sample_rate) {
    // Truncated to whole frames: 48000 Hz gives a block of 5760, four times the interval of 1440.
    return static_cast<int>(static_cast<double>(static_cast<float>(sample_rate)) * 0.12);
}

int stretch_interval_frames(double sample_rate) {
    return static_cast<int>(static_cast<double>(static_cast<float>(sample_rate)) * 0.03);
}

namespace {

// Swapping with an empty temporary gives the memory back, whereas clear() would keep the capacity.
void release(std::vector<float>& samples) { std::vector<float>().swap(samples); }

// Copies one channel, replacing non-finite samples by silence. Frees the old
// samples before growing, so a reload never holds two tracks at once.
void copy_channel(std::vector<float>& target, const float* source, std::int64_t frames) {
    const auto size = static_cast<std::size_t>(frames);
    // A track that fits the present capacity reuses the buffer, so reloading one of equal or
    // shorter length allocates nothing for this channel.
    if (target.capacity() < size) release(target);
    target.resize(size);
    for (std::size_t i = 0; i < size; ++i) {
        const float sample = source[i];
        target[i] = is_finite_number(sample) ? sample : 0.0f;
    }
}

// Returns each slot to unity gain, centred, neither muted nor soloed. The control values and the
// playback copies are written together so that they agree, and the smoothed pan is set as well, so
// the new track does not start with a glide from the old position.
void reset_mixer_for_load(StemEngine& engine) {
    auto& control = engine.control;
    auto& playback = engine.playback;
    for (int slot = 0; slot < kMaxStems; ++slot) {
        playback.gain[slot] = 1.0f;
        playback.mute[slot] = 0;
        playback.solo[slot] = 0;
        playback.pan[slot] = 0.0f;
        playback.smoothed_pan[slot] = 0.0f;
        control.gain[slot].store(1.0f);
        control.mute[slot].store(0);
        control.solo[slot].store(0);
        control.pan[slot].store(0.0f);
    }
}

// Reads engine.total_frames for the loop end, so that field must be set first. A load calls this
// twice: once with 0 while the engine is empty, and again when the final length is known.
void reset_loop_and_transport_for_load(StemEngine& engine) {
    auto& control = engine.control;
    auto& playback = engine.playback;

    // Loop off over the whole track; the cross-fade length stays. The counter moves
    // so pending loop edits are dropped, and is marked seen so the next block does
    // not count the load as a loop change.
    control.loop_enabled.store(0);
    control.loop_start.store(0);
    control.loop_end.store(engine.total_frames);
    control.count_in_beats.store(0);
    playback.loop_enabled = 0;
    playback.loop_start = 0;
    playback.loop_end = engine.total_frames;
    playback.count_in_beats = 0;
    // fetch_add returns the old value, so adding 1 gives the count just stored: going from 7 to 8,
    // the playback side also records 8.
    playback.seen_loop_count =
        control.loop_change_count.fetch_add(1u, std::memory_order_acq_rel) + 1u;

    control.trainer_enabled.store(0);
    playback.trainer_enabled = 0;

    // From here on, whatever carries over from one block to the next is cleared, so that nothing
    // of the old track sounds in the new one or shifts its start.
    engine.stretcher.reset();

    engine.primed = 0;
    engine.mode = kModeDirect;
    engine.state = kStopped;
    control.playing.store(0);
    playback.seen_play_count =
        control.play_change_count.fetch_add(1u, std::memory_order_acq_rel) + 1u;
    // A seek not yet taken up belonged to the old track.
    playback.seen_seek_count = control.seek_change_count.load(std::memory_order_acquire);
    engine.seek_held = 0;
    engine.fade_in_restart = 0;

    engine.read_pos = 0.0;
    engine.last_click_beat = kNoClickBeat;
    engine.resample_pos = kResampleStartPos;
    engine.mixer_pos = 0;
    engine.input_carry = 0.0;
    engine.completed_loops = 0;
    engine.count_in_target = 0;
    engine.count_in_left = 0;
    engine.count_in_countdown = 0.0;
    engine.click_voice.active = 0;
    std::fill_n(engine.resample_left.begin(), kResampleHistory, 0.0f);
    std::fill_n(engine.resample_right.begin(), kResampleHistory, 0.0f);
    engine.last_out_left = 0.0f;
    engine.last_out_right = 0.0f;
    engine.declick_left = 0;
}

template <typename T>
T clamp_value(T value, T low, T high) {
    // A NaN passes through both comparisons unchanged, so the setters must refuse non-finite
    // values before calling this.
    return std::min(std::max(value, low), high);
}

std::int32_t as_flag(std::int32_t value) { return value != 0 ? 1 : 0; }

bool stem_index_valid(std::int32_t stem) { return stem >= 0 && stem < kMaxStems; }

}  // namespace
}  // namespace ovrin

using namespace ovrin;

extern "C" {

StemEngine* ovrin_engine_create(double sample_rate, int32_t max_block) {
    // The finite test is needed beside the range: a NaN compares false with both limits and would
    // otherwise be accepted.
    if (!is_finite_number(sample_rate) || sample_rate < 8000.0 || sample_rate > 192000.0) {
        return nullptr;
    }
    // The upper limit also keeps the int sum 2 * max_block + 256 small, at most 131328.
    if (max_block < 1 || max_block > 65536) return nullptr;

    StemEngine* engine = construct_stem_engine();
    if (engine == nullptr) return nullptr;
    try {
        engine->sample_rate = sample_rate;
        engine->max_block = max_block;
        // A change of 1.0 at this step takes 5 ms: 240 frames at 48000 Hz.
        engine->playback.slew_step = static_cast<float>(1.0 / std::max(sample_rate * 0.005, 1.0));
        // The starting cross-fade is 4 ms, 192 frames at 48000 Hz. Both sides get it, so they
        // agree before the first loop edit.
        const auto crossfade = static_cast<std::int32_t>(std::llround(sample_rate * 0.004));
        engine->control.crossfade_frames.store(crossfade);
        engine->playback.crossfade_frames = crossfade;

        // The latencies read below depend on this configuration, so it must come first. The engine
        // is still owned by this function here, hence the delete on each failing path.
        if (engine->stretcher.configure(2, stretch_block_frames(sample_rate),
                                        stretch_interval_frames(sample_rate), true) != 0) {
            delete engine;
            return nullptr;
        }

        // Working buffers are sized once from max_block: 512 gives 1280 frames of stretcher input
        // and 1208 for the resampler. Raising the speed limit of 2.0 in the setters means
        // revisiting these sizes.
        const auto stretch_in = static_cast<std::size_t>(2 * max_block + 256);
        const auto resample = static_cast<std::size_t>(std::ceil(2.2 * max_block)) + 81;
        const int preroll_needed =
            static_cast<int>(static_cast<float>(engine->stretcher.output_latency()) * 4.3f +
                             static_cast<float>(engine->stretcher.input_latency()));
        // At least 512 frames, and at least 256 more than preroll_needed, so the warm-up seek
        // below stays inside the buffers.
        const auto preroll = static_cast<std::size_t>(std::max(preroll_needed, 256) + 256);
        engine->stretch_in_left.assign(stretch_in, 0.0f);
        engine->stretch_in_right.assign(stretch_in, 0.0f);
        engine->resample_left.assign(resample, 0.0f);
        engine->resample_right.assign(resample, 0.0f);
        engine->preroll_left.assign(preroll, 0.0f);
        engine->preroll_right.assign(preroll, 0.0f);

        // Warm-up: one full-length seek grows the stretcher's buffers now, not on
        // the audio thread.
        if (preroll_needed > 0) {
            const float* silence[2] = {engine->preroll_left.data(), engine->preroll_right.data()};
            engine->stretcher.output_seek(silence, preroll_needed);
            engine->stretcher.reset();
        }
    } catch (const std::exception&) {
        delete engine;
        return nullptr;
    }
    return engine;
}

// A null engine is accepted, as delete ignores it. The pointer must not be used by any thread
// afterwards.
void ovrin_engine_destroy(StemEngine* engine) { delete engine; }

int32_t ovrin_engine_get_telemetry(StemEngine* engine, EngineTelemetry* out) {
    if (engine == nullptr || out == nullptr) return -1;
    const auto& telemetry = engine->telemetry;
    // Filled locally and copied at the end, so the caller's record is written in one place. The
    // braces zero any field that is not assigned below.
    EngineTelemetry record{};
    record.playheadFrame = telemetry.playhead_frame.load();
    record.totalFrames = engine->total_frames;
    record.effectiveSpeed = telemetry.effective_speed.load();
    record.totalSemitones = telemetry.total_semitones.load();
    record.phase = telemetry.phase.load();
    record.countInBeatsLeft = telemetry.count_in_beats_left.load();
    record.completedLoops = telemetry.completed_loops.load();
    record.currentBarIndex = telemetry.current_bar_index.load();
    record.currentBeatInBar = telemetry.current_beat_in_bar.load();
    std::memcpy(out, &record, sizeof record);
    return 0;
}

int32_t ovrin_engine_load_stems(StemEngine* engine, int32_t stem_count, int64_t frames,
                                const float* const* left, const float* const* right) {
    // Refused before anything is touched, so bad arguments leave the current track loaded and its
    // settings as they were.
    if (engine == nullptr || !load_arguments_valid(stem_count, frames, left, right)) return -1;

    // Until every sample is copied the engine holds no stems, so running out of
    // memory part way leaves an empty, stopped engine rather than a torn track.
    engine->stem_count = 0;
    engine->total_frames = 0;
    // Stopped before the copy, too: the browser build aborts the call on running out
    // of memory instead of unwinding, and must not be left "playing" an empty track.
    reset_loop_and_transport_for_load(*engine);
    update_telemetry(*engine);
    bool copied = true;
    try {
        // Visits each slot, not just the new stems, so a track with fewer stems gives back the
        // memory of those it no longer uses.
        for (int slot = 0; slot < kMaxStems; ++slot) {
            if (slot < stem_count) {
                copy_channel(engine->stem_left[slot], left[slot], frames);
                copy_channel(engine->stem_right[slot], right[slot], frames);
            } else {
                release(engine->stem_left[slot]);
                release(engine->stem_right[slot]);
            }
        }
    } catch (const std::exception&) {
        // Stems copied before the failure are dropped too, which leaves the engine empty with both
        // counts still 0.
        for (int slot = 0; slot < kMaxStems; ++slot) {
            release(engine->stem_left[slot]);
            release(engine->stem_right[slot]);
        }
        copied = false;
    }
    // The counts are set only once the samples are in place, since a nonzero total_frames is what
    // lets seek and play be accepted.
    if (copied) {
        engine->stem_count = stem_count;
        engine->total_frames = frames;
    }

    reset_mixer_for_load(*engine);
    // Repeated because the loop end must now take the new length. After a failed copy it stays 0.
    // The gains and telemetry that follow are derived from these values, so they come last.
    reset_loop_and_transport_for_load(*engine);
    update_effective_gains(*engine);
    update_telemetry(*engine);
    return copied ? 0 : -1;
}

int32_t ovrin_engine_seek(StemEngine* engine, int64_t frame) {
    if (engine == nullptr) return -1;
    if (engine->total_frames < 1) return -2;
    // Out-of-range targets are pulled in, not refused: in a track of 1000 frames, 5000 becomes 999
    // and -20 becomes 0.
    const std::int64_t target =
        std::max<std::int64_t>(std::min<std::int64_t>(frame, engine->total_frames - 1), 0);
    engine->control.seek_target.store(target);
    // The target is stored before the count goes up, so a reader that sees the new count also
    // finds the new target.
    engine->control.seek_change_count.fetch_add(1u, std::memory_order_release);
    // Shown at once, so a query made before the next block already reports the new position.
    engine->telemetry.playhead_frame.store(target);
    return 0;
}

int32_t ovrin_engine_set_ab_loop(StemEngine* engine, int32_t enabled, int64_t start, int64_t end,
                                 uint32_t count_in_beats, float crossfade_ms) {
    if (engine == nullptr) return -1;
    if (count_in_beats > 8) return -1;
    if (!is_finite_number(crossfade_ms) || crossfade_ms < 0.0f || crossfade_ms > 50.0f) return -1;
    // The range matters only when the loop is switched on. Switching it off accepts any start and
    // end.
    if (enabled != 0) {
        constexpr std::int64_t kMinLoopFrames = 64;
        if (start < 0) return -1;
        // Testing start first keeps start + kMinLoopFrames from overflowing. The end must lie more
        // than 64 frames past the start: for start 1000, 1065 is the first one accepted.
        if (start > std::numeric_limits<std::int64_t>::max() - kMinLoopFrames ||
            end <= start + kMinLoopFrames) {
            return -1;
        }
        // With no track loaded there is no length to compare with. A later load switches the loop
        // off and replaces its range anyway.
        if (engine->total_frames > 0 && end > engine->total_frames) return -1;
    }
    auto& control = engine->control;
    control.loop_enabled.store(as_flag(enabled));
    control.loop_start.store(start);
    control.loop_end.store(end);
    control.count_in_beats.store(static_cast<std::int32_t>(count_in_beats));
    control.crossfade_frames.store(static_cast<std::int32_t>(
        std::llround(static_cast<double>(crossfade_ms) / 1000.0 * engine->sample_rate)));
    // Raised after all loop values are stored, which marks them as one finished edit. A new loop
    // field must be stored above this line.
    control.loop_change_count.fetch_add(1u, std::memory_order_release);
    return 0;
}

int32_t ovrin_engine_set_click_track(StemEngine* engine, int32_t enabled, float gain, double bpm,
                                     int32_t beats_per_bar, int64_t downbeat_offset_frames) {
    if (engine == nullptr) return -1;
    if (!is_finite_number(gain)) return -1;
    if (!is_finite_number(bpm) || bpm < 20.0 || bpm > 300.0) return -1;
    if (beats_per_bar < 1 || beats_per_bar > 16) return -1;
    if (downbeat_offset_frames < 0) return -1;
    auto& control = engine->control;
    control.click_enabled.store(as_flag(enabled));
    // An excessive gain is limited while a bad tempo, meter or offset is refused. All checks come
    // before the first store, so a refused call changes nothing.
    control.click_gain.store(clamp_value(gain, 0.0f, 1.5f));
    control.click_bpm.store(bpm);
    control.click_beats_per_bar.store(beats_per_bar);
    control.click_downbeat_offset.store(downbeat_offset_frames);
    return 0;
}

int32_t ovrin_engine_set_formant_preserve(StemEngine* engine, int32_t enabled) {
    if (engine == nullptr) return -1;
    engine->control.formant_preserve.store(as_flag(enabled));
    return 0;
}

int32_t ovrin_engine_set_pitch(StemEngine* engine, double semitones, double cents) {
    if (engine == nullptr) return -1;
    if (!is_finite_number(semitones) || !is_finite_number(cents)) return -1;
    // The two parts are limited separately: 13 semitones and 80 cents become 12 and 50, a total of
    // 12.5 semitones.
    const double clamped_semitones = clamp_value(semitones, -12.0, 12.0);
    const double clamped_cents = clamp_value(cents, -50.0, 50.0);
    engine->control.semitones.store(clamped_semitones);
    engine->control.cents.store(clamped_cents);
    engine->telemetry.total_semitones.store(clamped_cents / 100.0 + clamped_semitones);
    return 0;
}

int32_t ovrin_engine_set_playing(StemEngine* engine, int32_t playing) {
    if (engine == nullptr) return -1;
    // Only starting needs a track; stopping an empty engine succeeds.
    if (playing != 0 && engine->total_frames < 1) return -2;
    engine->control.playing.store(as_flag(playing));
    // Raised even when the flag keeps its value, so a repeated play or stop still counts as a new
    // request.
    engine->control.play_change_count.fetch_add(1u, std::memory_order_release);
    return 0;
}

int32_t ovrin_engine_set_speed(StemEngine* engine, double speed) {
    if (engine == nullptr) return -1;
    if (!is_finite_number(speed)) return -1;
    // The same range as in the trainer's own limit, so neither path can set a speed outside 0.25
    // to 2.0. A request for 3.0 gives 2.0.
    const double clamped = clamp_value(speed, 0.25, 2.0);
    engine->control.speed.store(clamped);
    engine->telemetry.effective_speed.store(clamped);
    return 0;
}

int32_t ovrin_engine_set_speed_trainer(StemEngine* engine, int32_t enabled, double step,
                                       int32_t loops_per_step, double max_speed) {
    if (engine == nullptr) return -1;
    if (!is_finite_number(step) || !is_finite_number(max_speed)) return -1;
    // A step of 0 is allowed: passes are counted but the speed stays put.
    if (step < 0.0 || step > 0.5) return -1;
    // The trainer takes the pass count modulo this value, so it must not be 0.
    if (loops_per_step < 1) return -1;
    if (max_speed < 0.25 || max_speed > 2.0) return -1;
    auto& control = engine->control;
    control.trainer_enabled.store(as_flag(enabled));
    control.trainer_step.store(step);
    control.trainer_loops_per_step.store(loops_per_step);
    control.trainer_max_speed.store(max_speed);
    return 0;
}

int32_t ovrin_engine_set_stem_gain(StemEngine* engine, int32_t stem, float gain) {
    if (engine == nullptr || !stem_index_valid(stem) || !is_finite_number(gain)) return -1;
    engine->control.gain[stem].store(clamp_value(gain, 0.0f, 1.5f));
    return 0;
}

int32_t ovrin_engine_set_stem_mute(StemEngine* engine, int32_t stem, int32_t muted) {
    if (engine == nullptr || !stem_index_valid(stem)) return -1;
    engine->control.mute[stem].store(as_flag(muted));
    // Mute and solo exclude each other, and the latest one switched on wins. Unmuting leaves the
    // solo flag alone; the solo setter mirrors this.
    if (muted != 0) engine->control.solo[stem].store(0);
    return 0;
}

int32_t ovrin_engine_set_stem_pan(StemEngine* engine, int32_t stem, float pan) {
    if (engine == nullptr || !stem_index_valid(stem) || !is_finite_number(pan)) return -1;
    engine->control.pan[stem].store(clamp_value(pan, -1.0f, 1.0f));
    return 0;
}

int32_t ovrin_engine_set_stem_solo(StemEngine* engine, int32_t stem, int32_t soloed) {
    if (engine == nullptr || !stem_index_valid(stem)) return -1;
    engine->control.solo[stem].store(as_flag(soloed));
    if (soloed != 0) engine->control.mute[stem].store(0);
    return 0;
}

}  // extern "C"
