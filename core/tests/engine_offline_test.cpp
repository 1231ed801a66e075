// Offline rendering of a source range at the current speed, pitch and mix.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/offline_render.h"
#include "engine/pitch_shift.h"
#include "engine_test_support.h"

using namespace engine_test;

namespace {

// Renders source ranges offline into buffers filled beforehand with 9.0 and checks the result
// code, the frame count and the samples. That fill, together with a count of -1, lets the tests
// tell a frame the engine wrote from one it left alone. Settings go in through the engine's
// setters before the render call, so the tests also show that pending changes are taken up there.
// Expected values come from arithmetic on the stems, from the sinc kernel called directly, or from
// where a burst should land after stretching.
struct Output {
    std::vector<float> left;
    std::vector<float> right;
    std::int64_t written = -1;
    std::int32_t code = 0;
};

Output render_offline(StemEngine* engine, std::int64_t start, std::int64_t end,
                      std::int64_t capacity) {
    Output out;
    // At least one element is allocated even for capacity 0, because data() of an empty vector may
    // be null and would then be refused as a null pointer (-1) rather than for its capacity (-3).
    out.left.assign(static_cast<std::size_t>(std::max<std::int64_t>(capacity, 1)), 9.0f);
    out.right.assign(static_cast<std::size_t>(std::max<std::int64_t>(capacity, 1)), 9.0f);
    out.code = ovrin_engine_render_offline(engine, start, end, out.left.data(), out.right.data(),
                                           capacity, &out.written);
    return out;
}

// Compares exactly, which works because 9.0 is representable in a float and lies far outside the
// range of the stems used here. The count must also still be -1, so a rejected call may not even
// store 0.
bool untouched(const Output& out) {
    for (float sample : out.left) {
        if (sample != 9.0f) return false;
    }
    return out.written == -1;
}

class OfflineTwoStems : public ::testing::Test {
  protected:
    void SetUp() override {
        engine_ = make_engine(44100.0, 512);
        stems_ = {sine_stem(100000, 440.0, 44100.0, 0.3),
                  sine_stem(100000, 97.0, 44100.0, 0.3, 1.0)};
        ASSERT_EQ(load(engine_.get(), stems_), 0);
    }
    EnginePtr engine_;
    std::vector<Stem> stems_;
};

TEST_F(OfflineTwoStems, RejectionsWriteNothing) {
    float buffer[4];
    std::int64_t written = -1;
    // At speed 1 this range needs 10 frames and the capacity is 4, which alone would give -3.
    // Getting -1 shows that the pointers are checked before the capacity.
    EXPECT_EQ(ovrin_engine_render_offline(engine_.get(), 0, 10, nullptr, buffer, 4, &written), -1);
    EXPECT_EQ(ovrin_engine_render_offline(engine_.get(), 0, 10, buffer, nullptr, 4, &written), -1);
    EXPECT_EQ(ovrin_engine_render_offline(engine_.get(), 0, 10, buffer, buffer, 4, nullptr), -1);

    struct Case {
        std::int64_t start;
        std::int64_t end;
        std::int64_t capacity;
        std::int32_t expected;
    };
    // The first four ranges are a negative start, an empty range, a reversed one and an end one
    // frame past the 100000-frame stems; their capacities are ample, so only the range can be at
    // fault. The last two ranges are valid but need 100 frames, with room for 99 and for none.
    const Case cases[] = {
        {-1, 100, 1000, -1},     {100, 100, 1000, -1}, {200, 100, 1000, -1},
        {0, 100001, 200000, -1}, {0, 100, 99, -3},     {0, 100, 0, -3},
    };
    for (const auto& c : cases) {
        const Output out = render_offline(engine_.get(), c.start, c.end, c.capacity);
        EXPECT_EQ(out.code, c.expected) << c.start << ".." << c.end << " capacity " << c.capacity;
        EXPECT_TRUE(untouched(out));
    }
}

TEST(EngineOffline, NoStemsGivesMinusTwoWhateverTheRange) {
    auto engine = make_engine();
    // With stems loaded, this reversed range would give -1 and the zero capacity -3, so -2 proves
    // that the check for stems comes before both.
    const Output out = render_offline(engine.get(), -5, -10, 0);
    EXPECT_EQ(out.code, -2);
    EXPECT_TRUE(untouched(out));
}

TEST_F(OfflineTwoStems, NormalSpeedAndPitchIsThePlainMix) {
    ASSERT_EQ(ovrin_engine_set_stem_gain(engine_.get(), 1, 0.5f), 0);
    ASSERT_EQ(ovrin_engine_set_stem_pan(engine_.get(), 0, 0.25f), 0);
    // The rendered range crosses frame 5000, where an honoured loop would jump back to 1000 and
    // the comparison with the stems below would fail from there on.
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine_.get(), 1, 1000, 5000, 0, 20.0f), 0);  // ignored
    const Output out = render_offline(engine_.get(), 1234, 100000, 100000);
    ASSERT_EQ(out.code, 0);
    ASSERT_EQ(out.written, 100000 - 1234);
    for (std::int64_t i = 0; i < out.written; ++i) {
        const std::size_t s = static_cast<std::size_t>(1234 + i);
        const float l0 = stems_[0].left[s];
        const float r0 = stems_[0].right[s];
        // Stem 0 panned right by 0.25, stem 1 at half gain.
        const float left = (1.0f - 0.25f) * l0 * 1.0f + stems_[1].left[s] * 0.5f;
        // Panning right folds part of the left channel into the right: 0.25 / 2 = 0.125 of the
        // left is added to 0.875 of the right, while the left output keeps 0.75 of itself. The
        // comparison is exact, so this must stay in float and in the same order of operations as
        // the engine's mix.
        const float right =
            ((1.0f - 0.25f / 2.0f) * r0 + (0.25f / 2.0f) * l0) * 1.0f + stems_[1].right[s] * 0.5f;
        ASSERT_EQ(out.left[i], left) << i;
        ASSERT_EQ(out.right[i], right) << i;
    }
    // The buffer holds 100000 frames but only 98766 are due, so the next one must still carry the
    // fill value.
    EXPECT_EQ(out.left[out.written], 9.0f);
}

