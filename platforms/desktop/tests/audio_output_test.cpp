/*
 * Checks the output path without a sound device, from the choice of a device configuration through
 * sample conversion to the callbacks that fill device buffers. The chooser and conversion tests
 * compare pure functions with tables of expected values. The callback tests play one track on two
 * identical engines: one sits behind a lock-guarded handle and feeds the callback, the other is
 * rendered directly, so both must advance by the same calls for their samples to match. The rest
 * take the write lock, queue for it or leave the engine out, and expect silence in place of
 * waiting.
 */
#include "audio/audio_output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <optional>
#include <thread>
#include <vector>

#include "bridge/core_bridge.h"

namespace ovrin {
namespace {

// ---- Configuration choice -------------------------------------------------

OutputConfigRange span(SampleFormat format, std::uint32_t min_rate, std::uint32_t max_rate,
                       std::uint16_t channels = 2) {
    // The empty last member makes the range continuous: 40000 to 47000 then holds 44100. When
    // rates are listed there, only those count, whatever the two bounds would allow.
    return OutputConfigRange{format, min_rate, max_rate, channels, {}};
}

// One row of the chooser table. The device is written as output flag, default configuration,
// supported ranges; an empty default stands for one that could not be read, and empty ranges for
// ones that could not be listed. An empty expected value means that no configuration may be
// chosen.
struct ChooserCase {
    const char* name;
    OutputDeviceInfo device;
    std::optional<OutputConfig> expected;
};

class BaseOutputChooserTest : public ::testing::TestWithParam<ChooserCase> {};

TEST_P(BaseOutputChooserTest, ChoosesConfiguration) {
    const ChooserCase& c = GetParam();
    // Both sides are optionals, so an empty result equals an empty expectation and rows that
    // expect none need no branch. The row's name is printed because the generated test name
    // carries just an index.
    EXPECT_EQ(select_output_config(c.device), c.expected) << c.name;
}

using F = SampleFormat;
// Reaches past both accepted bounds, 22050 and 192000, so a rate from this range shows the
// chooser's own preference and not a limit of the range.
const std::vector<OutputConfigRange> kWideFloat = {span(F::F32, 8000, 384000)};

// The rows pin down an order of decisions. A default in a usable format with a rate from 22050 to
// 192000 wins as it stands. Otherwise the first range with a usable format that holds one of
// 48000, 44100, 96000, 32000 or 22050, tried in that order, supplies format, rate and channels. So
// 88200 to 100000 gives 96000, since neither 48000 nor 44100 fits, while a range at 88200 alone is
// passed over.
INSTANTIATE_TEST_SUITE_P(
    Table, BaseOutputChooserTest,
    ::testing::Values(
        ChooserCase{"not an output device",
                    {false, OutputConfig{F::F32, 48000, 2}, kWideFloat},
                    std::nullopt},
        ChooserCase{"default 96 kHz float is taken as is",
                    {true, OutputConfig{F::F32, 96000, 2}, kWideFloat},
                    OutputConfig{F::F32, 96000, 2}},
        ChooserCase{"default signed 16-bit",
                    {true, OutputConfig{F::I16, 44100, 2}, std::nullopt},
                    OutputConfig{F::I16, 44100, 2}},
        ChooserCase{"default unsigned 16-bit",
                    {true, OutputConfig{F::U16, 32000, 1}, std::nullopt},
                    OutputConfig{F::U16, 32000, 1}},
        ChooserCase{"default six-channel float keeps its channels",
                    {true, OutputConfig{F::F32, 48000, 6}, std::nullopt},
                    OutputConfig{F::F32, 48000, 6}},
        ChooserCase{"lowest accepted default rate",
                    {true, OutputConfig{F::F32, 22050, 2}, std::nullopt},
                    OutputConfig{F::F32, 22050, 2}},
        ChooserCase{"highest accepted default rate",
                    {true, OutputConfig{F::F32, 192000, 2}, std::nullopt},
                    OutputConfig{F::F32, 192000, 2}},
        ChooserCase{"default 384 kHz falls back to 48 kHz of the range",
                    {true, OutputConfig{F::F32, 384000, 2}, kWideFloat},
                    OutputConfig{F::F32, 48000, 2}},
        ChooserCase{"default 16 kHz falls back to the range",
                    {true, OutputConfig{F::I16, 16000, 2}, std::vector{span(F::I16, 8000, 48000)}},
                    OutputConfig{F::I16, 48000, 2}},
        ChooserCase{"default just below the bound",
                    {true, OutputConfig{F::F32, 22049, 2}, std::vector{span(F::F32, 22049, 22050)}},
                    OutputConfig{F::F32, 22050, 2}},
        ChooserCase{"default just above the bound, no range",
                    {true, OutputConfig{F::F32, 192001, 2}, std::nullopt},
                    std::nullopt},
        ChooserCase{"24-bit default: ranges of other formats are skipped",
                    {true, OutputConfig{F::Other, 48000, 2},
                     std::vector{span(F::Other, 8000, 192000), span(F::I16, 8000, 192000, 4)}},
                    OutputConfig{F::I16, 48000, 4}},
        ChooserCase{"unreadable default",
                    {true, std::nullopt, std::vector{span(F::U16, 8000, 192000)}},
                    OutputConfig{F::U16, 48000, 2}},
        ChooserCase{"44.1 kHz when 48 kHz is outside the range",
                    {true, std::nullopt, std::vector{span(F::F32, 40000, 47000)}},
                    OutputConfig{F::F32, 44100, 2}},
        ChooserCase{"96 kHz next",
                    {true, std::nullopt, std::vector{span(F::F32, 88200, 100000)}},
                    OutputConfig{F::F32, 96000, 2}},
        ChooserCase{"32 kHz next",
                    {true, std::nullopt, std::vector{span(F::F32, 30000, 40000)}},
                    OutputConfig{F::F32, 32000, 2}},
        ChooserCase{"22.05 kHz last, bounds inclusive",
                    {true, std::nullopt, std::vector{span(F::F32, 16000, 22050)}},
                    OutputConfig{F::F32, 22050, 2}},
        ChooserCase{"a range holding none of the rates is skipped",
                    {true, std::nullopt,
                     std::vector{span(F::F32, 88200, 88200), span(F::I16, 32000, 32000, 1)}},
                    OutputConfig{F::I16, 32000, 1}},
        ChooserCase{"the first fitting range wins over a better later one",
                    {true, std::nullopt,
                     std::vector{span(F::I16, 22050, 22050), span(F::F32, 48000, 48000)}},
                    OutputConfig{F::I16, 22050, 2}},
        ChooserCase{"no usable format anywhere: none",
                    {true, OutputConfig{F::Other, 48000, 2},
                     std::vector{span(F::Other, 8000, 192000), span(F::Other, 44100, 48000)}},
                    std::nullopt},
        ChooserCase{"unsigned 16-bit only, default refused: the range at 48 kHz",
                    {true, OutputConfig{F::U16, 8000, 2}, std::vector{span(F::U16, 8000, 96000)}},
                    OutputConfig{F::U16, 48000, 2}},
        ChooserCase{"every range at 88.2 kHz: none",
                    {true, OutputConfig{F::Other, 88200, 2},
                     std::vector{span(F::F32, 88200, 88200), span(F::I16, 88200, 88200)}},
                    std::nullopt},
        ChooserCase{"refused default and no listable ranges",
                    {true, OutputConfig{F::F32, 8000, 2}, std::nullopt},
                    std::nullopt},
        ChooserCase{"listed rates are tried in preference order",
                    {true, std::nullopt,
                     std::vector{OutputConfigRange{F::F32, 8000, 96000, 2,
                                                   {8000, 16000, 22050, 32000, 44100, 48000,
                                                    96000}}}},
                    OutputConfig{F::F32, 48000, 2}},
        ChooserCase{"a listed range holds only its listed rates",
                    {true, std::nullopt,
                     std::vector{OutputConfigRange{F::F32, 8000, 96000, 2, {8000, 44100, 96000}}}},
                    OutputConfig{F::F32, 44100, 2}}),
    [](const ::testing::TestParamInfo<ChooserCase>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names and wants them
        // unique, which the free-text row names do not meet. A row inserted in the middle
        // renumbers the ones after it.
        return "Case" + std::to_string(info.index);
    });

// A rate outside the span moves to the nearer bound, and the bounds themselves stay as they are.
TEST(BaseOutputRateTest, ClampsToTheAcceptedSpan) {
    EXPECT_EQ(clamp_output_rate(8000), 22050u);
    EXPECT_EQ(clamp_output_rate(22050), 22050u);
    EXPECT_EQ(clamp_output_rate(48000), 48000u);
    EXPECT_EQ(clamp_output_rate(384000), 192000u);
}

// ---- Sample conversion ----------------------------------------------------

TEST(BaseOutputConversionTest, SignedSixteenBit) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Input is limited to -1 to 1, scaled by 32767 and cut toward zero: 0.5 gives 16383.5 and so
    // 16383, where rounding would give 16384. The scale is symmetric, so -1.2 ends at -32767 and
    // not at -32768. NaN has to become 0, as it has no integer value to convert to.
    const std::vector<std::pair<float, std::int16_t>> cases = {
        {1.2f, 32767}, {-1.2f, -32767}, {0.5f, 16383}, {-0.5f, -16383}, {1.0f, 32767},
        {-1.0f, -32767}, {0.0f, 0}, {1e-6f, 0}, {nan, 0},
    };
    for (const auto& [x, expected] : cases) {
        EXPECT_EQ(sample_to_i16(x), expected) << x;
    }
}

TEST(BaseOutputConversionTest, UnsignedSixteenBit) {
    const float inf = std::numeric_limits<float>::infinity();
    // The span -1 to 1 maps onto 0 to 65535, again cut down to a whole number: 0.5 becomes 0.75 *
    // 65535 = 49151.25 and so 49151. Infinities end at the limits like other values that are too
    // large.
    const std::vector<std::pair<float, std::uint16_t>> cases = {
        {-1.0f, 0},     {0.0f, 32767}, {1.0f, 65535}, {0.5f, 49151}, {-0.5f, 16383},
        {2.0f, 65535},  {-2.0f, 0},    {inf, 65535},  {-inf, 0},
    };
    for (const auto& [x, expected] : cases) {
        EXPECT_EQ(sample_to_u16(x), expected) << x;
    }
    // One step above what 0.0f converts to, 32767, so tests of silent buffers must compare with
    // this constant and not with a converted zero.
    EXPECT_EQ(kSilenceU16, 32768);
}

// ---- Device callbacks -----------------------------------------------------

constexpr double kRate = 48000.0;

// A stem with different content on each side, so channel swaps show.
StereoStem test_stem(std::size_t frames) {
    // The sides differ in frequency and level, and the right one also carries a constant offset of
    // 0.1, so a swapped, doubled or averaged channel cannot match the reference.
    StereoStem stem;
    stem.left.resize(frames);
    stem.right.resize(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / kRate;
        stem.left[i] = static_cast<float>(0.5 * std::sin(2.0 * M_PI * 440.0 * t));
        stem.right[i] = static_cast<float>(0.3 * std::sin(2.0 * M_PI * 660.0 * t) + 0.1);
    }
    return stem;
}

// Two engines with the same track and settings render the same samples: one
// feeds the callback, the other is rendered directly as the reference.
class BaseOutputCallbackTest : public ::testing::Test {
protected:
    // Both engines must be built by the same steps and stay untouched until the test renders, or
    // their playheads and fades would no longer agree.
    void SetUp() override {
        live_ = make_playing_engine();
        reference_ = make_playing_engine();
        handle_ = make_engine_handle(live_, kRate);
    }
    // The live engine is given up through its handle, while the reference never had one and is
    // destroyed directly. Callback states are locals of the test bodies, so they are already gone
    // when this runs.
    void TearDown() override {
        handle_.reset();
        ovrin_engine_destroy(reference_);
    }

