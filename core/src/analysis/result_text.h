// The analysis result as compact JSON text (AudioAnalysisDto).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ovrin::analysis {

struct AnalysisResult {
    double bpm = 120.0;
    double confidence = 0.0;
    int beats_per_bar = 4;
    double downbeat_sec = 0.0;
    double tuning_offset_cents = 0.0;
    double chord_confidence = 0.0;
    const char* source = "mix";  // "mix" or "stems"
    int key_pc = 0;
    int is_minor = 0;
    std::string key_name = "C Major";
    int bars = 1;
    std::vector<std::string> chords;
};

// Numbers are written with a "." decimal point whatever the process locale.
std::string analysis_text(const AnalysisResult& result);

// The result for input too short or too quiet to analyse: 120 BPM, 4/4,
// C major, no chords, and bars of 2 s over the whole track (1..256).
std::string neutral_analysis_text(const char* source, double total_seconds);

// 0 with the text and its NUL copied, -3 when they do not fit (out untouched).
int32_t copy_analysis_text(const std::string& text, char* out, int32_t capacity);

}  // namespace ovrin::analysis
