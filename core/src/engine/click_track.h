// Click track on the beat grid, count-in clicks and the speed trainer.
#pragma once

#include <cstdint>

#include "engine/stem_engine.h"

namespace ovrin {

// Restarts the voice: an accent at 1200 Hz (0.85) or a plain click at 840 Hz (0.58),
// scaled by `gain`, 30 ms long.
void start_click_voice(ClickVoice& voice, double sample_rate, bool accent, float gain);

// The voice's next sample; 0 when it is silent.
float count_in_click_sample(ClickVoice& voice);

// Starts the next count-in click (accent on the first of each count-in).
void start_count_in_click(StemEngine& engine);

// Adds the click track to `frames` output frames and advances the playhead by the
// speed per frame, wrapping a loop without count-in, counting passes and stepping
// the trainer.
void render_click_and_advance(StemEngine& engine, float* left, float* right, std::int32_t frames);

// One loop pass ended by a count-in restart: counts it and steps the trainer.
void trainer_step_on_restart(StemEngine& engine);

// Beat period of the playback-side click grid in source frames (0 for no tempo).
double beat_period_frames(const StemEngine& engine);

}  // namespace ovrin
