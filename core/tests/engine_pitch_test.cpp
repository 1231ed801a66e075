// Stretched and pitch-shifted rendering: the windowed-sinc reader, the resampler's
// bookkeeping, and what the listener hears (duration, pitch, alignment).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/pitch_shift.h"
#include "engine_test_support.h"

using namespace engine_test;

namespace {

// Checks the resampler from the inside out: the windowed-sinc kernel against a reference sum, the
// reader that caches weights against that kernel, the formant and cutoff formulas, and finally a
// playing engine. The playback tests set pitch and speed before starting, then pass through the
// restart, during which silence plays and the playhead holds. The call that ends this hold already
// carries sound, so where timing matters it is put in front of the later output, making index 0
// the first frame after the hold.
constexpr double kPi = 3.14159265358979323846;

// Reference tap weight of the 16-tap Blackman-windowed sinc.
double tap_weight(double u, double cutoff) {
    // The distance u is in source frames and the window reaches 8 of them to each side. At u = 0
    // the window is 0.42 + 0.5 + 0.08 = 1, so the weight there equals the cutoff.
    const double v = u / 8.0;
    // A tap exactly 8 frames away weighs nothing. This is why tap 8 drops out whenever the read
    // position is a whole number.
    if (std::fabs(v) >= 1.0) return 0.0;
    const double window = 0.42 + 0.5 * std::cos(kPi * v) + 0.08 * std::cos(2 * kPi * v);
    const double s = u * cutoff;
    // The limit 1 replaces 0 / 0 at the centre. With cutoff 0 every tap takes this branch, and the
    // factor cutoff then makes its weight 0.
    const double sinc = std::fabs(s) < 1e-12 ? 1.0 : std::sin(kPi * s) / (kPi * s);
    return sinc * cutoff * window;
}

TEST(SincInterpolate, OnASampleWithFullBandIsTheSample) {
    std::vector<float> left(40);
    std::vector<float> right(40);
    // The channels carry different signals, so swapping or mixing them would be noticed.
    for (int i = 0; i < 40; ++i) {
        left[i] = static_cast<float>(std::sin(i * 0.7));
        right[i] = static_cast<float>(i % 3) - 1.0f;
    }
    float out_left = 0.0f;
    float out_right = 0.0f;
    // With cutoff 1 the sinc is zero at every other whole distance, so only sample 20 contributes.
    ovrin::sinc_interpolate(left.data(), right.data(), 40, 20.0, 1.0, &out_left, &out_right);
    EXPECT_FLOAT_EQ(out_left, left[20]);
    EXPECT_FLOAT_EQ(out_right, right[20]);

    // A lower cutoff low-passes even on a sample.
    ovrin::sinc_interpolate(left.data(), right.data(), 40, 20.0, 0.98, &out_left, &out_right);
    // At cutoff 0.98 the sinc one frame away is sin(0.98 pi) / (0.98 pi), about 0.02 instead of 0,
    // so neighbouring samples leak in.
    EXPECT_NE(out_left, left[20]);
    EXPECT_NEAR(out_left, left[20], 0.05);
}

TEST(SincInterpolate, MatchesTheWindowedSincSum) {
    std::vector<float> left(30);
    std::vector<float> right(30);
    for (int i = 0; i < 30; ++i) {
        left[i] = static_cast<float>(std::cos(i * 0.3));
        right[i] = static_cast<float>(i) * 0.01f;
    }
    // Position 12.25 has all its taps, samples 5 to 20, inside the 30 samples; 3.5 and 0.0 lose
    // taps before the start, 26.75 and 29.9 past the end.
    for (double position : {12.25, 3.5, 0.0, 26.75, 29.9}) {
        const double cutoff = 0.47;
        double weights = 0.0;
        double sum_left = 0.0;
        double sum_right = 0.0;
        const double base = std::floor(position);
        for (int j = -7; j <= 8; ++j) {
            // The distance is measured from the fractional position: at 12.25, tap 0 is -0.25 away
            // and tap 1 is 0.75 away.
            const double w = tap_weight(j - (position - base), cutoff);
            weights += w;
            const int index = static_cast<int>(base) + j;
            if (index >= 0 && index < 30) {  // missing taps weigh but add nothing
                sum_left += left[index] * w;
                sum_right += right[index] * w;
            }
        }
        float out_left = 0.0f;
        float out_right = 0.0f;
        ovrin::sinc_interpolate(left.data(), right.data(), 30, position, cutoff, &out_left,
                                &out_right);
        // Dividing by the weight of all 16 taps, missing ones included, gives unity gain inside
        // the array and lets the signal fade at its ends.
        EXPECT_FLOAT_EQ(out_left, static_cast<float>(sum_left / weights)) << position;
        EXPECT_FLOAT_EQ(out_right, static_cast<float>(sum_right / weights)) << position;
    }
}

TEST(SincInterpolate, NearTheEndMissingTapsDarkenTheSignal) {
    std::vector<float> ones(20, 1.0f);
    float left = 0.0f;
    float right = 0.0f;
    ovrin::sinc_interpolate(ones.data(), ones.data(), 20, 10.0, 0.98, &left, &right);
    EXPECT_NEAR(left, 1.0f, 1e-6);
    ovrin::sinc_interpolate(ones.data(), ones.data(), 20, 19.5, 0.98, &left, &right);
    // At 19.5 the taps 1 to 8 fall past the end. They mirror taps 0 to -7 around the position, so
    // exactly half the weight is left and the output is about 0.5.
    EXPECT_LT(left, 0.9f);
    EXPECT_GT(left, 0.3f);
}

// With every sample 1 the output is the share of the window's weight that falls on
// samples inside the array: missing taps weigh but bring nothing.
TEST(SincInterpolate, AtTheArrayEnds) {
    const std::int64_t count = 32;
    const std::vector<float> ones(count, 1.0f);
    const double cutoff = 0.98;
    struct Case {
        double position;
        const char* where;
    };
    // Taps reach from 7 samples before the floor of the position to 8 after it, so positions well
    // outside 0..32 can still touch a sample: at 38.5, tap -7 lands on sample 31.
    const Case cases[] = {
        {-9.0, "all taps before the start"},
        {-8.0, "only the skipped tap 8 would reach sample 0"},
        {-7.5, "one tap on sample 0"},
        {-3.25, "half the taps before the start"},
        {0.0, "taps -7..-1 missing"},
        {0.5, "taps -7..-1 missing"},
        {7.0, "tap -7 on sample 0"},
        {8.0, "first position with every tap inside"},
        {23.5, "every tap inside"},
        {24.0, "tap 8 is skipped, so still every tap inside"},
        {24.5, "tap 8 on sample 32, past the end"},
        {31.0, "taps 1..8 missing"},
        {31.75, "taps 1..8 missing"},
        {32.0, "at count"},
        {38.5, "one tap on the last sample"},
        {39.0, "all taps past the end"},
    };
    for (const auto& c : cases) {
        const double base = std::floor(c.position);
        double weights = 0.0;
        double inside = 0.0;
        for (int j = -7; j <= 8; ++j) {
            const double w = tap_weight(j - (c.position - base), cutoff);
            weights += w;
            const double index = base + j;
            if (index >= 0 && index < count) inside += w;
        }
        float left = -1.0f;
        float right = -1.0f;
        ovrin::sinc_interpolate(ones.data(), ones.data(), count, c.position, cutoff, &left, &right);
        EXPECT_FLOAT_EQ(left, static_cast<float>(inside / weights)) << c.position << ": " << c.where;
        EXPECT_EQ(left, right) << c.position;
        if (inside == 0.0) {
            EXPECT_EQ(left, 0.0f) << c.position << ": " << c.where;
        }
        // Both sums add the same terms in the same order, so they are bit-for-bit equal when no
        // weighted tap is missing. At 24.0 the tap past the end weighs 0 and the equality still
        // holds.
        if (inside == weights) {
            EXPECT_EQ(left, 1.0f) << c.position << ": " << c.where;
        }
        // Sinc weights can be negative. At -7.5 and 38.5 the only tap inside is 7.5 frames away
        // and has a small negative weight, so those positions stay out of this range check.
        if (inside > 0.0 && inside < weights) {
            EXPECT_GT(left, 0.0f) << c.position;
            EXPECT_LT(left, 1.0f) << c.position;
        }
    }

    // No weight at all (cutoff 0) gives silence rather than a division by zero.
    float left = -1.0f;
    float right = -1.0f;
    ovrin::sinc_interpolate(ones.data(), ones.data(), count, 10.0, 0.0, &left, &right);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(right, 0.0f);
    // An empty array reads as silence everywhere.
    ovrin::sinc_interpolate(ones.data(), ones.data(), 0, 0.0, cutoff, &left, &right);
    EXPECT_EQ(left, 0.0f);
}

// The resampler's reader keeps the weights of recent fractions; every read must
// still equal a fresh sinc_interpolate bit for bit, whether fractions repeat
// (ratios 2, 1/2 and 1) or not, inside the arrays and at both ends.
TEST(SincReader, GivesTheSameBitsAsSincInterpolate) {
    const std::int64_t count = 300;
    std::vector<float> left(count);
    std::vector<float> right(count);
    for (std::int64_t i = 0; i < count; ++i) {
        left[i] = static_cast<float>(std::sin(0.37 * i) * 0.8);
        right[i] = static_cast<float>(std::cos(0.11 * i) * 0.5);
    }
    for (const double ratio : {2.0, 0.5, 1.0, std::pow(2.0, 3.0 / 12.0), 0.7}) {
        const double cutoff = ovrin::resample_cutoff(ratio);
        // The starts 8.0 and 8.25 begin inside the array, -12.5 comes in from before its start,
        // and 280.75 crosses its end at each of these ratios.
        for (const double start : {8.0, 8.25, -12.5, 280.75}) {
            // The cutoff is fixed when the reader is built, and the weights it keeps depend on it,
            // so a new ratio needs a new reader. One reader serves all 200 reads so that kept
            // weights really get reused.
            ovrin::SincReader reader(cutoff);
            for (int i = 0; i < 200; ++i) {
                const double position = i * ratio + start;
                float want_left = 0.0f;
                float want_right = 0.0f;
                ovrin::sinc_interpolate(left.data(), right.data(), count, position, cutoff,
                                        &want_left, &want_right);
                // These start at 1 while the wanted values start at 0, so a read that stored
                // nothing could not pass as silence.
                float got_left = 1.0f;
                float got_right = 1.0f;
                reader.read(left.data(), right.data(), count, position, &got_left, &got_right);
                // Comparing the bytes is stricter than ==, which would take -0.0 for 0.0.
                ASSERT_EQ(std::memcmp(&got_left, &want_left, sizeof(float)), 0)
                    << "ratio " << ratio << " position " << position;
                ASSERT_EQ(std::memcmp(&got_right, &want_right, sizeof(float)), 0)
                    << "ratio " << ratio << " position " << position;
            }
        }
    }
}

TEST(FormantShift, UndoesTheResamplersPitchRatio) {
    struct Case {
        double pitch;
        bool preserve;
        double factor;  // 0 means exactly 1 with the base left alone
    };
    // Resampling up by 12 semitones doubles every frequency, the formants too, so the stretcher
    // must first scale them by 2^(-12 / 12) = 0.5. In general the factor is 2^(-pitch / 12).
    const Case cases[] = {
        {3.0, true, std::pow(2.0, -3.0 / 12.0)},  // about 0.8409
        {-3.0, true, std::pow(2.0, 3.0 / 12.0)},
        {12.0, true, 0.5},
        {-12.0, true, 2.0},
        {-12.5, true, std::pow(2.0, 12.5 / 12.0)},  // the lowest pitch the setters allow
        {3.0, false, 0.0},
        {0.0, true, 0.0},
        {-1e-6, true, 0.0},  // within 1e-6 of no shift
        {2e-6, true, std::pow(2.0, -2e-6 / 12.0)},
    };
    for (const auto& c : cases) {
        const ovrin::FormantShift shift = ovrin::formant_shift(c.pitch, c.preserve, 44100.0);
        if (c.factor == 0.0) {
            EXPECT_EQ(shift.factor, 1.0f) << c.pitch;
            EXPECT_FALSE(shift.sets_base) << c.pitch;
            continue;
        }
        EXPECT_NEAR(shift.factor, c.factor, 2e-7 * c.factor) << c.pitch;
        EXPECT_TRUE(shift.sets_base) << c.pitch;
        // The base is 200 Hz as a fraction of the sample rate, about 0.0045 at 44100 Hz.
        EXPECT_EQ(shift.base, static_cast<float>(200.0 / 44100.0)) << c.pitch;
    }
    EXPECT_NEAR(ovrin::formant_shift(3.0, true, 44100.0).factor, 0.8409, 1e-4);
    // The factor is about 1 - 1.2e-7, so close that the tolerance above would also accept 1. This
    // line proves that the shift is really applied just beyond the 1e-6 threshold.
    EXPECT_LT(ovrin::formant_shift(2e-6, true, 44100.0).factor, 1.0f);
    EXPECT_EQ(ovrin::formant_shift(12.0, true, 44100.0).factor, 0.5f);
    EXPECT_EQ(ovrin::formant_shift(3.0, true, 48000.0).base, static_cast<float>(200.0 / 48000.0));
}

TEST(SincInterpolate, CutoffFollowsTheRatio) {
    // Reading faster than the source narrows the band to 0.94 / ratio, so ratio 2 gives 0.47. At
    // ratio 1 and below nothing can alias, and the cutoff stays at 0.98.
    EXPECT_DOUBLE_EQ(ovrin::resample_cutoff(2.0), 0.47);
    EXPECT_DOUBLE_EQ(ovrin::resample_cutoff(0.5), 0.98);
    EXPECT_DOUBLE_EQ(ovrin::resample_cutoff(1.0), 0.98);
}

struct PitchCase {
    double semitones;
    double speed;
};

class PitchAndSpeed : public ::testing::TestWithParam<PitchCase> {};

// Plays a 300 Hz tone and checks the heard duration (playhead) and pitch.
TEST_P(PitchAndSpeed, DurationFollowsSpeedAndPitchFollowsSemitones) {
    const PitchCase c = GetParam();
    const double rate = 44100.0;
    auto engine = make_engine(rate, 512);
    ASSERT_EQ(load(engine.get(), {sine_stem(300000, 300.0, rate, 0.5)}), 0);
    ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), c.semitones, 0.0), 0);
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), c.speed), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    // After the restart's hold, the playhead moves by the speed per output frame.
    const std::int64_t frames = 88200;
    const Restart restart = render_through_restart(engine.get(), 512);
    // The restart's last call supplies the first 512 frames, so together they make the 88200 that
    // the playhead is measured against.
    Rendered out = render(engine.get(), frames - 512);
    out.left.insert(out.left.begin(), restart.last.left.begin(), restart.last.left.end());
    // Without a pitch shift the stretcher's output needs no resampling, so the plain stretch mode
    // is expected even though the speed differs from 1.
    EXPECT_EQ(engine->mode, c.semitones == 0.0 ? ovrin::kModeStretch : ovrin::kModeStretchResample);
    // At speed 0.5 the playhead should be at 44100 after 88200 output frames, at 1.7 at 149940.
    // Pitch must not affect it.
    EXPECT_NEAR(static_cast<double>(telemetry(engine.get()).playheadFrame), frames * c.speed, 1.0);
    // Between calls the fractional read position rests in 8..9, which leaves room in the buffer
    // for the 7 taps before it.
    EXPECT_GE(engine->resample_pos, 8.0);
    EXPECT_LT(engine->resample_pos, 9.0);

    const double expected = 300.0 * std::pow(2.0, c.semitones / 12.0);
    // The first half second is left out so that the stretcher's start does not distort the pitch
    // estimate.
    const double heard = crossing_rate(out.left, 22050, frames, rate);
    EXPECT_NEAR(heard, expected, expected * 0.02)
        << "semitones " << c.semitones << " speed " << c.speed;
}

