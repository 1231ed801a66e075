// The mixing rule (gain, mute, solo, pan, slew) and the loop fades at the seam.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/engine_params.h"
#include "engine/stem_mix.h"
#include "engine_test_support.h"

using namespace engine_test;

namespace {

// Parameters go in through the setters, snapshot_params takes them over, and then single frames or
// blocks are mixed and compared with values worked out by hand. Constant stems turn an output
// sample into a direct reading of gain, pan or fade weight. The last part runs the block mixer
// against a frame-by-frame reference on the same engine and demands equal bits in output and
// state.
constexpr double kPi = 3.14159265358979323846;

// Four constant stems with distinct levels, so every stem's share is visible.
class FourStems : public ::testing::Test {
  protected:
    void SetUp() override {
        engine_ = make_engine(44100.0, 512);
        ASSERT_NE(engine_, nullptr);
        // Powers of two give each subset of stems its own sum, exact in float: 10 can only be
        // stems 1 and 3.
        ASSERT_EQ(
            load(engine_.get(), {constant_stem(1000, 1.0f, 1.0f), constant_stem(1000, 2.0f, 2.0f),
                                 constant_stem(1000, 4.0f, 4.0f), constant_stem(1000, 8.0f, 8.0f)}),
            0);
    }

    // Takes the setters' values over and mixes one frame without slew.
    float mixed_left() {
        ovrin::snapshot_params(*engine_);
        float left = 0.0f;
        float right = 0.0f;
        ovrin::mix_stem_frame(*engine_, 10, &left, &right, false, 0.0f);
        return left;
    }

