#include "vocal_line.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace ovrin::tools {
namespace {

constexpr double kTwoPi = 6.283185307179586;

// One rhythm cell per bar of a two-bar phrase: onset and length in beats.
struct Cell {
    double onset;
    double length;
};
constexpr std::array<Cell, 4> kCallBar{{{0.0, 1.0}, {1.0, 0.5}, {1.5, 1.0}, {2.5, 1.5}}};
constexpr std::array<Cell, 3> kAnswerBar{{{0.0, 1.5}, {2.0, 0.5}, {2.5, 0.5}}};  // breath at 3

// Contour of each cell in semitones around the phrase centre.
constexpr std::array<int, 4> kCallContour{0, 2, 5, 3};
constexpr std::array<int, 3> kAnswerContour{4, 1, -2};

constexpr int kLowestNote = 62;   // D4
constexpr int kHighestNote = 79;  // G5

// The chord tone (of the pad voicing, in any octave within the voice's range)
// nearest to `target`; ties go down.
int nearest_chord_tone(const GrooveChord& chord, int target) {
    int best = chord.chord[0];
    int best_distance = 1000;
    for (int note = kLowestNote; note <= kHighestNote; ++note) {
        bool in_chord = false;
        for (int tone : chord.chord) {
            in_chord = in_chord || ((note - tone) % 12 + 12) % 12 == 0;
        }
        const int distance = std::abs(note - target);
        if (in_chord && distance < best_distance) {
            best = note;
            best_distance = distance;
        }
    }
    return best;
}

// Relative strength of harmonic frequency `hz` through an open "ah" vowel.
double vowel_gain(double hz) {
    struct Formant {
        double hz;
        double width;
        double gain;
    };
    constexpr std::array<Formant, 3> kAh{{{730.0, 110.0, 1.0}, {1090.0, 130.0, 0.5},
                                          {2440.0, 200.0, 0.22}}};
    double gain = 0.02;
    for (const auto& f : kAh) {
        const double x = (hz - f.hz) / f.width;
        gain += f.gain / (1.0 + x * x);
    }
    return gain;
}

double midi_hz(double note) { return std::pow(2.0, (note - 69.0) / 12.0) * 440.0; }

}  // namespace

std::vector<VocalNote> compose_vocal_line(const GroovePreset& preset) {
    std::vector<VocalNote> notes;
    const std::size_t entries = preset.progression.size();
    for (std::uint32_t bar = 0; bar < preset.bars; ++bar) {
        const GrooveChord& chord = preset.progression[bar % entries];
        // Every second phrase sits a little lower, so the line does not just repeat.
        const int centre = (bar / 2) % 2 == 0 ? 71 : 67;
        const double bar_beat = static_cast<double>(bar) * 4.0;
        const bool is_call = bar % 2 == 0;
        const bool is_last = bar + 1 == preset.bars;
        if (is_call) {
            for (std::size_t c = 0; c < kCallBar.size(); ++c) {
                notes.push_back({bar_beat + kCallBar[c].onset, kCallBar[c].length,
                                 nearest_chord_tone(chord, centre + kCallContour[c])});
            }
        } else if (is_last) {
            // The last bar comes home on the chord's lowest tone and holds it.
            notes.push_back({bar_beat, 3.5, nearest_chord_tone(chord, 64)});
        } else {
            for (std::size_t c = 0; c < kAnswerBar.size(); ++c) {
                notes.push_back({bar_beat + kAnswerBar[c].onset, kAnswerBar[c].length,
                                 nearest_chord_tone(chord, centre + kAnswerContour[c])});
            }
        }
    }
    return notes;
}

StereoStem render_vocal_line(const GroovePreset& preset, std::uint32_t sample_rate,
                             std::uint64_t frames) {
    StereoStem stem;
    stem.left.assign(frames, 0.0f);
    stem.right.assign(frames, 0.0f);
    if (sample_rate == 0) {
        return stem;
    }
    const double rate = static_cast<double>(sample_rate);
    const double samples_per_beat = 60.0 / preset.tempo_bpm * rate;
    const std::vector<VocalNote> notes = compose_vocal_line(preset);

    double previous_note = notes.empty() ? 0.0 : notes.front().midi_note;
    double previous_end_beat = -1.0;
    for (const VocalNote& note : notes) {
        const auto start = to_sample_count(note.start_beat * samples_per_beat);
        // A small gap keeps repeated notes articulated.
        const auto length = to_sample_count((note.length_beats - 0.08) * samples_per_beat);
        if (start >= frames) {
            break;
        }
        const std::uint64_t n = std::min(length, frames - start);
        // Notes that follow without a rest slide in from the previous pitch.
        const bool legato = std::abs(note.start_beat - previous_end_beat) < 0.01;
        const double glide_from = legato ? previous_note : note.midi_note;

        std::array<double, 24> phases{};
        const double release = 0.07 * rate;
        for (std::uint64_t k = 0; k < n; ++k) {
            const double t = static_cast<double>(k) / rate;
            const double glide = std::min(t / 0.06, 1.0);
            const double pitch = glide_from + (note.midi_note - glide_from) * glide;
            // Vibrato fades in after the onset, as a singer's does.
            const double vibrato_depth = 0.18 * std::min(std::max(t - 0.18, 0.0) / 0.3, 1.0);
            const double hz = midi_hz(pitch + vibrato_depth * std::sin(kTwoPi * 5.4 * t));
            const double attack = std::min(t / 0.05, 1.0);
            const double remaining = static_cast<double>(n - k);
            const double fade = std::min(remaining / release, 1.0);
            const double envelope = attack * fade * (0.85 + 0.15 * std::exp(-t / 0.25));

            double sample = 0.0;
            for (std::size_t h = 0; h < phases.size(); ++h) {
                const double harmonic_hz = hz * static_cast<double>(h + 1);
                if (harmonic_hz > 5000.0) {
                    break;
                }
                phases[h] += kTwoPi * harmonic_hz / rate;
                if (phases[h] > kTwoPi) {
                    phases[h] -= kTwoPi;
                }
                sample += vowel_gain(harmonic_hz) / static_cast<double>(h + 1) *
                          std::sin(phases[h]);
            }
            const float value = static_cast<float>(0.28 * envelope * sample);
            stem.left[start + k] += value;
            stem.right[start + k] += value;
        }
        previous_note = note.midi_note;
        previous_end_beat = note.start_beat + note.length_beats;
    }
    return stem;
}

}  // namespace ovrin::tools
