// Chroma, key, chord templates, meter, downbeat, bar grid and chord smoothing.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "analysis/bar_chords.h"
#include "analysis/chord_templates.h"
#include "analysis/chroma.h"
#include "analysis/key_estimate.h"
#include "analysis/meter.h"

namespace {

using namespace ovrin::analysis;

// At 44100 Hz the bins lie about 10.77 Hz apart, so the limits of 95 and 2400 Hz admit bins 9
// (96.9 Hz) to 222 (2390 Hz).
TEST(ChromaBinMap, MapsBinsNearSemitoneCentresToTheirPitchClass) {
    const std::vector<ChromaBin> map = build_chroma_bin_map(44100.0, 0.0);
    ASSERT_FALSE(map.empty());
    int previous = 0;
    for (const ChromaBin& entry : map) {
        const double hz = entry.bin * 44100.0 / 4096.0;
        EXPECT_GE(hz, 95.0);
        EXPECT_LE(hz, 2400.0);
        // Strictly greater also rules out a bin listed twice, and starting from 0 rules out bin 0.
        EXPECT_GT(entry.bin, previous);  // ascending
        previous = entry.bin;
        EXPECT_GT(entry.weight, 0.05f);
        EXPECT_EQ(entry.bass, hz <= 260.0);
        // On this scale A4 is 69 and multiples of 12 are C, so rounding and taking % 12 gives the
        // pitch class. Bin 41 gives 69.06, then 69, then 9.
        const double pitch = 12.0 * std::log2(hz / 440.0) + 69.0;
        EXPECT_EQ(entry.pitch_class, static_cast<int>(std::llround(pitch)) % 12) << entry.bin;
    }
    // Bin 41 is 441.4 Hz: an A, weighted 1.0 near the centre.
    bool found_a = false;
    for (const ChromaBin& entry : map) {
        if (entry.bin == 41) {
            found_a = true;
            EXPECT_EQ(entry.pitch_class, 9);
            EXPECT_GT(entry.weight, 0.95f);
        }
    }
    EXPECT_TRUE(found_a);
}

TEST(ChromaBinMap, TuningShiftsThePitchOfEveryBin) {
    // Bin 43 (463 Hz) is an A# in tune, and an A when the track sits half a
    // semitone sharp.
    const auto pitch_class_of_bin = [](double tuning, int bin) {
        for (const ChromaBin& entry : build_chroma_bin_map(44100.0, tuning)) {
            if (entry.bin == bin) return entry.pitch_class;
        }
        // A bin absent from the map gives -1, which equals no pitch class, so the expectations
        // below fail instead of passing by chance.
        return -1;
    };
    EXPECT_EQ(pitch_class_of_bin(0.0, 43), 10);
    EXPECT_EQ(pitch_class_of_bin(0.5, 43), 9);
}

TEST(FrameChroma, FoldsPeaksOntoPitchClasses) {
    const std::vector<ChromaBin> map = build_chroma_bin_map(44100.0, 0.0);
    // One entry for each bin from 0 to half of the 4096-point transform, both ends included: 4096
    // / 2 + 1 = 2049.
    std::vector<float> mag(2049, 0.0f);
    mag[41] = 10.0f;  // A4
    mag[12] = 5.0f;   // 129 Hz, a bass C
    const FrameChroma frame = frame_chroma(mag.data(), map);
    int loudest = 0;
    for (int p = 1; p < 12; ++p) {
        if (frame.chroma[p] > frame.chroma[loudest]) loudest = p;
    }
    EXPECT_EQ(loudest, 9);
    EXPECT_GT(frame.bass[0], 0.0);
    // The A at 441 Hz lies above the 260 Hz bass limit, so it must not leak into the bass chroma.
    EXPECT_NEAR(frame.bass[9], 0.0, 1e-6);
    EXPECT_GT(frame.peak_energy, 0.0);
    EXPECT_FLOAT_EQ(static_cast<float>(frame.total_magnitude), 10.0f);  // bass bins not counted
}

// Adds to what is there, so calling it twice for a chord doubles its weight. The third is 4
// semitones for major and 3 for minor, and the modulo folds notes past B: the fifth of A is 16,
// which becomes E (4).
void add_triad(double chroma[12], int root, int third) {
    chroma[root % 12] += 1.0;
    chroma[(root + third) % 12] += 0.9;
    chroma[(root + 7) % 12] += 0.8;
}

TEST(KeyEstimate, FindsMajorAndMinorKeys) {
    // C, F, G and C again: the repeated triad lifts C to 2.8 and G to 2.6, the two strongest pitch
    // classes.
    double c_major[12] = {};
    add_triad(c_major, 0, 4);
    add_triad(c_major, 5, 4);
    add_triad(c_major, 7, 4);
    add_triad(c_major, 0, 4);
    MusicalKey key = estimate_key(c_major);
    EXPECT_EQ(key.tonic_pc, 0);
    EXPECT_FALSE(key.minor);

    // The E major triad brings in G#, which is outside the natural minor scale, so the estimate
    // has to tolerate the raised seventh degree. A leads with 3.8.
    double a_minor[12] = {};
    add_triad(a_minor, 9, 3);
    add_triad(a_minor, 2, 3);
    add_triad(a_minor, 4, 4);
    add_triad(a_minor, 9, 3);
    add_triad(a_minor, 9, 3);
    key = estimate_key(a_minor);
    EXPECT_EQ(key.tonic_pc, 9);
    EXPECT_TRUE(key.minor);
}

TEST(KeyEstimate, FlatChromaChoosesTheFirstKeyCMajor) {
    // Every correlation is 0: C major comes first, ahead of A minor.
    const double flat[12] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    const MusicalKey key = estimate_key(flat);
    EXPECT_EQ(key.tonic_pc, 0);
    EXPECT_FALSE(key.minor);
    // The mean of twelve ones is 1.0, so no pitch class deviates from it and the two keys tie. The
    // result above therefore depends on the order of the search, not on the profiles.
    EXPECT_DOUBLE_EQ(key_profile_correlation(flat, 1.0, kMajorKeyProfile, 0),
                     key_profile_correlation(flat, 1.0, kMinorKeyProfile, 9));
}

TEST(KeyEstimate, ProfileCorrelatesFullyWithItself) {
    double chroma[12];
    // Rotates the profile so that its tonic entry, index 0, lands on pitch class 7 and index 5
    // wraps to 0.
    for (int i = 0; i < 12; ++i) chroma[(i + 7) % 12] = kMajorKeyProfile[i];  // G major profile
    double mean = 0.0;
    for (double v : chroma) mean += v / 12.0;
    // A rotation in the wrong direction inside the correlation would break the match and bring the
    // value below 1.
    EXPECT_NEAR(key_profile_correlation(chroma, mean, kMajorKeyProfile, 7), 1.0, 1e-12);
    const MusicalKey key = estimate_key(chroma);
    EXPECT_EQ(key.tonic_pc, 7);
    EXPECT_FALSE(key.minor);
}

TEST(ChordTemplates, FortyEightInRootMajorOrder) {
    const std::vector<ChordTemplate> templates = build_chord_templates();
    ASSERT_EQ(templates.size(), 48u);
    // A template sits at root * 4 + quality, so A minor seventh is 9 * 4 + 3 = 39. Other tests
    // here index the emissions the same way.
    const ChordTemplate& a_minor7 = templates[9 * 4 + 3];
    EXPECT_EQ(a_minor7.root, 9);
    EXPECT_EQ(a_minor7.quality, 3);
    EXPECT_DOUBLE_EQ(a_minor7.profile[9], 1.0);
    EXPECT_DOUBLE_EQ(a_minor7.profile[0], 0.82);
    EXPECT_DOUBLE_EQ(a_minor7.profile[4], 0.72);
    EXPECT_DOUBLE_EQ(a_minor7.profile[7], 0.75);
    const ChordTemplate& d_major = templates[2 * 4];
    EXPECT_DOUBLE_EQ(d_major.profile[6], 0.85);
    EXPECT_DOUBLE_EQ(d_major.profile[9], 0.8);
    // The centred profile has its mean removed, so it sums to zero, and norm is its Euclidean
    // length. A cosine is then just a dot product divided by the norms.
    double sum = 0.0, squares = 0.0;
    for (int i = 0; i < 12; ++i) {
        sum += d_major.centred[i];
        squares += d_major.centred[i] * d_major.centred[i];
    }
    EXPECT_NEAR(sum, 0.0, 1e-12);
    EXPECT_NEAR(d_major.norm, std::sqrt(squares), 1e-12);
}

TEST(DiatonicChord, FollowsTheDegreesOfMajorAndMinorKeys) {
    struct Case {
        int root, quality, key;
        bool minor, diatonic;
    };
    // The root is a pitch class, not a distance from the key: in {10, kMajor, 5}, 10 - 5 puts the
    // chord five semitones above F. In A minor the chord on E passes as major and as minor, but
    // not as minor seventh.
    const Case cases[] = {
        {0, kMajor, 0, false, true},          {0, kMinor, 0, false, false},
        {5, kMajor, 0, false, true},          {7, kDominantSeventh, 0, false, true},
        {7, kMinor, 0, false, false},         {2, kMinor, 0, false, true},
        {4, kMinorSeventh, 0, false, true},   {9, kMinor, 0, false, true},
        {2, kMajor, 0, false, false},         {11, kMinor, 0, false, false},
        {9, kMinor, 9, true, true},           {2, kMinorSeventh, 9, true, true},
        {4, kMajor, 9, true, true},           {4, kMinor, 9, true, true},
        {4, kMinorSeventh, 9, true, false},   {0, kMajor, 9, true, true},
        {5, kMajor, 9, true, true},           {7, kMajor, 9, true, true},
        {7, kMinor, 9, true, false},          {11, kMinor, 9, true, false},
        {3, kMajor, 5, false, false},         {10, kMajor, 5, false, true},  // Bb in F major
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_diatonic_chord(c.root, c.quality, c.key, c.minor), c.diatonic)
            << "root " << c.root << " quality " << c.quality << " key " << c.key
            << (c.minor ? " minor" : " major");
    }
}

