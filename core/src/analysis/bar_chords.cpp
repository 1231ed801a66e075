/*
 * Turns per-frame chroma into one chord name per bar. A bar's time span is mapped to a range of
 * frames, which are summed and scored against the chord templates; a dynamic-programming pass then
 * picks one template index per bar. Bars without clear harmony become "N.C." at the end, partly by
 * comparison with the median bar, so scoring must finish before naming starts. Scores, path and
 * names share the template order.
 */
#include "analysis/bar_chords.h"

#include <algorithm>
#include <cmath>

namespace ovrin::analysis {

BarCount count_bars(double analysed_seconds, double total_seconds, double downbeat_seconds,
                    double bar_seconds) {
    // The clamp comes before the cast, so a huge or negative quotient still converts to a valid
    // int. With 2 s bars, 60 s analysed and a downbeat at 0.2 s, the quotient 29.9 becomes 30.05
    // and gives 30 bars; a downbeat at 0.5 s gives 29.
    const double fitted = std::floor((analysed_seconds - downbeat_seconds) / bar_seconds + 0.15);
    const int analysed = static_cast<int>(std::clamp(fitted, 1.0, static_cast<double>(kMaxBars)));
    // The downbeat offset is not subtracted here, so this count can exceed the analysed one even
    // when the whole track was analysed.
    const int64_t whole_track = std::min<int64_t>(std::llround(total_seconds / bar_seconds), kMaxBars);
    return BarCount{analysed, static_cast<int>(std::max<int64_t>(analysed, whole_track))};
}

// Needs at least one frame, since the clamp's upper bound is frames - 1. Start rounds down and end
// rounds up, so neighbouring bars may share a frame: a border at 45.5 puts frame 45 in both. A bar
// starting past the end gets the last frame.
FrameRange bar_frame_range(int bar, double bar_seconds, double downbeat_seconds,
                           double frame_rate, int64_t frames) {
    const double start_seconds = bar * bar_seconds + downbeat_seconds;
    int64_t first = static_cast<int64_t>(std::floor(start_seconds * frame_rate));
    first = std::clamp<int64_t>(first, 0, frames - 1);
    int64_t end = static_cast<int64_t>(std::ceil((start_seconds + bar_seconds) * frame_rate));
    if (end > frames) {
        end = frames;
    } else if (end < first + 1) {
        end = first + 1;
    }
    return FrameRange{first, end};
}

BarFeatures bar_features(const std::vector<FrameChroma>& frames, FrameRange range,
                         const std::vector<ChordTemplate>& templates, MusicalKey key) {
    double chroma[12] = {};
    double bass[12] = {};
    double peak = 0.0;
    double total = 0.0;
    for (int64_t f = range.first; f < range.end; ++f) {
        for (int p = 0; p < 12; ++p) {
            chroma[p] += frames[f].chroma[p];
            bass[p] += frames[f].bass[p];
        }
        peak += frames[f].peak_energy;
        total += frames[f].total_magnitude;
    }

    BarFeatures bar;
    bar.peak_mean = peak / static_cast<double>(std::max<int64_t>(range.end - range.first, 1));
    bar.peak_ratio = peak / (total + 1e-9);

    double sum = 0.0;
    for (double c : chroma) sum += c;
    const double mean = sum / 12.0;
    double centred[12];
    double spread = 0.0;
    for (int p = 0; p < 12; ++p) {
        centred[p] = chroma[p] - mean;
        spread += centred[p] * centred[p];
    }
    // A silent or perfectly flat bar has no spread; the factor 0 then makes every cosine 0 instead
    // of dividing by zero.
    const double inverse_norm = spread > 1e-12 ? 1.0 / std::sqrt(spread) : 0.0;
    double bass_squares = 0.0;
    for (double b : bass) bass_squares += b * b;
    const double bass_inverse_norm = bass_squares > 1e-12 ? 1.0 / std::sqrt(bass_squares) : 0.0;
    bar.variation = mean > 1e-9 ? std::sqrt(spread / 12.0) / mean : 0.0;

    double best = -1.0;
    for (size_t t = 0; t < templates.size(); ++t) {
        const ChordTemplate& chord = templates[t];
        double cosine = 0.0;
        for (int p = 0; p < 12; ++p) cosine += (centred[p] * inverse_norm) * chord.centred[p] / chord.norm;
        best = std::max(best, cosine);

        // Bass is scaled to unit length but not centred, so the root's share adds 0 to 0.24. A
        // cosine of 0.80 with a bass share of 0.5 gives 0.92, and a diatonic plain triad then
        // reaches 1.00.
        double emission = cosine + 0.24 * bass_inverse_norm * bass[chord.root];
        if (chord.quality == kMajor || chord.quality == kMinor) emission += 0.035;  // plain triads first
        if (is_diatonic_chord(chord.root, chord.quality, key.tonic_pc, key.minor)) emission += 0.045;
        bar.emission[t] = emission;
    }
    // Taken from the bare cosine, so the bonuses for bass, triads and key steer the choice of
    // chord but not the confidence or the N.C. test.
    bar.best_cosine = std::max(best, 0.0);
    return bar;
}

std::vector<int> smooth_chord_states(const std::vector<BarFeatures>& bars,
                                     const std::vector<ChordTemplate>& templates, MusicalKey key) {
    const size_t bar_count = bars.size();
    const size_t states = templates.size();
    std::vector<int> path(bar_count, 0);
    if (bar_count == 0 || states == 0) return path;

    std::vector<double> score(bar_count * states, -1e9);
    std::vector<int> back(bar_count * states, 0);
    std::vector<double> change_cost(states);
    for (size_t t = 0; t < states; ++t) {
        const bool diatonic = is_diatonic_chord(templates[t].root, templates[t].quality,
                                                key.tonic_pc, key.minor);
        // The cost depends on the chord being entered. A one-bar detour from a diatonic chord to
        // one outside the key and back costs 0.08 + 0.028 = 0.108, which the detour's emission
        // must outweigh.
        change_cost[t] = diatonic ? -0.028 : -0.08;
    }

    for (size_t t = 0; t < states; ++t) score[t] = bars[0].emission[t];
    for (size_t b = 1; b < bar_count; ++b) {
        const double* previous = &score[(b - 1) * states];
        for (size_t t = 0; t < states; ++t) {
            double best = -1e9;
            int best_from = 0;
            for (size_t j = 0; j < states; ++j) {
                const double value = previous[j] + (j == t ? 0.0 : change_cost[t]);
                if (value > best) {
                    best = value;
                    best_from = static_cast<int>(j);
                }
            }
            score[b * states + t] = best + bars[b].emission[t];
            back[b * states + t] = best_from;
        }
    }

    const double* last = &score[(bar_count - 1) * states];
    int state = 0;
    for (size_t t = 1; t < states; ++t) {
        if (last[t] > last[state]) state = static_cast<int>(t);
    }
    for (size_t b = bar_count; b-- > 0;) {
        path[b] = state;
        state = back[b * states + static_cast<size_t>(state)];
    }
    return path;
}

// The caller passes one harmonic_rms for every bar, so a value below 1e-4 makes them all N.C. The
// relative test is skipped when the median is near zero; with a median of 2.0 it rejects bars
// below 0.07.
bool is_no_chord_bar(const BarFeatures& bar, double harmonic_rms, double median_peak_mean) {
    return harmonic_rms < 1e-4 || bar.best_cosine < 0.36 || bar.variation < 0.22 ||
           bar.peak_ratio < 0.065 ||
           (median_peak_mean > 1e-6 && bar.peak_mean < 0.035 * median_peak_mean);
}

BarChords analyse_bar_chords(const std::vector<FrameChroma>& frames, int analysed_bars,
                             double bar_seconds, double downbeat_seconds, double frame_rate,
                             MusicalKey key, double harmonic_rms) {
    const std::vector<ChordTemplate> templates = build_chord_templates();
    const int64_t frame_count = static_cast<int64_t>(frames.size());
    std::vector<BarFeatures> bars(static_cast<size_t>(analysed_bars));
    for (int b = 0; b < analysed_bars; ++b) {
        const FrameRange range =
            bar_frame_range(b, bar_seconds, downbeat_seconds, frame_rate, frame_count);
        bars[b] = bar_features(frames, range, templates, key);
    }
    // Runs over every bar, including those later marked N.C., so states[b] stays aligned with
    // bars[b].
    const std::vector<int> states = smooth_chord_states(bars, templates, key);

    std::vector<double> peak_means;
    peak_means.reserve(bars.size());
    for (const BarFeatures& bar : bars) peak_means.push_back(bar.peak_mean);
    std::sort(peak_means.begin(), peak_means.end());
    const double median = peak_means.empty() ? 0.0 : peak_means[peak_means.size() / 2];

    BarChords result;
    double cosine_sum = 0.0;
    int named = 0;
    for (size_t b = 0; b < bars.size(); ++b) {
        if (is_no_chord_bar(bars[b], harmonic_rms, median)) {
            result.chords.push_back("N.C.");
            continue;
        }
        const ChordTemplate& chord = templates[static_cast<size_t>(states[b])];
        result.chords.push_back(chord_name_in_key(chord.root, chord.quality, key.tonic_pc, key.minor));
        cosine_sum += bars[b].best_cosine;
        ++named;
    }
    result.confidence = named > 0 ? std::clamp(cosine_sum / named, 0.0, 1.0) : 0.0;
    return result;
}

}  // namespace ovrin::analysis