    // Returns an engine with one second of the test stem loaded and playing, or null if it could
    // not be created. It uses EXPECT because the ASSERT macros return without a value and do not
    // compile in a function that returns one.
    static StemEngine* make_playing_engine() {
        auto created = engine_create(kRate, kLiveEngineMaxBlock);
        EXPECT_TRUE(created.has_value());
        // EXPECT records the failure and carries on, so this check keeps the empty result from
        // being dereferenced below.
        if (!created) {
            return nullptr;
        }
        const std::vector<StereoStem> stems = {test_stem(48000)};
        EXPECT_TRUE(engine_load_stems(created->engine, stems).has_value());
        EXPECT_TRUE(engine_set_playing(created->engine, true).has_value());
        return created->engine;
    }

    // The reference engine's next `frames` frames, rendered in `chunk` pieces.
    StereoStem reference_render(std::size_t frames, std::size_t chunk) {
        // Each call continues where the last one stopped, so a test must ask for the same frames,
        // in the same order, as it had the callback write. A chunk of zero would never end the
        // loop.
        StereoStem out;
        out.left.resize(frames);
        out.right.resize(frames);
        for (std::size_t offset = 0; offset < frames; offset += chunk) {
            // The last piece takes what is left: 1000 frames in chunks of 256 are rendered as 256,
            // 256, 256 and 232.
            const std::size_t n = std::min(chunk, frames - offset);
            EXPECT_EQ(ovrin_engine_process(reference_, out.left.data() + offset,
                                           out.right.data() + offset, static_cast<int>(n)),
                      0);
        }
        return out;
    }

