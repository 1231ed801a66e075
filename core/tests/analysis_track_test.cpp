// The flat analysis entry points on whole synthetic tracks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "analysis_test_signals.h"
#include "ovrin_core.h"

namespace {

using analysis_test::add_chords;
using analysis_test::add_clicks;
using analysis_test::json_chords;
using analysis_test::json_number;
using analysis_test::json_string;

// A 120 BPM beat is exactly 11025 samples at this rate and a 2 s bar is 44100, so synthetic bar
// lines fall on whole samples.
constexpr double kRate = 22050.0;
constexpr int kCapacity = 65536;

using Progression = std::vector<std::vector<int>>;
// MIDI notes with the root in the bass.
const Progression kPopInC = {{48, 60, 64, 67}, {43, 59, 62, 67}, {45, 60, 64, 69}, {41, 60, 65, 69}};

// One frame count covers both channels, so a non-null `right` must hold at least as many samples
// as `left`. The buffer starts zero-filled, so a failed call yields an empty string here instead
// of unterminated text. The check is an EXPECT because gtest's ASSERT macros cannot be used in a
// function that returns a value.
std::string analyse_mix(const std::vector<float>& left, const float* right, double rate = kRate) {
    std::vector<char> out(kCapacity, '\0');
    const int rc = ovrin_analyze_audio(left.data(), right, static_cast<int64_t>(left.size()), rate,
                                       out.data(), kCapacity);
    EXPECT_EQ(rc, 0);
    return out.data();
}

// Passes only the left channel of each pair. Either pointer may be null, but not both, and a
// non-null one must hold `frames` samples.
std::string analyse_stems(const float* onset, const float* harmonic, int64_t frames) {
    std::vector<char> out(kCapacity, '\0');
    const int rc = ovrin_analyze_stems(onset, nullptr, harmonic, nullptr, frames, kRate, out.data(),
                                       kCapacity);
    EXPECT_EQ(rc, 0);
    return out.data();
}

// Chords and clicks share one bar length, so the accented click lands on each chord change: 4
// beats at 120 BPM give 2 s, 3 beats give 1.5 s. Chords are divided by their note count, so the
// sum of both layers stays within 0.6 and never clips.
std::vector<float> progression_track(const Progression& chords, double seconds, double bpm,
                                     int beats_per_bar, bool with_clicks = true) {
    std::vector<float> mix(static_cast<size_t>(seconds * kRate), 0.0f);
    add_chords(mix, kRate, beats_per_bar * 60.0 / bpm, chords, 0.3);
    if (with_clicks) add_clicks(mix, kRate, bpm, 0.3, beats_per_bar);
    return mix;
}

// `count` is a number of bars, not of passes: four names with a count of 12 give three passes.
// `cycle` must not be empty, because its size is the divisor.
std::vector<std::string> repeated(const std::vector<std::string>& cycle, size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count; ++i) out.push_back(cycle[i % cycle.size()]);
    return out;
}

// The tests compare this string with the whole result, so field order, the one-decimal format and
// every default are pinned. `bars` is still counted from the track length while the chord list
// stays empty.
std::string neutral(const char* source, int bars) {
    return std::string("{\"bpm\":120.0,\"confidence\":0.0,\"beats_per_bar\":4,\"downbeat_sec\":0.0,"
                       "\"tuning_offset_cents\":0.0,\"chord_confidence\":0.0,\"analysis_source\":\"") +
           source + "\",\"key_pc\":0,\"is_minor\":0,\"key_name\":\"C Major\",\"bars\":" +
           std::to_string(bars) + ",\"chords\":[]}";
}

