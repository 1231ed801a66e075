// The reference stretchers, run as command-line tools on WAV files: Rubber Band
// (its default R2 engine and the finer R3 engine) and SoundTouch.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "stretch_compare_audio.h"
#include "stretch_compare_process.h"

namespace stretch_compare {

enum class Tool { kRubberBand, kRubberBandFine, kSoundTouch };

const char* tool_label(Tool tool);

// What to do to the input: play it at `speed` (tempo multiple, 0.7 is slower) with the pitch
// moved by `semitones`, optionally keeping the formants.
struct ToolJob {
    double speed = 1.0;
    double semitones = 0.0;
    bool formant = false;
};

struct ToolResult {
    std::optional<Audio> audio;
    double cpu_seconds = 0.0;
    std::string error;  // why there is no audio
};

class ReferenceTools {
public:
    ReferenceTools();

    bool available(Tool tool) const;
    // Why a tool's column is empty ("rubberband not installed"), or empty when it is available.
    std::string unavailable_reason(Tool tool) const;
    bool supports(Tool tool, const ToolJob& job) const;

    // Safe to call from several threads at once.
    ToolResult run(Tool tool, const Audio& input, const ToolJob& job);

private:
    TempFolder folder_;
    std::string rubberband_;
    std::string soundstretch_;
    std::atomic<int> runs_{0};
};

}  // namespace stretch_compare