    // Used to build the handle; from then on the tests reach this engine through handle_.
    StemEngine* live_ = nullptr;
    StemEngine* reference_ = nullptr;
    EngineHandle handle_;
};

TEST_F(BaseOutputCallbackTest, StereoFloatInterleavesLeftRight) {
    OutputCallbackState state(handle_, 2, kInitialScratchFrames);
    // The fill of 9.0 lies far outside the range of real samples, so a position the callback
    // leaves unwritten fails the comparison.
    std::vector<float> buffer(512 * 2, 9.0f);
    write_output_f32(state, buffer);
    const StereoStem expected = reference_render(512, 512);
    double energy = 0.0;
    for (std::size_t i = 0; i < 512; ++i) {
        // Exact equality is intended: the float path has nothing to convert, so it must hand on
        // the engine's samples unchanged.
        ASSERT_EQ(buffer[2 * i], expected.left[i]) << i;
        ASSERT_EQ(buffer[2 * i + 1], expected.right[i]) << i;
        energy += expected.left[i] * expected.left[i];
    }
    // Two silent engines would also agree sample for sample, so the energy proves that there was
    // sound to compare.
    EXPECT_GT(energy, 1.0);  // the engine really played
    EXPECT_EQ(state.rendered_buffers, 1u);
    EXPECT_EQ(state.silent_buffers, 0u);
}

TEST_F(BaseOutputCallbackTest, SixChannelsGetLeftRightThenSilence) {
    OutputCallbackState state(handle_, 6, kInitialScratchFrames);
    std::vector<float> buffer(256 * 6, 9.0f);
    write_output_f32(state, buffer);
    const StereoStem expected = reference_render(256, 256);
    for (std::size_t i = 0; i < 256; ++i) {
        const float* frame = &buffer[6 * i];
        ASSERT_EQ(frame[0], expected.left[i]);
        ASSERT_EQ(frame[1], expected.right[i]);
        // The buffer started at 9.0, so the further channels must be zeroed actively and not
        // merely skipped.
        for (int c = 2; c < 6; ++c) {
            ASSERT_EQ(frame[c], 0.0f);
        }
    }
}

TEST_F(BaseOutputCallbackTest, MonoSixteenBitAveragesBeforeConverting) {
    OutputCallbackState state(handle_, 1, kInitialScratchFrames);
    std::vector<std::int16_t> buffer(300, 123);
    write_output_i16(state, buffer);
    const StereoStem expected = reference_render(300, 300);
    for (std::size_t i = 0; i < 300; ++i) {
        // The order shows in the low bits. If the sides are worth 0.9 and 1.9 integer steps, their
        // mean of 1.4 converts to 1, but converting first gives 0 and 1, whose mean is cut to 0.
        ASSERT_EQ(buffer[i], sample_to_i16((expected.left[i] + expected.right[i]) * 0.5f));
    }
}

TEST_F(BaseOutputCallbackTest, UnsignedStereoConvertsEachSample) {
    OutputCallbackState state(handle_, 2, kInitialScratchFrames);
    std::vector<std::uint16_t> buffer(128 * 2, 1);
    write_output_u16(state, buffer);
    const StereoStem expected = reference_render(128, 128);
    for (std::size_t i = 0; i < 128; ++i) {
        ASSERT_EQ(buffer[2 * i], sample_to_u16(expected.left[i]));
        ASSERT_EQ(buffer[2 * i + 1], sample_to_u16(expected.right[i]));
    }
}

TEST_F(BaseOutputCallbackTest, BufferLargerThanScratchIsRenderedInPieces) {
    // A scratch of 256 frames against a buffer of 1000 forces the callback to call the engine
    // several times for one buffer.
    OutputCallbackState state(handle_, 2, 256);
    std::vector<float> buffer(1000 * 2, 9.0f);
    write_output_f32(state, buffer);
    // Growing the arrays would allocate memory, which may block the device thread for an unbounded
    // time.
    EXPECT_EQ(state.left.size(), 256u);  // no growth on the device thread
    // The chunk equals the scratch size, so both engines see the same sequence of block lengths
    // and exact comparison stays valid.
    const StereoStem expected = reference_render(1000, 256);
    for (std::size_t i = 0; i < 1000; ++i) {
        ASSERT_EQ(buffer[2 * i], expected.left[i]) << i;
        ASSERT_EQ(buffer[2 * i + 1], expected.right[i]) << i;
    }
}

TEST_F(BaseOutputCallbackTest, WriteLockHeldGivesSilenceInEveryFormat) {
    OutputCallbackState state(handle_, 2, kInitialScratchFrames);
    // Held by the very thread that calls the callbacks below: one that waited for the lock would
    // hang this test instead of failing it.
    auto load = handle_->write();
    std::vector<float> f32(64, 9.0f);
    std::vector<std::int16_t> i16(64, 9);
    std::vector<std::uint16_t> u16(64, 9);
    write_output_f32(state, f32);
    write_output_i16(state, i16);
    write_output_u16(state, u16);
    EXPECT_EQ(f32, std::vector<float>(64, 0.0f));
    EXPECT_EQ(i16, std::vector<std::int16_t>(64, 0));
    // Unsigned samples rest at mid-scale; a zero fill would be full negative deflection and not
    // silence.
    EXPECT_EQ(u16, std::vector<std::uint16_t>(64, kSilenceU16));
    EXPECT_EQ(state.rendered_buffers, 0u);
    // One state serves the three formats, and its counters add up across them.
    EXPECT_EQ(state.silent_buffers, 3u);
}

TEST_F(BaseOutputCallbackTest, WaitingWriterGivesSilence) {
    OutputCallbackState state(handle_, 2, kInitialScratchFrames);
    // Kept in an optional so that the read lock can be dropped at a chosen point, before the end
    // of the scope.
    std::optional<EngineLock::ReadGuard> setter = handle_->read();
    std::thread load([&] { auto guard = handle_->write(); });
    // Once the load queues for the write lock, the callback must stop rendering.
    bool silent = false;
    // The thread may take a while to reach the lock, and until then the callback may share it with
    // this reader and render. Hence the polling, limited to 5000 tries about a millisecond apart.
    for (int attempt = 0; attempt < 5000 && !silent; ++attempt) {
        std::vector<float> buffer(64, 9.0f);
        write_output_f32(state, buffer);
        silent = buffer == std::vector<float>(64, 0.0f);
        if (!silent) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The read lock must go before the join: the writer waits for it, so joining first would block
    // both threads for good.
    setter.reset();
    load.join();
    // Checked after the join, since leaving the test with a joinable std::thread would terminate
    // the whole program.
    EXPECT_TRUE(silent);
}

// The device thread renders buffer after buffer while loads replace the
// track under the write lock (run under ThreadSanitizer as well). Every track
// holds a constant level on the left and its negative on the right, so every
// sample that comes out, whatever the fades, keeps the right channel the
// negative of the left and stays within the loudest track's level.
TEST(BaseOutputCallbackLoadTest, CallbackRunsAgainstLoads) {
    auto created = engine_create(kRate, kLiveEngineMaxBlock);
    ASSERT_TRUE(created.has_value());
    const EngineHandle handle = make_engine_handle(created->engine, kRate);
    // Used by the device thread alone until the join below, then by this thread.
    OutputCallbackState state(handle, 2, 256);
    std::atomic<bool> loading{true};
    std::atomic<int> torn{0};
    std::atomic<std::uint64_t> buffers{0};
    std::jthread device([&] {
        std::vector<float> buffer(256 * 2);
        // The second condition keeps the thread going for at least 50 buffers, even if the loads
        // finish before it has properly started.
        while (loading.load() || buffers.load() < 50) {
            write_output_f32(state, buffer);
            buffers.fetch_add(1);
            for (std::size_t i = 0; i < buffer.size(); i += 2) {
                // NaN makes both comparisons after it false, so it needs the test for finite
                // values. The limit of 0.41 is the loudest level, 0.40, plus a small margin.
                if (!std::isfinite(buffer[i]) || std::abs(buffer[i] + buffer[i + 1]) > 1e-6f ||
                    std::abs(buffer[i]) > 0.41f) {
                    ++torn;
                    // One bad sample condemns the buffer, so the count is of buffers and not of
                    // samples.
                    break;
                }
            }
        }
    });
    constexpr int kLoads = 40;
    for (int load = 1; load <= kLoads; ++load) {
        const float level = 0.01f * static_cast<float>(load);
        // Built before the lock is taken, so that the device thread is shut out just for the load
        // itself.
        const std::vector<StereoStem> stems = {
            StereoStem{std::vector<float>(48000, level), std::vector<float>(48000, -level)}};
        // The guard ends with each pass of the loop, which gives the device thread a chance to
        // render between loads. Loading and starting share one guard, so no buffer falls between
        // the two.
        auto live = handle->write();
        ASSERT_TRUE(engine_load_stems(live->engine, stems).has_value());
        ASSERT_TRUE(engine_set_playing(live->engine, true).has_value());
    }
    loading = false;
    // The counters and the state are read after this point, when the device thread can no longer
    // change them.
    device.join();
    EXPECT_EQ(torn.load(), 0);
    // Each call counts as either rendered or silent, never both or neither, so the sum must match
    // the number of calls.
    EXPECT_EQ(state.rendered_buffers + state.silent_buffers, buffers.load());
    EXPECT_GT(state.rendered_buffers, 0u);

    // Past the fade-in, the last track's level comes out.
    std::vector<float> buffer(256 * 2);
    // 40 buffers of 256 frames are 10240 frames, about 213 ms at 48 kHz.
    for (int i = 0; i < 40; ++i) {
        write_output_f32(state, buffer);
    }
    EXPECT_NEAR(buffer[0], 0.01f * kLoads, 0.05f);
}

TEST(BaseOutputCallbackFailureTest, RenderErrorGivesSilence) {
    // A handle without an engine: the core refuses to render.
    OutputCallbackState state(make_engine_handle(nullptr, kRate), 2, kInitialScratchFrames);
    // A whole number of frames, so the missing engine is what brings the silence here.
    std::vector<std::uint16_t> u16(10, 1);  // 5 frames
    write_output_u16(state, u16);
    EXPECT_EQ(u16, std::vector<std::uint16_t>(10, kSilenceU16));
    // With two channels this is three frames and one sample over; the odd sample must be silenced
    // too and not left at 9.0.
    std::vector<float> f32(7, 9.0f);  // not a whole number of frames
    write_output_f32(state, f32);
    EXPECT_EQ(f32, std::vector<float>(7, 0.0f));
    EXPECT_EQ(state.rendered_buffers, 0u);
    // A refused render counts as a silent buffer, just like one that met a held lock.
    EXPECT_EQ(state.silent_buffers, 2u);
    // Without a stream nothing has been written.
    const OutputCallbackCounts none = output_callback_counts(AudioOutputStatus{});
    EXPECT_EQ(none.rendered_buffers + none.silent_buffers, 0u);
}

}  // namespace
}  // namespace ovrin