TEST(AnalyzeArguments, BadArgumentsReturnMinusOneAndLeaveTheBufferAlone) {
    const std::vector<float> samples(44100, 0.1f);
    const float* s = samples.data();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* what;
        const float* left;
        int64_t frames;
        double rate;
        bool null_out;
        int capacity;
    };
    // Each row spoils one argument and keeps the others valid, so a failure points at a single
    // check. The two finite rates lie just outside the accepted range. NaN needs its own row
    // because it compares false with both bounds, so a plain "below or above" test would let it
    // through.
    const Case cases[] = {
        {"null left", nullptr, 44100, 44100.0, false, kCapacity},
        {"zero frames", s, 0, 44100.0, false, kCapacity},
        {"negative frames", s, -1, 44100.0, false, kCapacity},
        {"rate below 8000", s, 44100, 7999.999, false, kCapacity},
        {"rate above 384000", s, 44100, 384000.001, false, kCapacity},
        {"NaN rate", s, 44100, nan, false, kCapacity},
        {"infinite rate", s, 44100, inf, false, kCapacity},
        {"null out", s, 44100, 44100.0, true, kCapacity},
        {"capacity 31", s, 44100, 44100.0, false, 31},
        {"capacity 0", s, 44100, 44100.0, false, 0},
    };
    for (const Case& c : cases) {
        // Most rows announce a capacity of 65536 while this array has 64 bytes, so a row belongs
        // in this table only if the call must refuse it before writing anything.
        char out[64];
        std::memset(out, 'x', sizeof out);
        char* target = c.null_out ? nullptr : out;
        EXPECT_EQ(ovrin_analyze_audio(c.left, c.left, c.frames, c.rate, target, c.capacity), -1) << c.what;
        // `c.left` feeds the left channel of both pairs, so the "null left" row leaves the stems
        // call with no left channel at all.
        EXPECT_EQ(ovrin_analyze_stems(c.left, nullptr, c.left, nullptr, c.frames, c.rate, target, c.capacity), -1)
            << c.what;
        // ASSERT stops at the first changed byte; EXPECT could report the same failure 64 times.
        for (char ch : out) ASSERT_EQ(ch, 'x') << c.what;
    }
    // Stems need at least one left channel; either pair may be missing.
    char out[512];
    EXPECT_EQ(ovrin_analyze_stems(nullptr, s, nullptr, s, 44100, 44100.0, out, sizeof out), -1);
    EXPECT_EQ(ovrin_analyze_stems(nullptr, nullptr, s, nullptr, 44100, 44100.0, out, sizeof out), 0);
    EXPECT_EQ(ovrin_analyze_stems(s, nullptr, nullptr, nullptr, 44100, 44100.0, out, sizeof out), 0);
    // The rate bounds themselves are accepted.
    EXPECT_EQ(ovrin_analyze_audio(s, s, 44100, 8000.0, out, sizeof out), 0);
    // 44100 frames last only about 0.115 s at this rate. Being too short to analyse is not an
    // argument error, so the call still returns 0.
    EXPECT_EQ(ovrin_analyze_audio(s, s, 44100, 384000.0, out, sizeof out), 0);
}

TEST(NeutralResult, SilenceAndShortInputGiveTheFixedText) {
    // The neutral tempo of 120 BPM in 4/4 makes a bar 2 s long, so 10 s count as 5 bars.
    const std::vector<float> silence(static_cast<size_t>(10 * kRate), 0.0f);
    EXPECT_EQ(analyse_mix(silence, silence.data()), neutral("mix", 5));
    EXPECT_EQ(analyse_stems(silence.data(), silence.data(), static_cast<int64_t>(silence.size())),
              neutral("stems", 5));

    // 1.4 s of music is under the 1.5 s minimum; 0.7 bars round to 1.
    std::vector<float> music = progression_track(kPopInC, 3.0, 120.0, 4);
    std::vector<float> short_music(music.begin(), music.begin() + static_cast<long>(1.4 * kRate));
    EXPECT_EQ(analyse_mix(short_music, nullptr), neutral("mix", 1));
    // 3 s of silence: 1.5 bars round to 2.
    const std::vector<float> three(static_cast<size_t>(3 * kRate), 0.0f);
    EXPECT_EQ(analyse_mix(three, nullptr), neutral("mix", 2));
    // Noise far below -80 dBFS counts as silence.
    std::vector<float> hiss(static_cast<size_t>(4 * kRate));
    // The sign alternates at a constant size of 5e-5, which is about -86 dBFS both as peak and as
    // RMS.
    for (size_t i = 0; i < hiss.size(); ++i) hiss[i] = (i % 2 == 0 ? 5e-5f : -5e-5f);
    EXPECT_EQ(analyse_mix(hiss, nullptr), neutral("mix", 2));
}

TEST(NeutralResult, BarCountFollowsTheWholeTrackUpTo256) {
    // 1000 s of silence at 8 kHz: 500 bars of 2 s, capped.
    const std::vector<float> silence(8000 * 1000, 0.0f);
    // The explicit rate matters: with the default `kRate` the same 8,000,000 samples would last
    // about 363 s.
    EXPECT_EQ(analyse_mix(silence, nullptr, 8000.0), neutral("mix", 256));
}