    EnginePtr engine_;
};

// With levels 1, 2, 4 and 8 all stems give 15, and soloing stems 1 and 3 gives 2 + 8 = 10. If the
// mute left the solo in place, the 13 would be silence. Stem 0 at half gain then takes off 0.5.
TEST_F(FourStems, SoloAndMuteDecideWhoSounds) {
    EXPECT_EQ(mixed_left(), 15.0f);
    ASSERT_EQ(ovrin_engine_set_stem_solo(engine_.get(), 1, 1), 0);
    EXPECT_EQ(mixed_left(), 2.0f);
    ASSERT_EQ(ovrin_engine_set_stem_solo(engine_.get(), 3, 1), 0);
    EXPECT_EQ(mixed_left(), 10.0f);
    ASSERT_EQ(ovrin_engine_set_stem_solo(engine_.get(), 3, 0), 0);
    // Muting the soloed stem clears its solo: every unmuted stem sounds again.
    ASSERT_EQ(ovrin_engine_set_stem_mute(engine_.get(), 1, 1), 0);
    EXPECT_EQ(mixed_left(), 13.0f);
    ASSERT_EQ(ovrin_engine_set_stem_gain(engine_.get(), 0, 0.5f), 0);
    EXPECT_EQ(mixed_left(), 12.5f);
}

// Slot 3 is set while only slots 0 and 1 hold stems. Were its solo counted, both loaded stems
// would fall silent; instead they sum to 1 + 2 = 3.
TEST(EngineMix, SoloOnUnloadedSlotChangesNothing) {
    auto engine = make_engine();
    ASSERT_EQ(load(engine.get(), {constant_stem(100, 1.0f, 1.0f), constant_stem(100, 2.0f, 2.0f)}),
              0);
    ASSERT_EQ(ovrin_engine_set_stem_solo(engine.get(), 3, 1), 0);
    ASSERT_EQ(ovrin_engine_set_stem_gain(engine.get(), 3, 0.5f), 0);
    ovrin::snapshot_params(*engine);
    float left = 0.0f;
    float right = 0.0f;
    ovrin::mix_stem_frame(*engine, 5, &left, &right, false, 0.0f);
    EXPECT_EQ(left, 3.0f);
    ovrin::update_effective_gains(*engine);
    EXPECT_EQ(engine->playback.smoothed_gain[0], 1.0f);
    EXPECT_EQ(engine->playback.smoothed_gain[3], 0.0f);  // not loaded

    // The next load of four stems starts slot 3 at gain 1.
    ASSERT_EQ(load(engine.get(), {silent_stem(100), silent_stem(100), silent_stem(100),
                                  constant_stem(100, 1.0f, 1.0f)}),
              0);
    ovrin::snapshot_params(*engine);
    ovrin::mix_stem_frame(*engine, 5, &left, &right, false, 0.0f);
    EXPECT_EQ(left, 1.0f);
}

// The stem sounds on the left only, so the right output shows what pan carries across. Panning
// right by 0.5 leaves 1 - 0.5 = 0.5 on the left and brings 0.5 * 0.5 = 0.25 to the right. Panning
// left by 0.5 gives 0.5 + 0.5 * 0.5 = 0.75 on the left.
TEST(EngineMix, PanLaw) {
    auto engine = make_engine();
    ASSERT_EQ(load(engine.get(), {constant_stem(100, 1.0f, 0.0f)}), 0);
    struct Case {
        float pan;
        float left;
        float right;
    };
    const Case cases[] = {{-1.0f, 0.5f, 0.0f},
                          {1.0f, 0.0f, 0.5f},
                          {0.0f, 1.0f, 0.0f},
                          {0.5f, 0.5f, 0.25f},
                          {-0.5f, 0.75f, 0.0f}};
    for (const auto& c : cases) {
        ASSERT_EQ(ovrin_engine_set_stem_pan(engine.get(), 0, c.pan), 0);
        ovrin::snapshot_params(*engine);
        float left = -1.0f;
        float right = -1.0f;
        ovrin::mix_stem_frame(*engine, 0, &left, &right, false, 0.0f);
        EXPECT_FLOAT_EQ(left, c.left) << c.pan;
        EXPECT_FLOAT_EQ(right, c.right) << c.pan;
    }
}

// Valid frames are 0 to 99, so 100 and -1 lie just outside. Each call still moves the gain one
// step of 0.25 toward its target 0, from 1 to 0.75 to 0.5, so a fade does not stall off the track.
TEST(EngineMix, OutOfRangeFramesAreSilentButStillSlew) {
    auto engine = make_engine();
    ASSERT_EQ(load(engine.get(), {constant_stem(100, 1.0f, 1.0f)}), 0);
    ASSERT_EQ(ovrin_engine_set_stem_gain(engine.get(), 0, 0.0f), 0);
    ovrin::snapshot_params(*engine);
    float left = 1.0f;
    float right = 1.0f;
    ovrin::mix_stem_frame(*engine, 100, &left, &right, true, 0.25f);
    EXPECT_EQ(left, 0.0f);
    EXPECT_EQ(engine->playback.smoothed_gain[0], 0.75f);
    ovrin::mix_stem_frame(*engine, -1, &left, &right, true, 0.25f);
    EXPECT_EQ(engine->playback.smoothed_gain[0], 0.5f);
}

// Source frames a mute takes to reach silence at a given speed (44.1 kHz).
int frames_to_silence(double speed) {
    auto engine = make_engine(44100.0, 512);
    const std::int64_t frames = 2000;
    if (load(engine.get(), {constant_stem(frames, 1.0f, 1.0f)}) != 0) return -1;
    ovrin_engine_set_speed(engine.get(), speed);
    ovrin_engine_set_stem_mute(engine.get(), 0, 1);
    ovrin::snapshot_params(*engine);
    std::vector<float> left(frames);
    std::vector<float> right(frames);
    engine->mixer_pos = 0;
    ovrin::mix_block_with_loop(*engine, left.data(), right.data(),
                               static_cast<std::int32_t>(frames));
    for (int i = 0; i < frames; ++i) {
        // The stem is all ones, so the sample is the smoothed gain itself, and i + 1 turns the
        // index into a number of steps.
        if (left[i] == 0.0f) return i + 1;
    }
    return -1;
}

// The step per source frame is divided by the speed, so slow playback needs fewer source frames
// for the same time heard. At speed 1 the fade takes 221 frames, about 5 ms; at 0.5 the step
// doubles and 111 suffice. At 0.1 the divisor stays at 0.25, and 221 / 4 rounds up to 56.
TEST(EngineMix, MuteFadesOverTheSameOutputTimeAtEverySpeed) {
    EXPECT_EQ(frames_to_silence(1.0), 221);
    EXPECT_EQ(frames_to_silence(0.5), 111);
    EXPECT_EQ(frames_to_silence(0.1), 56);  // the step stops growing below 0.25
}

// One stem of ones, a loop set, and the loop rule read frame by frame.
class LoopSeam : public ::testing::Test {
  protected:
    void set_up(std::int64_t frames, std::int64_t start, std::int64_t end, std::uint32_t count_in,
                float crossfade_ms) {
        engine_ = make_engine(44100.0, 512);
        ASSERT_EQ(load(engine_.get(), {constant_stem(frames, 1.0f, 1.0f)}), 0);
        ASSERT_EQ(ovrin_engine_set_ab_loop(engine_.get(), 1, start, end, count_in, crossfade_ms),
                  0);
        ovrin::snapshot_params(*engine_);
    }
    // Slew is off and the stem is all ones, so the result is the loop weight at that frame.
    float at(std::int64_t frame) {
        float left = 0.0f;
        float right = 0.0f;
        ovrin::mix_preroll_frame(*engine_, frame, &left, &right, false, 0.0f);
        EXPECT_EQ(left, right);
        return left;
    }
    EnginePtr engine_;
};

TEST_F(LoopSeam, DipWithoutCountIn) {
    set_up(200000, 0, 100000, 0, 4.0f);  // 176 frames: 88 out, 88 in
    ASSERT_EQ(engine_->playback.crossfade_frames, 176);
    EXPECT_EQ(at(99911), 1.0f);
    EXPECT_EQ(at(99912), 1.0f);  // first fade-out frame has weight 1
    EXPECT_EQ(at(99999), static_cast<float>((1.0 + std::cos(kPi * 87.0 / 88.0)) / 2.0));
    EXPECT_EQ(at(0), 0.0f);
    EXPECT_EQ(at(87), static_cast<float>((1.0 - std::cos(kPi * 87.0 / 88.0)) / 2.0));
    EXPECT_EQ(at(88), 1.0f);
    EXPECT_EQ(at(100000), at(0));  // mixed as frame 0
    EXPECT_EQ(at(100050), at(50));
}

TEST_F(LoopSeam, ShortLoopFadesAQuarterAtMost) {
    set_up(1000, 0, 200, 0, 4.0f);  // h = min(50, 88)
    // The fade-out covers 150 to 199. Its first frame has weight 1, so 151 is the first one to
    // drop.
    EXPECT_EQ(at(149), 1.0f);
    EXPECT_EQ(at(150), 1.0f);
    EXPECT_LT(at(151), 1.0f);
    EXPECT_EQ(at(49), static_cast<float>((1.0 - std::cos(kPi * 49.0 / 50.0)) / 2.0));
    EXPECT_EQ(at(50), 1.0f);
}

TEST_F(LoopSeam, TinyCrossfadeWrapsHard) {
    // Half of 3 frames is 1 in whole numbers. A one-frame fade-in would silence frame 100, as its
    // first weight is 0, so a half of 1 means no fade at all.
    set_up(1000, 100, 900, 0, 3.0f / 44.1f);  // 3 frames: h = 1
    ASSERT_EQ(engine_->playback.crossfade_frames, 3);
    EXPECT_EQ(at(899), 1.0f);
    EXPECT_EQ(at(100), 1.0f);
    EXPECT_EQ(at(900), 1.0f);
}

TEST_F(LoopSeam, CountInFadesOnlyBeforeBWithFullLength) {
    // With a count-in the mixer does not wrap at B: all 176 frames of the fade lie before B, and
    // the frames from B on are silent.
    set_up(200000, 1000, 100000, 2, 4.0f);
    EXPECT_EQ(at(99823), 1.0f);
    EXPECT_EQ(at(99824), 1.0f);  // 176 frames before B
    EXPECT_EQ(at(99999), static_cast<float>((1.0 + std::cos(kPi * 175.0 / 176.0)) / 2.0));
    EXPECT_EQ(at(100000), 0.0f);
    EXPECT_EQ(at(150000), 0.0f);
    EXPECT_EQ(at(1000), 1.0f);  // no fade-in at A
    EXPECT_EQ(at(500), 1.0f);   // before A plays plainly
}

TEST_F(LoopSeam, CountInWithOneFrameCrossfadeDoesNotFade) {
    set_up(1000, 0, 900, 2, 1.0f / 44.1f);
    ASSERT_EQ(engine_->playback.crossfade_frames, 1);
    EXPECT_EQ(at(899), 1.0f);
}

TEST_F(LoopSeam, BlockWrapsTheMixer) {
    set_up(1000, 100, 300, 0, 0.0f);
    // Ten frames reach B at 300, then twenty more run from A at 100 to 120.
    engine_->mixer_pos = 290;
    std::vector<float> left(30);
    std::vector<float> right(30);
    ovrin::mix_block_with_loop(*engine_, left.data(), right.data(), 30);
    EXPECT_EQ(engine_->mixer_pos, 120);
    // Past the end, a mixer beyond B is taken back into the loop first.
    engine_->mixer_pos = 750;
    // 750 lies 650 past A; 650 % 200 = 50 puts it at 150, and the one mixed frame moves it to 151.
    ovrin::mix_block_with_loop(*engine_, left.data(), right.data(), 1);
    EXPECT_EQ(engine_->mixer_pos, 151);
}

TEST(EngineLoopSeam, RealTimePathFadesBothSidesAndWrapsToA) {
    // A ramp names every source frame by its value.
    auto engine = make_engine(44100.0, 512);
    // Dividing by 2 to the 18th loses nothing for frame numbers below 200000, so each frame has
    // its own exact float and the comparisons can demand equality.
    const auto value = [](std::int64_t frame) { return static_cast<float>(frame) / 262144.0f; };
    ASSERT_EQ(load(engine.get(), {make_stem(200000, [&](int, std::int64_t i) { return value(i); })}),
              0);
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), 1, 0, 100000, 0, 4.0f), 0);  // 176 frames
    ASSERT_EQ(ovrin_engine_seek(engine.get(), 99000), 0);
    ASSERT_EQ(ovrin_engine_set_playing(engine.get(), 1), 0);
    const Rendered out = render(engine.get(), 2000, 512);
    ASSERT_EQ(engine->mode, ovrin::kModeDirect);

    int faded_out = 0;
    int faded_in = 0;
    for (std::int64_t n = 0; n < 2000; ++n) {
        const std::int64_t source = (99000 + n) % 100000;  // frame 100000 plays as frame 0
        float weight = 1.0f;
        if (source >= 99912) {
            weight = static_cast<float>((1.0 + std::cos(kPi * (source - 99912) / 88.0)) / 2.0);
            ++faded_out;
        } else if (source < 88) {
            weight = static_cast<float>((1.0 - std::cos(kPi * source / 88.0)) / 2.0);
            ++faded_in;
        }
        const float expected = weight == 1.0f ? value(source) : value(source) * weight;
        ASSERT_EQ(out.left[n], expected) << "output frame " << n << ", source frame " << source;
        ASSERT_EQ(out.right[n], expected) << n;
    }
    // Shows that the rendered range really crossed both fades. Frame 99912 is counted although its
    // weight is 1.
    EXPECT_EQ(faded_out, 88);
    EXPECT_EQ(faded_in, 88);
    EXPECT_LT(out.left[999], value(99999));  // last frame before B, nearly silent
    EXPECT_EQ(out.left[1000], 0.0f);         // frame 100000 is frame 0, faded in from 0
    EXPECT_EQ(out.left[1088], value(88));
    EXPECT_EQ(telemetry(engine.get()).completedLoops, 1);
    EXPECT_EQ(telemetry(engine.get()).playheadFrame, 1000);
}

