/*
 * Drives the bridge functions against a real core engine and checks the exact error texts they
 * return. Some refusals come from the bridge's own checks and have worded messages; others come
 * from the core and show up as a return code in the text. One fixture works on a raw engine
 * pointer, the other goes through the application state and its lock. The last tests need no
 * engine and cover chord and key texts, and the cleaning of text buffers.
 */
#include "bridge/core_bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "text/path_text.h"

namespace ovrin {
namespace {

using namespace std::string_literals;

// Constant samples suffice because these tests look at lengths, codes and equality between
// engines, not at the sound itself.
StereoStem flat_stem(std::size_t frames, float left, float right) {
    return StereoStem{std::vector<float>(frames, left), std::vector<float>(frames, right)};
}

// Each test gets a fresh engine with nothing loaded, at 44100 and a block of 1024. Tests that play
// or render must load stems first.
class BaseCoreBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = engine_create(44100.0, 1024);
        ASSERT_TRUE(created.has_value()) << created.error();
        // The creation result does not destroy the engine when it goes out of scope, so the raw
        // pointer stays valid here and must be destroyed in TearDown.
        engine_ = created->engine;
    }
    void TearDown() override { ovrin_engine_destroy(engine_); }
    StemEngine* engine_ = nullptr;
};

TEST(BaseEngineCreateTest, RefusalNamesRateAndBlock) {
    // The rate in plain decimal digits, however round it is.
    const struct {
        // The rates include ones that common short formatting would turn into exponent form, such
        // as 1000000 into 1e+06. The value 1e20 is exact as a double, so its 21 digits are well
        // defined. In the 48000 case the block is to blame, since the next test creates an engine
        // at that rate.
        double rate;
        std::int32_t block;
        const char* text;
    } cases[] = {
        {7000.0, 512, "ovrin_engine_create failed (sr=7000, block=512)"},
        {7000.5, 0, "ovrin_engine_create failed (sr=7000.5, block=0)"},
        {100000.0, 0, "ovrin_engine_create failed (sr=100000, block=0)"},
        {200000.0, 4096, "ovrin_engine_create failed (sr=200000, block=4096)"},
        {1000000.0, 4096, "ovrin_engine_create failed (sr=1000000, block=4096)"},
        {48000.0, 65537, "ovrin_engine_create failed (sr=48000, block=65537)"},
        {1e20, 4096, "ovrin_engine_create failed (sr=100000000000000000000, block=4096)"},
    };
    for (const auto& c : cases) {
        const auto refused = engine_create(c.rate, c.block);
        ASSERT_FALSE(refused.has_value()) << c.text;
        EXPECT_EQ(refused.error(), c.text);
    }
}

TEST(BaseEngineCreateTest, KeepsTheRate) {
    const auto created = engine_create(48000.0, kLiveEngineMaxBlock);
    ASSERT_TRUE(created.has_value());
    EXPECT_NE(created->engine, nullptr);
    EXPECT_EQ(created->sample_rate, 48000.0);
    // No fixture cleans up here, so the test destroys the engine it created.
    ovrin_engine_destroy(created->engine);
}

TEST_F(BaseCoreBridgeTest, LoadChecksCountAndLengths) {
    // The count is checked before any stem is looked at: an empty list reports the count, not
    // missing frames.
    EXPECT_EQ(engine_load_stems(engine_, {}).error(), "Invalid stem count: 0");
    const std::vector<StereoStem> five(5, flat_stem(10, 0.1f, 0.1f));
    EXPECT_EQ(engine_load_stems(engine_, five).error(), "Invalid stem count: 5");
    // One stem is a valid count, so this reaches the check for zero frames.
    const std::vector<StereoStem> empty = {StereoStem{}};
    EXPECT_EQ(engine_load_stems(engine_, empty).error(), "Cannot load 0-frame stems");
    // The first stem sets the expected length of 100, and the message counts stems from 0, so the
    // second is "Stem 1". Both channel lengths are reported, although only the left is wrong.
    const std::vector<StereoStem> left_short = {flat_stem(100, 0.1f, 0.1f),
                                                StereoStem{std::vector<float>(99),
                                                           std::vector<float>(100)}};
    EXPECT_EQ(engine_load_stems(engine_, left_short).error(),
              "Stem 1 length mismatch (expected 100, got L=99, R=100)");
}

