/*
 * Derives tempo and beat position from an onset envelope. The autocorrelation table feeds
 * tempo_score, which search_tempo evaluates over a coarse and then a fine grid; the peak's height
 * over the coarse mean becomes the confidence, and that decides whether reported_tempo trusts the
 * peak. beat_phase goes back to the envelope and lays a grid of the chosen period over it. Lags
 * are in frames, so every step must use the same frame rate.
 */
#include "analysis/tempo.h"

#include <algorithm>
#include <cmath>

namespace ovrin::analysis {
namespace {

constexpr int kCoarseCandidates = 265;  // 60, 60.5, ..., 192 BPM

}  // namespace

int64_t tempo_frame_count(double frame_rate, int64_t frames) {
    return std::min(static_cast<int64_t>(std::ceil(120.0 * frame_rate)), frames);
}

std::vector<double> envelope_autocorrelation(const std::vector<double>& envelope,
                                             int64_t used_frames, double frame_rate) {
    // At 86.13 frames per second the limit is 185 lags. With fewer than two frames it turns
    // negative, and the table shrinks to a single 0.
    const int64_t max_lag =
        std::min(static_cast<int64_t>(std::ceil(60.0 * frame_rate / 28.0)), used_frames - 2);
    std::vector<double> table(static_cast<size_t>(std::max<int64_t>(max_lag + 1, 1)), 0.0);
    double energy = 0.0;
    for (int64_t k = 0; k < used_frames; ++k) energy += envelope[k] * envelope[k];
    // Written as a negation so that a NaN energy also returns the zero table; zero frames leave
    // here too, before the division below.
    if (!(energy > 1e-9) || max_lag < 1) return table;

    const double mean_energy = energy / static_cast<double>(used_frames);
    for (int64_t lag = 1; lag <= max_lag; ++lag) {
        double sum = 0.0;
        for (int64_t k = 0; k < used_frames - lag; ++k) sum += envelope[k + lag] * envelope[k];
        // Dividing by the number of overlapping pairs keeps long lags comparable with short ones.
        table[lag] = sum / (mean_energy * static_cast<double>(used_frames - lag));
    }
    return table;
}

float interp_autocorr(const std::vector<double>& table, double x) {
    if (table.empty() || x < 0.0) return 0.0f;
    const double whole = std::trunc(x);
    if (whole >= static_cast<double>(table.size())) return 0.0f;
    const size_t i = static_cast<size_t>(whole);
    // The last entry has no right neighbour to blend with, so it stands alone.
    if (i + 1 == table.size()) return static_cast<float>(table[i]);
    const double frac = x - whole;
    return static_cast<float>(table[i] * (1.0 - frac) + table[i + 1] * frac);
}

double tempo_score(const std::vector<double>& table, double frame_rate, double bpm) {
    // At 120 BPM and 86.13 frames per second the lag is 43.07. At 60 BPM the triple and quadruple
    // lags, 258 and 345, fall outside a 185-lag table and add 0.
    const double lag = 60.0 * frame_rate / bpm;
    // 58 BPM lies one octave below the centre: 1 / 0.58 = 1.72, so its prior is about 0.23.
    const double octaves = std::log2(bpm / 116.0) / 0.58;
    const double prior = std::exp(-0.5 * octaves * octaves);
    return prior * (interp_autocorr(table, lag) + 0.58 * interp_autocorr(table, 2.0 * lag) +
                    0.25 * interp_autocorr(table, 3.0 * lag) +
                    0.35 * interp_autocorr(table, 4.0 * lag) +
                    0.22 * interp_autocorr(table, lag / 2.0));
}

TempoSearch search_tempo(const std::vector<double>& table, double frame_rate) {
    TempoSearch search{120.0, -1.0, 0.0};
    double sum = 0.0;
    double bpm = 60.0;
    for (int i = 0; i < kCoarseCandidates; ++i) {
        const double score = tempo_score(table, frame_rate, bpm);
        sum += score;
        if (score > search.best_score) {
            search.best_score = score;
            search.best_bpm = bpm;
        }
        // Steps of 0.5 are exact in binary, so the last candidate is exactly 192.
        bpm += 0.5;
    }
    // Taken before the fine pass, whose extra scores around the peak would otherwise raise the
    // mean.
    search.mean_coarse_score = sum / kCoarseCandidates;

    // Both ends are fixed before the loop, because best_bpm may move while it runs.
    const double fine_end = std::min(search.best_bpm + 1.0, 196.0);
    for (double t = std::max(search.best_bpm - 1.0, 58.0); t <= fine_end; t += 0.1) {
        const double score = tempo_score(table, frame_rate, t);
        if (score > search.best_score) {
            search.best_score = score;
            search.best_bpm = t;
        }
    }
    return search;
}

double tempo_confidence(const TempoSearch& search) {
    if (search.best_score > 1e-6 && search.mean_coarse_score > 1e-9) {
        // A best score 1.7 times the mean gives 0.2; from 4.5 times upwards the result is 1.
        return std::clamp((search.best_score / search.mean_coarse_score - 1.0) / 3.5, 0.0, 1.0);
    }
    return 0.0;
}

double reported_tempo(double best_bpm, double confidence) {
    if (confidence < 0.08) return 120.0;
    const double whole = std::round(best_bpm);
    // 127.7 is 0.3 from 128 and becomes 128; 127.6 is 0.4 away and becomes 127.5.
    if (std::fabs(best_bpm - whole) <= 0.38) return whole;
    return std::round(2.0 * best_bpm) / 2.0;
}

int beat_phase(const std::vector<double>& envelope, int64_t used_frames, double beat_period) {
    const int64_t frames = static_cast<int64_t>(envelope.size());
    // At least one phase is tried, even for a one-frame envelope.
    const int64_t phases =
        std::max<int64_t>(1, std::min(static_cast<int64_t>(std::floor(beat_period)), frames - 1));
    // An onset that lands one frame off the grid still counts for 70 %.
    const auto value_at = [&](int64_t idx) {
        double v = envelope[idx];
        if (idx > 0) v = std::max(v, 0.7 * envelope[idx - 1]);
        if (idx + 1 < frames) v = std::max(v, 0.7 * envelope[idx + 1]);
        return v;
    };
    double best_sum = -1.0;
    int best_phase = 0;
    for (int64_t phase = 0; phase < phases; ++phase) {
        double sum = 0.0;
        for (int64_t j = 0;; ++j) {
            // Each beat is rounded from its exact position, so a fractional period does not drift
            // over a long track.
            const int64_t idx = std::llround(static_cast<double>(j) * beat_period + static_cast<double>(phase));
            if (idx >= used_frames) break;
            sum += value_at(idx);
        }
        if (sum > best_sum) {
            best_sum = sum;
            best_phase = static_cast<int>(phase);
        }
    }
    return best_phase;
}

}  // namespace ovrin::analysis
