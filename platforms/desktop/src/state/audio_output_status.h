#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace ovrin {

// The open output stream with its device-thread callback state. Only the
// audio output makes one; the state just owns it.
class OutputStream {
public:
    virtual ~OutputStream() = default;
};
using OutputStreamPtr = std::unique_ptr<OutputStream>;

inline constexpr std::uint32_t kMinOutputRateHz = 22050;
inline constexpr std::uint32_t kMaxOutputRateHz = 192000;
inline constexpr std::uint32_t kFallbackOutputRateHz = 44100;
inline constexpr const char* kHeadlessDeviceName = "headless";
inline constexpr const char* kUnnamedDeviceName = "Default Output";

// What the audio output reports at start-up. The stream plays for as long as
// this value owns it.
struct AudioOutputStatus {
    OutputStreamPtr stream;
    std::string device_name = kHeadlessDeviceName;
    // The chosen configuration's rate clamped to 22050..192000; 44100 without
    // a device or a usable configuration.
    std::uint32_t device_sample_rate = kFallbackOutputRateHz;
    bool active = false;  // the stream was built and started
};

}  // namespace ovrin
