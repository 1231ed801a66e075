// Tempo from the onset envelope: autocorrelation, a prior-weighted search
// over 60..192 BPM, its confidence, the reported tempo and the beat phase.
#pragma once

#include <cstdint>
#include <vector>

namespace ovrin::analysis {

// Envelope frames used for the tempo statistics: the first 120 s.
int64_t tempo_frame_count(double frame_rate, int64_t frames);

// Normalised autocorrelation of the first `used_frames` envelope values for
// lags 0..max(maxLag, 0), maxLag the lag of 28 BPM (capped at used_frames - 2).
// Entry 0 stays 0, and the whole table is 0 for an envelope without energy.
std::vector<double> envelope_autocorrelation(const std::vector<double>& envelope,
                                             int64_t used_frames, double frame_rate);

// Linear interpolation in the table at fractional lag x; 0 outside it.
float interp_autocorr(const std::vector<double>& table, double x);

// Score of a tempo: its lag and its multiples and half, under a log-normal
// prior centred on 116 BPM.
double tempo_score(const std::vector<double>& table, double frame_rate, double bpm);

struct TempoSearch {
    double best_bpm;
    double best_score;
    double mean_coarse_score;
};

// Coarse steps of 0.5 BPM over 60..192, then steps of 0.1 within 1 BPM of
// the best; only a strictly greater score replaces the best, so the lowest
// tempo wins ties.
TempoSearch search_tempo(const std::vector<double>& table, double frame_rate);

// How far the best score stands above the mean coarse score, 0..1.
double tempo_confidence(const TempoSearch& search);

// 120 under low confidence; otherwise the whole BPM when the best lies within
// 0.38 of it, else the nearest half BPM.
double reported_tempo(double best_bpm, double confidence);

// Frame offset 0..floor(period)-1 of the beat grid that collects the most
// envelope (with a little credit for a neighbouring frame); the earliest
// phase wins ties.
int beat_phase(const std::vector<double>& envelope, int64_t used_frames, double beat_period);

}  // namespace ovrin::analysis
