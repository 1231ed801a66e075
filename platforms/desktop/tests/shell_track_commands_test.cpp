/*
 * Calls the track-loading commands directly, without a window or a dispatcher, and compares the
 * JSON text or the error they answer with the expected one. The fixture gives each test a scratch
 * folder and an engine state of its own, so `load_generation` starts at 0. The tests read that
 * counter after a command to learn whether a load began: it is 1 after one successful load and
 * still 0 after a refusal or a cancelled dialog.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/content_settings.h"
#include "scripted_services.h"
#include "shell/track_commands.h"
#include "track_source_fixtures.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Json is the ordered variant, which walks its fields in insertion order, so comparing this list
// with kTrackInfoKeys checks the order of the fields as well as their names.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

const std::vector<std::string> kTrackInfoKeys = {"totalFrames", "sampleRate", "durationSec",
                                                 "title",       "isLocalFile", "analysis"};

// `state` refers into `engine`, so `engine` has to stay declared before it.
struct TrackCommands : ::testing::Test {
    test::ScratchDir dir;
    test::EngineState engine;
    AppAudioState& state = engine.state;
    test::ScopedEnv content{kContentBaseEnv, std::nullopt};

    // One demo track "t1" of four 0.1 s stems in the program's resources.
    DemoTrackRoots roots() {
        const fs::path folder = dir.path() / "resources" / "bundled_tracks" / "t1";
        // 4410 frames at 44100 Hz make the 0.1 s. The bytes are WAV although the names end in
        // .m4a, and the tests expect the stems to load all the same.
        for (const char* name : {"vocals.m4a", "other.m4a", "bass.m4a", "drums.m4a"}) {
            test::write_file(folder / name, test::wav_bytes(4410));
        }
        return DemoTrackRoots{dir.path(), std::nullopt, std::nullopt};
    }
};

TEST_F(TrackCommands, BundledTrackAnswersTheTrackInfo) {
    const auto answer = commands::cmd_load_bundled_track(state, roots(), {"t1", "My demo"});
    ASSERT_TRUE(answer) << answer.error();
    const Json info = Json::parse(*answer);
    EXPECT_EQ(keys_of(info), kTrackInfoKeys);
    EXPECT_EQ(info["totalFrames"], 4410);
    EXPECT_EQ(info["sampleRate"], 44100);
    EXPECT_EQ(info["title"], "My demo");
    EXPECT_EQ(info["isLocalFile"], false);
    EXPECT_EQ(state.load_generation.load(), 1u);
}

// The id is looked up before the generation moves: a failed lookup must not cancel a load that is
// already under way.
TEST_F(TrackCommands, UnknownBundledTrackSupersedesNothing) {
    const auto answer = commands::cmd_load_bundled_track(state, roots(), {"nope", std::nullopt});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "Bundled track 'nope' not found in desktop resources");
    EXPECT_EQ(state.load_generation.load(), 0u);
}

TEST_F(TrackCommands, RemoteStemRefusalsLeaveTheGenerationAlone) {
    struct Case {
        std::vector<std::string> urls;
        std::string rejection;
    };
    // The counts 0 and 5 lie just outside the range 1..4. In the third case one good URL does not
    // save the list, and the message names the refused one. The last two show that the host is
    // compared letter by letter and that a host without a path is refused.
    const std::vector<Case> cases = {
        {{}, "Expected 1..4 stem URLs, got 0"},
        {std::vector<std::string>(5, "https://cdn.ovrin.app/tracks/t1/vocals.m4a"),
         "Expected 1..4 stem URLs, got 5"},
        {{"https://cdn.ovrin.app/tracks/t1/vocals.m4a", "http://cdn.ovrin.app/tracks/t1/bass.m4a"},
         "Blocked non-allowlisted stem URL: http://cdn.ovrin.app/tracks/t1/bass.m4a"},
        {{"https://CDN.ovrin.app/tracks/t1/vocals.m4a"},
         "Blocked non-allowlisted stem URL: https://CDN.ovrin.app/tracks/t1/vocals.m4a"},
        {{"https://cdn.ovrin.app"}, "Blocked non-allowlisted stem URL: https://cdn.ovrin.app"},
    };
    const DemoTrackRoots shipped = roots();
    for (const auto& c : cases) {
        const auto answer = commands::cmd_load_remote_stem_urls(state, shipped, {c.urls, std::nullopt});
        ASSERT_FALSE(answer) << c.rejection;
        EXPECT_EQ(answer.error(), c.rejection);
    }
    EXPECT_EQ(state.load_generation.load(), 0u);
}

// Four URLs of a shipped track load from the program's own files.
TEST_F(TrackCommands, RemoteUrlsOfAShippedTrackLoadWithoutTheNetwork) {
    std::vector<std::string> urls;
    for (const char* name : {"vocals.m4a", "other.m4a", "bass.m4a", "drums.m4a"}) {
        // The query is no part of a file name on disk, so "vocals.m4a?v=2" has to find vocals.m4a.
        urls.push_back(std::string("https://cdn.ovrin.app/tracks/t1/") + name + "?v=2");
    }
    const auto answer = commands::cmd_load_remote_stem_urls(state, roots(), {urls, "Studio take"});
    ASSERT_TRUE(answer) << answer.error();
    const Json info = Json::parse(*answer);
    EXPECT_EQ(info["title"], "Studio take");
    EXPECT_EQ(info["totalFrames"], 4410);
    EXPECT_EQ(state.load_generation.load(), 1u);
}

TEST_F(TrackCommands, GrooveWithAnUnknownIdGivesTheDefaultGroove) {
    const auto answer = commands::cmd_load_builtin_groove(state, {"no-such-groove"});
    ASSERT_TRUE(answer) << answer.error();
    const Json info = Json::parse(*answer);
    EXPECT_EQ(keys_of(info), kTrackInfoKeys);
    // More than one second of audio at 44100 Hz.
    EXPECT_GT(info["totalFrames"].get<std::uint64_t>(), 44100u);
    EXPECT_FALSE(info["title"].get<std::string>().empty());
    EXPECT_EQ(state.load_generation.load(), 1u);
}

TEST_F(TrackCommands, PickAndLoad) {
    test::ScriptedDialogs dialogs;
    // An answer that holds an empty path stands for a cancelled dialog. That is a success with the
    // JSON text null, not an error, and it starts no load.
    dialogs.answers.push_back(std::optional<fs::path>());
    const auto cancelled = commands::cmd_pick_and_load_audio(state, dialogs);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(*cancelled, "null");
    EXPECT_EQ(state.load_generation.load(), 0u);
    ASSERT_EQ(dialogs.filters.size(), 1u);
    EXPECT_EQ(dialogs.filters[0].name, "Audio Files");
    EXPECT_EQ(dialogs.filters[0].extensions,
              (std::vector<std::string>{"wav", "mp3", "flac", "ogg", "m4a", "aac", "aiff"}));

    const fs::path song = dir.path() / "Take 3.wav";
    test::write_file(song, test::wav_bytes(44100));
    dialogs.answers.push_back(std::optional<fs::path>(song));
    const auto picked = commands::cmd_pick_and_load_audio(state, dialogs);
    ASSERT_TRUE(picked) << picked.error();
    const Json info = Json::parse(*picked);
    // The title is the file name without its extension.
    EXPECT_EQ(info["title"], "Take 3");
    EXPECT_EQ(info["isLocalFile"], true);
    EXPECT_EQ(state.load_generation.load(), 1u);

    // A dialog that gives no answer is an error, unlike the cancelled one above.
    const auto lost = commands::cmd_pick_and_load_audio(state, dialogs);  // no answer left
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), "File dialog wait failed: the dialog went away");
}

}  // namespace
}  // namespace ovrin
