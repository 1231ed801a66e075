#pragma once

#include "ovrin_core.h"

namespace ovrin {

// Owns one private engine of the self-test and destroys it on every path.
class EngineGuard {
public:
    explicit EngineGuard(StemEngine* engine) : engine_(engine) {}
    ~EngineGuard() { ovrin_engine_destroy(engine_); }
    EngineGuard(const EngineGuard&) = delete;
    EngineGuard& operator=(const EngineGuard&) = delete;

    StemEngine* get() const { return engine_; }

private:
    StemEngine* engine_;
};

}  // namespace ovrin
