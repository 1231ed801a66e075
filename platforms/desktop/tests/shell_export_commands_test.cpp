/*
 * Calls the WAV export command directly, with scripted dialogs in place of a real save window. The
 * order it checks is request decoding, then the loaded track, then the dialog, then writing the
 * file. The number of dialog calls proves that an early refusal never bothers the user. One test
 * decodes the written file again, so the reported frame count is checked against the disk.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode/decode.h"
#include "scripted_services.h"
#include "shell/export_commands.h"
#include "track_source_fixtures.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// Holds the fields without braces so that request() can append more. The pans key is left out, and
// requests built from this still succeed, so it is optional.
constexpr const char* kPlain =
    R"("speed":1,"semitones":0,"cents":0,"formant":false,"gains":[],"mutes":[],"solos":[])";

// A non-empty extra must begin with its own comma, since it is pasted directly after the last
// field.
std::string request(const std::string& extra = "") { return std::string("{") + kPlain + extra + "}"; }

struct ExportCommands : ::testing::Test {
    test::ScratchDir dir;
    test::EngineState engine;
    // Refers into engine, so engine has to stay declared before it.
    AppAudioState& state = engine.state;
    test::ScriptedDialogs dialogs;

    // Publishes a finished snapshot with one pointer assignment, so a reader never sees a
    // half-filled track. total_frames must agree with the length of the stem vectors.
    void load_track(std::size_t frames) {
        auto snapshot = std::make_shared<TrackSnapshot>();
        snapshot->stems = {StereoStem{std::vector<float>(frames, 0.25f), std::vector<float>(frames, -0.25f)}};
        snapshot->title = "tone";
        snapshot->total_frames = frames;
        snapshot->sample_rate = 44100;
        *state.snapshot.write() = snapshot;
    }
};

TEST_F(ExportCommands, UnreadableRequestIsTheDispatchersInvalidArgument) {
    // A track is loaded so that a refusal can come only from the request text and not from a
    // missing track.
    load_track(1000);
    // Missing fields are reported one at a time, speed before semitones. An array is read as a
    // positional form of the record: the seven fields of kPlain plus pans, startFrame, endFrame
    // and suggestedName make up the 11 elements.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{}", "missing field `speed`"},
        {R"({"speed":1})", "missing field `semitones`"},
        {R"({"speed":"fast","semitones":0,"cents":0,"formant":false,"gains":[],"mutes":[],"solos":[]})",
         "invalid type: string \"fast\", expected f64"},
        {request(R"(,"startFrame":1.5)"), "invalid type: floating point `1.5`, expected i64"},
        {"[]", "invalid length 0, expected struct ExportWavRequest with 11 elements"},
    };
    for (const auto& [json, cause] : cases) {
        const auto answer = commands::cmd_export_wav(state, dialogs, json);
        ASSERT_FALSE(answer) << json;
        EXPECT_EQ(answer.error(), "invalid args `req` for command `cmd_export_wav`: " + cause);
    }
    EXPECT_EQ(dialogs.calls, 0);
}

TEST_F(ExportCommands, NoTrackMeansNoDialog) {
    const auto answer = commands::cmd_export_wav(state, dialogs, request());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "No audio loaded for export");
    EXPECT_EQ(dialogs.calls, 0);
}

TEST_F(ExportCommands, CancelledSaveAnswersNotSavedWithTheTrackRate) {
    load_track(1000);
    // An empty optional stands for a user who closed the dialog. The command treats that as
    // success with saved set to false, not as an error.
    dialogs.answers.push_back(std::optional<fs::path>());
    const auto answer = commands::cmd_export_wav(state, dialogs, request());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, R"({"saved":false,"path":null,"frames":0,"sampleRate":44100})");
    EXPECT_EQ(dialogs.default_names, std::vector<std::string>{"ovrin-practice.wav"});
    ASSERT_EQ(dialogs.filters.size(), 1u);
    EXPECT_EQ(dialogs.filters[0].name, "WAV Audio");
    EXPECT_EQ(dialogs.filters[0].extensions, std::vector<std::string>{"wav"});
}

// The page names a file; only its last component reaches the dialog.
TEST_F(ExportCommands, SuggestedNameBecomesABaseName) {
    load_track(1000);
    // A trailing slash is dropped, so "songs/sub/" gives "sub". Names with no usable last
    // component, such as ".." and "/", fall back to the default, as do null and an absent key. An
    // empty string is passed on as it is, and no extension is added.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"(,"suggestedName":"take.wav")", "take.wav"},
        {R"(,"suggestedName":"../../home/u/.bashrc")", ".bashrc"},
        {R"(,"suggestedName":"/etc/cron.d/job.wav")", "job.wav"},
        {R"(,"suggestedName":"songs/sub/")", "sub"},
        {R"(,"suggestedName":"")", ""},
        {R"(,"suggestedName":"..")", "ovrin-practice.wav"},
        {R"(,"suggestedName":"/")", "ovrin-practice.wav"},
        {R"(,"suggestedName":null)", "ovrin-practice.wav"},
        {"", "ovrin-practice.wav"},
    };
    for (const auto& [extra, name] : cases) {
        dialogs.default_names.clear();
        // Each row opens one dialog and uses up one scripted answer, so a fresh cancel is queued
        // every time.
        dialogs.answers.push_back(std::optional<fs::path>());
        ASSERT_TRUE(commands::cmd_export_wav(state, dialogs, request(extra))) << extra;
        EXPECT_EQ(dialogs.default_names, std::vector<std::string>{name}) << extra;
    }
}

TEST_F(ExportCommands, WritesTheRequestedRange) {
    load_track(8820);
    // The test does not create the "out" folder itself, so the export has to cope with a target
    // below it.
    const fs::path target = dir.path() / "out" / "mix.wav";
    dialogs.answers.push_back(std::optional<fs::path>(target));
    // The end frame is exclusive: 4851 - 441 = 4410 frames, a tenth of a second at 44100.
    const auto answer =
        commands::cmd_export_wav(state, dialogs, request(R"(,"startFrame":441,"endFrame":4851)"));
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "{\"saved\":true,\"path\":\"" + target.string() +
                           "\",\"frames\":4410,\"sampleRate\":44100}");
    const auto written = decode_audio_file(target, 0);
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(written->sample_rate, 44100u);
    EXPECT_EQ(written->left.size(), 4410u);
}

}  // namespace
}  // namespace ovrin