// The block mixer takes runs of plain frames at a time; frame by frame, with the
// loop rule at every frame, it must give the same bits and leave the same state.
struct BlockCase {
    // Also the suffix of the generated test name, so it must be unique and free of spaces and
    // punctuation.
    const char* name;
    std::int32_t stems;
    std::int32_t loop_enabled;
    std::int64_t loop_start;
    std::int64_t loop_end;
    std::uint32_t count_in;
    float crossfade_ms;
    std::int64_t mixer_start;
    double speed;
    bool slewing;  // smoothed values start away from their targets
    std::int32_t solo;  // stem to solo, or -1
    std::int32_t mute;  // stem to mute, or -1
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name rather than the
// raw bytes of the struct.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

class BlockMixer : public ::testing::TestWithParam<BlockCase> {};

// The loop rule applied frame by frame, as the real-time path defines it.
void mix_frame_by_frame(StemEngine& engine, float* left, float* right, std::int32_t count) {
    const auto& playback = engine.playback;
    // At speed 2 the step is half as large, at 0.25 four times as large. The floor stops it
    // growing further and rules out a division by zero.
    const float step = playback.slew_step / static_cast<float>(std::max(playback.speed, 0.25));
    // A count-in turns wrapping off. Requiring start < end also keeps the modulo below from
    // dividing by zero.
    const bool wraps = playback.loop_enabled != 0 && playback.count_in_beats == 0 &&
                       playback.loop_start < playback.loop_end;
    for (std::int32_t i = 0; i < count; ++i) {
        // Wrapping comes before mixing, so a position left exactly on B plays as A. With a loop of
        // 500 to 1500, 2500 becomes 500 + 2000 % 1000 = 500.
        if (wraps && engine.mixer_pos >= playback.loop_end) {
            engine.mixer_pos = playback.loop_start + (engine.mixer_pos - playback.loop_start) %
                                                         (playback.loop_end - playback.loop_start);
        }
        ovrin::mix_preroll_frame(engine, engine.mixer_pos, &left[i], &right[i], true, step);
        engine.mixer_pos += 1;
    }
}

// The state that is rewound and compared between the two mixers. If mixing comes to change
// anything else from frame to frame, it belongs here too, or the second run starts from a
// different state.
struct MixerState {
    std::array<float, 4> gain;
    std::array<float, 4> pan;
    std::int64_t mixer_pos;
};

MixerState mixer_state(const StemEngine& engine) {
    return {engine.playback.smoothed_gain, engine.playback.smoothed_pan, engine.mixer_pos};
}

void restore(StemEngine& engine, const MixerState& state) {
    engine.playback.smoothed_gain = state.gain;
    engine.playback.smoothed_pan = state.pan;
    engine.mixer_pos = state.mixer_pos;
}

// Unlike ==, this tells -0 from +0.
bool same_bits(const void* a, const void* b, std::size_t bytes) {
    return std::memcmp(a, b, bytes) == 0;
}

// Each block is mixed twice from the same state, first by the reference and then by the block
// mixer. The engine keeps the state of the second run, so the next block starts where the block
// mixer left off.
TEST_P(BlockMixer, MatchesTheLoopRuleFrameByFrame) {
    const BlockCase c = GetParam();
    const std::int64_t frames = 3000;
    std::uint32_t seed = 2024;
    std::vector<Stem> stems;
    for (int s = 0; s < c.stems; ++s) {
        stems.push_back(make_stem(frames, [&](int, std::int64_t i) {
            // Unsigned overflow wraps by definition, so the fixed seed gives the same samples on
            // each run. The lambda holds seed by reference, so each stem continues the sequence
            // instead of repeating the one before.
            seed = seed * 1664525u + 1013904223u;
            // Every 97th frame is a zero of either sign, since a shortcut such as skipping zero
            // samples could change the sign bit of the output.
            if (i % 97 == 0) return (seed & 1u) != 0 ? -0.0f : 0.0f;
            // The upper 24 bits of the seed, less 2 to the 23rd and divided by it, range from -1
            // to just under 1 and are exact in float.
            return static_cast<float>(static_cast<std::int32_t>(seed >> 8) - (1 << 23)) /
                   static_cast<float>(1 << 23);
        }));
    }
    auto engine = make_engine(44100.0, 512);
    ASSERT_EQ(load(engine.get(), stems), 0);
    const float gains[4] = {1.0f, 0.5f, 1.5f, 0.3f};
    const float pans[4] = {0.0f, -0.7f, 0.45f, -0.0f};
    for (int s = 0; s < 4; ++s) {
        ASSERT_EQ(ovrin_engine_set_stem_gain(engine.get(), s, gains[s]), 0);
        ASSERT_EQ(ovrin_engine_set_stem_pan(engine.get(), s, pans[s]), 0);
    }
    if (c.solo >= 0) {
        ASSERT_EQ(ovrin_engine_set_stem_solo(engine.get(), c.solo, 1), 0);
    }
    if (c.mute >= 0) {
        ASSERT_EQ(ovrin_engine_set_stem_mute(engine.get(), c.mute, 1), 0);
    }
    ASSERT_EQ(ovrin_engine_set_speed(engine.get(), c.speed), 0);
    ASSERT_EQ(ovrin_engine_set_ab_loop(engine.get(), c.loop_enabled, c.loop_start, c.loop_end,
                                       c.count_in, c.crossfade_ms),
              0);
    ovrin::snapshot_params(*engine);
    // Brings the smoothed values to their targets, so cases without slewing start settled. It must
    // come before the override below, which it would otherwise overwrite.
    ovrin::update_effective_gains(*engine);
    if (c.slewing) {
        // Gains from silence and past their targets, pans across the centre, and a
        // +0 that must settle to the -0 target.
        engine->playback.smoothed_gain = {0.0f, 1.4f, 0.2f, 0.3f};
        // 0.449 is closer to its target 0.45 than one step, so it must land there rather than pass
        // it.
        engine->playback.smoothed_pan = {-0.8f, 0.6f, 0.449f, 0.0f};
    }
    engine->mixer_pos = c.mixer_start;

    // Several blocks in a row, so state carries from one to the next.
    const std::int32_t counts[] = {1, 7, 300, 512, 64, 1000, 3};
    for (const std::int32_t count : counts) {
        const MixerState before = mixer_state(*engine);
        std::vector<float> want_left(count), want_right(count);
        mix_frame_by_frame(*engine, want_left.data(), want_right.data(), count);
        const MixerState want = mixer_state(*engine);

        // The reference has moved the shared engine on. Without the rewind the block mixer would
        // start from a later position and from other gains.
        restore(*engine, before);
        // The 7 makes a frame that was not written stand out against the reference.
        std::vector<float> left(count, 7.0f), right(count, 7.0f);
        ovrin::mix_block_with_loop(*engine, left.data(), right.data(), count);
        const MixerState got = mixer_state(*engine);

        for (std::int32_t i = 0; i < count; ++i) {
            ASSERT_TRUE(same_bits(&left[i], &want_left[i], sizeof(float)))
                << c.name << ": block of " << count << " from " << before.mixer_pos << ", frame "
                << i << ": " << left[i] << " instead of " << want_left[i];
            ASSERT_TRUE(same_bits(&right[i], &want_right[i], sizeof(float)))
                << c.name << ": block of " << count << ", frame " << i;
        }
        EXPECT_TRUE(same_bits(got.gain.data(), want.gain.data(), sizeof got.gain)) << c.name;
        EXPECT_TRUE(same_bits(got.pan.data(), want.pan.data(), sizeof got.pan)) << c.name;
        EXPECT_EQ(got.mixer_pos, want.mixer_pos) << c.name;
    }
}

// ShortLoopQuarterFades asks for 50 ms, or 2205 frames, but its 200-frame loop caps each fade at
// 50. CountInFadeBeforeB fades over 441 frames from 1059, inside the block of 300 that starts at
// 1008. MutedSoloist ends with no solo, because the mute that follows clears it.
INSTANTIATE_TEST_SUITE_P(
    EngineMix, BlockMixer,
    ::testing::Values(
        BlockCase{"NoLoopSettled", 4, 0, 0, 0, 0, 4.0f, 0, 1.0, false, -1, -1},
        BlockCase{"NoLoopSlewing", 4, 0, 0, 0, 0, 4.0f, 10, 1.0, true, -1, -1},
        BlockCase{"SlewingAtQuarterSpeed", 4, 0, 0, 0, 0, 4.0f, 10, 0.25, true, -1, -1},
        BlockCase{"SlewingAtDoubleSpeed", 4, 0, 0, 0, 0, 4.0f, 10, 2.0, true, -1, -1},
        BlockCase{"PastTheEndOfTheTrack", 4, 0, 0, 0, 0, 4.0f, 2900, 1.0, true, -1, -1},
        BlockCase{"BeforeTheStartOfTheTrack", 3, 0, 0, 0, 0, 4.0f, -40, 1.0, true, -1, -1},
        BlockCase{"SeamWithDip", 4, 1, 500, 1500, 0, 4.0f, 1300, 1.0, true, -1, -1},
        BlockCase{"EnteringTheLoopBeforeA", 4, 1, 500, 1500, 0, 4.0f, 100, 1.0, true, -1, -1},
        BlockCase{"MixerBeyondB", 4, 1, 500, 1500, 0, 4.0f, 2500, 1.0, false, -1, -1},
        BlockCase{"ShortLoopQuarterFades", 4, 1, 100, 300, 0, 50.0f, 250, 1.0, true, -1, -1},
        BlockCase{"HardWraps", 4, 1, 100, 900, 0, 3.0f / 44.1f, 850, 1.0, true, -1, -1},
        BlockCase{"NoFadeAtAll", 4, 1, 100, 900, 0, 0.0f, 850, 1.0, false, -1, -1},
        BlockCase{"CountInFadeBeforeB", 4, 1, 500, 1500, 2, 10.0f, 1000, 1.0, true, -1, -1},
        BlockCase{"CountInSilentPastB", 4, 1, 500, 1500, 2, 4.0f, 1450, 1.0, true, -1, -1},
        BlockCase{"CountInFromBeforeA", 4, 1, 500, 1500, 1, 4.0f, 0, 1.0, false, -1, -1},
        BlockCase{"CountInNoFade", 4, 1, 500, 1500, 1, 1.0f / 44.1f, 1400, 1.0, true, -1, -1},
        BlockCase{"SoloAndMute", 4, 1, 200, 2800, 0, 20.0f, 2600, 0.8, true, 2, 0},
        BlockCase{"MutedSoloist", 4, 0, 0, 0, 0, 4.0f, 0, 1.0, true, 1, 1},
        BlockCase{"TwoStemsSoloOnAnEmptySlot", 2, 0, 0, 0, 0, 4.0f, 0, 1.0, true, 3, -1}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

}  // namespace
