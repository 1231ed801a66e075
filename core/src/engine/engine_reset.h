// Returning an engine to a stopped transport at frame 0 with clean render state.
#pragma once

#include "engine/stem_engine.h"

namespace ovrin {

// Stops (the play request is cleared and marked seen), rewinds to frame 0, clears
// loop passes, count-in, stretcher, resampler, declick and click voice, snaps gains
// and pans and refreshes the telemetry. Stems and parameters stay. Null does nothing.
void engine_reset(StemEngine* engine);

}  // namespace ovrin
