/*
 * Carries the setters' values from the control block to the playback block that rendering reads,
 * and publishes the transport back as telemetry. snapshot_params opens a render call: continuous
 * values are copied each time, while loop, seek and play requests are applied when their counter
 * differs from the last one seen. The handlers share one way of moving the playhead: set read_pos
 * and mixer_pos together and clear primed, so a stretched mode starts afresh from the new place.
 * update_telemetry closes the call with the state that resulted.
 */
#include "engine/engine_params.h"

#include <algorithm>
#include <cmath>

namespace ovrin {

// A call during a running fade starts again from the last sample put out, which is already
// blended, so the output does not jump.
void start_declick(StemEngine& engine) {
    engine.declick_hold_left = engine.last_out_left;
    engine.declick_hold_right = engine.last_out_right;
    // At 48000 Hz this gives 192 frames. The floor of 32 takes over below 8000 Hz and keeps the
    // length, a divisor in apply_declick, above zero.
    const auto length = std::max<std::int32_t>(
        static_cast<std::int32_t>(std::llround(engine.sample_rate * 0.004)), 32);
    engine.declick_length = length;
    engine.declick_left = length;
}

namespace {

// An enabled loop that ends at or before its start counts as no loop.
bool loop_has_span(const StemEngine::Playback& playback) {
    return playback.loop_enabled != 0 && playback.loop_end > playback.loop_start;
}

void copy_continuous_params(StemEngine& engine) {
    const auto& control = engine.control;
    auto& playback = engine.playback;
    playback.speed = control.speed.load();
    playback.semitones = control.semitones.load();
    playback.cents = control.cents.load();
    playback.formant_preserve = control.formant_preserve.load() != 0 ? 1 : 0;
    // All slots are copied, not just the loaded stems, because update_effective_gains reads the
    // pan of each slot.
    for (int slot = 0; slot < kMaxStems; ++slot) {
        playback.gain[slot] = control.gain[slot].load();
        playback.mute[slot] = control.mute[slot].load() != 0 ? 1 : 0;
        playback.solo[slot] = control.solo[slot].load() != 0 ? 1 : 0;
        playback.pan[slot] = control.pan[slot].load();
    }
    playback.click_enabled = control.click_enabled.load() != 0 ? 1 : 0;
    playback.click_gain = control.click_gain.load();
    playback.click_bpm = control.click_bpm.load();
    playback.click_beats_per_bar = control.click_beats_per_bar.load();
    playback.click_downbeat_offset = control.click_downbeat_offset.load();
    playback.trainer_enabled = control.trainer_enabled.load() != 0 ? 1 : 0;
    playback.trainer_step = control.trainer_step.load();
    playback.trainer_loops_per_step = control.trainer_loops_per_step.load();
    playback.trainer_max_speed = control.trainer_max_speed.load();
}

void apply_loop_change(StemEngine& engine, std::uint32_t count) {
    const auto& control = engine.control;
    auto& playback = engine.playback;
    playback.seen_loop_count = count;
    playback.loop_enabled = control.loop_enabled.load() != 0 ? 1 : 0;
    playback.loop_start = control.loop_start.load();
    playback.loop_end = control.loop_end.load();
    playback.count_in_beats = control.count_in_beats.load();
    playback.crossfade_frames = control.crossfade_frames.load();
    // Passes counted for the old loop say nothing about the new one.
    engine.completed_loops = 0;

    // A running count-in loses its purpose when the loop or its beats are switched off, so playing
    // starts at once from where the count-in was leading.
    if ((playback.loop_enabled == 0 || playback.count_in_beats == 0) && engine.state == kCountIn) {
        engine.state = kPlaying;
        engine.count_in_left = 0;
        engine.mixer_pos = engine.count_in_target;
        engine.primed = 0;
        engine.read_pos = static_cast<double>(engine.count_in_target);
    }
    // With a loop of 1000 to 5000, a playhead at 5000 jumps to 1000, while one at 4999.5 stays. A
    // playhead before the loop start is left alone.
    if (loop_has_span(playback) && engine.state == kPlaying &&
        engine.read_pos >= static_cast<double>(playback.loop_end)) {
        engine.mixer_pos = playback.loop_start;
        engine.primed = 0;
        engine.read_pos = static_cast<double>(playback.loop_start);
    }
}

// Output frames of sound from a seek's restart that play before a later seek is taken up:
// a drag of the playhead then sounds as short stretches from where it passes.
std::int64_t seek_sound_frames(const StemEngine& engine) {
    return 2 * static_cast<std::int64_t>(engine.stretcher.interval_frames());
}

// Whether a seek waits for the restart of the seek before it, and the sound from there, to
// play out. Restarting at every seek of a drag would play nothing until the drag ends.
bool seek_waits(const StemEngine& engine) {
    // A stopped, counting-in or direct-mode engine has no restart to protect, so its seek is
    // applied at once.
    if (engine.state != kPlaying || engine.mode == kModeDirect || engine.restart_from_seek == 0) {
        return false;
    }
    if (engine.primed == kPriming) return true;
    // An unprimed stretcher has not begun its restart, so a new target can still replace the old
    // one without cutting off sound.
    return engine.primed == kPrimed && engine.played_since_prime < seek_sound_frames(engine);
}

void apply_seek(StemEngine& engine, std::uint32_t count) {
    engine.playback.seen_seek_count = count;
    engine.seek_starts_restart = engine.state == kPlaying && engine.mode != kModeDirect ? 1 : 0;
    const std::int64_t target = engine.control.seek_target.load();
    engine.mixer_pos = target;
    // The carried fraction of an input frame belongs to the old position.
    engine.input_carry = 0.0;
    engine.last_click_beat = kNoClickBeat;
    engine.read_pos = static_cast<double>(target);
    update_effective_gains(engine);
    engine.primed = 0;
    // The beats go on, but render_count_in sets read_pos from this target when they end; without
    // the update, playing would start at the old place.
    if (engine.state == kCountIn) engine.count_in_target = target;
}

// Where a count-in that starts now leads: the playhead when it lies inside the loop
// (or inside the track without a loop), else the loop start (or frame 0).
std::int64_t count_in_start_position(const StemEngine& engine) {
    const auto& playback = engine.playback;
    // Rounding comes before the test: in a loop of 1000 to 5000, a playhead at 4999.6 becomes
    // 5000, lies outside and yields 1000.
    const std::int64_t rounded = std::llround(engine.read_pos);
    if (loop_has_span(playback)) {
        const bool inside = rounded >= playback.loop_start && rounded < playback.loop_end;
        return inside ? rounded : playback.loop_start;
    }
    return rounded >= 0 && rounded < engine.total_frames ? rounded : 0;
}

void apply_play_change(StemEngine& engine, std::uint32_t count) {
    engine.playback.seen_play_count = count;
    if (engine.control.playing.load() == 0) {
        engine.state = kStopped;
        engine.primed = 0;
        return;
    }
    // Play on a moving transport changes nothing. With no audio the request is used up as well,
    // since its counter is already marked seen.
    if (engine.state != kStopped || engine.total_frames <= 0) return;
    engine.seek_starts_restart = 0;

    if (engine.playback.count_in_beats > 0) {
        const std::int64_t start = count_in_start_position(engine);
        engine.count_in_target = start;
        engine.mixer_pos = start;
        engine.state = kCountIn;
        engine.count_in_left = engine.playback.count_in_beats;
        // Zero makes the first click sound on the next frame. Four beats give four clicks, and
        // playing starts one beat after the fourth.
        engine.count_in_countdown = 0.0;
        engine.read_pos = static_cast<double>(start);
        engine.last_click_beat = kNoClickBeat;
        engine.input_carry = 0.0;
        engine.primed = 0;
        return;
    }
    // Play at the end of the track starts over from the beginning.
    if (engine.read_pos >= static_cast<double>(engine.total_frames)) engine.read_pos = 0.0;
    engine.mixer_pos = std::llround(engine.read_pos);
    engine.state = kPlaying;
    engine.input_carry = 0.0;
    engine.primed = 0;
}

}  // namespace

double playback_pitch(const StemEngine& engine) {
    return engine.playback.cents / 100.0 + engine.playback.semitones;
}

// The order matters: a seek overrides the jump a loop change may make, and play comes last so that
// it starts from the seek's target.
void snapshot_params(StemEngine& engine) {
    copy_continuous_params(engine);

    auto& control = engine.control;
    // The acquire load pairs with a releasing increment, so values stored before that increment
    // are visible to the handler.
    const std::uint32_t loop_count = control.loop_change_count.load(std::memory_order_acquire);
    if (loop_count != engine.playback.seen_loop_count) apply_loop_change(engine, loop_count);

    const std::uint32_t seek_count = control.seek_change_count.load(std::memory_order_acquire);
    if (seek_count != engine.playback.seen_seek_count) {
        // A waiting seek leaves seen_seek_count alone, so the next call finds it again. Only the
        // newest target is kept, so a drag skips the places between.
        if (seek_waits(engine)) {
            engine.seek_held = 1;
        } else {
            // The sound of the seek before fades out instead of stopping dead.
            const bool waited = engine.seek_held != 0;
            // primed must be read before apply_seek clears it; it tells whether there is sound to
            // fade out.
            if (waited && engine.primed == kPrimed) start_declick(engine);
            engine.seek_held = 0;
            apply_seek(engine, seek_count);
            engine.fade_in_restart = waited && engine.seek_starts_restart != 0 ? 1 : 0;
        }
    }

    const std::uint32_t play_count = control.play_change_count.load(std::memory_order_acquire);
    if (play_count != engine.playback.seen_play_count) apply_play_change(engine, play_count);
}

void update_effective_gains(StemEngine& engine) {
    auto& playback = engine.playback;
    bool any_solo = false;
    // Only loaded stems are asked, so a solo flag on an empty slot silences nothing.
    for (int slot = 0; slot < engine.stem_count; ++slot) any_solo = any_solo || playback.solo[slot];
    for (int slot = 0; slot < kMaxStems; ++slot) {
        // Mute wins over solo: a stem with both flags is silent and still silences the stems
        // without solo.
        const bool audible = slot < engine.stem_count && playback.mute[slot] == 0 &&
                             (!any_solo || playback.solo[slot] != 0);
        playback.smoothed_gain[slot] = audible ? playback.gain[slot] : 0.0f;
        playback.smoothed_pan[slot] = playback.pan[slot];
    }
}

void update_telemetry(StemEngine& engine) {
    auto& telemetry = engine.telemetry;
    const auto& playback = engine.playback;
    const double pos =
        std::min(std::max(engine.read_pos, 0.0), static_cast<double>(engine.total_frames));
    telemetry.playhead_frame.store(std::llround(pos));
    telemetry.effective_speed.store(playback.speed);
    telemetry.total_semitones.store(playback_pitch(engine));
    telemetry.phase.store(engine.state);
    telemetry.count_in_beats_left.store(engine.count_in_left);
    telemetry.completed_loops.store(engine.completed_loops);

    // The beat grid counts whether or not the click sounds.
    const double period = 60.0 / playback.click_bpm * engine.sample_rate;
    const double since_downbeat = pos - static_cast<double>(playback.click_downbeat_offset);
    std::int32_t bar = 0;
    std::int32_t beat_in_bar = 0;
    // Before the downbeat, or without a usable grid, bar and beat stay 0. At 48000 Hz, 120 bpm and
    // 4 beats per bar, the period is 24000 frames, so 132000 frames after the downbeat is beat 5:
    // bar 1, beat 1, both counted from zero.
    if (since_downbeat >= 0.0 && period > 1.0 && playback.click_beats_per_bar > 0) {
        const auto beat = static_cast<std::int64_t>(std::floor(since_downbeat / period));
        bar = static_cast<std::int32_t>(beat / playback.click_beats_per_bar);
        beat_in_bar = static_cast<std::int32_t>(beat % playback.click_beats_per_bar);
    }
    telemetry.current_bar_index.store(bar);
    telemetry.current_beat_in_bar.store(beat_in_bar);
}

}  // namespace ovrin
