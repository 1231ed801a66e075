/*
 * Turns a progress event into JSON text and hands it to the emitter; unset optional fields are
 * written as null, so the payload keeps the same keys throughout.
 */
#include "separation/ai_progress.h"

#include "text/json_text.h"

namespace ovrin {
namespace {

void append_optional_double(std::string& out, const std::optional<double>& value) {
    if (value) {
        append_json_double(out, *value);
    } else {
        out += "null";
    }
}

void append_optional_integer(std::string& out, const std::optional<std::uint64_t>& value) {
    out += value ? std::to_string(*value) : std::string("null");
}

}  // namespace

std::string serialize_ai_progress(const AiProgressEvent& event) {
    std::string out = "{\"stage\":";
    append_json_string(out, event.stage);
    out += ',';
    append_percent_field(out, event.percent);
    out += ",\"downloadedMb\":";
    append_optional_double(out, event.downloaded_mb);
    out += ",\"totalMb\":";
    append_optional_double(out, event.total_mb);
    out += ",\"chunk\":";
    append_optional_integer(out, event.chunk);
    out += ",\"totalChunks\":";
    append_optional_integer(out, event.total_chunks);
    out += ",\"backend\":\"";
    // Appended without escaping, so the constant must stay free of quotes, backslashes and control
    // characters.
    out += kNativeBackend;
    out += "\"}";
    return out;
}

void report_ai_progress(Emitter* emitter, const AiProgressEvent& event) {
    if (emitter == nullptr) {
        return;
    }
    // The try covers building the text as well as emitting it, so a failure in either ends here
    // and the caller's work goes on.
    try {
        emitter->emit(kAiProgressEvent, serialize_ai_progress(event));
    } catch (...) {
        // Progress is advisory.
    }
}

}  // namespace ovrin