// One pitch class can need two names: 8 reads Ab in C major and G# in E major. In D minor, 1 reads
// C#, the leading tone.
TEST(ChordNameInKey, SpellsForTheKey) {
    EXPECT_EQ(chord_name_in_key(10, kMajor, 5, false), "Bb");
    EXPECT_EQ(chord_name_in_key(6, kMinor, 4, true), "F#m");
    EXPECT_EQ(chord_name_in_key(1, kDominantSeventh, 2, true), "C#7");
    EXPECT_EQ(chord_name_in_key(3, kMinorSeventh, 1, false), "Ebm7");
    EXPECT_EQ(chord_name_in_key(8, kMajor, 0, false), "Ab");
    EXPECT_EQ(chord_name_in_key(8, kMajor, 4, false), "G#");
}

// Builds count identical frames and leaves the bass chroma at its default, so tests can work out
// bar totals by multiplying by count.
std::vector<FrameChroma> frames_of(const double chroma[12], int count, double peak, double total) {
    FrameChroma frame;
    for (int p = 0; p < 12; ++p) frame.chroma[p] = chroma[p];
    frame.peak_energy = peak;
    frame.total_magnitude = total;
    return std::vector<FrameChroma>(static_cast<size_t>(count), frame);
}

TEST(BarFeatures, TriadsEarnTheTriadAndDiatonicBonuses) {
    const std::vector<ChordTemplate> templates = build_chord_templates();
    const MusicalKey c_major{0, false};
    // C major earns both bonuses, 0.035 for the triad and 0.045 for being diatonic. D major has an
    // F# outside C major and earns only the first.
    for (const auto& [root, bonus] : {std::pair<int, double>{0, 0.035 + 0.045}, {2, 0.035}}) {
        double chroma[12] = {};
        add_triad(chroma, root, 4);
        const std::vector<FrameChroma> frames = frames_of(chroma, 4, 1.0, 5.0);
        const BarFeatures bar = bar_features(frames, FrameRange{0, 4}, templates, c_major);
        const int t = root * 4 + kMajor;
        // No bass chroma, so the emission is the cosine plus the bonuses.
        double cosine = 0.0;
        double mean = 0.0;
        // The bar sums its four equal frames, hence the factor 4 on each value and on the mean. It
        // cancels in the cosine, because the centred sum is divided by its own length.
        for (double v : chroma) mean += 4.0 * v / 12.0;
        double centred[12], spread = 0.0;
        for (int p = 0; p < 12; ++p) {
            centred[p] = 4.0 * chroma[p] - mean;
            spread += centred[p] * centred[p];
        }
        for (int p = 0; p < 12; ++p) {
            cosine += centred[p] / std::sqrt(spread) * templates[t].centred[p] / templates[t].norm;
        }
        EXPECT_NEAR(bar.emission[t], cosine + bonus, 1e-12) << "root " << root;
        EXPECT_NEAR(bar.best_cosine, cosine, 1e-12);
        EXPECT_NEAR(bar.peak_mean, 1.0, 1e-12);
        // Four frames give a peak energy of 4 x 1 and a total magnitude of 4 x 5; the 1e-9 mirrors
        // the small term in the denominator that keeps silence from dividing by zero.
        EXPECT_NEAR(bar.peak_ratio, 4.0 / (20.0 + 1e-9), 1e-12);
    }
}