TEST(NeutralResult, MinimumLengthIsOneAndAHalfSecondsToTheSample) {
    const std::vector<float> music = progression_track(kPopInC, 3.0, 120.0, 4);
    // Exactly 33075 samples. One fewer must give the neutral text, while 33075 must be analysed;
    // both lengths are about 0.75 bars, which rounds to 1. The second check only asks for a text
    // other than the neutral one, not for particular chords.
    const long minimum = static_cast<long>(1.5 * kRate);
    const std::vector<float> just_short(music.begin(), music.begin() + minimum - 1);
    const std::vector<float> just_long_enough(music.begin(), music.begin() + minimum);
    EXPECT_EQ(analyse_mix(just_short, nullptr), neutral("mix", 1));
    EXPECT_NE(analyse_mix(just_long_enough, nullptr), neutral("mix", 1));
}

TEST(NeutralResult, OnlyTheFirst600SecondsAreRead) {
    // Silence up to 600 s, then music: the music lies beyond what is analysed.
    const double rate = 8000.0;
    std::vector<float> track(static_cast<size_t>(650 * rate), 0.0f);
    std::vector<float> tail(static_cast<size_t>(50 * rate), 0.0f);
    add_chords(tail, rate, 2.0, kPopInC, 0.3);
    add_clicks(tail, rate, 120.0, 0.3);
    // The copy starts at sample 4,800,000 and its 400,000 samples fill the track exactly to its
    // end. An analysis that read far enough past 600 s would meet chords and clicks and no longer
    // return the neutral text. The 325 bars of the whole track are capped at 256.
    std::copy(tail.begin(), tail.end(), track.begin() + static_cast<long>(600 * rate));
    EXPECT_EQ(analyse_mix(track, nullptr, rate), neutral("mix", 256));
}

TEST(ResultCapacity, TextThatDoesNotFitReturnsMinusThreeAndCopiesNothing) {
    const std::vector<float> silence(static_cast<size_t>(10 * kRate), 0.0f);
    const std::string text = neutral("mix", 5);
    // The 8 spare bytes lie beyond the capacity passed below, so the loop also notices a write
    // past that limit.
    std::vector<char> out(text.size() + 8, 'x');
    EXPECT_EQ(ovrin_analyze_audio(silence.data(), nullptr, static_cast<int64_t>(silence.size()), kRate,
                                  out.data(), static_cast<int32_t>(text.size())),
              -3);
    for (char c : out) ASSERT_EQ(c, 'x');
    // Capacity includes the terminating zero: `text.size()` is one byte short and `text.size() +
    // 1` just fits. As the buffer was filled with 'x', the comparison below also depends on the
    // call writing that zero itself.
    EXPECT_EQ(ovrin_analyze_audio(silence.data(), nullptr, static_cast<int64_t>(silence.size()), kRate,
                                  out.data(), static_cast<int32_t>(text.size() + 1)),
              0);
    EXPECT_EQ(std::string(out.data()), text);

    // The same for a full result with chords.
    const std::vector<float> music = progression_track(kPopInC, 8.0, 120.0, 4);
    const std::string full = analyse_mix(music, nullptr);
    std::vector<char> small(200, 'y');
    // Guards the premise of the next check: a text shorter than 200 characters would fit and the
    // call would rightly return 0.
    ASSERT_GT(full.size(), 200u);
    EXPECT_EQ(ovrin_analyze_audio(music.data(), nullptr, static_cast<int64_t>(music.size()), kRate,
                                  small.data(), 200),
              -3);
    for (char c : small) ASSERT_EQ(c, 'y');
}

TEST(TrackChannels, MissingRightUsesLeftAndNonFiniteSamplesCountAsZero) {
    std::vector<float> music = progression_track(kPopInC, 8.0, 120.0, 4);
    const std::string left_only = analyse_mix(music, nullptr);
    EXPECT_EQ(analyse_mix(music, music.data()), left_only);

    std::vector<float> zeroed = music;
    std::vector<float> broken = music;
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    // Both copies change at the same positions, and `n` cycles through NaN, plus and minus
    // infinity, so each kind occurs several times in the 8 s track.
    for (size_t i = 1000, n = 0; i < music.size(); i += 7919, ++n) {
        zeroed[i] = 0.0f;
        broken[i] = bad[n % 3];
    }
    // With no right channel there is nothing to fall back on, so a bad left sample must act
    // exactly like 0. Below, the bad samples are on the right and the left is intact, so the
    // result must equal the left-only one.
    EXPECT_EQ(analyse_mix(broken, nullptr), analyse_mix(zeroed, nullptr));
    // A non-finite right sample is replaced by the left one.
    EXPECT_EQ(analyse_mix(music, broken.data()), left_only);
}