TEST_F(OfflineTwoStems, LengthIsTheRangeOverTheSpeed) {
    ASSERT_EQ(ovrin_engine_set_speed(engine_.get(), 0.7), 0);
    Output out = render_offline(engine_.get(), 10000, 80000, 100000);
    ASSERT_EQ(out.code, 0);
    // 70000 source frames / 0.7 = 100000 output frames, which fills the capacity exactly.
    EXPECT_EQ(out.written, 100000);
    EXPECT_GT(energy(out.left, 10000, 90000), 0.0);

    // One frame short of the result is refused.
    out = render_offline(engine_.get(), 10000, 80000, 99999);
    // A buffer that is too small gets an error, never a truncated result, so callers must size it
    // from the range and the speed first.
    EXPECT_EQ(out.code, -3);
    EXPECT_TRUE(untouched(out));

    ASSERT_EQ(ovrin_engine_set_speed(engine_.get(), 1.3), 0);
    out = render_offline(engine_.get(), 0, 1001, 1000);
    ASSERT_EQ(out.code, 0);
    // 1001 / 1.3 is 770 frames, well within the capacity of 1000.
    EXPECT_EQ(out.written, std::llround(1001 / 1.3));
}

TEST_F(OfflineTwoStems, PitchShiftKeepsTheLength) {
    // Two semitones up reads the stretched signal about 1.122 times faster, so the stretch has to
    // lengthen it by the same factor to end at 50000 frames again.
    ASSERT_EQ(ovrin_engine_set_pitch(engine_.get(), 2.0, 0.0), 0);
    const Output out = render_offline(engine_.get(), 0, 50000, 50000);
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(out.written, 50000);
    EXPECT_GT(energy(out.left, 5000, 45000), 0.0);
}

TEST(EngineOffline, SpeedEqualToTheRatioOnlyResamples) {
    auto engine = make_engine(44100.0, 512);
    const Stem stem = sine_stem(10000, 1000.0, 44100.0, 0.5);
    ASSERT_EQ(load(engine.get(), {stem}), 0);
    // Two semitones are a ratio of about 1.12246. Playing faster by that same ratio already raises
    // the pitch by the wanted amount, so the stretch and the resampling cancel down to resampling
    // alone.
    const double ratio = std::pow(2.0, 2.0 / 12.0);
    ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), 2.0, 0.0), 0);
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), ratio), 0);
    const Output out = render_offline(engine.get(), 0, 10000, 10000);
    ASSERT_EQ(out.code, 0);
    const std::int64_t e = std::llround(10000 / ratio);
    ASSERT_EQ(out.written, e);
    // 10000 / 1.12246 rounds to 8909, and 8909 x 1.12246 rounds back to 10000. If the round trip
    // missed by a frame, a stretch would be needed and the exact comparison below could not hold.
    ASSERT_EQ(std::llround(e * ratio), 10000);  // so no stretch is needed
    for (std::int64_t i = 0; i < e; ++i) {
        float left = 0.0f;
        float right = 0.0f;
        // Output frame i reads the source at i x ratio. The cutoff 0.94 / ratio, about 0.837,
        // lowers the band so that content pushed up in pitch does not alias.
        ovrin::sinc_interpolate(stem.left.data(), stem.right.data(), 10000, i * ratio, 0.94 / ratio,
                                &left, &right);
        ASSERT_EQ(out.left[i], left) << i;
        ASSERT_EQ(out.right[i], right) << i;
    }
}

