#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "state/emitter.h"

namespace ovrin {

inline constexpr std::string_view kUpdateProgressEvent = "ovrin://update-progress";

// Payload of the update-progress event.
struct UpdateProgressEvent {
    std::uint64_t downloaded_bytes = 0;
    // The download's Content-Length; none when the header is missing or not a number.
    std::optional<std::uint64_t> total_bytes;
    std::uint8_t percent = 0;
    std::string stage;  // "downloading" or "installing"
};

// 50 without a usable length (missing or 0); otherwise downloaded / total * 95
// kept within 2..95 and truncated.
std::uint8_t download_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total);

// The event after a received chunk, with `downloaded` bytes in all so far.
UpdateProgressEvent downloading_event(std::uint64_t downloaded, std::optional<std::uint64_t> total);

// The last event, sent once the whole installer has arrived.
UpdateProgressEvent installing_event();

// Compact JSON: {"downloadedBytes":…,"totalBytes":…,"percent":…,"stage":…}.
std::string update_progress_json(const UpdateProgressEvent& event);

void emit_update_progress(Emitter& emitter, const UpdateProgressEvent& event);

}  // namespace ovrin