TEST(TrackChannels, AbsurdlyLoudSamplesStillGiveNumbers) {
    // Finite samples so loud that the spectra overflow must not print nan or inf.
    std::vector<float> music = progression_track(kPopInC, 6.0, 120.0, 4);
    // A sample of 0.3 becomes 3e19, still a finite float, but its square of 9e38 exceeds the float
    // limit of about 3.4e38.
    for (float& v : music) v *= 1e20f;
    const std::string text = analyse_mix(music, nullptr);
    EXPECT_EQ(text.find("nan"), std::string::npos) << text;
    EXPECT_EQ(text.find("inf"), std::string::npos) << text;
    EXPECT_DOUBLE_EQ(json_number(text, "tuning_offset_cents"), 0.0) << text;
}

TEST(TrackHarmony, PopProgressionInCMajor) {
    // 16 s hold 8 bars of 2 s, so the four chords are heard twice. The first accented click and
    // the first chord both start at sample 0, hence the downbeat of 0.0.
    const std::vector<float> music = progression_track(kPopInC, 16.0, 120.0, 4);
    const std::string text = analyse_mix(music, nullptr);
    EXPECT_DOUBLE_EQ(json_number(text, "bpm"), 120.0) << text;
    EXPECT_DOUBLE_EQ(json_number(text, "beats_per_bar"), 4.0);
    EXPECT_DOUBLE_EQ(json_number(text, "downbeat_sec"), 0.0);
    EXPECT_DOUBLE_EQ(json_number(text, "tuning_offset_cents"), 0.0);
    EXPECT_EQ(json_string(text, "key_name"), "C Major");
    EXPECT_DOUBLE_EQ(json_number(text, "key_pc"), 0.0);
    EXPECT_DOUBLE_EQ(json_number(text, "is_minor"), 0.0);
    EXPECT_DOUBLE_EQ(json_number(text, "bars"), 8.0);
    EXPECT_EQ(json_chords(text), repeated({"C", "G", "Am", "F"}, 8));
    EXPECT_GT(json_number(text, "chord_confidence"), 0.8);
    EXPECT_EQ(json_string(text, "analysis_source"), "mix");
}

TEST(TrackHarmony, SpellingAndModeFollowTheKey) {
    struct Case {
        const char* name;
        Progression chords;
        const char* key;
        std::vector<std::string> expected;
    };
    // Each row needs four chords, because `expected` is repeated over the 8 bars. The first row
    // wants the flat spelling "Bb" in F major. The second has an E major chord, whose G sharp lies
    // outside the natural A minor scale. In the third, Am7 contains every note of the C triad and
    // Dm7 every note of the F triad, so the sevenths must be named and not reduced to those
    // triads.
    const Case cases[] = {
        {"F Bb C F", {{41, 57, 60, 65}, {46, 58, 62, 65}, {48, 55, 60, 64}, {41, 57, 60, 65}}, "F Major",
         {"F", "Bb", "C", "F"}},
        {"Am Dm E Am", {{45, 57, 60, 64}, {50, 57, 62, 65}, {40, 56, 59, 64}, {45, 57, 60, 64}}, "A Minor",
         {"Am", "Dm", "E", "Am"}},
        {"G7 C Am7 Dm7",
         {{43, 55, 59, 62, 65}, {48, 60, 64, 67}, {45, 57, 60, 64, 67}, {50, 57, 60, 62, 65}},
         "C Major",
         {"G7", "C", "Am7", "Dm7"}},
    };
    for (const Case& c : cases) {
        const std::string text = analyse_mix(progression_track(c.chords, 16.0, 120.0, 4), nullptr);
        EXPECT_EQ(json_string(text, "key_name"), c.key) << c.name << ": " << text;
        EXPECT_EQ(json_chords(text), repeated(c.expected, 8)) << c.name << ": " << text;
    }
}

TEST(TrackHarmony, WaltzIsInThreeFour) {
    // Three beats make a bar of 1.5 s, so 18 s give 12 bars. Read in four, the same track would
    // have 9 bars and the chord changes would fall inside them.
    const std::vector<float> music = progression_track(kPopInC, 18.0, 120.0, 3);
    const std::string text = analyse_mix(music, nullptr);
    EXPECT_DOUBLE_EQ(json_number(text, "beats_per_bar"), 3.0) << text;
    EXPECT_DOUBLE_EQ(json_number(text, "bars"), 12.0);
    EXPECT_EQ(json_chords(text), repeated({"C", "G", "Am", "F"}, 12)) << text;
}