TEST(EngineOffline, StretchedRangeStaysAlignedWithItsStart) {
    auto engine = make_engine(44100.0, 512);
    const Stem stem = make_stem(100000, [](int, std::int64_t i) {
        return i >= 60000 && i < 60200 ? static_cast<float>(std::sin(i * 0.5)) : 0.0f;
    });
    ASSERT_EQ(load(engine.get(), {stem}), 0);
    for (double speed : {0.7, 1.5}) {
        ASSERT_EQ(ovrin_engine_set_speed(engine.get(), speed), 0);
        const Output out = render_offline(engine.get(), 40000, 90000, 100000);
        ASSERT_EQ(out.code, 0);
        std::size_t loudest = 0;
        // The search stops at the written count, since the 9.0 fill behind it would otherwise win
        // as the loudest sample.
        for (std::size_t i = 0; i < static_cast<std::size_t>(out.written); ++i) {
            if (std::fabs(out.left[i]) > std::fabs(out.left[loudest])) loudest = i;
        }
        // The burst's centre lies 20100 frames into the range, so it is due near 28714 at speed
        // 0.7 and 13400 at 1.5. The tolerance of 1323 frames is 30 ms at this rate.
        EXPECT_NEAR(static_cast<double>(loudest), (20000.0 + 100.0) / speed, 1323.0) << speed;
    }
}

TEST(EngineOffline, VeryShortRangesUseSilentMargins) {
    auto engine = make_engine(44100.0, 512);
    ASSERT_EQ(load(engine.get(), {constant_stem(1000, 0.5f, 0.5f)}), 0);
    ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), 3.0, 0.0), 0);
    Output out = render_offline(engine.get(), 100, 110, 64);
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(out.written, 10);
    EXPECT_EQ(out.left[10], 9.0f);

    std::vector<float> left;
    std::vector<float> right;
    const std::vector<float> input(10, 0.5f);
    // The stretch is called directly with a length of its own choosing: 10 frames become 25, and
    // the function sizes the two output vectors itself. Lengths of 0 and of one past the maximum
    // are refused with false.
    EXPECT_TRUE(
        ovrin::stretch_range_offline(*engine, input.data(), input.data(), 10, 25, left, right));
    EXPECT_EQ(left.size(), 25u);
    EXPECT_FALSE(
        ovrin::stretch_range_offline(*engine, input.data(), input.data(), 10, 0, left, right));
    EXPECT_FALSE(ovrin::stretch_range_offline(*engine, input.data(), input.data(), 10,
                                              ovrin::kMaxOfflineFrames + 1, left, right));
}

TEST(EngineOffline, PitchShiftMovesThePitchAndKeepsTheLength) {
    struct Case {
        double semitones;
        double speed;
        std::int32_t formant;
    };
    const Case cases[] = {{12.0, 1.0, 0}, {-12.0, 1.0, 0}, {2.0, 1.0, 0},
                          {-3.0, 0.7, 0}, {3.0, 1.0, 1},   {12.0, 1.3, 1}};
    const double rate = 44100.0;
    auto engine = make_engine(rate, 512);
    ASSERT_EQ(load(engine.get(), {sine_stem(60000, 300.0, rate, 0.5)}), 0);
    for (const auto& c : cases) {
        // The engine is shared by all cases and keeps its settings, so each case sets pitch, speed
        // and formant flag anew.
        ASSERT_EQ(ovrin_engine_set_pitch(engine.get(), c.semitones, 0.0), 0);
        ASSERT_EQ(ovrin_engine_set_speed(engine.get(), c.speed), 0);
        ASSERT_EQ(ovrin_engine_set_formant_preserve(engine.get(), c.formant), 0);
        const Output out = render_offline(engine.get(), 5000, 49100, 100000);
        ASSERT_EQ(out.code, 0) << c.semitones;
        // The range 5000..49100 is 44100 frames long: 63000 come out at speed 0.7 and 33923 at
        // 1.3, whatever the pitch.
        const std::int64_t expected_frames = std::llround(44100 / c.speed);
        EXPECT_EQ(out.written, expected_frames) << c.semitones << " at " << c.speed;
        EXPECT_EQ(out.left[static_cast<std::size_t>(expected_frames)], 9.0f);

        const double pitch = 300.0 * std::pow(2.0, c.semitones / 12.0);
        const auto end = static_cast<std::size_t>(expected_frames);
        // An eighth is skipped at each end so that the edges of the stretch don't disturb the
        // count. Two percent is well under a semitone (about 6 percent), so a shift wrong by one
        // semitone fails.
        EXPECT_NEAR(crossing_rate(out.left, end / 8, end - end / 8, rate), pitch, pitch * 0.02)
            << c.semitones << " at " << c.speed;
    }
}

