/*
 * Runs the whole analysis of a track and writes the result as JSON text. analyze_track_json checks
 * the arguments, fills in a missing channel pair and turns the outcome into a status code; analyse
 * does the work. One pass over the frames yields onset strength and chroma, from which tempo, then
 * meter and downbeat, then key, then bar chords follow, each stage needing the ones before it.
 * Onsets may come from one signal and harmony from another; otherwise both share one mix and one
 * spectrum per frame.
 */
#include "analysis/track_analysis.h"

#include <algorithm>
#include <cmath>
#include <new>
#include <string>
#include <vector>

#include "analysis/bar_chords.h"
#include "analysis/chroma.h"
#include "analysis/key_estimate.h"
#include "analysis/meter.h"
#include "analysis/onset.h"
#include "analysis/result_text.h"
#include "analysis/spectrum.h"
#include "analysis/tempo.h"
#include "analysis/tuning.h"
#include "ovrin_core.h"

namespace ovrin::analysis {
namespace {

constexpr double kMaxAnalysedSeconds = 600.0;
// Halves the number of frames for long input: 600 s at 44100 Hz gives 25839 frames at hop 1024.
constexpr double kLongTrackSeconds = 180.0;  // beyond this the hop doubles

struct MonoMix {
    std::vector<float> samples;
    double rms = 0.0;
};

// (left + right) / 2 per sample; a non-finite sample counts as 0 and a
// missing or non-finite right sample as the left one.
MonoMix mono_mix(const float* left, const float* right, int64_t length) {
    MonoMix mix;
    mix.samples.resize(static_cast<size_t>(length));
    double squares = 0.0;
    for (int64_t i = 0; i < length; ++i) {
        // One NaN let through here would spread to the RMS and to every bin of the frames that
        // contain it.
        const float l = std::isfinite(left[i]) ? left[i] : 0.0f;
        const float r = (right != nullptr && std::isfinite(right[i])) ? right[i] : l;
        const float m = (l + r) * 0.5f;
        mix.samples[static_cast<size_t>(i)] = m;
        squares += static_cast<double>(m) * m;
    }
    mix.rms = std::sqrt(squares / static_cast<double>(std::max<int64_t>(length, 1)));
    return mix;
}

std::string analyse(const float* onset_left, const float* onset_right, const float* harmonic_left,
                    const float* harmonic_right, int64_t frames, double sample_rate, bool stems) {
    const char* source_word = stems ? "stems" : "mix";
    // Only this many samples are read; total_seconds still covers the whole track, for the bar
    // count.
    const int64_t analysed = std::min(static_cast<int64_t>(sample_rate * kMaxAnalysedSeconds), frames);
    const double analysed_seconds = static_cast<double>(analysed) / sample_rate;
    const double total_seconds = static_cast<double>(frames) / sample_rate;
    const int64_t hop = analysed_seconds > kLongTrackSeconds ? 1024 : 512;
    // Only the left pointers are compared. When they are equal, harmony reuses the onset mix,
    // right channel included, and saves a second transform per frame.
    const bool dual = stems && onset_left != harmonic_left;

    const MonoMix onset_mix = mono_mix(onset_left, onset_right, analysed);
    MonoMix harmonic_storage;
    if (dual) harmonic_storage = mono_mix(harmonic_left, harmonic_right, analysed);
    // Binds to one of the two mixes without copying, so both must live until the end of the
    // function.
    const MonoMix& harmonic_mix = dual ? harmonic_storage : onset_mix;

    // One audible signal is enough to go on, since the louder RMS decides. Passing this test also
    // means at least 12000 samples at the lowest accepted rate, so the later stages get more than
    // a few frames.
    if (analysed < static_cast<int64_t>(1.5 * sample_rate) ||
        std::max(onset_mix.rms, harmonic_mix.rms) < 1e-4) {
        return neutral_analysis_text(source_word, total_seconds);
    }

    const std::vector<float> window = make_hann_window();
    // Must come before the chroma bin map, which is built for this tuning, and reads the harmonic
    // signal, not the onset one.
    const double tuning = estimate_tuning_offset(harmonic_mix.samples.data(), analysed, sample_rate,
                                                 window.data());
    const OnsetBands bands = onset_bands(sample_rate);
    const std::vector<ChromaBin> chroma_map = build_chroma_bin_map(sample_rate, tuning);

    // Per-frame onset strength and harmonic chroma.
    const int64_t frame_count = std::max<int64_t>(1, analysed / hop);
    // Follows the hop, so every later conversion between frames and seconds must use this value:
    // 86.13 at 44100 Hz with hop 512, 43.07 with 1024.
    const double frame_rate = sample_rate / static_cast<double>(hop);
    std::vector<double> strength(static_cast<size_t>(frame_count));
    std::vector<FrameChroma> chroma(static_cast<size_t>(frame_count));
    OnsetStrength onset(bands);
    FftScratch scratch;
    std::vector<float> onset_mag(kBinCount);
    std::vector<float> harmonic_mag(dual ? kBinCount : 0);
    for (int64_t l = 0; l < frame_count; ++l) {
        // Frame 0 is centred on sample 0, so its first half lies before the track and reads as
        // silence.
        const int64_t centre = l * hop;
        frame_magnitude_spectrum(onset_mix.samples.data(), analysed, centre, window.data(), scratch,
                                 onset_mag.data());
        // Has to run once per frame in rising order, as it compares with the frame before.
        strength[l] = onset.next(onset_mag.data());
        const float* harmonic = onset_mag.data();
        if (dual) {
            // Sharing the scratch is fine because the onset magnitudes have already been written
            // to their own buffer.
            frame_magnitude_spectrum(harmonic_mix.samples.data(), analysed, centre, window.data(),
                                     scratch, harmonic_mag.data());
            harmonic = harmonic_mag.data();
        }
        chroma[l] = frame_chroma(harmonic, chroma_map);
    }

    // Tempo, confidence and beat grid.
    const std::vector<double> envelope = onset_envelope(strength, frame_rate);
    const int64_t tempo_frames = tempo_frame_count(frame_rate, frame_count);
    const std::vector<double> autocorrelation =
        envelope_autocorrelation(envelope, tempo_frames, frame_rate);
    const TempoSearch search = search_tempo(autocorrelation, frame_rate);
    const double confidence = tempo_confidence(search);
    const double bpm = reported_tempo(search.best_bpm, confidence);
    // Uses the reported tempo, not the raw best one, so that beat grid, bar length and the printed
    // BPM agree. Under low confidence this is the grid of 120 BPM.
    const double beat_period = 60.0 * frame_rate / bpm;
    const int phase = beat_phase(envelope, tempo_frames, beat_period);

    // Meter and downbeat.
    const BeatContext beat{beat_period, phase, envelope, tempo_frames, chroma, autocorrelation};
    // beat holds references to envelope, chroma and autocorrelation, so these must not be moved or
    // resized until downbeat_seconds has returned.
    const MeterScore quadruple = score_meter(4, beat);
    const MeterScore triple = score_meter(3, beat);
    const int meter = choose_meter(confidence, triple.score, quadruple.score);
    // The phase must come from the score of the chosen meter: phase 3 exists in bars of four but
    // not in bars of three.
    const int bar_phase = meter == 3 ? triple.bar_phase : quadruple.bar_phase;
    const double downbeat = downbeat_seconds(bar_phase, beat, frame_rate, bpm, meter, confidence);

    // Key from the whole track's chroma.
    double global_chroma[12] = {};
    for (const FrameChroma& frame : chroma) {
        for (int p = 0; p < 12; ++p) global_chroma[p] += frame.chroma[p];
    }
    const MusicalKey key = estimate_key(global_chroma);

    // Bars and their chords.
    const double bar_seconds = 60.0 / bpm * meter;
    // Bars are counted from both durations: the analysed count goes to the chord stage, the
    // reported one into the result. At 120 BPM in 4/4 a bar is 2 s.
    const BarCount bars = count_bars(analysed_seconds, total_seconds, downbeat, bar_seconds);
    BarChords bar_chords = analyse_bar_chords(chroma, bars.analysed, bar_seconds, downbeat,
                                              frame_rate, key, harmonic_mix.rms);

    AnalysisResult result;
    result.bpm = bpm;
    result.confidence = confidence;
    result.beats_per_bar = meter;
    result.downbeat_sec = downbeat;
    // A tuning of 0.12 is written as 12.0 cents.
    result.tuning_offset_cents = tuning * 100.0;
    result.chord_confidence = bar_chords.confidence;
    result.source = source_word;
    result.key_pc = key.tonic_pc;
    result.is_minor = key.minor ? 1 : 0;
    // Zero-filled, so it is a valid empty string before the call writes to it.
    char key_name[32] = {};
    ovrin_key_name(key.tonic_pc, result.is_minor, key_name, sizeof key_name);
    result.key_name = key_name;
    result.bars = bars.reported;
    result.chords = std::move(bar_chords.chords);
    return analysis_text(result);
}

}  // namespace

int32_t analyze_track_json(const float* onset_left, const float* onset_right,
                           const float* harmonic_left, const float* harmonic_right,
                           int64_t frames, double sample_rate, bool stems, char* out,
                           int32_t capacity) {
    // Bad arguments and lack of memory both give -1, while text that does not fit gives -3 from
    // copy_analysis_text.
    if (onset_left == nullptr && harmonic_left == nullptr) return -1;
    if (frames <= 0) return -1;
    // NaN would pass both range comparisons, hence the separate finiteness test.
    if (!std::isfinite(sample_rate) || sample_rate < 8000.0 || sample_rate > 384000.0) return -1;
    // A lower bound only: even the neutral text is longer than 32 bytes, so a small buffer
    // accepted here still ends in -3.
    if (out == nullptr || capacity < 32) return -1;

    // A pair without a left channel borrows the other pair.
    const bool onset_given = onset_left != nullptr;
    const bool harmonic_given = harmonic_left != nullptr;
    // Left and right are always taken from the same pair, so a right channel whose left is null is
    // ignored. With one pair borrowed, both left pointers are equal and analyse runs on a single
    // mix, even for stems.
    const float* on_left = onset_given ? onset_left : harmonic_left;
    const float* on_right = onset_given ? onset_right : harmonic_right;
    const float* harm_left = harmonic_given ? harmonic_left : onset_left;
    const float* harm_right = harmonic_given ? harmonic_right : onset_right;

    try {
        const std::string text =
            analyse(on_left, on_right, harm_left, harm_right, frames, sample_rate, stems);
        return copy_analysis_text(text, out, capacity);
    } catch (const std::bad_alloc&) {
        // Also reached when analysis_text cannot create its C locale, which it reports as
        // bad_alloc.
        return -1;
    }
}

}  // namespace ovrin::analysis
