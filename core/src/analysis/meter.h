// Meter (3 or 4 beats per bar) and the first downbeat, from where onsets and
// harmonic changes line up on the beat grid.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/chroma.h"

namespace ovrin::analysis {

// What the front half of the analysis knows about the beat.
struct BeatContext {
    double beat_period;  // frames per beat at the reported tempo
    int beat_phase;      // frame of the first beat of the grid
    const std::vector<double>& envelope;         // onset envelope, one value per frame
    int64_t tempo_frames;                        // frames used for the tempo statistics
    const std::vector<FrameChroma>& chroma;      // harmonic chroma, one per frame
    const std::vector<double>& autocorrelation;  // envelope autocorrelation by lag
};

struct MeterScore {
    double score;
    int bar_phase;  // beat of the grid on which bars start, 0..meter-1
};

// How well bars of `meter` beats fit: for each candidate bar phase, the mean
// over its downbeats of the onset strength plus the chroma change across the
// downbeat, less a small penalty per beat of phase; the best phase (first of
// equals) plus the autocorrelation at the bar length.
MeterScore score_meter(int meter, const BeatContext& beat);

// 3 only with a fairly confident tempo and a clearly better triple score.
int choose_meter(double tempo_confidence, double score_triple, double score_quadruple);

// First downbeat in seconds, 0 under low confidence or within 0.12 s of a
// bar boundary.
double downbeat_seconds(int bar_phase, const BeatContext& beat, double frame_rate, double bpm,
                        int meter, double tempo_confidence);

}  // namespace ovrin::analysis
