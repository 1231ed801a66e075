// Onset envelope, autocorrelation, tempo search, reported tempo and beat phase.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "analysis/onset.h"
#include "analysis/tempo.h"
#include "analysis_test_signals.h"
#include "ovrin_core.h"

namespace {

using namespace ovrin::analysis;

TEST(ReportedTempo, RoundsToWholeOrHalfBpm) {
    struct Case {
        double best;
        double confidence;
        double reported;
    };
    const Case cases[] = {
        {119.7, 0.5, 120.0},   // 0.3 from 120
        {119.55, 0.5, 119.5},  // 0.45 from 120: nearest half
        {120.38, 0.5, 120.0},  {120.39, 0.5, 120.5}, {120.0, 0.5, 120.0},
        {97.6, 0.9, 97.5},     {97.76, 0.9, 98.0},   {90.0, 0.08, 90.0},
        {90.0, 0.0799, 120.0},  // too little confidence: always 120
        {61.3, 0.0, 120.0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(reported_tempo(c.best, c.confidence), c.reported)
            << c.best << " at confidence " << c.confidence;
    }
}

TEST(InterpAutocorr, InterpolatesInsideAndIsZeroOutside) {
    const std::vector<double> table = {0.0, 1.0, 3.0, 2.0};
    EXPECT_FLOAT_EQ(interp_autocorr({}, 1.0), 0.0f);
    EXPECT_FLOAT_EQ(interp_autocorr(table, -0.1), 0.0f);
    EXPECT_FLOAT_EQ(interp_autocorr(table, 4.0), 0.0f);
    EXPECT_FLOAT_EQ(interp_autocorr(table, 3.7), 2.0f);  // last entry: no neighbour
    EXPECT_FLOAT_EQ(interp_autocorr(table, 1.25), 1.5f);
    EXPECT_FLOAT_EQ(interp_autocorr(table, 2.0), 3.0f);
    EXPECT_FLOAT_EQ(interp_autocorr(table, 0.5), 0.5f);
}

TEST(EnvelopeAutocorrelation, NormalisesByEnergyAndOverlap) {
    // A pulse every 10 frames: lag 10 correlates fully, lag 5 not at all.
    std::vector<double> envelope(400, 0.0);
    for (size_t k = 0; k < envelope.size(); k += 10) envelope[k] = 1.0;
    const double frame_rate = 20.0;  // max lag = ceil(60 * 20 / 28) = 43
    const std::vector<double> table = envelope_autocorrelation(envelope, 400, frame_rate);
    ASSERT_EQ(table.size(), 44u);
    EXPECT_DOUBLE_EQ(table[0], 0.0);
    EXPECT_DOUBLE_EQ(table[5], 0.0);
    // 39 products at lag 10, each 1, over (40/400) * 390.
    EXPECT_NEAR(table[10], 39.0 / (0.1 * 390.0), 1e-12);

    const std::vector<double> silent = envelope_autocorrelation(std::vector<double>(400, 0.0), 400, 20.0);
    for (double v : silent) EXPECT_EQ(v, 0.0);
    // Too few frames for any lag: one zero entry.
    EXPECT_EQ(envelope_autocorrelation(envelope, 2, 20.0), std::vector<double>(1, 0.0));
}

TEST(TempoSearch, EqualScoresKeepTheLowestTempoAndGiveNoConfidence) {
    const std::vector<double> flat(200, 0.0);
    const TempoSearch search = search_tempo(flat, 86.0);
    EXPECT_DOUBLE_EQ(search.best_bpm, 60.0);
    EXPECT_DOUBLE_EQ(search.best_score, 0.0);
    EXPECT_DOUBLE_EQ(tempo_confidence(search), 0.0);
}

TEST(TempoSearch, FindsTheBeatLagOfAPulseTrain) {
    // Envelope with a pulse every 43 frames at 86.13 frames/s: about 120 BPM.
    const double frame_rate = 44100.0 / 512.0;
    std::vector<double> envelope(5000, 0.0);
    const double period = 60.0 * frame_rate / 120.0;
    for (int j = 0; j * period < envelope.size(); ++j) envelope[std::llround(j * period)] = 1.0;
    const std::vector<double> table = envelope_autocorrelation(envelope, 5000, frame_rate);
    const TempoSearch search = search_tempo(table, frame_rate);
    EXPECT_NEAR(search.best_bpm, 120.0, 0.3);
    EXPECT_GT(tempo_confidence(search), 0.08);
}

TEST(TempoConfidence, ScalesTheLeadOverTheMean) {
    EXPECT_DOUBLE_EQ(tempo_confidence({120.0, 2.0, 1.0}), 1.0 / 3.5);
    EXPECT_DOUBLE_EQ(tempo_confidence({120.0, 10.0, 1.0}), 1.0);
    EXPECT_DOUBLE_EQ(tempo_confidence({120.0, 0.5, 1.0}), 0.0);
    EXPECT_DOUBLE_EQ(tempo_confidence({120.0, 1e-7, 1e-8}), 0.0);  // best too small
    EXPECT_DOUBLE_EQ(tempo_confidence({120.0, 1.0, 1e-10}), 0.0);  // mean too small
}

TEST(BeatPhase, PicksTheOffsetOfThePulsesAndTheEarliestOfEquals) {
    std::vector<double> envelope(1000, 0.0);
    for (int k = 7; k < 1000; k += 20) envelope[k] = 1.0;
    EXPECT_EQ(beat_phase(envelope, 1000, 20.0), 7);

    // Two equal pulse trains, at offsets 4 and 14: the earlier one wins.
    std::vector<double> twin(1000, 0.0);
    for (int k = 4; k < 1000; k += 20) twin[k] = 1.0;
    for (int k = 14; k < 1000; k += 20) twin[k] = 1.0;
    EXPECT_EQ(beat_phase(twin, 1000, 20.0), 4);

    EXPECT_EQ(beat_phase(std::vector<double>(1000, 0.0), 1000, 20.0), 0);
}

TEST(BeatPhase, OnlyReadsTheFramesUsedForTempo) {
    // Pulses at offset 9 only after frame 500 must not count when 500 frames are used.
    std::vector<double> envelope(1000, 0.0);
    for (int k = 3; k < 500; k += 20) envelope[k] = 0.5;
    for (int k = 509; k < 1000; k += 20) envelope[k] = 1.0;
    EXPECT_EQ(beat_phase(envelope, 500, 20.0), 3);
    EXPECT_EQ(beat_phase(envelope, 1000, 20.0), 9);
}

TEST(OnsetEnvelope, RemovesTheLocalMeanAndScalesToOne) {
    std::vector<double> strength(100, 2.0);
    strength[50] = 12.0;
    const std::vector<double> e = onset_envelope(strength, 10.0);  // half-width max(3, 1) = 3
    EXPECT_DOUBLE_EQ(e[50], 1.0);
    EXPECT_DOUBLE_EQ(e[10], 0.0);
    EXPECT_DOUBLE_EQ(e[48], 0.0);  // below its local mean

    const std::vector<double> flat = onset_envelope(std::vector<double>(100, 3.0), 10.0);
    for (double v : flat) EXPECT_DOUBLE_EQ(v, 0.0);
}

TEST(OnsetBands, CoverBassAndUpperBands) {
    const OnsetBands bands = onset_bands(44100.0);  // bins of 10.77 Hz
    EXPECT_EQ(bands.lo, 3);
    EXPECT_EQ(bands.mid, 17);
    EXPECT_EQ(bands.hi, 418);
    const OnsetBands fast = onset_bands(384000.0);  // bins of 93.75 Hz
    EXPECT_EQ(fast.lo, 1);
    EXPECT_EQ(fast.mid, 2);
    EXPECT_EQ(fast.hi, 48);
}

TEST(OnsetStrength, FirstFrameIsZeroAndOnlyRisesCount) {
    const OnsetBands bands{1, 2, 4};
    OnsetStrength onset(bands);
    std::vector<float> quiet(2049, 0.0f), loud(2049, 0.0f);
    for (int k = 1; k <= 4; ++k) loud[k] = 1.0f;
    EXPECT_DOUBLE_EQ(onset.next(loud.data()), 0.0);
    EXPECT_DOUBLE_EQ(onset.next(quiet.data()), 0.0);  // a fall adds nothing
    const double rise = std::log1p(10.0f);
    EXPECT_NEAR(onset.next(loud.data()), 1.8 * 2 * rise / 2 + 2 * rise / 2, 1e-6);
}

std::string analyse_mix(const std::vector<float>& mix, double rate) {
    std::vector<char> out(65536);
    EXPECT_EQ(ovrin_analyze_audio(mix.data(), nullptr, static_cast<int64_t>(mix.size()), rate,
                                  out.data(), 65536),
              0);
    return out.data();
}

TEST(TrackTempo, ClickAtExactly120BpmReads120) {
    const double rate = 22050.0;
    std::vector<float> mix(static_cast<size_t>(12 * rate), 0.0f);
    analysis_test::add_clicks(mix, rate, 120.0, 0.5);
    const std::string text = analyse_mix(mix, rate);
    EXPECT_NE(text.find("\"bpm\":120.0,"), std::string::npos) << text;
    EXPECT_GT(analysis_test::json_number(text, "confidence"), 0.08) << text;
}

TEST(TrackTempo, OtherClickTempos) {
    const double rate = 22050.0;
    for (double bpm : {90.0, 140.0}) {
        std::vector<float> mix(static_cast<size_t>(12 * rate), 0.0f);
        analysis_test::add_clicks(mix, rate, bpm, 0.5);
        const std::string text = analyse_mix(mix, rate);
        EXPECT_DOUBLE_EQ(analysis_test::json_number(text, "bpm"), bpm) << text;
    }
}

TEST(TrackTempo, ClickAt60BpmReadsTheOctaveAbove) {
    // At 60 BPM the lags of 3 and 4 beats lie past the 28 BPM end of the
    // autocorrelation, and the prior weighs 60 BPM at about a quarter of 120,
    // so every term of the 60 BPM score is outweighed by a term of the 120 BPM
    // score at the same lag: the click reads 120 with bars of 2 s.
    const double rate = 22050.0;
    std::vector<float> mix(static_cast<size_t>(24 * rate), 0.0f);
    analysis_test::add_clicks(mix, rate, 60.0, 0.5);
    const std::string text = analyse_mix(mix, rate);
    EXPECT_DOUBLE_EQ(analysis_test::json_number(text, "bpm"), 120.0) << text;
    EXPECT_GT(analysis_test::json_number(text, "confidence"), 0.08) << text;
    EXPECT_DOUBLE_EQ(analysis_test::json_number(text, "bars"), 12.0) << text;
}

}  // namespace
