/*
 * Checks that a built-in groove is rendered at the engine's rate and installed as the current
 * track. A load takes a new generation, renders, and replaces the snapshot only if its generation
 * is still the latest and the render has frames. Each failure case therefore compares the snapshot
 * before and after.
 */
#include <gtest/gtest.h>

#include "tracks/groove_loading.h"
#include "track_source_fixtures.h"

namespace ovrin {
namespace {

TEST(GrooveLoading, InstallsThePresetAtTheEngineRate) {
    test::EngineState engine(48000);
    const auto info = load_builtin_groove_command(engine.state, "citypop-am-114");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(engine.state.load_generation.load(), 1u);
    // 32 beats at 114 beats per minute and 48 kHz: 32 * 60 / 114 * 48000 is 808421.05, rounded to
    // 808421.
    EXPECT_EQ(info->total_frames, 808421u);
    EXPECT_EQ(info->sample_rate, 48000u);
    EXPECT_DOUBLE_EQ(info->duration_sec, 808421.0 / 48000.0);
    EXPECT_EQ(info->title, "Tokyo City Pop Funk");
    EXPECT_FALSE(info->is_local_file);
    EXPECT_FALSE(info->analysis);
    const std::string json = serialize_loaded_track_info(*info);
    EXPECT_TRUE(json.ends_with("\"isLocalFile\":false,\"analysis\":null}")) << json;

    const auto snapshot = engine.current();
    ASSERT_TRUE(snapshot);
    ASSERT_EQ(snapshot->stems.size(), 4u);
    EXPECT_EQ(snapshot->stems[3].left.size(), 808421u);
    EXPECT_EQ(snapshot->title, "Tokyo City Pop Funk");
}

TEST(GrooveLoading, UnknownIdLoadsTheFallbackGroove) {
    test::EngineState engine;
    const auto info = load_builtin_groove_command(engine.state, "neosoul-cm-88");
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->title, "Midnight Neo-Soul Groove");
    EXPECT_EQ(info->total_frames, 962182u);
}

TEST(GrooveLoading, NewerLoadWins) {
    test::EngineState engine;
    ASSERT_TRUE(load_builtin_groove_command(engine.state, "funk-em-106"));
    const auto before = engine.current();
    // The second begin_load makes this number outdated before the task runs with it.
    const std::uint64_t older = begin_load(engine.state);
    begin_load(engine.state);
    const auto result = load_builtin_groove_task(engine.state, "jazz-bb-132", older);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), kLoadSuperseded);
    // Compares the snapshot itself and not just its title, so even a reload of the same groove
    // would be noticed.
    EXPECT_EQ(engine.current(), before);
}

TEST(GrooveLoading, EmptyRenderIsRefusedAndThePreviousTrackStays) {
    test::EngineState engine;
    ASSERT_TRUE(load_builtin_groove_command(engine.state, "bossa-dm-124"));
    const auto before = engine.current();
    // Changed after the first load, so that there is a track to preserve.
    engine.state.sample_rate = 0;  // renders 0 frames
    const auto result = load_builtin_groove_command(engine.state, "bossa-dm-124");
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().empty());
    EXPECT_EQ(engine.current(), before);
}

}  // namespace
}  // namespace ovrin