TEST_F(BaseCoreBridgeTest, MismatchKeepsThePreviousTrack) {
    const std::vector<StereoStem> first = {flat_stem(5000, 0.1f, 0.1f)};
    ASSERT_TRUE(engine_load_stems(engine_, first).has_value());
    // Moving the playhead off zero makes a reset visible: had the refused load touched the engine,
    // 1234 would be unlikely to survive.
    ASSERT_EQ(ovrin_engine_seek(engine_, 1234), 0);
    const std::size_t n = 4410;
    std::vector<StereoStem> three(3, flat_stem(n, 0.1f, 0.1f));
    // Only the right channel of the middle stem is one frame short, so the check has to cover both
    // channels and go beyond the first stem.
    three[1].right.resize(n - 1);
    const auto refused = engine_load_stems(engine_, three);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "Stem 1 length mismatch (expected 4410, got L=4410, R=4409)");
    // Still 5000 frames and position 1234, which shows that lengths are checked before the loaded
    // track is replaced.
    const EngineTelemetry after = engine_get_telemetry(engine_);
    EXPECT_EQ(after.totalFrames, 5000);
    EXPECT_EQ(after.playheadFrame, 1234);
}

TEST_F(BaseCoreBridgeTest, CoreRefusalOfStems) {
    // Every check here passes; the null engine is the core's to refuse.
    const std::vector<StereoStem> stems = {flat_stem(10, 0.1f, 0.1f)};
    EXPECT_EQ(engine_load_stems(nullptr, stems).error(),
              "ovrin_engine_load_stems failed with rc=-1");
}

TEST_F(BaseCoreBridgeTest, SetterCodesBecomeTexts) {
    // NaN cannot be clamped into a range, so the setters refuse it with -1, while a finite speed
    // that is merely too high is accepted and limited.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Nothing is loaded yet: playing is refused, pausing is not.
    EXPECT_EQ(engine_set_playing(engine_, true).error(), "set_playing failed rc=-2");
    EXPECT_TRUE(engine_set_playing(engine_, false).has_value());
    EXPECT_EQ(engine_set_speed(engine_, nan).error(), "set_speed failed rc=-1");
    EXPECT_TRUE(engine_set_speed(engine_, 5.0).has_value());  // clamped by the core
    // The request was 5.0 and the engine reports 2.0. A caller that needs the speed in force must
    // read it back, since the setter reports plain success.
    EXPECT_EQ(engine_get_telemetry(engine_).effectiveSpeed, 2.0);
    EXPECT_EQ(engine_set_pitch(engine_, 0.0, nan).error(), "set_pitch failed rc=-1");
    EXPECT_EQ(engine_set_stem_solo(engine_, 4, true).error(), "set_stem_solo failed rc=-1");
    EXPECT_EQ(engine_set_playing(nullptr, true).error(), "set_playing failed rc=-1");
    // The loop would end at 50, before its start at 100.
    EXPECT_EQ(engine_set_ab_loop(engine_, true, 100, 50, 0, 10.0f).error(),
              "set_ab_loop failed rc=-1");
    EXPECT_EQ(engine_set_ab_loop(engine_, true, 0, 1000, 9, 10.0f).error(),
              "set_ab_loop failed rc=-1");
    EXPECT_EQ(engine_set_stem_pan(engine_, 9, 0.0f).error(), "set_stem_pan failed rc=-1");
}

