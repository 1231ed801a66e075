#include "state/app_audio_state.h"

namespace ovrin {

EngineHandle make_engine_handle(StemEngine* engine, double sample_rate) {
    return EngineHandle(new EngineLock(LiveEngine{engine, sample_rate}), release_engine_handle);
}

void release_engine_handle(EngineLock* handle) {
    if (handle == nullptr) {
        return;
    }
    {
        // No one else can hold a reference now; the guard only gives access.
        auto live = handle->write();
        if (live->engine != nullptr) {
            ovrin_engine_destroy(live->engine);
            live->engine = nullptr;
        }
    }
    delete handle;
}

}  // namespace ovrin