TEST(BarFeatures, FlatChromaIsNoChord) {
    const std::vector<ChordTemplate> templates = build_chord_templates();
    double chroma[12];
    // The values run only from 1.00 to 1.02. The peak ratio of about 0.2 and peak mean of 1.0
    // equal those of the named bar in the next test, so neither of them causes the verdict.
    for (int p = 0; p < 12; ++p) chroma[p] = 1.0 + 0.01 * (p % 3);  // a template still matches a little
    const std::vector<FrameChroma> frames = frames_of(chroma, 4, 1.0, 5.0);
    const BarFeatures bar = bar_features(frames, FrameRange{0, 4}, templates, MusicalKey{0, false});
    EXPECT_LT(bar.variation, 0.22);
    EXPECT_TRUE(is_no_chord_bar(bar, 0.1, 1.0));
}

TEST(NoChordRule, EachConditionAlone) {
    // This bar passes every condition. Each copy below spoils a single field, so a verdict of no
    // chord can come only from that field.
    BarFeatures named;
    named.best_cosine = 0.8;
    named.variation = 0.5;
    named.peak_ratio = 0.2;
    named.peak_mean = 1.0;
    EXPECT_FALSE(is_no_chord_bar(named, 0.1, 1.0));
    EXPECT_TRUE(is_no_chord_bar(named, 0.5e-4, 1.0));  // silent harmony
    BarFeatures b = named;
    b.best_cosine = 0.35;
    EXPECT_TRUE(is_no_chord_bar(b, 0.1, 1.0));
    b = named;
    b.variation = 0.21;
    EXPECT_TRUE(is_no_chord_bar(b, 0.1, 1.0));
    b = named;
    b.peak_ratio = 0.064;
    EXPECT_TRUE(is_no_chord_bar(b, 0.1, 1.0));
    b = named;
    b.peak_mean = 0.034;  // far quieter than the median bar
    EXPECT_TRUE(is_no_chord_bar(b, 0.1, 1.0));
    EXPECT_FALSE(is_no_chord_bar(b, 0.1, 1e-7));  // median too small to compare
}