TEST_F(BaseCoreBridgeTest, PanIsCheckedThenClamped) {
    // Infinity is refused although a clamp could turn it into 1. The check for finite values
    // therefore has to come before the clamp, which then deals with values such as 3.
    EXPECT_EQ(engine_set_stem_pan(engine_, 0, std::numeric_limits<float>::quiet_NaN()).error(),
              "Non-finite pan rejected");
    EXPECT_EQ(engine_set_stem_pan(engine_, 0, std::numeric_limits<float>::infinity()).error(),
              "Non-finite pan rejected");

    // A pan of 3 sounds exactly like a pan of 1.
    auto second = engine_create(44100.0, 1024);
    ASSERT_TRUE(second.has_value());
    const std::vector<StereoStem> stems = {flat_stem(4096, 0.5f, 0.5f)};
    // The first index is the engine, the second the channel.
    std::vector<float> out[2][2];
    StemEngine* engines[2] = {engine_, second->engine};
    const float pans[2] = {3.0f, 1.0f};
    // Both engines have the same rate, block size and stems and go through the same calls in the
    // same order, so the pan value is the only difference between them.
    for (int e = 0; e < 2; ++e) {
        ASSERT_TRUE(engine_load_stems(engines[e], stems).has_value());
        ASSERT_TRUE(engine_set_stem_pan(engines[e], 0, pans[e]).has_value());
        ASSERT_TRUE(engine_set_playing(engines[e], true).has_value());
        out[e][0].assign(1024, 0.0f);
        out[e][1].assign(1024, 0.0f);
        // Playback must be on before this call; the buffers hold 1024 frames, the block size both
        // engines were created with.
        ASSERT_TRUE(engine_process(engines[e], out[e][0], out[e][1]).has_value());
    }
    // Exact comparison is right here, because equal inputs take the same calculation in both
    // engines.
    EXPECT_EQ(out[0][0], out[1][0]);
    EXPECT_EQ(out[0][1], out[1][1]);
    // TearDown destroys only the fixture's own engine, so the second one is destroyed here.
    ovrin_engine_destroy(second->engine);
}

TEST_F(BaseCoreBridgeTest, ProcessRendersTheShorterLength) {
    const std::vector<StereoStem> stems = {flat_stem(44100, 0.25f, 0.25f)};
    ASSERT_TRUE(engine_load_stems(engine_, stems).has_value());
    ASSERT_TRUE(engine_set_playing(engine_, true).has_value());
    // With buffers of 300 and 200 frames the playhead moves by 200 at normal speed. Rendering the
    // longer length would write past the end of the right buffer.
    std::vector<float> left(300, 0.0f);
    std::vector<float> right(200, 0.0f);
    ASSERT_TRUE(engine_process(engine_, left, right).has_value());
    EXPECT_EQ(engine_get_telemetry(engine_).playheadFrame, 200);
    EXPECT_EQ(engine_process(nullptr, left, right).error(), "ovrin_engine_process failed rc=-1");
}

TEST_F(BaseCoreBridgeTest, OfflineRenderRangeChecks) {
    // The end is exclusive, so equal bounds describe an empty range and are refused like reversed
    // ones.
    EXPECT_EQ(engine_render_offline(engine_, 10, 10, 1.0).error(),
              "Invalid offline range: start=10 end=10");
    EXPECT_EQ(engine_render_offline(engine_, 20, -5, 1.0).error(),
              "Invalid offline range: start=20 end=-5");
    EXPECT_EQ(engine_render_offline(engine_, 0, 10, std::nan("")).error(),
              "Invalid non-finite speed_ratio for offline render");
    // The range and the ratio are valid here, so the call gets past the bridge's checks and the
    // answer is the core's: -2, the same code as for playing with nothing loaded.
    EXPECT_EQ(engine_render_offline(engine_, 0, 10, 1.0).error(),
              "ovrin_engine_render_offline failed rc=-2");  // no stems loaded
}

