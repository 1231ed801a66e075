/*
 * Checks how the demo tracks are found on disk, decoded into four stems and installed as the
 * current track. The path under test runs from a set of root folders and an id to an ordered list
 * of candidate folders, then to the first complete one, its four stem files and finally the
 * engine's snapshot. A load generation runs through the later steps: work carrying an outdated
 * number ends with "Superseded". The first tests use plain paths or temporary trees, while the
 * ShippedDemoTracks tests and the last one need the rendered tracks next to the test program.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tracks/grooves.h"
#include "tracks/demo_tracks.h"
#include "track_source_fixtures.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

// Every id here must also give the right groove length through groove_preset. "neosoul-cm-88"
// matches no preset of its own and gets the fallback groove, whose length is the one its demo
// track is compared with.
const std::vector<std::string> kShippedIds{"neosoul-cm-88",  "jrock-em-148",   "blues-a-108",
                                           "citypop-am-114", "slowblues-gm-68", "funk-em-106",
                                           "jazz-bb-132",    "bossa-dm-124"};

// Puts WAV bytes under whatever names are given, .m4a included. The decoding tests succeed on such
// files, so the decoder goes by content and not by extension.
void write_stems(const fs::path& folder, std::initializer_list<std::string_view> names,
                 std::uint32_t frames = 4410) {
    for (auto name : names) {
        test::write_file(folder / name, test::wav_bytes(frames));
    }
}

void write_all_stems(const fs::path& folder, std::uint32_t frames = 4410) {
    write_stems(folder, {"vocals.m4a", "other.m4a", "bass.m4a", "drums.m4a"}, frames);
}

// The resource root yields two places, the executable four and the source root one, in that order.
// For /opt/ovrin/bin/ovrin these are the program's own folder and then the Resources folder beside
// bin, each tried first with an inner resources folder and then without.
TEST(DemoTrackCandidates, SevenPlacesInSearchOrder) {
    const DemoTrackRoots roots{fs::path("/res"), fs::path("/opt/ovrin/bin/ovrin"),
                               fs::path("/src/resources")};
    const std::vector<fs::path> expected{
        "/res/resources/bundled_tracks/abc",
        "/res/bundled_tracks/abc",
        "/opt/ovrin/bin/resources/bundled_tracks/abc",
        "/opt/ovrin/bin/bundled_tracks/abc",
        "/opt/ovrin/Resources/resources/bundled_tracks/abc",
        "/opt/ovrin/Resources/bundled_tracks/abc",
        "/src/resources/bundled_tracks/abc",
    };
    EXPECT_EQ(demo_track_candidate_folders(roots, "abc"), expected);
}

TEST(DemoTrackCandidates, MissingRootsDropTheirPlaces) {
    // A program directly under the filesystem root yields two places instead of four, as there is
    // no folder above "/" in which a sibling Resources could lie.
    EXPECT_EQ(demo_track_candidate_folders({std::nullopt, fs::path("/ovrin"), std::nullopt}, "t"),
              (std::vector<fs::path>{"/resources/bundled_tracks/t", "/bundled_tracks/t"}));
    EXPECT_EQ(demo_track_candidate_folders({fs::path("/r"), std::nullopt, std::nullopt}, "t"),
              (std::vector<fs::path>{"/r/resources/bundled_tracks/t", "/r/bundled_tracks/t"}));
    EXPECT_TRUE(demo_track_candidate_folders({}, "t").empty());
}

TEST(DemoTrackCandidates, InvalidIdsHaveNoPlaces) {
    const DemoTrackRoots roots{fs::path("/res"), fs::path("/bin/ovrin"), fs::path("/src")};
    // One id for each way to fail: empty, one character too long, a space, a dot, a slash, a
    // parent reference and a non-ASCII letter. Refusing separators and dots keeps an id from
    // leading out of the bundled_tracks folder.
    for (const std::string& id : {std::string(), std::string(97, 'a'), std::string("a b"),
                                  std::string("a.b"), std::string("a/b"), std::string(".."),
                                  std::string("caf\xc3\xa9")}) {
        EXPECT_TRUE(demo_track_candidate_folders(roots, id).empty()) << id;
        EXPECT_EQ(find_demo_track_folder(roots, id), std::nullopt) << id;
    }
    // 96 characters is the longest id accepted, so this one gets the full seven places while 97
    // above gets none.
    EXPECT_EQ(demo_track_candidate_folders(roots, std::string(96, 'a')).size(), 7u);
}

// A resource folder and an executable in one temporary tree.
class DemoTree : public ::testing::Test {
protected:
    fs::path resources() const { return scratch_.path() / "app" / "share"; }
    fs::path exe_dir() const { return scratch_.path() / "app" / "bin"; }
    // The executable file itself is not created, since the search needs just its path to derive
    // folders. Without a source root six candidates remain.
    DemoTrackRoots roots() const { return {resources(), exe_dir() / "ovrin", std::nullopt}; }

    ScratchDir scratch_;
};

// Builds the tree up in steps, so that each search differs from the one before by a single change.
// The numbers in the variable names are positions in the candidate order.
TEST_F(DemoTree, SkipsCandidatesMissingAStemFile) {
    const fs::path first = resources() / "resources" / "bundled_tracks" / "t1";
    const fs::path third = exe_dir() / "resources" / "bundled_tracks" / "t1";
    const fs::path sixth = scratch_.path() / "app" / "Resources" / "bundled_tracks" / "t1";
    write_stems(first, {"vocals.m4a", "other.m4a", "bass.m4a"});  // no drums
    write_all_stems(sixth);
    EXPECT_EQ(find_demo_track_folder(roots(), "t1"), sixth);

    // A folder under a stem's name is not a stem file.
    write_stems(third, {"vocals.m4a", "other.m4a", "bass.m4a"});
    // Now all four names exist in the third candidate, but one is a directory. A bare existence
    // check would pick this folder ahead of the sixth.
    fs::create_directories(third / "drums.m4a");
    EXPECT_EQ(find_demo_track_folder(roots(), "t1"), sixth);

    // Links to files count; the first complete candidate wins.
    write_stems(resources() / "elsewhere", {"drums.m4a"});
    // The link completes the first candidate, which then beats the sixth although that one is
    // still complete. Index 3 below is drums, the last of the fixed stem order vocals, other,
    // bass, drums.
    fs::create_symlink(resources() / "elsewhere" / "drums.m4a", first / "drums.m4a");
    EXPECT_EQ(find_demo_track_folder(roots(), "t1"), first);
    EXPECT_EQ(demo_track_stem_paths(first)[3], first / "drums.m4a");

    EXPECT_EQ(find_demo_track_folder(roots(), "t2"), std::nullopt);
}

// The folder lookup comes before a new generation is taken, so a request for a missing track does
// not cancel a load already under way. An incomplete folder, an unknown id and an invalid id all
// get the same message with the id quoted unchanged.
TEST_F(DemoTree, UnknownOrIncompleteTrackIsNotFoundAndLeavesTheGenerationAlone) {
    write_stems(exe_dir() / "bundled_tracks" / "half", {"vocals.m4a", "other.m4a"});
    AppAudioState state;  // never reaches the engine
    state.load_generation = 7;
    for (const std::string& id : {std::string("half"), std::string("nothing-here"),
                                  std::string("../half"), std::string()}) {
        const auto result = load_bundled_track_command(state, roots(), id, std::nullopt);
        ASSERT_FALSE(result) << id;
        EXPECT_EQ(result.error(), "Bundled track '" + id + "' not found in desktop resources");
    }
    EXPECT_EQ(state.load_generation.load(), 7u);
}

class DemoStemDecoding : public ::testing::Test {
protected:
    // The stem files lie directly in the scratch folder, as decoding starts from file paths and
    // involves no candidate search.
    std::array<fs::path, 4> paths() const { return demo_track_stem_paths(scratch_.path()); }

    ScratchDir scratch_;
    // Stands for the state's current generation. The tests pass 3 for a load that is still current
    // and 2 for one that has been overtaken.
    std::atomic<std::uint64_t> generation_{3};
};

// The four lengths differ so that the minimum is unambiguous: 4000 frames, from the second file.
// Equal lengths let the stems be played together without running past the end of a shorter one.
TEST_F(DemoStemDecoding, CutsEveryStemToTheShortest) {
    test::write_file(paths()[0], test::wav_bytes(5000));
    test::write_file(paths()[1], test::wav_bytes(4000));
    test::write_file(paths()[2], test::wav_bytes(4500));
    test::write_file(paths()[3], test::wav_bytes(6000));
    const auto decoded = decode_demo_stems_parallel(paths(), 44100, generation_, 3);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->frames, 4000u);
    ASSERT_EQ(decoded->stems.size(), 4u);
    for (const auto& stem : decoded->stems) {
        EXPECT_EQ(stem.left.size(), 4000u);
        EXPECT_EQ(stem.right.size(), 4000u);
    }
    // Stem order is file order: vocals keeps the vocals file's samples.
    EXPECT_NEAR(decoded->stems[0].left[100], 0.5 * std::sin(2 * 3.14159265358979 * 440 * 100 / 44100),
                1e-4);
}

// The stems are decoded in parallel, so the order in which they fail can vary. Reporting the
// failure with the lowest stem index keeps the message the same from run to run.
TEST_F(DemoStemDecoding, FirstErrorInStemOrderWins) {
    write_all_stems(scratch_.path());
    test::write_text(paths()[1], "this is not audio at all, only text.");
    test::write_file(paths()[3], {});
    auto decoded = decode_demo_stems_parallel(paths(), 44100, generation_, 3);
    ASSERT_FALSE(decoded);
    EXPECT_TRUE(decoded.error().starts_with("Unsupported or corrupted audio format: "))
        << decoded.error();

    // Swaps the two faults. The message changes with them, which shows that position decides and
    // not the kind of error or which file fails fastest.
    test::write_file(paths()[1], {});
    test::write_text(paths()[3], "this is not audio at all, only text.");
    decoded = decode_demo_stems_parallel(paths(), 44100, generation_, 3);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "Audio file is empty (0 bytes)");
}

TEST_F(DemoStemDecoding, SupersededLoadOpensNoFile) {
    // The files do not exist: a decode attempt would say "Failed to open".
    const auto decoded = decode_demo_stems_parallel(paths(), 44100, generation_, 2);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "Superseded");
    // Loading a single stem makes the same check before it opens its file.
    EXPECT_EQ(load_local_stem(paths()[0], 44100, generation_, 2).error(), "Superseded");
}

// The demo tracks rendered by the build, found the way the program finds them.
TEST(ShippedDemoTracks, AllEightLieNextToTheProgramAndDecodeToFourEqualStems) {
    // With no resource folder given, the tracks must be found from the running program's own path,
    // which the next assertion requires to be known.
    const DemoTrackRoots roots = current_demo_track_roots(std::nullopt);
    ASSERT_TRUE(roots.executable_path);
    const fs::path next_to_program =
        roots.executable_path->parent_path() / "resources" / "bundled_tracks";
    for (const auto& id : kShippedIds) {
        const auto folder = find_demo_track_folder(roots, id);
        ASSERT_TRUE(folder) << id;
        EXPECT_EQ(*folder, next_to_program / id);

        std::atomic<std::uint64_t> generation{1};
        const auto decoded =
            decode_demo_stems_parallel(demo_track_stem_paths(*folder), 44100, generation, 1);
        ASSERT_TRUE(decoded) << id << ": " << decoded.error();
        ASSERT_EQ(decoded->stems.size(), 4u);
        for (const auto& stem : decoded->stems) {
            EXPECT_EQ(stem.left.size(), decoded->frames) << id;
            EXPECT_EQ(stem.right.size(), decoded->frames) << id;
        }
        // As long as the groove of the same id, give or take the codec's framing.
        const auto groove_frames = groove_timings(groove_preset(id), 44100).frames;
        // 2048 frames are about 46 ms at 44.1 kHz. A track rendered from another groove would miss
        // by far more, since the lengths of any two presets differ by tens of thousands of frames.
        EXPECT_NEAR(static_cast<double>(decoded->frames), static_cast<double>(groove_frames),
                    2048.0)
            << id;
    }
}

// Loads 44.1 kHz files into a 48 kHz engine. The expected 622703 frames are the groove's own count
// at 48 kHz, and the slack grows with the rate: 2048 * 48000 / 44100 is about 2229, which 2300
// covers.
TEST(ShippedDemoTracks, LoadAsTheCurrentTrack) {
    test::EngineState engine(48000);
    const DemoTrackRoots roots = current_demo_track_roots(std::nullopt);

    auto info = load_bundled_track_command(engine.state, roots, "jrock-em-148", std::nullopt);
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(engine.state.load_generation.load(), 1u);
    // No title was passed, so the id takes its place. A title that is passed is kept as it stands.
    EXPECT_EQ(info->title, "jrock-em-148");
    EXPECT_EQ(info->sample_rate, 48000u);
    EXPECT_FALSE(info->is_local_file);
    EXPECT_FALSE(info->analysis);
    // Resampled from 44.1 kHz: the groove's length at 48 kHz, give or take framing.
    EXPECT_NEAR(static_cast<double>(info->total_frames), 622703.0, 2300.0);
    EXPECT_DOUBLE_EQ(info->duration_sec, static_cast<double>(info->total_frames) / 48000.0);
    auto snapshot = engine.current();
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->stems.size(), 4u);
    EXPECT_EQ(snapshot->total_frames, info->total_frames);
    EXPECT_FALSE(snapshot->local_stereo);

    info = load_bundled_track_command(engine.state, roots, "funk-em-106", std::string());
    ASSERT_TRUE(info) << info.error();
    EXPECT_EQ(info->title, "");
    EXPECT_EQ(engine.current()->title, "");
}

TEST(ShippedDemoTracks, UndecodableStemKeepsThePreviousTrack) {
    test::EngineState engine;
    const DemoTrackRoots roots = current_demo_track_roots(std::nullopt);
    ASSERT_TRUE(load_bundled_track_command(engine.state, roots, "bossa-dm-124", "Bossa"));
    const auto before = engine.current();

    ScratchDir scratch;
    const fs::path broken = scratch.path() / "resources" / "bundled_tracks" / "broken";
    write_all_stems(broken);
    // The file still exists, so the folder counts as complete and is found; the fault shows up
    // only when the stem is decoded.
    test::write_text(broken / "bass.m4a", "not an m4a file, only thirty-five b");
    const DemoTrackRoots tree{scratch.path(), std::nullopt, std::nullopt};
    const auto result = load_bundled_track_command(engine.state, tree, "broken", std::nullopt);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Unsupported or corrupted audio format: "))
        << result.error();
    // The failed load did take a generation, the second after the successful one, because it got
    // past the folder lookup. The snapshot is replaced only on success, so the earlier track
    // stays.
    EXPECT_EQ(engine.state.load_generation.load(), 2u);
    EXPECT_EQ(engine.current(), before);
    EXPECT_EQ(engine.current()->title, "Bossa");
}

TEST(DemoTrackTask, SupersededBeforeDecodingChangesNothing) {
    test::EngineState engine;
    const DemoTrackRoots roots = current_demo_track_roots(std::nullopt);
    const auto folder = find_demo_track_folder(roots, "blues-a-108");
    ASSERT_TRUE(folder);
    // The task below carries generation 4 while the state is already at 5, as if a newer load had
    // begun between queuing and running.
    engine.state.load_generation = 5;
    const auto result = load_demo_track_task(
        engine.state, {demo_track_stem_paths(*folder), "blues-a-108", std::nullopt, 4});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Superseded");
    EXPECT_EQ(engine.current(), nullptr);
}

}  // namespace
}  // namespace ovrin
