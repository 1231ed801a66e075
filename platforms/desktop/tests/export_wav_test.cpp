/*
 * Drives a WAV export from request text to finished file, in three layers. The parser tests feed
 * JSON straight to the request reader and pin its values and exact error texts. Most fixture tests
 * publish a one-second snapshot in an application state, script the save dialog's answer and run
 * the whole command against a scratch folder, then judge the returned JSON, the file's size and
 * its decoded samples. The last test skips the dialog and runs the export task on a hand-built
 * job. An answer has to be queued before the command that asks for it, since each dialog uses one
 * up.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "tracks/band_split.h"
#include "decode/decode.h"
#include "bridge/core_bridge.h"
#include "export/export_wav.h"
#include "scripted_services.h"
#include "audio_file_fixtures.h"

namespace ovrin {
namespace {

using test::ScratchDir;

constexpr std::uint32_t kRate = 44100;
// Equal to kRate, so the track lasts exactly one second and any range beyond frame 44100 lies past
// its end.
constexpr std::size_t kFrames = 44100;

// Builds the object form with the seven required keys. The extra text is spliced in before the
// closing brace, so it has to start with a comma; naming one of the seven again in it yields a
// duplicate key.
std::string request_json(const std::string& extra = "") {
    return "{\"speed\":1,\"semitones\":0,\"cents\":0,\"formant\":false,\"gains\":[],"
           "\"mutes\":[],\"solos\":[]" + extra + "}";
}

// Uses EXPECT_TRUE because gtest's fatal ASSERT macros return without a value and only compile in
// functions returning void.
ExportWavRequest plain_request() {
    auto request = parse_export_wav_request(request_json());
    EXPECT_TRUE(request) << request.error();
    return *request;
}

// Holds one loaded track in two places: published in the state, as the command finds it, and in
// the track member for tests that build a job themselves. Each test gets a new fixture, so dialog
// counts and folder listings start from nothing.
struct ExportFixture : ::testing::Test {
    void SetUp() override {
        state.engine = make_engine_handle(ovrin_engine_create(44100.0, 4096), 44100.0);
        state.sample_rate = kRate;
        left = test::sine(kFrames, kRate, 220.0, 0.4);
        right = test::sine(kFrames, kRate, 330.0, 0.3);
        auto snapshot = std::make_shared<TrackSnapshot>();
        // The stems come from the same left and right buffers the fixture keeps, which lets a test
        // compare an unchanged export with the original mix.
        snapshot->stems = band_split_stems(left, right, kRate);
        snapshot->title = "tone";
        snapshot->total_frames = kFrames;
        snapshot->sample_rate = kRate;
        *state.snapshot.write() = snapshot;
        // A second owner of the snapshot. A test that wants a job to be the last owner has to drop
        // this one as well as the one in the state.
        track = snapshot;
    }

    // Queues the target as the dialog's answer first, because the command asks for the path while
    // it runs. A call made without a queued answer ends in the dialog's own failure.
    std::expected<std::string, std::string> export_to(const std::filesystem::path& target,
                                                      const ExportWavRequest& request) {
        dialogs.answers.push_back(std::optional<std::filesystem::path>(target));
        return cmd_export_wav(state, dialogs, request);
    }

    // Directory order is unspecified and the list is not sorted, so compare it only with lists of
    // at most one name.
    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir.path())) {
            out.push_back(e.path().filename().string());
        }
        return out;
    }

    ScratchDir dir;
    AppAudioState state;
    test::ScriptedDialogs dialogs;
    std::vector<float> left, right;  // the mix the pseudo-stems were split from
    std::shared_ptr<const TrackSnapshot> track;
};

// The reader keeps frame numbers as sent: -5 stays negative and 9000000000, which does not fit in
// 32 bits, stays whole. Fitting them to the track is left to the export, as RangeRules shows. The
// fractions used are exact in binary, so plain equality works.
TEST(ExportWavRequestReading, ObjectAndArrayForms) {
    auto full = parse_export_wav_request(
        "{\"speed\":0.75,\"semitones\":-2,\"cents\":12.5,\"formant\":true,\"gains\":[1,0.5],"
        "\"mutes\":[false,true],\"solos\":[true],\"pans\":[-0.5,0.25],\"startFrame\":-5,"
        "\"endFrame\":9000000000,\"suggestedName\":\"take.wav\",\"extra\":{\"ignored\":1}}");
    ASSERT_TRUE(full) << full.error();
    EXPECT_EQ(full->speed, 0.75);
    EXPECT_EQ(full->semitones, -2.0);
    EXPECT_EQ(full->cents, 12.5);
    EXPECT_TRUE(full->formant);
    EXPECT_EQ(full->gains, (std::vector<float>{1.0f, 0.5f}));
    EXPECT_EQ(full->mutes, (std::vector<bool>{false, true}));
    EXPECT_EQ(full->solos, (std::vector<bool>{true}));
    EXPECT_EQ(full->pans, (std::vector<float>{-0.5f, 0.25f}));
    EXPECT_EQ(full->start_frame, -5);
    EXPECT_EQ(full->end_frame, 9000000000LL);
    EXPECT_EQ(full->suggested_name, "take.wav");

    // An optional key set to null and one left out altogether, as endFrame is here, both give an
    // empty optional.
    auto minimal = parse_export_wav_request(
        request_json(",\"pans\":null,\"startFrame\":null,\"suggestedName\":null"));
    ASSERT_TRUE(minimal) << minimal.error();
    EXPECT_FALSE(minimal->pans);
    EXPECT_FALSE(minimal->start_frame);
    EXPECT_FALSE(minimal->end_frame);
    EXPECT_FALSE(minimal->suggested_name);

    // The array form is positional and holds eleven elements, with null standing for an unset
    // option: the eighth is pans, then come the start frame 10, an unset end frame and the name.
    auto array = parse_export_wav_request("[1.5,0,0,false,[],[],[],null,10,null,\"a.wav\"]");
    ASSERT_TRUE(array) << array.error();
    EXPECT_EQ(array->speed, 1.5);
    EXPECT_EQ(array->start_frame, 10);
    EXPECT_EQ(array->suggested_name, "a.wav");
}

// The messages are compared whole, so any change of wording in the reader breaks this table.
TEST(ExportWavRequestReading, RejectionsNameTheKey) {
    struct Case {
        std::string json;
        std::string error;
    };
    // A null counts as an occurrence, so pans set to null and then to [0] is a duplicate.
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and is refused
    // rather than wrapped. The arrays of 10 and 12 elements sit one either side of the required 11
    // and get different messages.
    const Case cases[] = {
        {"{\"speed\":1,\"semitones\":0,\"cents\":0,\"formant\":false,\"mutes\":[],\"solos\":[]}",
         "missing field `gains`"},
        {request_json(",\"speed\":2"), "duplicate field `speed`"},
        {request_json(",\"pans\":null,\"pans\":[0]"), "duplicate field `pans`"},
        {request_json(",\"startFrame\":1.5"),
         "invalid type: floating point `1.5`, expected i64"},
        {request_json(",\"endFrame\":9223372036854775808"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"{\"speed\":\"fast\",\"semitones\":0,\"cents\":0,\"formant\":false,\"gains\":[],"
         "\"mutes\":[],\"solos\":[]}",
         "invalid type: string \"fast\", expected f64"},
        {request_json(",\"pans\":[0,\"left\"]"), "invalid type: string \"left\", expected f32"},
        {"{\"speed\":1,\"semitones\":0,\"cents\":0,\"formant\":false,\"gains\":[],\"mutes\":{},"
         "\"solos\":[]}",
         "invalid type: map, expected a sequence"},
        {"{\"speed\":1,\"semitones\":0,\"cents\":0,\"formant\":false,\"gains\":[],\"mutes\":[],"
         "\"solos\":[1]}",
         "invalid type: integer `1`, expected a boolean"},
        {request_json(",\"suggestedName\":7"), "invalid type: integer `7`, expected a string"},
        {"[1,0,0,false,[],[],[],null,null,null]",
         "invalid length 10, expected struct ExportWavRequest with 11 elements"},
        {"[1,0,0,false,[],[],[],null,null,null,null,null]",
         "invalid length 12, expected fewer elements in array"},
        {"\"speed\"", "invalid type: string \"speed\", expected struct ExportWavRequest"},
        {"{\"speed\":", "invalid JSON"},
    };
    for (const Case& c : cases) {
        auto request = parse_export_wav_request(c.json);
        ASSERT_FALSE(request) << c.json;
        EXPECT_EQ(request.error(), c.error) << c.json;
    }
    // Keys the request does not know are ignored, also when they repeat.
    for (const std::string extra : {",\"extra\":1,\"extra\":2",
                                    ",\"extra\":{\"speed\":1,\"speed\":2}"}) {
        // The second text repeats speed inside an unknown key's value, so the duplicate rule
        // covers known names at the top level only.
        auto ignored = parse_export_wav_request(request_json(extra));
        EXPECT_TRUE(ignored) << extra << ": " << ignored.error();
    }
    // The lower limit, -2^63, still fits and has to be accepted, although the same digits without
    // the sign are refused above.
    auto edge = parse_export_wav_request(request_json(",\"endFrame\":-9223372036854775808"));
    ASSERT_TRUE(edge) << edge.error();
    EXPECT_EQ(edge->end_frame, std::numeric_limits<std::int64_t>::min());
}

TEST_F(ExportFixture, WritesTheWholeTrackByDefault) {
    const auto target = dir / "mix.wav";
    auto result = export_to(target, plain_request());
    ASSERT_TRUE(result) << result.error();
    // The frame count and rate in the result are bare numbers, and the path is the one the dialog
    // gave.
    EXPECT_EQ(*result, "{\"saved\":true,\"path\":\"" + target.string() +
                           "\",\"frames\":44100,\"sampleRate\":44100}");
    // With no suggested name in the request, the dialog is offered this fixed one.
    ASSERT_EQ(dialogs.default_names, std::vector<std::string>{"ovrin-practice.wav"});
    EXPECT_EQ(dialogs.filters[0].name, "WAV Audio");
    EXPECT_EQ(dialogs.filters[0].extensions, std::vector<std::string>{"wav"});
    EXPECT_EQ(names(), std::vector<std::string>{"mix.wav"});
    // A 44-byte header, then 4 bytes a frame (two channels of 16 bits): 44 + 44100 * 4 = 176444.
    EXPECT_EQ(std::filesystem::file_size(target), 44u + kFrames * 4);

    // At speed 1 with nothing changed the four pseudo-stems add up to the mix
    // again, and the file holds it to 16-bit precision.
    auto decoded = decode_audio_file(target, 0);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->sample_rate, kRate);
    ASSERT_EQ(decoded->left.size(), kFrames);
    ASSERT_EQ(decoded->right.size(), kFrames);
    // Keeps the largest deviation over both channels, so a bad export gives one failure with its
    // size instead of thousands.
    float worst = 0.0f;
    for (std::size_t i = 0; i < kFrames; ++i) {
        worst = std::max({worst, std::fabs(decoded->left[i] - left[i]),
                          std::fabs(decoded->right[i] - right[i])});
    }
    // One 16-bit step. A sample of 0.4 can lose half a step to rounding and another 0.4 of a step
    // because it is written with a scale of 32767 and read back with 32768, which makes 0.9 in
    // all.
    EXPECT_LE(worst, 1.0f / 32767.0f);
}

TEST_F(ExportFixture, RangeRules) {
    struct Case {
        std::optional<std::int64_t> start, end;
        double speed;
        std::uint64_t frames;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The range is settled in track frames first, then divided by the speed. Start 50000 is pulled
    // back to 44099, which leaves one frame. 100 to 100 is widened to 100 to 228. 44000 to 44010
    // would need to reach 44128 for 128 frames, but the track stops at 44100, so 100 remain. At
    // half speed 4410 frames become 8820; a speed of 5 counts as 2 and gives 2205.
    const Case cases[] = {
        {-5, 1000, 1.0, 1000},              // from 0
        {50000, std::nullopt, 1.0, 1},      // from the last frame
        {100, 100, 1.0, 128},               // at least 128 frames
        {100, 150, 1.0, 128},
        {44000, 44010, 1.0, 100},           // unless the track ends sooner
        {1000, 5000, 1.0, 4000},
        {0, 4410, 0.5, 8820},
        {0, 4410, 5.0, 2205},               // speed clamped to 2
        {0, 4410, nan, 4410},               // non-finite speed plays at 1
    };
    int index = 0;
    for (const Case& c : cases) {
        ExportWavRequest request = plain_request();
        request.start_frame = c.start;
        request.end_frame = c.end;
        request.speed = c.speed;
        const auto target = dir / ("range" + std::to_string(index++) + ".wav");
        auto result = export_to(target, request);
        ASSERT_TRUE(result) << result.error();
        // The comma closes the number, so an expected 128 cannot match a reported 1280.
        EXPECT_NE(result->find("\"frames\":" + std::to_string(c.frames) + ","), std::string::npos)
            << *result;
        // Checks the file itself too, since the reported count alone would not show a short or
        // padded file.
        EXPECT_EQ(std::filesystem::file_size(target), 44u + c.frames * 4) << target;
    }
}

// Reaches silence by two routes, mute flags and zero gains, with one entry for each of the four
// stems. Both have to produce a file of the full 2000 frames, not an error or an empty file.
TEST_F(ExportFixture, MutedOrSilencedMixWritesSilence) {
    const std::string requests[] = {
        "{\"speed\":1,\"semitones\":0,\"cents\":0,\"formant\":false,\"gains\":[],"
        "\"mutes\":[true,true,true,true],\"solos\":[],\"startFrame\":0,\"endFrame\":2000}",
        "{\"speed\":1,\"semitones\":0,\"cents\":0,\"formant\":false,\"gains\":[0,0,0,0],"
        "\"mutes\":[],\"solos\":[],\"startFrame\":0,\"endFrame\":2000}",
    };
    for (const std::string& json : requests) {
        auto request = parse_export_wav_request(json);
        ASSERT_TRUE(request) << request.error();
        // Both rounds use the same name, so the second export also replaces an existing file.
        const auto target = dir / "silent.wav";
        ASSERT_TRUE(export_to(target, *request));
        const auto bytes = test::read_file(target);
        ASSERT_EQ(bytes.size(), 44u + 2000u * 4u);
        // Samples start after the 44 header bytes. Demanding exact zeros means that even one step
        // of noise would fail.
        for (std::size_t i = 44; i < bytes.size(); ++i) {
            ASSERT_EQ(bytes[i], 0) << json << " byte " << i;
        }
    }
}

TEST_F(ExportFixture, CancelAndMissingTrack) {
    ExportWavRequest request = plain_request();
    request.suggested_name = "";
    // An empty optional is the dialog's way to say the user cancelled, as opposed to an error. The
    // command then succeeds with saved false, and still reports the track's sample rate.
    dialogs.answers.push_back(std::optional<std::filesystem::path>());
    auto cancelled = cmd_export_wav(state, dialogs, request);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(*cancelled, "{\"saved\":false,\"path\":null,\"frames\":0,\"sampleRate\":44100}");
    EXPECT_EQ(dialogs.default_names, std::vector<std::string>{""});
    EXPECT_TRUE(names().empty());

    // This state shares the engine but has no snapshot, so the refusal can only come from the lack
    // of a track.
    AppAudioState empty;
    empty.engine = state.engine;
    auto none = cmd_export_wav(empty, dialogs, request);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No audio loaded for export");

    // A snapshot that exists but has zero frames is refused with the same message as none at all.
    auto zero = std::make_shared<TrackSnapshot>();
    zero->sample_rate = kRate;
    *empty.snapshot.write() = zero;
    auto zero_frames = cmd_export_wav(empty, dialogs, request);
    ASSERT_FALSE(zero_frames);
    EXPECT_EQ(zero_frames.error(), "No audio loaded for export");
    // The one call is the cancelled export above. The track is checked before the dialog opens, so
    // a user never picks a name for nothing.
    EXPECT_EQ(dialogs.calls, 1) << "no dialog without a track";
}

TEST_F(ExportFixture, DialogAndTaskFailures) {
    // An error from the dialog, unlike a cancel, fails the command, with a prefix put before the
    // dialog's text.
    dialogs.answers.push_back(std::unexpected(std::string("not a local path")));
    auto invalid = cmd_export_wav(state, dialogs, plain_request());
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "Invalid save path: not a local path");

    // The answer queued above is used up, so this dialog fails to deliver one.
    auto lost = cmd_export_wav(state, dialogs, plain_request());  // no answer scripted
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), "Save dialog wait failed: the dialog went away");

    // The NaN is set on the struct because JSON has no way to write it; the export therefore has
    // to check the pans itself.
    ExportWavRequest bad_pan = plain_request();
    bad_pan.pans = std::vector<float>{0.0f, std::numeric_limits<float>::quiet_NaN()};
    auto pan = export_to(dir / "pan.wav", bad_pan);
    ASSERT_FALSE(pan);
    EXPECT_EQ(pan.error(), "Non-finite pan rejected");

    std::filesystem::create_directory(dir / "album.wav");
    auto folder = export_to(dir / "album.wav", plain_request());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error(), "Target '" + (dir / "album.wav").string() + "' is a folder, not a file");
    // Still empty, so no partial or temporary file was put inside the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir / "album.wav"));
}

// Marks a file immutable (chattr +i) for the scope; the mark is always
// cleared again, so the scratch folder can be removed.
class ImmutableFile {
public:
    // The path has to be stored before chattr() runs, since the command is built from it. A
    // refused mark does not throw; the caller has to ask marked().
    explicit ImmutableFile(std::filesystem::path path) : path_(std::move(path)) {
        marked_ = chattr("+i");
    }
    // Runs before the fixture's ScratchDir is destroyed, because locals of the test body go first.
    // An immutable file cannot be deleted, even by root.
    ~ImmutableFile() { chattr("-i"); }
    // A copy would clear the mark when it is destroyed, while the original still counts on it.
    ImmutableFile(const ImmutableFile&) = delete;
    ImmutableFile& operator=(const ImmutableFile&) = delete;
    bool marked() const { return marked_; }

private:
    // Scratch paths hold no single quotes.
    bool chattr(const std::string& flag) const {
        const std::string command = "chattr " + flag + " '" + path_.string() + "' 2>/dev/null";
        // Zero means the shell ran and chattr succeeded. A missing tool and a file system without
        // the attribute both come back as false.
        return std::system(command.c_str()) == 0;
    }

    std::filesystem::path path_;
    bool marked_ = false;
};

TEST_F(ExportFixture, ImmutableTargetIsRefusedAndKeepsItsContent) {
    if (::geteuid() != 0) {
        OVRIN_SKIP_OR_FAIL("marking a file immutable needs root");
    }
    const auto target = dir / "locked.wav";
    const std::string old_take = "the old take";
    // The content has to be in place before the mark, which blocks later writes.
    test::write_file(target, old_take);
    ImmutableFile locked(target);
    if (!locked.marked()) {
        OVRIN_SKIP_OR_FAIL("chattr +i was refused (no chattr, or the file system has no such attribute)");
    }
    // Root passes ordinary permission bits but not the immutable attribute, hence "Operation not
    // permitted" here and not "Permission denied".
    auto result = export_to(target, plain_request());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Target file '" + target.string() +
                                  "' is locked or read-only: Operation not permitted");
    EXPECT_EQ(test::read_file(target), std::vector<std::uint8_t>(old_take.begin(), old_take.end()));
    EXPECT_EQ(names(), std::vector<std::string>{"locked.wav"}) << "no temporary or backup file left";
}

TEST_F(ExportFixture, NeverTouchesTheLiveEngine) {
    // Holding the live engine's write lock would block any export that used it.
    auto held = state.engine->write();
    // The guard lives to the end of the test, so an export that took this lock would hang here
    // rather than fail a check.
    auto result = export_to(dir / "free.wav", plain_request());
    ASSERT_TRUE(result) << result.error();
}

TEST_F(ExportFixture, TaskKeepsItsOwnSnapshot) {
    // Copies the shared pointer into the job. Once the state and the fixture let go below, the job
    // alone keeps the samples alive.
    ExportWavJob job{plain_request(), dir / "kept.wav", track};
    job.settings.end_frame = 3000;
    *state.snapshot.write() = nullptr;  // a newer load would replace it
    track.reset();
    auto result = export_wav_task(job);
    ASSERT_TRUE(result) << result.error();
    // No start frame is set, so the range runs from 0 to 3000, and at speed 1 each track frame
    // gives one output frame.
    EXPECT_EQ(result->frames, 3000u);
    EXPECT_EQ(result->path, (dir / "kept.wav").string());
}

}  // namespace
}  // namespace ovrin
