// Synthetic audio for the analysis tests: clicks, sines and chord progressions.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

namespace analysis_test {

constexpr double kPi = 3.14159265358979323846;

// Frequency of a MIDI note at A = 440 Hz.
inline double midi_hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

inline std::vector<float> sine(double hz, double seconds, double rate, double amplitude) {
    std::vector<float> out(static_cast<size_t>(seconds * rate));
    for (size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate));
    }
    return out;
}

// Adds a click (a 15 ms burst of decaying noise) at every beat from
// `first_beat_seconds` on; bar starts (every `beats_per_bar` beats) are louder.
inline void add_clicks(std::vector<float>& out, double rate, double bpm, double amplitude,
                       int beats_per_bar = 4, double first_beat_seconds = 0.0) {
    uint32_t noise = 0x2545F491u;
    const double beat_seconds = 60.0 / bpm;
    const size_t length = static_cast<size_t>(0.015 * rate);
    for (int64_t beat = 0;; ++beat) {
        const size_t start = static_cast<size_t>(std::llround((first_beat_seconds + beat * beat_seconds) * rate));
        if (start >= out.size()) break;
        const double accent = beat % beats_per_bar == 0 ? 1.0 : 0.6;
        for (size_t i = 0; i < length && start + i < out.size(); ++i) {
            noise = noise * 1664525u + 1013904223u;
            const double white = static_cast<double>(noise >> 8) / 8388608.0 - 1.0;
            const double decay = std::exp(-static_cast<double>(i) / (0.003 * rate));
            out[start + i] += static_cast<float>(amplitude * accent * white * decay);
        }
    }
}

// One chord per bar: the notes (MIDI numbers) sound for the whole bar with a
// short attack, so the harmony changes exactly at each bar line.
inline void add_chords(std::vector<float>& out, double rate, double bar_seconds,
                       const std::vector<std::vector<int>>& progression, double amplitude) {
    const size_t bar_length = static_cast<size_t>(std::llround(bar_seconds * rate));
    const size_t attack = static_cast<size_t>(0.01 * rate);
    for (size_t bar = 0; bar * bar_length < out.size(); ++bar) {
        const std::vector<int>& notes = progression[bar % progression.size()];
        for (size_t i = 0; i < bar_length && bar * bar_length + i < out.size(); ++i) {
            const double t = static_cast<double>(i) / rate;
            const double envelope = i < attack ? static_cast<double>(i) / attack : 1.0;
            double sum = 0.0;
            for (int note : notes) sum += std::sin(2.0 * kPi * midi_hz(note) * t);
            out[bar * bar_length + i] += static_cast<float>(amplitude * envelope * sum / notes.size());
        }
    }
}

// Value of a number field in the analysis text ("bpm", "bars", ...).
inline double json_number(const std::string& text, const std::string& key) {
    const std::string marker = "\"" + key + "\":";
    const size_t at = text.find(marker);
    if (at == std::string::npos) return NAN;
    return std::strtod(text.c_str() + at + marker.size(), nullptr);
}

inline std::string json_string(const std::string& text, const std::string& key) {
    const std::string marker = "\"" + key + "\":\"";
    const size_t at = text.find(marker);
    if (at == std::string::npos) return "";
    const size_t start = at + marker.size();
    return text.substr(start, text.find('"', start) - start);
}

inline std::vector<std::string> json_chords(const std::string& text) {
    std::vector<std::string> chords;
    size_t at = text.find("\"chords\":[");
    if (at == std::string::npos) return chords;
    at += 10;
    while (at < text.size() && text[at] == '"') {
        const size_t end = text.find('"', at + 1);
        chords.push_back(text.substr(at + 1, end - at - 1));
        at = end + 1;
        if (at < text.size() && text[at] == ',') ++at;
    }
    return chords;
}

}  // namespace analysis_test