INSTANTIATE_TEST_SUITE_P(EnginePitch, PitchAndSpeed,
                         ::testing::Values(PitchCase{12.0, 1.0}, PitchCase{-12.0, 1.0},
                                           PitchCase{3.0, 1.0}, PitchCase{0.0, 0.5},
                                           PitchCase{0.0, 1.7}, PitchCase{-5.0, 1.3}),
                         [](const ::testing::TestParamInfo<PitchCase>& info) {
                             // Test names may hold only letters, digits and underscores and must
                             // be unique, so the sign becomes a word and the speed a percentage:
                             // -5 semitones at 1.3 is Down5Speed130.
                             const long semitones = std::lround(info.param.semitones);
                             return (semitones < 0 ? "Down" : "Up") +
                                    std::to_string(semitones < 0 ? -semitones : semitones) +
                                    "Speed" + std::to_string(std::lround(info.param.speed * 100));
                         });

TEST(EnginePitch, StretchedPlaybackStartsAlignedWithThePlayhead) {
    const double rate = 44100.0;
    auto engine = make_engine(rate, 512);
    // Silence with one loud burst at frame 50000.
    const Stem stem = make_stem(200000, [](int, std::int64_t i) {
        return i >= 50000 && i < 50200 ? static_cast<float>(std::sin(i * 0.5)) : 0.0f;
    });
    ASSERT_EQ(load(engine.get(), {stem}), 0);
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), 0.8), 0);
    ASSERT_EQ(ovrin_engine_seek(engine.get(), 40000), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    const Restart restart = render_through_restart(engine.get(), 512);
    Rendered out = render(engine.get(), 30000 - 512);
    out.left.insert(out.left.begin(), restart.last.left.begin(), restart.last.left.end());
    // The burst is due 10000 / 0.8 = 12500 output frames after the restart's hold.
    std::size_t loudest = 0;
    for (std::size_t i = 0; i < out.left.size(); ++i) {
        if (std::fabs(out.left[i]) > std::fabs(out.left[loudest])) loudest = i;
    }
    // The burst is 200 frames long, so its centre comes 100 / 0.8 = 125 output frames after its
    // start, at 12625. The allowance is 30 ms.
    EXPECT_NEAR(static_cast<double>(loudest), 12500.0 + 100.0 / 0.8, 1323.0);
}

