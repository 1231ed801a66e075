// The start and the end of every render call: taking over the setters' values,
// snapping the mixer's gains, and refreshing the telemetry block.
#pragma once

#include "engine/stem_engine.h"

namespace ovrin {

// Copies the control side to the playback side and applies pending loop, seek
// and play requests (each once, detected by its change counter). In a stretched mode a
// seek that follows a seek's restart waits until that restart and a little sound after it
// have played, so a drag of the playhead is heard.
void snapshot_params(StemEngine& engine);

// Sets the smoothed gains and pans to their targets at once, without slew.
void update_effective_gains(StemEngine& engine);

// Writes playhead, speed, pitch, transport and beat grid to the telemetry block.
void update_telemetry(StemEngine& engine);

// Playback-side pitch in semitones: cents / 100 + semitones.
double playback_pitch(const StemEngine& engine);

// Holds the last output sample and fades from it into what follows, over 4 ms.
void start_declick(StemEngine& engine);

}  // namespace ovrin