TEST_F(BaseCoreBridgeTest, OfflineRenderReturnsWhatTheCoreWrote) {
    const std::vector<StereoStem> stems = {flat_stem(44100, 0.25f, -0.25f)};
    ASSERT_TRUE(engine_load_stems(engine_, stems).has_value());
    ASSERT_TRUE(engine_set_speed(engine_, 0.25).has_value());
    // The ratio passed repeats the speed set on the engine just before. The expected length
    // follows from it: 44100 / 0.25 = 176400 frames.
    const auto rendered = engine_render_offline(engine_, 0, 44100, 0.25);
    ASSERT_TRUE(rendered.has_value()) << rendered.error();
    // A quarter speed stretches one second to four; the arrays were sized for
    // 176,400 + 512 frames and are cut to what the core wrote.
    EXPECT_EQ(rendered->left.size(), 176400u);
    EXPECT_EQ(rendered->right.size(), 176400u);
}

TEST_F(BaseCoreBridgeTest, TelemetryOfANullEngineStaysZero) {
    // Telemetry is returned as a plain struct without an error, so a caller sees a null engine
    // only as zeros, including a speed of 0 that the speed setter's range would not suggest.
    const EngineTelemetry t = engine_get_telemetry(nullptr);
    EXPECT_EQ(t.playheadFrame, 0);
    EXPECT_EQ(t.totalFrames, 0);
    EXPECT_EQ(t.effectiveSpeed, 0.0);
    EXPECT_EQ(t.phase, 0);
}

// ---- The wrappers that take the application state --------------------------------

class BaseAppSettersTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = engine_create(44100.0, 1024);
        ASSERT_TRUE(created.has_value());
        // The wrappers below take the state and no engine pointer, so they reach the engine
        // through this handle.
        state_.engine = make_engine_handle(created->engine, created->sample_rate);
    }
    AppAudioState state_;
};

TEST_F(BaseAppSettersTest, PassValuesAndReportCodes) {
    // Each refused call in this test differs from an accepted one in a single argument: 500 for
    // 120, 80 for 10, -1 for 2, and 0 for 2. The code in the text can therefore be traced to that
    // argument.
    EXPECT_TRUE(app_set_click_track(state_, true, 0.8f, 120.0, 4, 0).has_value());
    EXPECT_EQ(app_set_click_track(state_, true, 0.8f, 500.0, 4, 0).error(),
              "set_click_track failed rc=-1");
    EXPECT_TRUE(app_set_ab_loop(state_, true, 0, 44100, 2, 10.0f).has_value());
    EXPECT_EQ(app_set_ab_loop(state_, true, 0, 44100, 2, 80.0f).error(),
              "set_ab_loop failed rc=-1");
    // A negative count-in reaches the core as a huge unsigned count and is refused.
    EXPECT_EQ(app_set_ab_loop(state_, true, 0, 44100, -1, 10.0f).error(),
              "set_ab_loop failed rc=-1");
    EXPECT_TRUE(app_set_speed_trainer(state_, true, 0.05, 2, 1.2).has_value());
    EXPECT_EQ(app_set_speed_trainer(state_, true, 0.05, 0, 1.2).error(),
              "set_speed_trainer failed rc=-1");
}

TEST_F(BaseAppSettersTest, PoisonedEngineLockIsReported) {
    try {
        // The guard needs a name so that it is still held when the exception is thrown. Its
        // release during unwinding is what marks the lock as poisoned; a temporary would be
        // released before the throw and leave the lock usable.
        auto load = state_.engine->write();
        throw std::runtime_error("load failed");
    } catch (const std::runtime_error&) {
    }
    // The exception has been caught, yet the lock stays marked, and the wrapper returns an error
    // text in place of throwing or using the engine.
    EXPECT_EQ(app_set_click_track(state_, false, 0.0f, 120.0, 4, 0).error(),
              "Engine lock poisoned");
}

// ---- Music theory ---------------------------------------------------------------------

