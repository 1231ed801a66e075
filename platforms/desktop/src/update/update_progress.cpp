/*
 * Works out the percentage for each stage of an update, builds the event and sends it through the
 * emitter as JSON. The download stays within 2 to 95 percent, which leaves 98 for the installing
 * stage, so the bar does not step back between the two.
 */
#include "update/update_progress.h"

#include "text/json_text.h"

namespace ovrin {

std::uint8_t download_percent(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    // A zero total would otherwise be a division by zero.
    if (!total || *total == 0) {
        return 50;
    }
    double percent = static_cast<double>(downloaded) / static_cast<double>(*total) * 95.0;
    // Clamping before the cast keeps the result within a byte: 500 of 1000 gives 47.5 and so 47,
    // 10 of 1000 gives 0.95 and so 2, and more bytes than announced give 95.
    if (percent < 2.0) percent = 2.0;
    if (percent > 95.0) percent = 95.0;
    return static_cast<std::uint8_t>(percent);
}

UpdateProgressEvent downloading_event(std::uint64_t downloaded, std::optional<std::uint64_t> total) {
    return {downloaded, total, download_percent(downloaded, total), "downloading"};
}

UpdateProgressEvent installing_event() { return {0, std::nullopt, 98, "installing"}; }

std::string update_progress_json(const UpdateProgressEvent& event) {
    std::string out = "{\"downloadedBytes\":" + std::to_string(event.downloaded_bytes);
    out += ",\"totalBytes\":";
    out += event.total_bytes ? std::to_string(*event.total_bytes) : "null";
    out += ",";
    append_percent_field(out, event.percent);
    out += ",\"stage\":";
    append_json_string(out, event.stage);
    out += "}";
    return out;
}

void emit_update_progress(Emitter& emitter, const UpdateProgressEvent& event) {
    emitter.emit(kUpdateProgressEvent, update_progress_json(event));
}

}  // namespace ovrin
