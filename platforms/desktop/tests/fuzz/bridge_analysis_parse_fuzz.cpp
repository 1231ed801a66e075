// Any bytes given to the analysis reader: no crash, and whatever it accepts
// is written and read back to the same record.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "bridge/analysis_bridge.h"
#include "text/path_text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    (void)ovrin::parse_audio_analysis(bytes);

    const auto parsed = ovrin::parse_audio_analysis(ovrin::to_display_text(bytes));
    if (!parsed) {
        return 0;
    }
    std::string written;
    ovrin::serialize_analysis_field(written, *parsed);
    const std::string_view prefix = "\"analysis\":";
    const auto reread = ovrin::parse_audio_analysis(std::string_view(written).substr(prefix.size()));
    if (!reread || !(*reread == *parsed)) {
        std::abort();
    }
    return 0;
}
