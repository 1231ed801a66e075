/*
 * Mixes metronome clicks into rendered output while moving the playhead frame by frame, so that
 * beats, loop wraps and speed steps fall on exact frames. All state lives in the engine: the last
 * beat clicked, the ringing voice, the passes completed and the current speed. A wrap counts the
 * pass first and then lets the trainer act on that count, and a count-in restart follows the same
 * order.
 */
#include "engine/click_track.h"

#include <algorithm>
#include <cmath>

namespace ovrin {
namespace {

constexpr double kPi = 3.14159265358979323846;

// Beats count from the downbeat: with offset 1000 and period 22050, position 45100 is beat 2.
std::int64_t beat_index(double pos, std::int64_t downbeat_offset, double period) {
    return static_cast<std::int64_t>(
        std::floor((pos - static_cast<double>(downbeat_offset)) / period));
}

// Raises the speed by one step after every loops-per-step passes, up to the maximum.
// The control side takes the new speed too, so the next snapshot keeps it.
void apply_trainer_rule(StemEngine& engine) {
    auto& playback = engine.playback;
    if (playback.trainer_enabled == 0 || playback.trainer_loops_per_step <= 0) return;
    // The pass must be counted before this test, since a count of 0 would pass it. With 2 loops
    // per step, step 0.05, speed 0.8 and maximum 0.88, pass 2 gives 0.85 and pass 4 gives 0.88.
    if (engine.completed_loops % playback.trainer_loops_per_step != 0) return;
    if (!(playback.speed < playback.trainer_max_speed - 1e-6)) return;
    double speed = std::min(playback.speed + playback.trainer_step, playback.trainer_max_speed);
    speed = std::min(std::max(speed, 0.25), 2.0);
    playback.speed = speed;
    engine.control.speed.store(speed);
}

}  // namespace

void start_click_voice(ClickVoice& voice, double sample_rate, bool accent, float gain) {
    voice.voice_rate = sample_rate;
    voice.active = 1;
    voice.index = 0;
    voice.length = static_cast<std::int32_t>(sample_rate * 0.03);
    voice.frequency = accent ? 1200.0 : 840.0;
    const float base_amplitude = accent ? 0.85f : 0.58f;
    voice.amplitude = base_amplitude * gain;
}

float count_in_click_sample(ClickVoice& voice) {
    if (voice.active == 0) return 0.0f;
    const double index = static_cast<double>(voice.index);
    const double t = index / voice.voice_rate;
    const double attack = std::max(voice.voice_rate * 0.001, 1.0);  // 1 ms linear attack
    // The ramp starts at 0, so a new click does not jump in. By 30 ms the decay is down to about
    // 1.4 percent, which keeps the cut at the end quiet.
    const double ramp = voice.index < static_cast<std::int32_t>(attack) ? index / attack : 1.0;
    const double f = voice.frequency;
    const double tone = std::sin(2.0 * kPi * f * t) + 0.35 * std::sin(2.0 * kPi * 2.41 * f * t);
    const auto sample = static_cast<float>(tone * std::exp(-t / 0.007) * ramp *
                                           static_cast<double>(voice.amplitude) * 0.72);
    voice.index += 1;
    if (voice.index >= voice.length) voice.active = 0;
    return sample;
}

void start_count_in_click(StemEngine& engine) {
    // Holds only while no beat has been taken off the count, so the first click must start before
    // the count goes down.
    const bool accent = engine.count_in_left == engine.playback.count_in_beats;
    // The count-in is heard whether or not the click track is on, never below 0.75.
    const float gain = std::min(std::max(engine.playback.click_gain, 0.75f), 1.5f);
    start_click_voice(engine.click_voice, engine.sample_rate, accent, gain);
}

double beat_period_frames(const StemEngine& engine) {
    const double bpm = engine.playback.click_bpm;
    // 120 bpm at 48000 Hz gives 24000 source frames. The playhead moves by the speed, so at speed
    // 2 a beat lasts 12000 output frames.
    return bpm > 0.0 ? 60.0 / bpm * engine.sample_rate : 0.0;
}

void render_click_and_advance(StemEngine& engine, float* left, float* right, std::int32_t frames) {
    auto& playback = engine.playback;
    const double period = beat_period_frames(engine);
    // The period test also keeps a zero period out of the division in beat_index.
    const bool click_on = playback.click_enabled != 0 && period > 1.0;
    // With a count-in set the playhead is not wrapped here; such a pass is counted through
    // trainer_step_on_restart.
    const bool wraps = playback.loop_enabled != 0 && playback.count_in_beats == 0 &&
                       playback.loop_start < playback.loop_end;
    const double offset = static_cast<double>(playback.click_downbeat_offset);
    const double start = static_cast<double>(playback.loop_start);
    const double end = static_cast<double>(playback.loop_end);

    // Back from B into the loop: one pass, and the trainer may raise the speed.
    auto wrap = [&](double& read_pos, double& speed) {
        // The remainder keeps the overshoot: in a loop from 1000 to 2000, position 2000.5 becomes
        // 1000.5.
        read_pos = std::fmod(read_pos - start, end - start) + start;
        if (click_on && read_pos >= offset) {
            // The beat at the loop start clicks again at once.
            const std::int64_t beat = beat_index(read_pos, playback.click_downbeat_offset, period);
            // Needed when the loop starts and ends within the same beat, where the index would not
            // change and the click would be skipped.
            if (beat == engine.last_click_beat) engine.last_click_beat = beat - 1;
        }
        engine.completed_loops += 1;
        apply_trainer_rule(engine);
        // The trainer may just have changed the speed, and the local copy must follow for the
        // remaining frames.
        speed = playback.speed;
    };

    // The playhead and speed live in locals; the speed changes only at a wrap.
    double read_pos = engine.read_pos;
    double speed = playback.speed;
    if (!click_on) {
        // Without clicks the outputs stay as mixed: only the playhead moves.
        if (wraps) {
            for (std::int32_t i = 0; i < frames; ++i) {
                read_pos += speed;
                if (read_pos >= end) wrap(read_pos, speed);
            }
        } else {
            for (std::int32_t i = 0; i < frames; ++i) read_pos += speed;
        }
        engine.read_pos = read_pos;
        return;
    }

    for (std::int32_t i = 0; i < frames; ++i) {
        if (read_pos >= offset) {
            const std::int64_t beat = beat_index(read_pos, playback.click_downbeat_offset, period);
            // Tests for a different beat, not a later one, so a jump backwards clicks too.
            // Positions before the downbeat offset start no click.
            if (beat != engine.last_click_beat) {
                engine.last_click_beat = beat;
                const bool accent =
                    playback.click_beats_per_bar > 0 && beat % playback.click_beats_per_bar == 0;
                const float gain = std::min(std::max(playback.click_gain, 0.0f), 1.5f);
                start_click_voice(engine.click_voice, engine.sample_rate, accent, gain);
            }
        }
        const float sample = count_in_click_sample(engine.click_voice);
        left[i] += sample;
        right[i] += sample;

        read_pos += speed;
        if (wraps && read_pos >= end) wrap(read_pos, speed);
    }
    engine.read_pos = read_pos;
}

void trainer_step_on_restart(StemEngine& engine) {
    engine.completed_loops += 1;
    apply_trainer_rule(engine);
}

}  // namespace ovrin