// Where a short range's burst comes out of stretch_range_offline at time ratio 1/2.
std::size_t stretched_burst_position(StemEngine& engine, std::int64_t input_frames) {
    std::vector<float> input(static_cast<std::size_t>(input_frames), 0.0f);
    const std::int64_t burst = input_frames / 2;
    // The burst starts in the middle and takes 64 frames, so the input must be at least 127 frames
    // long for it to fit.
    for (std::int64_t i = burst; i < burst + 64; ++i) {
        input[static_cast<std::size_t>(i)] = static_cast<float>(0.8 * std::sin(0.9 * i));
    }
    std::vector<float> left;
    std::vector<float> right;
    if (!ovrin::stretch_range_offline(engine, input.data(), input.data(), input_frames,
                                      2 * input_frames, left, right)) {
        return 0;
    }
    EXPECT_EQ(left.size(), static_cast<std::size_t>(2 * input_frames));
    std::size_t loudest = 0;
    for (std::size_t i = 0; i < left.size(); ++i) {
        if (std::fabs(left[i]) > std::fabs(left[loudest])) loudest = i;
    }
    // In an all-silent result the search would stay at index 0 and return it as a position, so a
    // real peak is required.
    EXPECT_GT(std::fabs(left[loudest]), 0.05f) << input_frames;
    return loudest;
}

TEST(EngineOffline, ShortRangeMarginsKeepTheAlignment) {
    auto engine = make_engine(44100.0, 512);
    ASSERT_EQ(load(engine.get(), {silent_stem(100)}), 0);

    // The seek length of a fresh offline stretcher at time ratio 1/2.
    ovrin::TimeStretcher probe(ovrin::kStretchSeed);
    ASSERT_EQ(probe.configure(2, ovrin::stretch_block_frames(44100.0),
                              ovrin::stretch_interval_frames(44100.0), false),
              0);
    // The output latency is counted in output frames; each of them is worth half an input frame
    // here, hence the factor 0.5 before the input latency is added. The sum is formed in float and
    // then truncated, so the boundary lengths below depend on this exact arithmetic.
    const auto seek = static_cast<std::int64_t>(static_cast<float>(probe.output_latency()) * 0.5f +
                                                static_cast<float>(probe.input_latency()));

    // Long enough for a plain exact stretch, one frame short of it, and far too short.
    for (const std::int64_t frames : {seek + 16, seek + 15, seek / 2}) {
        const std::size_t at = stretched_burst_position(*engine, frames);
        // The burst's centre is at frames / 2 + 32 in the input, and doubling the length puts it
        // at frames + 64.
        EXPECT_NEAR(static_cast<double>(at), static_cast<double>(frames) + 64.0, 1323.0)
            << frames << " input frames (seek length " << seek << ")";
    }
}

TEST(EngineOffline, AppliesPendingChangesAndLeavesTheTransportAlone) {
    auto engine = make_engine(44100.0, 512);
    ASSERT_EQ(load(engine.get(), {constant_stem(5000, 0.5f, 0.5f)}), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    // Playing 300 frames first moves the playhead off 0, so a render that reset or advanced the
    // transport would show up.
    render(engine.get(), 300);
    const double read_pos = engine->read_pos;
    const std::int64_t mixer_pos = engine->mixer_pos;
    ASSERT_EQ(ovrin_engine_set_stem_mute(engine.get(), 0, 1), 0);
    const float smoothed = engine->playback.smoothed_gain[0];

    const Output out = render_offline(engine.get(), 0, 100, 100);
    ASSERT_EQ(out.code, 0);
    EXPECT_EQ(out.left[0], 0.0f);  // the mute applies at once: no slew offline
    EXPECT_EQ(engine->read_pos, read_pos);
    EXPECT_EQ(engine->mixer_pos, mixer_pos);
    EXPECT_EQ(engine->state, ovrin::kPlaying);
    // The live gain keeps its old smoothed value although the mute is already taken up, so
    // real-time playback can still fade from there.
    EXPECT_EQ(engine->playback.smoothed_gain[0], smoothed);
    EXPECT_EQ(engine->playback.mute[0], 1);
}

}  // namespace
