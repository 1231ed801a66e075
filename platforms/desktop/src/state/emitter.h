#pragma once

#include <string>
#include <string_view>

namespace ovrin {

// Sends an event with a JSON payload to every web view. Fire-and-forget:
// delivery failures are the emitter's to swallow, never the caller's.
class Emitter {
public:
    virtual ~Emitter() = default;
    virtual void emit(std::string_view event, const std::string& payload_json) = 0;
};

}  // namespace ovrin