TEST(TrackHarmony, DetunedBandIsReadThroughItsTuning) {
    // Every note 30 cents sharp: the chords are still named, the offset reported.
    std::vector<float> music(static_cast<size_t>(16 * kRate), 0.0f);
    // The value is in semitones: 0.3 is 30 cents, a frequency factor of 2^(0.3/12), about 1.0175.
    // The chords are built by hand because `add_chords` accepts only whole MIDI notes.
    const double cents = 0.3;
    const size_t bar = static_cast<size_t>(2.0 * kRate);
    for (size_t i = 0; i < music.size(); ++i) {
        const std::vector<int>& notes = kPopInC[(i / bar) % 4];
        // Time restarts at each bar, as in `add_chords`, but without its attack ramp.
        const double t = static_cast<double>(i % bar) / kRate;
        double sum = 0.0;
        for (int note : notes) sum += std::sin(2.0 * analysis_test::kPi * analysis_test::midi_hz(note) *
                                               std::pow(2.0, cents / 12.0) * t);
        music[i] = static_cast<float>(0.3 * sum / notes.size());
    }
    add_clicks(music, kRate, 120.0, 0.3);
    const std::string text = analyse_mix(music, nullptr);
    EXPECT_NEAR(json_number(text, "tuning_offset_cents"), 30.0, 3.0) << text;
    EXPECT_EQ(json_chords(text), repeated({"C", "G", "Am", "F"}, 8)) << text;
}

TEST(TrackStems, OnsetAndHarmonicPairsPlayTheirOwnRoles) {
    const size_t frames = static_cast<size_t>(16 * kRate);
    // The harmony has no clicks and the drums have no chords, so a right tempo and right chords
    // together show that each pair was used for its own role. Both buffers must have the same
    // length, since the call takes a single frame count.
    const std::vector<float> harmony = progression_track(kPopInC, 16.0, 120.0, 4, false);
    std::vector<float> drums(frames, 0.0f);
    add_clicks(drums, kRate, 120.0, 0.3);

    const std::string text = analyse_stems(drums.data(), harmony.data(), static_cast<int64_t>(frames));
    EXPECT_EQ(json_string(text, "analysis_source"), "stems") << text;
    EXPECT_DOUBLE_EQ(json_number(text, "bpm"), 120.0) << text;
    EXPECT_EQ(json_string(text, "key_name"), "C Major");
    EXPECT_EQ(json_chords(text), repeated({"C", "G", "Am", "F"}, 8)) << text;

    // Silent harmony: tempo from the drums, every bar "N.C.".
    const std::vector<float> silence(frames, 0.0f);
    // Silence in the harmonic pair alone does not lead to the neutral text: the tempo is still
    // measured and the bars are still listed.
    const std::string drums_only = analyse_stems(drums.data(), silence.data(), static_cast<int64_t>(frames));
    EXPECT_DOUBLE_EQ(json_number(drums_only, "bpm"), 120.0) << drums_only;
    EXPECT_DOUBLE_EQ(json_number(drums_only, "chord_confidence"), 0.0);
    const std::vector<std::string> chords = json_chords(drums_only);
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(chords.empty());
    for (const std::string& chord : chords) EXPECT_EQ(chord, "N.C.");
}

TEST(TrackStems, OnePairServesBothRolesWhenTheOtherIsMissingOrTheSame) {
    const std::vector<float> music = progression_track(kPopInC, 8.0, 120.0, 4);
    const int64_t frames = static_cast<int64_t>(music.size());
    std::string as_mix = analyse_mix(music, nullptr);
    const size_t at = as_mix.find("\"mix\"");
    // `replace` throws when given `npos`, so the test stops here if the label is absent.
    ASSERT_NE(at, std::string::npos);
    // Only the source label may differ between the two entry points. The 5 replaced characters are
    // `mix` with its two quotes; everything else must match to the character.
    const std::string as_stems_text = as_mix.replace(at, 5, "\"stems\"");

    EXPECT_EQ(analyse_stems(music.data(), music.data(), frames), as_stems_text);
    EXPECT_EQ(analyse_stems(nullptr, music.data(), frames), as_stems_text);
    EXPECT_EQ(analyse_stems(music.data(), nullptr, frames), as_stems_text);
}

}  // namespace
