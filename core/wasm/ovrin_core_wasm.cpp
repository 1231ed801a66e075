// Entry points that only the browser build of the core offers. Everything else the
// page calls is the flat interface of ovrin_core.h, exported as it stands.
#include <emscripten/emscripten.h>

#include "engine/engine_reset.h"
#include "ovrin_core.h"

extern "C" {

// Stops the transport and rewinds to frame 0 with clean render state; stems and
// settings stay. A null handle does nothing.
EMSCRIPTEN_KEEPALIVE void ovrin_engine_reset(StemEngine* engine) {
    if (engine == nullptr) return;
    ovrin::engine_reset(engine);
}

}  // extern "C"
