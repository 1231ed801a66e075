// The mixing rule (gain, mute, solo, pan, slew) and the loop fades at the seam.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/engine_params.h"
#include "engine/stem_mix.h"
#include "engine_test_support.h"

using namespace engine_test;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Four constant stems with distinct levels, so every stem's share is visible.
class FourStems : public ::testing::Test {
  protected:
    void SetUp() override {
        engine_ = make_engine(44100.0, 512);
        ASSERT_NE(engine_, nullptr);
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
        if (left[i] == 0.0f) return i + 1;
    }
    return -1;
}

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
    EXPECT_EQ(at(149), 1.0f);
    EXPECT_EQ(at(150), 1.0f);
    EXPECT_LT(at(151), 1.0f);
    EXPECT_EQ(at(49), static_cast<float>((1.0 - std::cos(kPi * 49.0 / 50.0)) / 2.0));
    EXPECT_EQ(at(50), 1.0f);
}

TEST_F(LoopSeam, TinyCrossfadeWrapsHard) {
    set_up(1000, 100, 900, 0, 3.0f / 44.1f);  // 3 frames: h = 1
    ASSERT_EQ(engine_->playback.crossfade_frames, 3);
    EXPECT_EQ(at(899), 1.0f);
    EXPECT_EQ(at(100), 1.0f);
    EXPECT_EQ(at(900), 1.0f);
}

TEST_F(LoopSeam, CountInFadesOnlyBeforeBWithFullLength) {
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
    engine_->mixer_pos = 290;
    std::vector<float> left(30);
    std::vector<float> right(30);
    ovrin::mix_block_with_loop(*engine_, left.data(), right.data(), 30);
    EXPECT_EQ(engine_->mixer_pos, 120);
    // Past the end, a mixer beyond B is taken back into the loop first.
    engine_->mixer_pos = 750;
    ovrin::mix_block_with_loop(*engine_, left.data(), right.data(), 1);
    EXPECT_EQ(engine_->mixer_pos, 151);
}

}  // namespace
