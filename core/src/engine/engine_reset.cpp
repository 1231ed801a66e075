/*
 * Settles the request counters first, then clears the position and each stage of render state, and
 * last publishes the result. It writes the same plain fields as a render call, so the two must not
 * overlap. A pending loop change is not dropped and takes effect at the next snapshot_params.
 */
#include "engine/engine_reset.h"

#include <algorithm>

#include "engine/engine_params.h"

namespace ovrin {

void engine_reset(StemEngine* engine) {
    if (engine == nullptr) return;
    auto& control = engine->control;
    auto& playback = engine->playback;

    // Stopped, with the play request cleared and already seen so nothing restarts;
    // a seek not yet taken up is dropped too, so the rewind holds.
    engine->state = kStopped;
    control.playing.store(0);
    // fetch_add returns the old count, hence the added 1: from 7, both sides become 8, and a later
    // play request still shows as new.
    playback.seen_play_count =
        control.play_change_count.fetch_add(1u, std::memory_order_acq_rel) + 1u;
    playback.seen_seek_count = control.seek_change_count.load(std::memory_order_acquire);
    engine->seek_held = 0;
    engine->fade_in_restart = 0;

    engine->read_pos = 0.0;
    engine->mixer_pos = 0;
    engine->input_carry = 0.0;
    engine->completed_loops = 0;
    engine->count_in_target = 0;
    engine->count_in_left = 0;
    engine->count_in_countdown = 0.0;
    engine->last_click_beat = kNoClickBeat;

    engine->stretcher.reset();
    engine->primed = 0;
    engine->mode = kModeDirect;
    // Only the history carries over between chunks; the samples behind it are rewritten before
    // they are read.
    std::fill_n(engine->resample_left.begin(), kResampleHistory, 0.0f);
    std::fill_n(engine->resample_right.begin(), kResampleHistory, 0.0f);
    engine->resample_pos = kResampleStartPos;
    engine->declick_left = 0;
    engine->declick_hold_left = 0.0f;
    engine->declick_hold_right = 0.0f;
    engine->last_out_left = 0.0f;
    engine->last_out_right = 0.0f;
    engine->click_voice.active = 0;
    engine->click_voice.index = 0;

    update_effective_gains(*engine);
    update_telemetry(*engine);
}

}  // namespace ovrin
