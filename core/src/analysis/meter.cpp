/*
 * Judges how well bars of a given length fit an existing beat grid and places the first downbeat.
 * The caller runs score_meter once per meter on the same BeatContext, lets choose_meter compare
 * the two scores, and passes the winner's bar phase to downbeat_seconds. Positions are frames
 * until downbeat_seconds divides by the frame rate.
 */
#include "analysis/meter.h"

#include <algorithm>
#include <cmath>

#include "analysis/tempo.h"

namespace ovrin::analysis {
namespace {

// Sum of the chroma over frames first..last-1, scaled to unit length unless ~0.
void chroma_direction(const std::vector<FrameChroma>& chroma, int64_t first, int64_t last,
                      double out[12]) {
    for (int p = 0; p < 12; ++p) out[p] = 0.0;
    for (int64_t f = first; f < last; ++f) {
        for (int p = 0; p < 12; ++p) out[p] += chroma[f].chroma[p];
    }
    double length_squared = 0.0;
    for (int p = 0; p < 12; ++p) length_squared += out[p] * out[p];
    if (length_squared > 1e-12) {
        const double scale = 1.0 / std::sqrt(length_squared);
        for (int p = 0; p < 12; ++p) out[p] *= scale;
    }
}

}  // namespace

MeterScore score_meter(int meter, const BeatContext& beat) {
    const int64_t frames = static_cast<int64_t>(beat.chroma.size());
    // At 43.07 frames per beat this is 34 frames on each side of the downbeat.
    const int64_t half_width = std::max<int64_t>(std::llround(0.8 * beat.beat_period), 2);
    double before[12];
    double after[12];

    MeterScore best{-1.0, 0};
    for (int phase = 0; phase < meter; ++phase) {
        double sum = 0.0;
        int64_t visits = 0;
        for (int64_t k = 0;; ++k) {
            const double beat_index = static_cast<double>(phase) + static_cast<double>(k) * meter;
            const int64_t idx = std::llround(beat_index * beat.beat_period + beat.beat_phase);
            // The only way out of the loop, so beat_period must be positive; tempo_frames must not
            // exceed the envelope's size, since idx reads it below.
            if (idx >= beat.tempo_frames) break;
            double change = 0.0;
            // A downbeat too near either end for two full windows keeps change at 0 but still
            // counts as a visit with its onset.
            if (idx >= half_width && idx + half_width < frames) {
                chroma_direction(beat.chroma, idx - half_width, idx, before);
                chroma_direction(beat.chroma, idx, idx + half_width, after);
                double dot = 0.0;
                for (int p = 0; p < 12; ++p) dot += before[p] * after[p];
                // Equal harmony gives a dot product of 1 and no change, disjoint pitch classes
                // give 1. A silent side stays near zero length, so going from silence to sound
                // also counts as about 1.
                change = std::max(0.0, 1.0 - dot);
            }
            sum += 0.6 * beat.envelope[idx] + 2.2 * change;
            ++visits;
        }
        const double mean = visits > 0 ? sum / static_cast<double>(visits) : 0.0;
        const double score = mean - 0.015 * phase;
        if (score > best.score) {
            best.score = score;
            best.bar_phase = phase;
        }
    }
    // Added after the phase search because it is the same for every phase; a bar length past the
    // table adds 0.
    best.score += 0.45 * interp_autocorr(beat.autocorrelation, meter * beat.beat_period);
    return best;
}

int choose_meter(double tempo_confidence, double score_triple, double score_quadruple) {
    // Triple must win by over 22 %: against a quadruple score of 1.0, 1.22 still gives 4.
    return tempo_confidence >= 0.15 && score_triple > 1.22 * score_quadruple ? 3 : 4;
}

double downbeat_seconds(int bar_phase, const BeatContext& beat, double frame_rate, double bpm,
                        int meter, double tempo_confidence) {
    const double bar_seconds = 60.0 / bpm * meter;
    double z = (bar_phase * beat.beat_period + beat.beat_phase) / frame_rate;
    while (z >= bar_seconds) z -= bar_seconds;
    // With a bar of 2 s, 1.85 is kept, while 0.10 and 1.90 both become 0.
    if (tempo_confidence < 0.08 || z < 0.12 || z > bar_seconds - 0.12) return 0.0;
    return z;
}

}  // namespace ovrin::analysis