TEST(BaseTheoryTextTest, TextsFromTheCore) {
    EXPECT_EQ(key_name_text(1, true), "C# Minor");
    // Key numbers wrap around the octave: -3 + 12 = 9, which is A.
    EXPECT_EQ(key_name_text(-3, false), "A Major");
    EXPECT_EQ(tuning_hint_text(-1), "Eb Standard (-1 ST)");
    // The shape's root plus the fret gives the key. Key 3 major is a D shape (2) at fret 1, key 5
    // major an E shape (4) at fret 1, and key 0 minor an Am shape (9) at fret 3, as 9 + 3 = 12
    // wraps to 0.
    const struct {
        std::int32_t key_pc;
        bool is_minor;
        std::int32_t fret;
        const char* shape;
    } capos[] = {{2, false, 0, "D"}, {3, false, 1, "D"}, {5, false, 1, "E"}, {0, true, 3, "Am"}};
    for (const auto& c : capos) {
        const CapoShape capo = suggest_capo_shape(c.key_pc, c.is_minor);
        EXPECT_EQ(capo.fret, c.fret) << c.key_pc << (c.is_minor ? " minor" : " major");
        EXPECT_EQ(capo.shape, c.shape) << c.key_pc << (c.is_minor ? " minor" : " major");
    }
}

TEST(BaseTheoryTextTest, TransposeFallsBackToTheSymbol) {
    EXPECT_EQ(transpose_chord_symbol("N.C.", 3, 0, false), "N.C.");
    EXPECT_EQ(transpose_chord_symbol("N.C", 3, 0, false), "N.C");  // refused by the core
    // The s suffix keeps all three characters. Read as a C string, the symbol would end at the NUL
    // and pass for a plain C, so getting the whole text back unchanged shows that it was not
    // transposed.
    const std::string with_nul = "C\0m"s;
    EXPECT_EQ(transpose_chord_symbol(with_nul, 2, 0, false), with_nul);
    // The result is D, two semitones above C, so the two numbers are not added together, which
    // would give E.
    EXPECT_EQ(transpose_chord_request("C", 2, 2, false), "D");
}

TEST(BaseTextTest, CoreBufferStopsAtTheFirstNul) {
    // The literal keeps its full length, so the characters after the NUL really are in the input
    // and have to be dropped.
    EXPECT_EQ(text_from_core_buffer("Am\0junk"s), "Am");
    EXPECT_EQ(text_from_core_buffer(""), "");
    // A buffer that is filled to the end without a NUL is taken whole.
    EXPECT_EQ(text_from_core_buffer("no terminator"), "no terminator");
}

TEST(BaseTextTest, InvalidUtf8IsReplaced) {
    const std::string fffd = "\xEF\xBF\xBD";
    // A sequence that starts correctly and breaks off gets one mark for all its bytes, and the
    // byte that broke it is kept, as with the x. Where the second byte already rules the sequence
    // out, every byte gets its own mark: after ED only 80 to 9F may follow, and after F4 only 80
    // to 8F. One literal is split before the b because it would otherwise be read as another hex
    // digit.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"C\xE2\x99\xAF", "C\xE2\x99\xAF"},                     // valid 3-byte
        {"\xF0\x9F\x8E\xB8", "\xF0\x9F\x8E\xB8"},               // valid 4-byte
        {"a\xFF" "b", "a" + fffd + "b"},                        // invalid byte
        {"\xC3", fffd},                                         // truncated at the end
        {"\xE2\x99" "x", fffd + "x"},                           // truncated sequence: one mark
        {"\xC0\xAF", fffd + fffd},                              // overlong lead
        {"\xED\xA0\x80", fffd + fffd + fffd},                   // surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},        // beyond U+10FFFF
        {"\x80\x80", fffd + fffd},                              // lone continuations
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(to_display_text(input), expected);
    }
}

}  // namespace
}  // namespace ovrin
