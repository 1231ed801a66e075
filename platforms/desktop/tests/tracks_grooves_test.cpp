/*
 * Checks the groove synthesizer from its timing table up to single samples. A preset and a sample
 * rate give the note lengths and onsets, and from these the renderer fills four stems: melody,
 * pad, bass and drums. The FallbackGroove tests share one render and compare it with formulas and
 * a noise generator rewritten here, mostly with exact float equality. Any change to the order of
 * arithmetic or of noise draws in the synthesizer therefore shows up as a failure. The last tests
 * cover repeatability across threads, sample range and a zero rate.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>

#include "tracks/grooves.h"

namespace ovrin {
namespace {

struct FrameCountCase {
    const char* id;
    std::uint32_t rate;
    std::uint64_t frames;
};

TEST(GrooveTimings, FrameCountsAtBothRates) {
    // The count is rounded once, over the whole groove. At 88 beats per minute and 44.1 kHz, 32
    // beats are 962181.8 samples, hence 962182; rounding each bar first would give 8 * 120273 =
    // 962184.
    const FrameCountCase cases[] = {
        {"blues-a-108", 44100, 1176000},    {"funk-em-106", 44100, 798792},
        {"jazz-bb-132", 44100, 641455},     {"jrock-em-148", 44100, 572108},
        {"bossa-dm-124", 44100, 682839},    {"citypop-am-114", 44100, 742737},
        {"slowblues-gm-68", 44100, 1867765}, {"unknown", 44100, 962182},
        {"blues-a-108", 48000, 1280000},    {"funk-em-106", 48000, 869434},
        {"jazz-bb-132", 48000, 698182},     {"jrock-em-148", 48000, 622703},
        {"bossa-dm-124", 48000, 743226},    {"citypop-am-114", 48000, 808421},
        {"slowblues-gm-68", 48000, 2032941}, {"unknown", 48000, 1047273},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(groove_timings(groove_preset(c.id), c.rate).frames, c.frames)
            << c.id << " at " << c.rate;
    }
}

TEST(GrooveTimings, VoiceLengthsAt44100) {
    const GrooveTimings blues = groove_timings(groove_preset("blues-a-108"), 44100);
    EXPECT_DOUBLE_EQ(blues.samples_per_beat, 24500.0);
    // Four beats of 24500 samples: a chord lasts one bar.
    EXPECT_EQ(blues.chord_length, 98000u);
    EXPECT_EQ(blues.bass_length, 20825u);    // 0.85 beats
    EXPECT_EQ(blues.melody_length, 15925u);  // 0.65 beats
    // 0.045 s is exactly 1984.5 samples; halves round away from zero.
    EXPECT_EQ(blues.hihat_length, 1985u);
    // Drum lengths are fixed in seconds and do not follow the tempo: 0.18 s for the kick and 0.14
    // s for the snare below.
    EXPECT_EQ(blues.kick_length, 7938u);
    EXPECT_EQ(blues.snare_length, 6174u);
    // Onsets count from the start of the bar. The bass plays at beats 0, 1.5, 2 and 3.5, the
    // melody a quarter beat after each beat, and the drums have eight slots half a beat apart.
    EXPECT_EQ(blues.bass_onsets, (std::array<std::uint64_t, 4>{0, 36750, 49000, 85750}));
    EXPECT_EQ(blues.melody_onsets, (std::array<std::uint64_t, 4>{6125, 30625, 55125, 79625}));
    EXPECT_EQ(blues.drum_onsets[7], 85750u);
    // The last bass note of a bar rings 0.35 beats into the next bar.
    EXPECT_EQ(blues.bass_onsets[3] + blues.bass_length - blues.chord_length, 8575u);
}

// Covers the inputs for which a plain cast would be undefined. Negative values and NaN become 0,
// and values too large for 64 bits stop at the maximum.
TEST(GrooveTimings, SampleCountRounding) {
    EXPECT_EQ(to_sample_count(2.5), 3u);
    EXPECT_EQ(to_sample_count(2.4999), 2u);
    EXPECT_EQ(to_sample_count(-3.0), 0u);
    EXPECT_EQ(to_sample_count(std::nan("")), 0u);
    EXPECT_EQ(to_sample_count(1e30), UINT64_MAX);
}

TEST(GroovePresets, IdsAreMatchedExactly) {
    EXPECT_EQ(groove_preset("slowblues-gm-68").title, "Late Hour Minor Blues");
    EXPECT_EQ(groove_preset("jazz-bb-132").title, "Autumn Corner Swing");
    // A difference in case or a trailing space is enough to miss. The lookup does not report a
    // miss but returns the fallback preset, so callers cannot tell one from the other by an error.
    for (const char* id : {"Blues-A-108", "blues-a-108 ", "", "neosoul-cm-88"}) {
        const GroovePreset& preset = groove_preset(id);
        EXPECT_EQ(preset.title, "Midnight Neo-Soul Groove") << '"' << id << '"';
        EXPECT_EQ(preset.tempo_bpm, 88.0);
        EXPECT_EQ(preset.bars, 8u);
    }
    EXPECT_EQ(selectable_groove_presets().size(), 7u);
}

TEST(GroovePresets, ProgressionOrders) {
    const auto& blues = groove_preset("blues-a-108").progression;
    ASSERT_EQ(blues.size(), 12u);
    // One letter per bar, naming which of three distinct chords it plays. Bars 0, 1 and 8 are
    // where A, B and C first occur, so they serve as the reference for the others.
    const char* order = "ABAABBAACBAC";
    const GrooveChord* first_of[3] = {&blues[0], &blues[1], &blues[8]};
    for (std::size_t i = 0; i < 12; ++i) {
        const GrooveChord& expected = *first_of[order[i] - 'A'];
        EXPECT_EQ(blues[i].chord, expected.chord) << "bar " << i;
        EXPECT_EQ(blues[i].bass, expected.bass) << "bar " << i;
        EXPECT_EQ(blues[i].melody, expected.melody) << "bar " << i;
    }
    EXPECT_EQ(blues[8].bass, 40);  // the E7 turnaround

    const auto& slow = groove_preset("slowblues-gm-68").progression;
    ASSERT_EQ(slow.size(), 12u);
    EXPECT_EQ(slow[9].chord, (std::array<std::int32_t, 4>{54, 60, 62, 65}));
    EXPECT_EQ(slow[11].chord, slow[9].chord);
    EXPECT_EQ(groove_preset("funk-em-106").progression.size(), 2u);
}

// The noise stream the drums draw from, for checking hits sample by sample.
class ReferenceNoise {
public:
    float next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<float>(state_) * 2.3283064365386963e-10f * 2.0f - 1.0f;
    }
    void skip(int count) {
        for (int i = 0; i < count; ++i) next();
    }

private:
    std::uint32_t state_ = 0x12345678u;
};

// Renders the groove once for the whole suite, because a render holds 962182 frames in eight
// channels. The tests share it and must only read it.
class FallbackGroove : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        groove_ = new SynthesizedGroove(synthesize_builtin_groove("", 44100));
        timings_ = groove_timings(groove_preset(""), 44100);
    }
    static void TearDownTestSuite() {
        delete groove_;
        groove_ = nullptr;
    }
    static const std::vector<float>& drums_left() { return groove_->stems[3].left; }

    static SynthesizedGroove* groove_;
    static GrooveTimings timings_;
};

SynthesizedGroove* FallbackGroove::groove_ = nullptr;
// Filled together with the render and at the same 44100 rate, so onsets taken from here index
// directly into the stems.
GrooveTimings FallbackGroove::timings_;

TEST_F(FallbackGroove, FourStemsOfTheFrameCount) {
    EXPECT_EQ(groove_->title, "Midnight Neo-Soul Groove");
    EXPECT_EQ(groove_->frames, 962182u);
    ASSERT_EQ(groove_->stems.size(), 4u);
    for (const auto& stem : groove_->stems) {
        EXPECT_EQ(stem.left.size(), groove_->frames);
        EXPECT_EQ(stem.right.size(), groove_->frames);
    }
}

// Each pitched voice has an attack ramp that is 0 at time 0, so its first sample is exactly 0 and
// the note begins without a click. The melody starts a quarter beat in, which is why the sample
// before its onset is checked too.
TEST_F(FallbackGroove, AttacksStartFromSilence) {
    EXPECT_EQ(groove_->stems[1].left[0], 0.0f);  // pad
    EXPECT_EQ(groove_->stems[2].left[0], 0.0f);  // bass
    const std::uint64_t melody_start = timings_.melody_onsets[0];
    EXPECT_EQ(groove_->stems[0].left[melody_start - 1], 0.0f);
    EXPECT_EQ(groove_->stems[0].left[melody_start], 0.0f);
    EXPECT_NE(groove_->stems[0].left[melody_start + 100], 0.0f);
}

TEST_F(FallbackGroove, FirstHiHatAndSnareSamplesAreTheirNoise) {
    // All drum hits draw from one stream, one value per noise sample and in the order they are
    // rendered. A hit's first sample thus depends on how many draws came before it.
    ReferenceNoise noise;
    const float first = noise.next();
    // Slot 0: hi-hat (accent 0.14) over a kick whose first sample is 0.
    EXPECT_EQ(drums_left()[0], 0.14f * first * 0.7f);
    EXPECT_EQ(groove_->stems[3].right[0], 0.14f * first * 1.1f);

    // Slot 2 on beat two: the slot-0 and slot-1 hi-hats drew before it; its own
    // hi-hat draws its 1,985 samples before the snare draws.
    noise.skip(2 * 1985 - 1);
    const float hat = noise.next();
    noise.skip(1985 - 1);
    const float snare = noise.next();
    const std::uint64_t beat_two = timings_.drum_onsets[2];
    // The snare is computed in double and narrowed before the two are added. Moving the cast could
    // change the last bit and break the equality.
    const float expected = 0.14f * hat * 0.7f + static_cast<float>(0.28 * snare) * 1.0f;
    EXPECT_EQ(drums_left()[beat_two], expected);
}

// The voices evaluated straight from their formulas, at places where each
// sounds alone on its stem (bar 0 of the fallback groove: Cm9 over C).
double note_hz(int midi) { return std::pow(2.0, (midi - 69.0) / 12.0) * 440.0; }

float pad_left(double t) {
    const int notes[4] = {60, 63, 67, 70};
    const double pans[4] = {0.2, 0.4, 0.6, 0.8};
    double sum = 0.0;
    for (int q = 0; q < 4; ++q) {
        const double f = note_hz(notes[q]);
        const double tone = std::sin(f * 6.283185307179586 * t) +
                            0.25 * std::exp(-5.0 * t) * std::sin(f * 12.566370614359172 * t);
        sum += (1.0 - pans[q]) * tone;
    }
    return static_cast<float>(std::exp(-t / 1.45) * std::min(t / 0.015, 1.0) * 0.11 * sum);
}

// A sine with a second harmonic that fades faster than the note itself, under an 8 ms attack.
float bass_sample(double hz, double t) {
    return static_cast<float>(std::exp(-t / 0.26) * std::min(t / 0.008, 1.0) * 0.34 *
                              (std::sin(hz * 6.283185307179586 * t) +
                               0.32 * std::exp(-8.0 * t) * std::sin(hz * 12.566370614359172 * t)));
}

float melody_left(double hz, double t) {
    // Both the fundamental and the harmonics use the same slowly wavering factor, between 0.996
    // and 1.004, so they stay in tune with each other. The channel gain is applied in float after
    // the cast, unlike the pad, which is panned in double.
    const double v = 1.0 + 0.004 * std::sin(32.67256359733385 * t);
    const double x = std::exp(-t / 0.32) * std::min(t / 0.025, 1.0) * 0.22 *
                     (std::sin(hz * 6.283185307179586 * v * t) +
                      0.28 * std::sin(hz * 12.566370614359172 * v * t) +
                      0.1 * std::sin(hz * 18.84955592153876 * v * t));
    return static_cast<float>(x) * 0.95f;
}

float kick_sample(double t) {
    // The frequency factor falls from 162 towards 52 as the hit decays. At time 0 the phase is 0,
    // so the first sample is silent, which the noise test above relies on.
    const double phase = ((52.0 + 110.0 * std::exp(-t / 0.022)) * 6.283185307179586) * t;
    return static_cast<float>(0.55 * std::exp(-t / 0.065) * std::sin(phase));
}

// Every sample of [from, to) of `channel` against `voice` at the time since `onset`.
template <typename Voice>
void expect_voice(const std::vector<float>& channel, std::uint64_t onset, std::uint64_t from,
                  std::uint64_t to, Voice voice, const char* name) {
    // Counts mismatches and reports once, as a wrong formula would otherwise print a failure for
    // each of thousands of samples. `from` must not lie before `onset`, or the unsigned difference
    // would wrap around.
    std::uint64_t mismatches = 0;
    std::uint64_t first = 0;
    for (std::uint64_t i = from; i < to; ++i) {
        // The increment runs only on a mismatch, and its old value is 0 just once, so `first`
        // keeps the earliest position.
        if (channel[i] != voice(static_cast<double>(i - onset) / 44100.0) && mismatches++ == 0) {
            first = i;
        }
    }
    EXPECT_EQ(mismatches, 0u) << name << ", first at sample " << first;
}

TEST_F(FallbackGroove, VoicesFollowTheirFormulasToTheBit) {
    const GrooveTimings& at = timings_;
    // The pad of bar 0 fills the bar alone.
    expect_voice(groove_->stems[1].left, 0, 0, at.chord_length, pad_left, "pad");
    // The first bass note, and the fourth a fifth up until bar 1 starts.
    const double root = note_hz(36);
    expect_voice(groove_->stems[2].left, 0, 0, at.bass_length,
                 [&](double t) { return bass_sample(root, t); }, "bass");
    // The factor is 2 to the power 7/12, seven semitones. The note lasts beyond the bar, so the
    // comparison stops at the bar line, where the first bass note of bar 1 joins in.
    expect_voice(groove_->stems[2].left, at.bass_onsets[3], at.bass_onsets[3], at.chord_length,
                 [&](double t) { return bass_sample(root * 1.4983070768766815, t); }, "fifth");
    const std::uint64_t melody = at.melody_onsets[0];
    expect_voice(groove_->stems[0].left, melody, melody, melody + at.melody_length,
                 [](double t) { return melody_left(note_hz(72), t); }, "melody");
    // Past the slot-0 hi-hat the kick sounds alone.
    expect_voice(drums_left(), 0, at.hihat_length, at.kick_length, kick_sample, "kick");
}

// Slots are about 15034 samples apart, longer than any hit, so each hit ends in silence before the
// next slot. Both the last sounding sample and the first silent one are checked, which pins the
// length exactly.
TEST_F(FallbackGroove, DrumHitsEndAtTheirLengths) {
    auto silent = [](const std::vector<float>& s, std::uint64_t from, std::uint64_t to) {
        for (std::uint64_t i = from; i < to; ++i) {
            if (s[i] != 0.0f) return false;
        }
        return true;
    };
    const auto& d = drums_left();
    const auto& slot = timings_.drum_onsets;
    // Slot 0: kick and hi-hat; the kick is the longer.
    EXPECT_NE(d[7937], 0.0f);
    EXPECT_TRUE(silent(d, 7938, slot[1]));
    // Slot 1: a hi-hat alone.
    EXPECT_NE(d[slot[1] + 1984], 0.0f);
    EXPECT_TRUE(silent(d, slot[1] + 1985, slot[2]));
    // Slot 2: hi-hat and snare.
    EXPECT_NE(d[slot[2] + 6173], 0.0f);
    EXPECT_TRUE(silent(d, slot[2] + 6174, slot[3]));
}

TEST_F(FallbackGroove, LastBarIsCutAtTheEnd) {
    const std::uint64_t frames = groove_->frames;
    // The last bass note starts 3.5 beats into the last bar and is still sounding.
    EXPECT_NE(groove_->stems[2].left[frames - 1], 0.0f);
    EXPECT_EQ(groove_->stems[2].left.size(), frames);
}

// Sizes are compared before any memory is read. Comparing bytes is stricter than comparing floats,
// as it tells 0.0 from -0.0. The byte count is taken from the left channel and used for the right
// as well, so a stem's two channels must be equally long.
bool bit_identical(const SynthesizedGroove& a, const SynthesizedGroove& b) {
    if (a.frames != b.frames || a.stems.size() != b.stems.size()) return false;
    for (std::size_t i = 0; i < a.stems.size(); ++i) {
        const auto bytes = a.stems[i].left.size() * sizeof(float);
        if (a.stems[i].left.size() != b.stems[i].left.size() ||
            a.stems[i].right.size() != b.stems[i].right.size() ||
            std::memcmp(a.stems[i].left.data(), b.stems[i].left.data(), bytes) != 0 ||
            std::memcmp(a.stems[i].right.data(), b.stems[i].right.data(), bytes) != 0) {
            return false;
        }
    }
    return true;
}

// State shared between renders, such as a common noise generator, would let the two threads
// disturb each other. Each thread writes its own result, which is read only after both joins.
TEST(GrooveRender, TwoRendersOnTwoThreadsAreBitIdentical) {
    SynthesizedGroove a;
    SynthesizedGroove b;
    std::thread first([&] { a = synthesize_builtin_groove("funk-em-106", 48000); });
    std::thread second([&] { b = synthesize_builtin_groove("funk-em-106", 48000); });
    first.join();
    second.join();
    EXPECT_EQ(a.frames, 869434u);
    EXPECT_TRUE(bit_identical(a, b));
    const SynthesizedGroove c = synthesize_builtin_groove("funk-em-106", 48000);
    EXPECT_TRUE(bit_identical(a, c));
    // Another id really is another render.
    const SynthesizedGroove other = synthesize_builtin_groove("jrock-em-148", 48000);
    EXPECT_FALSE(bit_identical(a, other));
}

TEST(GrooveRender, NoClippingOrNonFiniteSamples) {
    const SynthesizedGroove g = synthesize_builtin_groove("slowblues-gm-68", 44100);
    EXPECT_EQ(g.frames, 1867765u);
    EXPECT_EQ(g.title, "Late Hour Minor Blues");
    for (const auto& stem : g.stems) {
        for (const auto* channel : {&stem.left, &stem.right}) {
            for (float s : *channel) {
                // A fatal check leaves the test at the first bad sample instead of repeating the
                // failure for the rest of the stem.
                ASSERT_TRUE(std::isfinite(s));
                ASSERT_LE(std::fabs(s), 1.0f);
            }
        }
    }
}

// A rate of 0 is a valid call that yields no samples. The four stems and the title are still
// there, so callers can index the stems but must check the frame count.
TEST(GrooveRender, ZeroRateGivesFourEmptyStems) {
    const SynthesizedGroove g = synthesize_builtin_groove("blues-a-108", 0);
    EXPECT_EQ(g.frames, 0u);
    ASSERT_EQ(g.stems.size(), 4u);
    for (const auto& stem : g.stems) {
        EXPECT_TRUE(stem.left.empty());
        EXPECT_TRUE(stem.right.empty());
    }
    EXPECT_EQ(g.title, "Texas Blues Shuffle in A");
}

}  // namespace
}  // namespace ovrin
