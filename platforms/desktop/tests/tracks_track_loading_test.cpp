/*
 * These tests run track loading against a real engine created through the C bridge. A load begins
 * with begin_load, which hands out a generation number; the install step then takes that number
 * and goes on only while it is still the newest. The install writes two shared places, the engine
 * behind its lock and the snapshot behind another, and the tests check after each outcome what
 * both of them hold. Engine state is observed through telemetry, snapshot state through the
 * published track. The remaining tests cover swapping stems in a snapshot and the exact JSON text
 * of a load result.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "bridge/core_bridge.h"
#include "tracks/track_loading.h"
#include "allocation_hooks.h"

namespace ovrin {
namespace {

using test::RefuseLargeAllocations;

StereoStem stem_of(std::size_t frames, float value) {
    return StereoStem{std::vector<float>(frames, value), std::vector<float>(frames, value)};
}

std::vector<StereoStem> four_stems(std::size_t frames) {
    return {stem_of(frames, 0.1f), stem_of(frames, 0.2f), stem_of(frames, 0.3f), stem_of(frames, 0.4f)};
}

// An application state around a real engine at 44,100 Hz.
struct LoadFixture : ::testing::Test {
    // A failed assertion here is fatal, so googletest skips the test body and no test dereferences
    // an engine handle that was never made. The rate is stored twice, in the handle and in the
    // state, and the two have to agree for durations to match the engine.
    void SetUp() override {
        StemEngine* engine = ovrin_engine_create(44100.0, 4096);
        ASSERT_NE(engine, nullptr);
        state.engine = make_engine_handle(engine, 44100.0);
        state.sample_rate = 44100;
    }

    EngineTelemetry telemetry() {
        auto live = state.engine->read();
        return engine_get_telemetry(live->engine);
    }

    // Copies the shared pointer while the temporary read guard is alive. The guard is released
    // when the statement ends, so the caller keeps the track alive without holding the lock, and a
    // later load can replace the snapshot meanwhile. The result is null when no track is
    // installed.
    std::shared_ptr<const TrackSnapshot> current() { return *state.snapshot.read(); }

    // Transport state reaches telemetry when a block renders.
    void render_block() {
        std::vector<float> left(256), right(256);
        auto live = state.engine->read();
        ASSERT_TRUE(engine_process(live->engine, left, right));
    }

    // The inner block drops the read guard before render_block and telemetry take guards of their
    // own. Rendering has to come before the phase check, because the phase in telemetry still
    // shows the earlier state until then.
    void start_playing() {
        {
            auto live = state.engine->read();
            ASSERT_EQ(ovrin_engine_set_playing(live->engine, 1), 0);
        }
        render_block();
        ASSERT_NE(telemetry().phase, OVRIN_PHASE_STOPPED);
    }

    // Shortcut for a plain load: the declared frame count equals the stem length, with no stereo
    // mix, no analysis and the local-file flag off. Tests that need one of these to differ call
    // load_stems_for_generation directly.
    std::expected<LoadedTrackInfo, std::string> load(std::uint64_t generation, std::size_t frames,
                                                     std::string title) {
        return load_stems_for_generation(state, generation, four_stems(frames), std::nullopt,
                                         frames, std::move(title), false, std::nullopt);
    }

    AppAudioState state;
};

// A fresh state hands out generation 1. The mix is compared sample by sample, and the 1000 frames
// must turn up in three places: the returned info, the snapshot and the engine's telemetry. The
// duration is 1000 / 44100, about 0.0227 seconds.
TEST_F(LoadFixture, InstallsStemsAndPublishesTheSnapshot) {
    const std::uint64_t generation = begin_load(state);
    EXPECT_EQ(generation, 1u);
    StereoStem mix = stem_of(1000, 0.5f);
    auto info = load_stems_for_generation(state, generation, four_stems(1000), mix, 1000,
                                          "Take 3.final", true, std::nullopt);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->total_frames, 1000u);
    EXPECT_EQ(info->sample_rate, 44100u);
    EXPECT_DOUBLE_EQ(info->duration_sec, 1000.0 / 44100.0);
    EXPECT_EQ(info->title, "Take 3.final");
    EXPECT_TRUE(info->is_local_file);

    const auto snapshot = current();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->title, "Take 3.final");
    EXPECT_EQ(snapshot->stems.size(), 4u);
    EXPECT_EQ(snapshot->total_frames, 1000u);
    EXPECT_EQ(snapshot->sample_rate, 44100u);
    ASSERT_TRUE(snapshot->local_stereo);
    EXPECT_EQ(snapshot->local_stereo->left, mix.left);
    EXPECT_EQ(telemetry().totalFrames, 1000);
}

// The track remembers the load it came from, and stops being current as soon
// as a newer load starts, before that load has installed anything.
TEST_F(LoadFixture, SnapshotCarriesTheGenerationItWasInstalledWith) {
    // This first generation is never loaded. It makes the installed number 2, so a snapshot that
    // merely counted installs would fail the comparison.
    begin_load(state);
    const std::uint64_t second = begin_load(state);
    ASSERT_TRUE(load(second, 100, "second"));
    const auto installed = current();
    EXPECT_EQ(installed->generation, second);
    EXPECT_TRUE(is_current_track(state, *installed));

    const std::uint64_t third = begin_load(state);
    EXPECT_FALSE(is_current_track(state, *installed));
    ASSERT_TRUE(load(third, 200, "third"));
    EXPECT_EQ(current()->generation, third);
    EXPECT_TRUE(is_current_track(state, *current()));
}

// The frame count is the one other field that changes, as it follows the new stems: 10 becomes 12.
// The local mix keeps its 10 frames, and the generation stays 7, so the separated track still
// belongs to the same load.
TEST(TrackWithStems, KeepsEverythingButTheStems) {
    TrackSnapshot track;
    track.stems = {StereoStem{std::vector<float>(10, 0.1f), std::vector<float>(10, 0.1f)}};
    track.title = "Song";
    track.local_stereo = StereoStem{std::vector<float>(10, 0.5f), std::vector<float>(10, 0.4f)};
    track.total_frames = 10;
    track.sample_rate = 48000;
    track.generation = 7;
    const auto separated = track_with_stems(track, four_stems(12));
    EXPECT_EQ(separated->stems.size(), 4u);
    EXPECT_EQ(separated->stems[2].left[0], 0.3f);
    EXPECT_EQ(separated->total_frames, 12u);
    EXPECT_EQ(separated->title, "Song");
    ASSERT_TRUE(separated->local_stereo);
    EXPECT_EQ(separated->local_stereo->right, track.local_stereo->right);
    EXPECT_EQ(separated->sample_rate, 48000u);
    EXPECT_EQ(separated->generation, 7u);
}

// Generations run 1 for the installed track, 2 for the stale load and 3 for the newer selection,
// so the load with 2 is turned away before it touches playback. The 8000 frames outlast the two
// 256-frame blocks rendered here, so the track cannot simply run out and look stopped.
TEST_F(LoadFixture, SupersededBeforeTheEngineLockChangesNothing) {
    const std::uint64_t first = begin_load(state);
    ASSERT_TRUE(load(first, 8000, "first"));
    start_playing();
    const std::uint64_t stale = begin_load(state);
    begin_load(state);  // a newer selection
    auto result = load(stale, 500, "stale");
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Load superseded by a newer selection");
    EXPECT_EQ(current()->title, "first");
    EXPECT_EQ(telemetry().totalFrames, 8000);
    render_block();
    EXPECT_NE(telemetry().phase, OVRIN_PHASE_STOPPED) << "playback keeps running";
}

// Covers the second generation check, made once the engine lock is obtained. Without it, a load
// that was current when it began to wait would install its stems over a newer selection.
TEST_F(LoadFixture, SupersededWhileWaitingForTheEngineLock) {
    ASSERT_TRUE(load(begin_load(state), 800, "first"));
    std::expected<LoadedTrackInfo, std::string> result;
    std::thread loader;
    {
        // While this guard is held the loader cannot enter the engine. The newer begin_load must
        // happen before the guard goes, and the join must come after the block, since joining with
        // the guard held would wait forever. Reading result without a lock is fine after the join,
        // which orders the thread's write before it.
        auto held = state.engine->write();
        const std::uint64_t waiting = begin_load(state);
        loader = std::thread([&] { result = load(waiting, 500, "waiting"); });
        // Let the loader pass its first check and block on the lock.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        begin_load(state);
    }
    loader.join();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Load superseded by a newer selection");
    EXPECT_EQ(current()->title, "first");
    EXPECT_EQ(telemetry().totalFrames, 800);
}

TEST_F(LoadFixture, RefusedStemsKeepThePreviousTrackWithPlaybackStopped) {
    ASSERT_TRUE(load(begin_load(state), 8000, "first"));
    start_playing();
    // Stems are numbered from zero in the message, so shortening the right channel of uneven[1]
    // gives "Stem 1" with L=100 and R=99. Unlike a superseded load, a refused one does stop
    // playback, though the old 8000 frames stay in the engine and the snapshot still names them.
    std::vector<StereoStem> uneven = {stem_of(100, 0.1f), stem_of(100, 0.1f), stem_of(100, 0.1f)};
    uneven[1].right.pop_back();
    auto result = load_stems_for_generation(state, begin_load(state), std::move(uneven),
                                            std::nullopt, 100, "uneven", false, std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Stem 1 length mismatch (expected 100, got L=100, R=99)");
    EXPECT_EQ(current()->title, "first");
    EXPECT_EQ(telemetry().totalFrames, 8000);
    render_block();
    EXPECT_EQ(telemetry().phase, OVRIN_PHASE_STOPPED);
}

// The engine runs out of memory copying the new stems: it is left empty, and
// the snapshot must not go on naming the previous track.
TEST_F(LoadFixture, CopyFailingPartWayLeavesEngineAndSnapshotEmpty) {
    ASSERT_TRUE(load(begin_load(state), 8000, "first"));
    start_playing();
    auto stems = four_stems(300000);  // 1.2 MB a channel
    const std::uint64_t generation = begin_load(state);
    std::expected<LoadedTrackInfo, std::string> result;
    {
        // One channel takes 300000 * 4 = 1,200,000 bytes, above the limit of 1 << 20 = 1,048,576.
        // The stems are built before the hook exists and moved into the call, so the test's own
        // buffers are not what gets refused. The block ends the hook before the checks and the
        // follow-up load.
        RefuseLargeAllocations refuse(1 << 20);
        result = load_stems_for_generation(state, generation, std::move(stems), std::nullopt,
                                           300000, "too big", false, std::nullopt);
    }
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "ovrin_engine_load_stems failed with rc=-1");
    EXPECT_EQ(telemetry().totalFrames, 0);
    EXPECT_EQ(current(), nullptr);
    render_block();
    EXPECT_EQ(telemetry().phase, OVRIN_PHASE_STOPPED);

    // The next load works as usual.
    ASSERT_TRUE(load(begin_load(state), 600, "after"));
    ASSERT_NE(current(), nullptr);
    EXPECT_EQ(current()->title, "after");
    EXPECT_EQ(telemetry().totalFrames, 600);
}

// A lock becomes poisoned when an exception unwinds through a live write guard, which is why each
// guard is created inside the try block. Later loads report this as an error, while the plain
// reads done by current and telemetry go on working.
TEST_F(LoadFixture, PoisonedLocksAreReported) {
    ASSERT_TRUE(load(begin_load(state), 800, "first"));
    try {
        auto guard = state.snapshot.write();
        throw std::runtime_error("a writer failed");
    } catch (const std::runtime_error&) {
    }
    // The engine is filled before the snapshot lock is tried, so this failure leaves the two
    // apart: 300 frames in the engine, "first" in the snapshot.
    auto snapshot_poisoned = load(begin_load(state), 300, "second");
    ASSERT_FALSE(snapshot_poisoned);
    EXPECT_EQ(snapshot_poisoned.error(), "Snapshot lock poisoned");
    EXPECT_EQ(current()->title, "first");
    EXPECT_EQ(telemetry().totalFrames, 300) << "the engine already holds the new stems";

    try {
        auto guard = state.engine->write();
        throw std::runtime_error("a writer failed");
    } catch (const std::runtime_error&) {
    }
    auto engine_poisoned = load(begin_load(state), 200, "third");
    ASSERT_FALSE(engine_poisoned);
    EXPECT_EQ(engine_poisoned.error(), "Engine lock poisoned");
    EXPECT_EQ(telemetry().totalFrames, 300);
}

// Pins the lock order: engine first, then snapshot. Code that takes both must keep to it, because
// a thread taking them the other way round could deadlock with a load.
TEST_F(LoadFixture, TakesTheEngineLockBeforeTheSnapshotLock) {
    ASSERT_TRUE(load(begin_load(state), 800, "first"));
    // Held in an optional so that reset can release the guard in mid-test. Joining the loader
    // before that would hang, as it needs the snapshot for writing.
    std::optional<SnapshotLock::ReadGuard> reader(state.snapshot.read());

    std::atomic<bool> done{false};
    std::thread loader([&] {
        EXPECT_TRUE(load(begin_load(state), 400, "second"));
        done = true;
    });
    // The loader gets the engine lock and then waits for the snapshot.
    bool engine_held = false;
    // A refused try_read means the loader has the engine lock for writing. A guard obtained by the
    // poll dies within the same statement, so polling does not keep the loader out. The loop gives
    // up after 2000 tries of about a millisecond each.
    for (int i = 0; i < 2000 && !engine_held; ++i) {
        engine_held = !state.engine->try_read().has_value();
        if (!engine_held) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_TRUE(engine_held);
    EXPECT_FALSE(done.load());
    EXPECT_EQ((**reader)->title, "first");
    reader.reset();
    loader.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(current()->title, "second");
    EXPECT_TRUE(state.engine->try_read().has_value());
}

// The older load may finish before the newer one begins or be superseded at either check, so both
// results are accepted for it. The newer one has no successor within its round and must succeed.
// Twenty rounds give the scheduler a chance to produce different interleavings.
TEST_F(LoadFixture, OverlappingLoadsEndWithTheNewest) {
    for (int round = 0; round < 20; ++round) {
        const std::uint64_t older = begin_load(state);
        std::expected<LoadedTrackInfo, std::string> older_result;
        std::thread first([&] { older_result = load(older, 300, "older"); });
        const std::uint64_t newer = begin_load(state);
        std::thread second([&] { ASSERT_TRUE(load(newer, 600, "newer")); });
        first.join();
        second.join();
        if (!older_result) {
            EXPECT_EQ(older_result.error(), "Load superseded by a newer selection");
        }
        ASSERT_EQ(current()->title, "newer") << "round " << round;
        ASSERT_EQ(telemetry().totalFrames, 600) << "round " << round;
    }
}

// The text is compared whole, so key order and number format are part of the contract. 2646000 /
// 44100 is exactly 60 and prints as 60.0; quotes are escaped while the UTF-8 bytes pass through
// unchanged.
TEST(LoadedTrackInfoJson, ExactText) {
    LoadedTrackInfo info;
    info.total_frames = 2646000;
    info.sample_rate = 44100;
    info.duration_sec = 2646000.0 / 44100.0;
    info.title = "Take \"3\" \xE6\x9B\xB2";
    info.is_local_file = true;
    EXPECT_EQ(serialize_loaded_track_info(info),
              "{\"totalFrames\":2646000,\"sampleRate\":44100,\"durationSec\":60.0,"
              "\"title\":\"Take \\\"3\\\" \xE6\x9B\xB2\",\"isLocalFile\":true,\"analysis\":null}");

    LoadedTrackInfo no_rate;
    no_rate.total_frames = 10;
    no_rate.sample_rate = 0;
    // Dividing by zero gives infinity in IEEE arithmetic. JSON has no such number, so the duration
    // becomes null.
    no_rate.duration_sec = 10.0 / 0.0;
    no_rate.title = "x";
    EXPECT_EQ(serialize_loaded_track_info(no_rate),
              "{\"totalFrames\":10,\"sampleRate\":0,\"durationSec\":null,\"title\":\"x\","
              "\"isLocalFile\":false,\"analysis\":null}");

    // Keys inside the analysis use snake_case while the outer ones use camelCase, and is_minor is
    // written as the number 1, not as true. The duration set to 1.5 below is printed as given, not
    // worked out again from frames and rate.
    AudioAnalysisDto analysis;
    analysis.bpm = 120.0;
    analysis.confidence = 0.5;
    analysis.beats_per_bar = 4;
    analysis.downbeat_sec = 0.25;
    analysis.tuning_offset_cents = -3.5;
    analysis.chord_confidence = 0.75;
    analysis.analysis_source = "mix";
    analysis.key_pc = 9;
    analysis.is_minor = 1;
    analysis.key_name = "A Minor";
    analysis.bars = 2;
    analysis.chords = {"Am", "N.C."};
    info.title = "t";
    info.duration_sec = 1.5;
    info.analysis = analysis;
    EXPECT_EQ(serialize_loaded_track_info(info),
              "{\"totalFrames\":2646000,\"sampleRate\":44100,\"durationSec\":1.5,\"title\":\"t\","
              "\"isLocalFile\":true,\"analysis\":{\"bpm\":120.0,\"confidence\":0.5,"
              "\"beats_per_bar\":4,\"downbeat_sec\":0.25,\"tuning_offset_cents\":-3.5,"
              "\"chord_confidence\":0.75,\"analysis_source\":\"mix\",\"key_pc\":9,\"is_minor\":1,"
              "\"key_name\":\"A Minor\",\"bars\":2,\"chords\":[\"Am\",\"N.C.\"]}}");
}

// The engine runs at 44100, yet the result shows rate 0 and a null duration, so both come from the
// state. The stems hold only 26460 frames against a declared 2646000, which shows that the
// reported total is the argument, not the stem length.
TEST(LoadedTrackInfoJson, DurationFromTheStateRate) {
    AppAudioState state;
    state.engine = make_engine_handle(ovrin_engine_create(44100.0, 4096), 44100.0);
    state.sample_rate = 0;
    auto info = load_stems_for_generation(state, begin_load(state), four_stems(2646000 / 100),
                                          std::nullopt, 2646000, "long", false, std::nullopt);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(serialize_loaded_track_info(*info),
              "{\"totalFrames\":2646000,\"sampleRate\":0,\"durationSec\":null,\"title\":\"long\","
              "\"isLocalFile\":false,\"analysis\":null}");
}

}  // namespace
}  // namespace ovrin