// All states score zero except the given one; a lead of 0.0 makes a bar without any preference.
BarFeatures bar_preferring(int state, double lead) {
    BarFeatures bar;
    for (double& e : bar.emission) e = 0.0;
    bar.emission[state] = lead;
    return bar;
}

TEST(ChordSmoothing, IgnoresBriefWeakChangesButFollowsClearOnes) {
    const std::vector<ChordTemplate> templates = build_chord_templates();
    const MusicalKey c_major{0, false};
    const int c = 0 * 4 + kMajor, d = 2 * 4 + kMajor, g = 7 * 4 + kMajor;

    // D major (not diatonic: change cost 0.08 each way) barely ahead in bar 1.
    std::vector<BarFeatures> bars = {bar_preferring(c, 1.0), bar_preferring(c, 1.0),
                                     bar_preferring(c, 1.0)};
    bars[1].emission[d] = 1.05;
    // Staying on C scores 1 + 1 + 1 = 3. Going to D and back scores 1 + 1.05 + 1 less two changes
    // of 0.08, which is 2.89, so C is kept.
    EXPECT_EQ(smooth_chord_states(bars, templates, c_major), (std::vector<int>{c, c, c}));

    // G major (diatonic: cost 0.028) clearly ahead.
    bars[1].emission[g] = 1.2;
    // Going to G and back scores 1 + 1.2 + 1 less two changes of 0.028, which is 3.144 and beats
    // 3.
    EXPECT_EQ(smooth_chord_states(bars, templates, c_major), (std::vector<int>{c, g, c}));

    // Equal emissions everywhere: the lowest template index.
    const std::vector<BarFeatures> flat(3, bar_preferring(0, 0.0));
    EXPECT_EQ(smooth_chord_states(flat, templates, c_major), (std::vector<int>{0, 0, 0}));
}

