// One chord per bar: the bar grid, bar features, template matching, a
// smoothing pass over the bars, and the "N.C." rule for bars without harmony.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/chord_templates.h"
#include "analysis/chroma.h"
#include "analysis/key_estimate.h"

namespace ovrin::analysis {

constexpr int kMaxBars = 256;

struct BarCount {
    int analysed;  // bars that get a chord (within the analysed duration)
    int reported;  // bars of the whole track, at least `analysed`
};

// Bars from the first downbeat to the end of the analysed part (a bar that is
// 85 % present counts), and of the whole track; both capped at 256.
BarCount count_bars(double analysed_seconds, double total_seconds, double downbeat_seconds,
                    double bar_seconds);

// Frames [first, end) of bar `bar`, within 0..frames and never empty.
struct FrameRange {
    int64_t first;
    int64_t end;
};
FrameRange bar_frame_range(int bar, double bar_seconds, double downbeat_seconds,
                           double frame_rate, int64_t frames);

struct BarFeatures {
    double best_cosine = 0.0;  // best template match, at least 0
    double variation = 0.0;    // coefficient of variation of the chroma; low = flat
    double peak_mean = 0.0;    // peak energy per frame
    double peak_ratio = 0.0;   // peak energy / total magnitude
    double emission[kChordTemplateCount] = {};  // score of every template
};

BarFeatures bar_features(const std::vector<FrameChroma>& frames, FrameRange range,
                         const std::vector<ChordTemplate>& templates, MusicalKey key);

// Most likely template per bar: emissions plus a small cost for each change
// of chord (smaller towards a diatonic chord). Ties go to the lower index.
std::vector<int> smooth_chord_states(const std::vector<BarFeatures>& bars,
                                     const std::vector<ChordTemplate>& templates, MusicalKey key);

// Whether a bar carries no nameable harmony.
bool is_no_chord_bar(const BarFeatures& bar, double harmonic_rms, double median_peak_mean);

struct BarChords {
    std::vector<std::string> chords;  // one text per analysed bar, "N.C." for none
    double confidence = 0.0;          // mean best cosine of the named bars, 0..1
};

BarChords analyse_bar_chords(const std::vector<FrameChroma>& frames, int analysed_bars,
                             double bar_seconds, double downbeat_seconds, double frame_rate,
                             MusicalKey key, double harmonic_rms);

}  // namespace ovrin::analysis