TEST(EnginePitch, FormantPreservationChangesTheSound) {
    const double rate = 44100.0;
    const Stem stem = make_stem(100000, [&](int, std::int64_t i) {
        // A buzzy tone with many harmonics, so the spectral envelope matters.
        const double t = static_cast<double>(i) / rate;
        double v = 0.0;
        // Twenty harmonics of 150 Hz reach up to 3000 Hz, each weaker in proportion to its number.
        for (int h = 1; h <= 20; ++h) v += std::sin(2 * kPi * 150.0 * h * t) / h;
        return static_cast<float>(0.2 * v);
    });
    Rendered plain;
    Rendered preserved;
    for (int formant = 0; formant < 2; ++formant) {
        // Each run gets a fresh engine, so the two renders differ only in the formant flag.
        auto engine = make_engine(rate, 512);
        ASSERT_EQ(load(engine.get(), {stem}), 0);
        ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), 3.0, 0.0), 0);
        ASSERT_EQ(ovrin_engine_set_formant_preserve(engine.get(), formant), 0);
        ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
        (formant != 0 ? preserved : plain) = render(engine.get(), 44100);
        EXPECT_EQ(engine->primed_formant, formant);
    }
    // Both renders must sound, since a silent one would also count as different.
    EXPECT_GT(energy(plain.left, 11025, 44100), 0.0);
    EXPECT_GT(energy(preserved.left, 11025, 44100), 0.0);
    double difference = 0.0;
    for (std::size_t i = 11025; i < 44100; ++i) {
        const double d = plain.left[i] - preserved.left[i];
        difference += d * d;
    }
    // The threshold is relative to the plain render's energy, 0.1 percent of it, so tiny rounding
    // differences do not pass for a change in sound.
    EXPECT_GT(difference, 1e-3 * energy(plain.left, 11025, 44100));
}

}  // namespace