TEST(BarCount, CountsAnalysedAndWholeTrackBars) {
    struct Case {
        double analysed, total, downbeat, bar;
        int want_analysed, want_reported;
    };
    // The two counts treat a partial last bar differently. 9.6 s in bars of 2 s is 4.8 bars: the
    // last is 80 % present, so 4 are analysed but 5 reported. At 9.7 s it is 85 % present and both
    // are 5. A downbeat at 0.5 s leaves 9.5 s of 10, or 4.75 bars, again 4 and 5.
    const Case cases[] = {
        {600.0, 650.0, 0.0, 4.0, 150, 163},  // 60 BPM in 4/4 beyond the 600 s cap
        {600.0, 700.0, 0.0, 2.0, 256, 256},  // 120 BPM: both capped
        {10.0, 10.0, 0.0, 2.0, 5, 5},
        {9.7, 9.7, 0.0, 2.0, 5, 5},          // a bar 85 % present counts
        {9.6, 9.6, 0.0, 2.0, 4, 5},
        {10.0, 10.0, 0.5, 2.0, 4, 5},
        {1.0, 1.0, 0.0, 4.0, 1, 1},          // at least one bar
    };
    for (const auto& c : cases) {
        const BarCount bars = count_bars(c.analysed, c.total, c.downbeat, c.bar);
        EXPECT_EQ(bars.analysed, c.want_analysed) << c.analysed << " s";
        EXPECT_EQ(bars.reported, c.want_reported) << c.total << " s";
    }
}

TEST(BarFrameRange, StaysInsideTheFramesAndIsNeverEmpty) {
    // 100 frames/s, bars of 2 s from a downbeat at 0.5 s.
    FrameRange r = bar_frame_range(0, 2.0, 0.5, 100.0, 1000);
    // Bar 0 runs from 0.5 s to 2.5 s, which at 100 frames per second is 50 to 250, the end
    // excluded.
    EXPECT_EQ(r.first, 50);
    EXPECT_EQ(r.end, 250);
    r = bar_frame_range(4, 2.0, 0.5, 100.0, 1000);  // runs past the end
    // Bar 4 starts at 0.5 + 4 x 2 = 8.5 s; its end at frame 1050 is cut to the 1000 frames
    // present.
    EXPECT_EQ(r.first, 850);
    EXPECT_EQ(r.end, 1000);
    r = bar_frame_range(9, 2.0, 0.5, 100.0, 1000);  // starts past the end
    // Bar 9 would start at frame 1850, so it is held to the last frame and still covers one.
    EXPECT_EQ(r.first, 999);
    EXPECT_EQ(r.end, 1000);
}

// Starts as 1000 silent frames; a test fills in only the onsets or harmony it needs. The count
// passed in context must match the vector lengths.
struct MeterFixture {
    std::vector<double> envelope = std::vector<double>(1000, 0.0);
    std::vector<FrameChroma> chroma = std::vector<FrameChroma>(1000);
    std::vector<double> autocorrelation = std::vector<double>(120, 0.0);
    BeatContext context(double period, int phase) const {
        return BeatContext{period, phase, envelope, 1000, chroma, autocorrelation};
    }
};

