#include "analysis/result_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <locale.h>

namespace ovrin::analysis {
namespace {

#ifdef __EMSCRIPTEN__
// The browser build's C library always writes "." as the decimal point.
struct CNumericFormat {};
#else
// printf writes the decimal point of the locale in force, and a desktop toolkit
// sets the process locale from the user's environment ("120,0" under German):
// the numbers of the text are written under the C locale, on this thread only.
class CNumericFormat {
public:
    CNumericFormat() : c_locale_(newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0))) {
        if (c_locale_ == static_cast<locale_t>(0)) throw std::bad_alloc();
        previous_ = uselocale(c_locale_);
    }
    ~CNumericFormat() {
        uselocale(previous_);
        freelocale(c_locale_);
    }
    CNumericFormat(const CNumericFormat&) = delete;
    CNumericFormat& operator=(const CNumericFormat&) = delete;

private:
    locale_t c_locale_;
    locale_t previous_;
};
#endif

}  // namespace

std::string analysis_text(const AnalysisResult& r) {
    char header[420];
    [[maybe_unused]] const CNumericFormat c_numbers{};
    std::snprintf(header, sizeof header,
                  "{\"bpm\":%.1f,\"confidence\":%.3f,\"beats_per_bar\":%d,\"downbeat_sec\":%.3f,"
                  "\"tuning_offset_cents\":%.1f,\"chord_confidence\":%.3f,"
                  "\"analysis_source\":\"%s\",\"key_pc\":%d,\"is_minor\":%d,\"key_name\":\"%s\","
                  "\"bars\":%d,\"chords\":[",
                  r.bpm, r.confidence, r.beats_per_bar, r.downbeat_sec, r.tuning_offset_cents,
                  r.chord_confidence, r.source, r.key_pc, r.is_minor, r.key_name.c_str(), r.bars);
    std::string text = header;
    for (size_t i = 0; i < r.chords.size(); ++i) {
        if (i > 0) text += ',';
        text += '"';
        text += r.chords[i];
        text += '"';
    }
    text += "]}";
    return text;
}

std::string neutral_analysis_text(const char* source, double total_seconds) {
    const long long bars = std::clamp<long long>(std::llround(total_seconds * 120.0 / 240.0), 1, 256);
    char text[320];
    std::snprintf(text, sizeof text,
                  "{\"bpm\":120.0,\"confidence\":0.0,\"beats_per_bar\":4,\"downbeat_sec\":0.0,"
                  "\"tuning_offset_cents\":0.0,\"chord_confidence\":0.0,"
                  "\"analysis_source\":\"%s\",\"key_pc\":0,\"is_minor\":0,\"key_name\":\"C Major\","
                  "\"bars\":%d,\"chords\":[]}",
                  source, static_cast<int>(bars));
    return text;
}

int32_t copy_analysis_text(const std::string& text, char* out, int32_t capacity) {
    if (capacity < 0 || text.size() + 1 > static_cast<size_t>(capacity)) return -3;
    std::memcpy(out, text.c_str(), text.size() + 1);
    return 0;
}

}  // namespace ovrin::analysis