TEST(AnalysisMeter, TripleNeedsConfidenceAndAClearLead) {
    // Below a confidence of 0.15 even a triple score of 100 against 1 gives 4.
    EXPECT_EQ(choose_meter(0.14, 100.0, 1.0), 4);
    // With enough confidence the triple score must still lead clearly: 1.23 against 1.0 is enough,
    // 1.22 is not.
    EXPECT_EQ(choose_meter(0.15, 1.23, 1.0), 3);
    EXPECT_EQ(choose_meter(0.15, 1.22, 1.0), 4);
    EXPECT_EQ(choose_meter(1.0, 0.5, 1.0), 4);
}

TEST(AnalysisMeter, BarPhaseFollowsChordChangesAndAccents) {
    MeterFixture f;
    // Beats every 20 frames from frame 5; the harmony changes every 4 beats
    // starting on beat 1 (frame 25, 105, ...).
    for (int k = 0; k < 1000; ++k) {
        // Adding ten whole bars keeps the numerator positive before frame 25, where integer
        // division would otherwise round towards zero. Frame 24 gives 799 / 80 = 9 and frame 25
        // gives 10, so the chord changes exactly there.
        const int bar = (k - 25 + 80 * 10) / 80;
        f.chroma[k].chroma[bar % 2 == 0 ? 0 : 7] = 1.0;
    }
    for (int k = 5; k < 1000; k += 20) f.envelope[k] = 1.0;
    const MeterScore four = score_meter(4, f.context(20.0, 5));
    // Beat 0 is at frame 5 and beat 1 at 25, where the harmony changes, so the bar must start at
    // phase 1.
    EXPECT_EQ(four.bar_phase, 1);
    EXPECT_GT(four.score, 2.0);  // 0.6 onset + 2.2 for a full change, less 0.015

    // Steady harmony and no onsets: every phase scores 0 minus its penalty, so phase 0.
    MeterFixture quiet;
    for (FrameChroma& frame : quiet.chroma) frame.chroma[4] = 1.0;
    const MeterScore none = score_meter(3, quiet.context(20.0, 5));
    EXPECT_EQ(none.bar_phase, 0);
    EXPECT_DOUBLE_EQ(none.score, 0.0);
}

// The position is the beat phase plus bar_phase beats, divided by the frame rate. In the last case
// 130 + 2 x 50 = 230 frames is 2.30 s, and a bar of three 0.5 s beats takes off 1.5 s, leaving
// 0.80 s.
TEST(AnalysisDownbeat, ZeroNearBarLinesAndUnderLowConfidence) {
    MeterFixture f;
    const double frame_rate = 100.0;  // 120 BPM: 50 frames a beat, bars of 2 s
    EXPECT_NEAR(downbeat_seconds(0, f.context(50.0, 30), frame_rate, 120.0, 4, 0.5), 0.30, 1e-12);
    // The next two cases bracket the limit: 0.11 s counts as a bar line and becomes 0, while 0.12
    // s is kept.
    EXPECT_EQ(downbeat_seconds(0, f.context(50.0, 11), frame_rate, 120.0, 4, 0.5), 0.0);  // 0.11 s
    EXPECT_NEAR(downbeat_seconds(0, f.context(50.0, 12), frame_rate, 120.0, 4, 0.5), 0.12, 1e-12);
    // The limit also holds before the next bar line: 3 x 50 + 39 = 189 frames is 1.89 s, only 0.11
    // s short of 2 s, so it becomes 0. At 1.87 s the gap is 0.13 s and the value stays.
    EXPECT_EQ(downbeat_seconds(3, f.context(50.0, 39), frame_rate, 120.0, 4, 0.5), 0.0);  // 1.89 s
    EXPECT_NEAR(downbeat_seconds(3, f.context(50.0, 37), frame_rate, 120.0, 4, 0.5), 1.87, 1e-12);
    // The same position gave 0.30 s at confidence 0.5; at 0.07 it is discarded and the bars start
    // at 0.
    EXPECT_EQ(downbeat_seconds(0, f.context(50.0, 30), frame_rate, 120.0, 4, 0.07), 0.0);
    // A phase past a whole bar wraps back into the first bar.
    EXPECT_NEAR(downbeat_seconds(2, f.context(50.0, 130), frame_rate, 120.0, 3, 0.5), 0.80, 1e-12);
}

}  // namespace
