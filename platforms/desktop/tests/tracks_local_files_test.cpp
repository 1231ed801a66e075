/*
 * Exercises local-file loading end to end: titles and extensions first, then the file dialog,
 * direct loads, drops and the launch file. Tests write synthesised audio into a scratch directory,
 * load it into an engine, and compare the published snapshot with fixed values or with what the
 * decoder, band split and analysis give when called separately. A load takes a number from
 * begin_load and may publish only while that number is the latest, which is why load_generation is
 * checked together with the current snapshot. Drops and the launch file do their work on the
 * fixture's pool and report through the emitter, so those tests wait for the pool before reading
 * events.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "decode/decode.h"
#include "bridge/analysis_bridge.h"
#include "bridge/core_bridge.h"
#include "state/task_pool.h"
#include "tracks/band_split.h"
#include "tracks/local_files.h"
#include "scripted_services.h"
#include "audio_file_fixtures.h"

namespace ovrin {
namespace {

using test::ScratchDir;

// The frame count is at the file's own rate: tone_wav(4800, 48000) lasts 0.1 s and becomes 4410
// frames once resampled to 44.1 kHz.
std::vector<std::uint8_t> tone_wav(std::size_t frames, std::uint32_t rate) {
    return test::wav_s16(2, rate, test::stereo_sine_s16(frames, rate, 440.0));
}

// Members are destroyed in reverse order, so the services and the pool go before the emitter, the
// state and the scratch directory that pooled loads use.
struct LocalFilesFixture : ::testing::Test {
    void SetUp() override {
        state = std::make_shared<AppAudioState>();
        StemEngine* engine = ovrin_engine_create(44100.0, 4096);
        // A fatal failure in SetUp also keeps the test body from running, so no test goes on
        // without an engine.
        ASSERT_NE(engine, nullptr);
        state->engine = make_engine_handle(engine, 44100.0);
        state->sample_rate = 44100;
        services = LocalFileServices{state, emitter, pool.spawner()};
    }

    // Null until a load has published. The shared pointer is copied out, so a caller's snapshot
    // stays valid after a later load replaces it.
    std::shared_ptr<const TrackSnapshot> current() { return *state->snapshot.read(); }

    ScratchDir dir;
    std::shared_ptr<AppAudioState> state;
    std::shared_ptr<test::RecordingEmitter> emitter = std::make_shared<test::RecordingEmitter>();
    test::ThreadPool pool;
    LocalFileServices services;
};

// Only the last extension is dropped, so "Take 3.final.flac" keeps its inner dot, and a name that
// is nothing but a leading dot and letters counts as having no extension. A path without a file
// name, or one whose name is not valid UTF-8, falls back to "Local Track"; valid multi-byte names
// pass through unchanged.
TEST(LocalTrackTitle, FileStemInDisplayForm) {
    struct Case {
        std::string path;
        std::string title;
    };
    const Case cases[] = {
        {"/music/Take 3.final.flac", "Take 3.final"},
        {"/music/My Song.final.mp3", "My Song.final"},
        {"/music/noext", "noext"},
        {"/music/.wav", ".wav"},
        {"\\\\?\\Song.mp3", "Song"},
        {"/", "Local Track"},
        {"/music/\xFF\xFE.mp3", "Local Track"},
        {"/music/\xE6\x9B\xB2.ogg", "\xE6\x9B\xB2"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(local_track_title(c.path), c.title) << c.path;
    }
}

// The check looks at the name alone: letter case is ignored, only the last extension counts
// ("a.wav.txt" is refused), and a bare ".wav" has none.
TEST(SupportedAudioExtension, DropAndLaunchList) {
    struct Case {
        std::string path;
        bool accepted;
    };
    const Case cases[] = {
        {"a.wav", true},   {"a.mp3", true},    {"a.ogg", true},  {"a.m4a", true},
        {"a.aac", true},   {"Song.AIF", true}, {"a.FLAC", true}, {"a.aiff", true},
        {".wav", false},   {"/m/.wav", false}, {"a.txt", false}, {"a.opus", false},
        {"wav", false},    {"a.", false},      {"a.wav.txt", false}, {"a.\xFF", false},
        {"/m/album.wav/", true},  // the name decides; the folder check comes later
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_supported_audio_extension(c.path), c.accepted) << c.path;
    }
    // The dialog's list is separate from the check above: "aif" passes the check, while the dialog
    // lists only "aiff". A change to one has to be weighed against the other.
    const FileFilter filter = audio_file_filter();
    EXPECT_EQ(filter.name, "Audio Files");
    EXPECT_EQ(filter.extensions,
              (std::vector<std::string>{"wav", "mp3", "flac", "ogg", "m4a", "aac", "aiff"}));
}

TEST_F(LocalFilesFixture, PickLoadsTheFileAtTheEngineRate) {
    test::write_file(dir / "Take 3.final.wav", tone_wav(4800, 48000));
    test::ScriptedDialogs dialogs;
    dialogs.answers.push_back(std::optional<std::filesystem::path>(dir / "Take 3.final.wav"));

    auto result = cmd_pick_and_load_audio(*state, dialogs);
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(dialogs.filters.size(), 1u);
    EXPECT_EQ(dialogs.filters[0].name, "Audio Files");
    EXPECT_EQ(state->load_generation.load(), 1u);

    // 4800 frames at 48 kHz are 4410 at the engine's 44.1 kHz.
    auto decoded = decode_audio_file(dir / "Take 3.final.wav", 44100);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->left.size(), 4410u);
    // The whole string is compared, so key order and number formatting are part of the contract.
    // The duration is 4410 / 44100 = 0.1, and the analysis comes from the separately decoded
    // samples.
    std::string expected =
        "{\"totalFrames\":4410,\"sampleRate\":44100,\"durationSec\":0.1,"
        "\"title\":\"Take 3.final\",\"isLocalFile\":true,";
    serialize_analysis_field(expected, analyze_stereo_mix(decoded->left, decoded->right, 44100.0));
    expected += "}";
    EXPECT_EQ(*result, expected);

    const auto snapshot = current();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->title, "Take 3.final");
    EXPECT_EQ(snapshot->total_frames, 4410u);
    ASSERT_EQ(snapshot->stems.size(), 4u);
    for (const StereoStem& stem : snapshot->stems) {
        EXPECT_EQ(stem.left.size(), 4410u);
    }
    // The decoded mix is kept beside the stems, sample for sample, not rebuilt from them.
    ASSERT_TRUE(snapshot->local_stereo);
    EXPECT_EQ(snapshot->local_stereo->left, decoded->left);
    EXPECT_EQ(snapshot->local_stereo->right, decoded->right);
    // The pseudo-stems add up to the mix.
    for (std::size_t i = 0; i < 4410; i += 7) {
        // Steps of 7 check 630 of the 4410 frames. The tolerance allows for rounding when four
        // float stems are added.
        float sum = 0.0f;
        for (const StereoStem& stem : snapshot->stems) sum += stem.left[i];
        ASSERT_NEAR(sum, decoded->left[i], 1e-5f);
    }
    // The snapshot alone would not show that the engine received the track, so its own frame count
    // is read too.
    auto live = state->engine->read();
    EXPECT_EQ(engine_get_telemetry(live->engine).totalFrames, 4410);
}

TEST_F(LocalFilesFixture, CancelledOrFailedDialogSupersedesNothing) {
    test::ScriptedDialogs dialogs;
    // An empty optional is a dialog closed without a choice; an unexpected value is a choice that
    // could not be turned into a path. The command answers the first with the JSON text "null" as
    // a success and the second with an error.
    dialogs.answers.push_back(std::optional<std::filesystem::path>());
    dialogs.answers.push_back(std::unexpected(std::string("not a local file: sftp://host/a.mp3")));

    // Stands for a load already under way when the dialogs open. Its number must still be the
    // latest after all three of them.
    const std::uint64_t in_progress = begin_load(*state);
    auto cancelled = cmd_pick_and_load_audio(*state, dialogs);
    ASSERT_TRUE(cancelled) << cancelled.error();
    EXPECT_EQ(*cancelled, "null");

    auto invalid = cmd_pick_and_load_audio(*state, dialogs);
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "Invalid selected file path: not a local file: sftp://host/a.mp3");

    auto lost = cmd_pick_and_load_audio(*state, dialogs);  // no answer: the wait fails
    ASSERT_FALSE(lost);
    EXPECT_EQ(lost.error(), "File dialog wait failed: the dialog went away");

    // The load that was running when the dialogs closed still finishes.
    EXPECT_EQ(state->load_generation.load(), in_progress);
    std::vector<StereoStem> stems(4, StereoStem{std::vector<float>(100, 0.1f), std::vector<float>(100, 0.1f)});
    // Returns true only if in_progress is still current, so a dialog that took a new number on
    // opening or closing would fail here.
    EXPECT_TRUE(load_stems_for_generation(*state, in_progress, std::move(stems), std::nullopt, 100,
                                          "demo", false, std::nullopt));
}

TEST_F(LocalFilesFixture, PickingACorruptFileReportsTheDecoderText) {
    test::write_file(dir / "good.wav", tone_wav(1000, 44100));
    test::write_file(dir / "corrupt.mp3", std::string("this is not audio at all, not even close"));
    test::ScriptedDialogs dialogs;
    dialogs.answers.push_back(std::optional<std::filesystem::path>(dir / "good.wav"));
    dialogs.answers.push_back(std::optional<std::filesystem::path>(dir / "corrupt.mp3"));
    // The first pick must succeed: it takes generation 1 and leaves a track that the failing
    // second pick could wrongly replace.
    ASSERT_TRUE(cmd_pick_and_load_audio(*state, dialogs));

    auto corrupt = cmd_pick_and_load_audio(*state, dialogs);
    ASSERT_FALSE(corrupt);
    // rfind with position 0 matches only at the start, so this is a prefix test; the decoder's own
    // detail may follow.
    EXPECT_EQ(corrupt.error().rfind("Unsupported or corrupted audio format: ", 0), 0u) << corrupt.error();
    EXPECT_EQ(state->load_generation.load(), 2u) << "a chosen file supersedes even when it fails";
    EXPECT_EQ(current()->title, "good");
}

TEST_F(LocalFilesFixture, StaleGenerationAfterDecodingIsSuperseded) {
    test::write_file(dir / "a.wav", tone_wav(1000, 44100));
    // The first call gives the number the load will carry and the second makes it out of date. The
    // file itself is good, so only the generation check can refuse it, and nothing is published.
    const std::uint64_t stale = begin_load(*state);
    begin_load(*state);
    auto result = load_local_track(dir / "a.wav", *state, stale);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Load superseded by a newer selection");
    EXPECT_EQ(current(), nullptr);
}

// The real decoder, held back until the test lets it go.
class HeldDecoder {
public:
    // The returned function captures this, so the object must outlive the load. A promise can be
    // set only once, so each object serves a single decode.
    AudioFileDecoder decoder() {
        return [this](const std::filesystem::path& path, std::uint32_t rate) {
            started_.set_value();
            release_future_.wait();
            return decode_audio_file(path, rate);
        };
    }
    void wait_until_started() { started_future_.wait(); }
    void release() { release_.set_value(); }

private:
    // Each future is taken from the promise declared just above it, and members are initialised in
    // declaration order, so these lines cannot be reordered.
    std::promise<void> started_;
    std::future<void> started_future_ = started_.get_future();
    std::promise<void> release_;
    std::shared_future<void> release_future_ = release_.get_future().share();
};

TEST_F(LocalFilesFixture, OverlappingSlowLoadsEndWithTheNewest) {
    test::write_file(dir / "older.wav", tone_wav(3000, 44100));
    test::write_file(dir / "newer.wav", tone_wav(1500, 44100));
    // Both passes use the same state. In the second, "newer" from the first pass is already
    // current, and the generation numbers carry on from there.
    for (const bool older_finishes_first : {true, false}) {
        HeldDecoder older_decoder, newer_decoder;
        std::expected<LoadedTrackInfo, std::string> older_result, newer_result;

        const std::uint64_t older = begin_load(*state);
        std::thread older_load([&] {
            older_result = load_local_track(dir / "older.wav", *state, older, older_decoder.decoder());
        });
        // Waiting here puts the older load inside its decoder before the newer number is taken, so
        // it is overtaken during decoding and not before it starts.
        older_decoder.wait_until_started();
        const std::uint64_t newer = begin_load(*state);
        std::thread newer_load([&] {
            newer_result = load_local_track(dir / "newer.wav", *state, newer, newer_decoder.decoder());
        });
        newer_decoder.wait_until_started();

        // In the first order the older load finishes while the newer one is still decoding, and
        // must publish nothing. In the second the newer track is already in place, and the late
        // older load must not overwrite it.
        if (older_finishes_first) {
            older_decoder.release();
            older_load.join();
            newer_decoder.release();
            newer_load.join();
        } else {
            newer_decoder.release();
            newer_load.join();
            older_decoder.release();
            older_load.join();
        }
        // The results are written by the load threads and may be read only now that both have been
        // joined.
        ASSERT_FALSE(older_result) << "older finishes first: " << older_finishes_first;
        EXPECT_EQ(older_result.error(), "Load superseded by a newer selection");
        ASSERT_TRUE(newer_result) << newer_result.error();
        EXPECT_EQ(current()->title, "newer");
        auto live = state->engine->read();
        EXPECT_EQ(engine_get_telemetry(live->engine).totalFrames, 1500);
    }
}

// Stricter than comparing floats: 0.0 and -0.0 differ here, and a NaN equals its own copy. The
// empty check keeps possibly null data pointers away from memcmp.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// Linux lists one entry per live thread of the process in this directory.
std::size_t thread_count() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

TEST_F(LocalFilesFixture, LoadWhileDecodingGivesWhatTheStagesGiveOneByOne) {
    // Long enough for several runs through the resampler and the split; one
    // file is resampled to the engine's 44.1 kHz, the other is at that rate.
    for (const std::uint32_t file_rate : {48000u, 44100u}) {
        const auto path = dir / ("song-" + std::to_string(file_rate) + ".wav");
        // At 48 kHz the 300000 frames last 6.25 s, or 275625 frames at 44.1 kHz; at 44.1 kHz they
        // need no resampling.
        test::write_file(path, tone_wav(300000, file_rate));
        auto loaded = load_local_track(path, *state, begin_load(*state));
        ASSERT_TRUE(loaded) << loaded.error();

        auto decoded = decode_audio_file(path, 44100);
        ASSERT_TRUE(decoded) << decoded.error();
        // The reference runs each stage over the complete signal. Bit equality with it means that
        // working in pieces may not change any sample, not even by rounding.
        const auto stems = band_split_stems(decoded->left, decoded->right, 44100);
        const auto snapshot = current();
        ASSERT_NE(snapshot, nullptr);
        ASSERT_TRUE(snapshot->local_stereo);
        EXPECT_TRUE(same_bits(snapshot->local_stereo->left, decoded->left)) << file_rate;
        EXPECT_TRUE(same_bits(snapshot->local_stereo->right, decoded->right)) << file_rate;
        ASSERT_EQ(snapshot->stems.size(), 4u);
        for (std::size_t k = 0; k < 4; ++k) {
            EXPECT_TRUE(same_bits(snapshot->stems[k].left, stems[k].left)) << file_rate << " " << k;
            EXPECT_TRUE(same_bits(snapshot->stems[k].right, stems[k].right)) << file_rate << " " << k;
        }
        EXPECT_EQ(loaded->analysis, analyze_stereo_mix(decoded->left, decoded->right, 44100.0));
        EXPECT_EQ(loaded->total_frames, decoded->left.size());
    }
}

TEST_F(LocalFilesFixture, NewerLoadStopsTheOlderDecodeAndLeavesNoThreadBehind) {
    test::write_file(dir / "older.wav", tone_wav(200000, 48000));
    test::write_file(dir / "newer.wav", tone_wav(1500, 44100));
    // Taken before the first load of this test, so threads that outlive the loads show up in the
    // later count.
    const std::size_t threads_before = thread_count();
    std::uint64_t newer = 0;
    int packets = 0;
    const std::uint64_t older = begin_load(*state);
    // The newer load begins while the older one is decoding, as a second pick would.
    const AudioFileDecoder interrupted = [&](const std::filesystem::path& path, std::uint32_t rate) {
        DecodeOptions options;
        options.target_rate = rate;
        options.cancelled = [&] {
            // The fifth call starts the newer load and, in the same call, reports the older one as
            // cancelled. A decoder that heeds the answer never asks a sixth time, so packets stays
            // at 5.
            if (++packets == 5) newer = begin_load(*state);
            return !is_current_load(*state, older);
        };
        return decode_audio_file(path, options);
    };
    auto older_result = load_local_track(dir / "older.wav", *state, older, interrupted);
    ASSERT_FALSE(older_result);
    EXPECT_EQ(older_result.error(), "Load superseded by a newer selection");
    EXPECT_EQ(packets, 5) << "the decode went on after the newer load began";
    EXPECT_EQ(current(), nullptr);

    // Uses the number taken inside the callback, which nothing has overtaken since.
    auto newer_result = load_local_track(dir / "newer.wav", *state, newer);
    ASSERT_TRUE(newer_result) << newer_result.error();
    EXPECT_EQ(current()->title, "newer");
    auto live = state->engine->read();
    EXPECT_EQ(engine_get_telemetry(live->engine).totalFrames, 1500);
    // Only the bounded pool's threads may have been added, and they stay.
    EXPECT_LE(thread_count(), threads_before + TaskPool::shared().max_threads());
    EXPECT_LE(TaskPool::shared().started_threads(), TaskPool::core_count());
}

TEST_F(LocalFilesFixture, DropOpensOnlyTheFirstAcceptedPath) {
    test::write_file(dir / "notes.txt", std::string("hello"));
    test::write_file(dir / "b.flac", tone_wav(1000, 44100));  // the content decides the format
    test::write_file(dir / "c.mp3", tone_wav(2000, 44100));
    // The text file is passed over, b.flac is opened, and c.mp3 is not looked at once a path has
    // been accepted. The frame counts differ, so the 1000 in the event identifies b.
    open_dropped_paths(services, {dir / "notes.txt", dir / "b.flac", dir / "c.mp3"});
    pool.wait();
    EXPECT_EQ(pool.started(), 1u);
    const auto events = emitter->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "ovrin://file-opened");
    EXPECT_EQ(events[0].second.rfind("{\"totalFrames\":1000,\"sampleRate\":44100,", 0), 0u) << events[0].second;
    EXPECT_NE(events[0].second.find("\"title\":\"b\""), std::string::npos);
    EXPECT_EQ(current()->title, "b");
}

TEST_F(LocalFilesFixture, RejectedDropsDoNothingAndSupersedeNothing) {
    std::filesystem::create_directory(dir / "album.wav");
    test::write_file(dir / "b.flac", tone_wav(1000, 44100));
    test::write_file(dir / ".wav", tone_wav(1000, 44100));

    // A folder named album.wav passes the name check, so it is the accepted path; it is then
    // refused for being a folder, and the good b.flac after it is not tried.
    open_dropped_paths(services, {dir / "album.wav", dir / "b.flac"});  // stops at the folder
    open_dropped_paths(services, {dir / ".wav"});
    open_dropped_paths(services, {dir / "missing.wav"});
    open_audio_path(services, dir / "album.wav");
    pool.wait();
    // Refusal happens before any work is handed to the pool and before a generation is taken, so a
    // running load would be left alone.
    EXPECT_EQ(pool.started(), 0u);
    EXPECT_EQ(state->load_generation.load(), 0u);
    EXPECT_TRUE(emitter->events().empty());
}

TEST_F(LocalFilesFixture, DroppedFileThatFailsSupersedesButKeepsTheTrack) {
    test::write_file(dir / "good.wav", tone_wav(1000, 44100));
    test::write_file(dir / "bad.wav", std::string("NOT_A_REAL_RIFF_WAV_FILE_1234567890"));
    open_audio_path(services, dir / "good.wav");
    pool.wait();
    ASSERT_EQ(emitter->events().size(), 1u);

    open_audio_path(services, dir / "bad.wav");
    pool.wait();
    // The bad file took generation 2 before its decoding failed. The earlier track stays because
    // nothing was published in its place.
    EXPECT_EQ(state->load_generation.load(), 2u);
    EXPECT_EQ(emitter->events().size(), 1u) << "a failed drop sends nothing";
    EXPECT_EQ(current()->title, "good");
}

TEST_F(LocalFilesFixture, LaunchFileOpensAfterTheDelay) {
    // WAV content under an .AIF name: launch accepts the name, the decoder the content.
    test::write_file(dir / "Song.AIF", tone_wav(1000, 44100));
    const auto started = std::chrono::steady_clock::now();
    std::thread launcher([&] { open_launch_file_later(services, dir / "Song.AIF"); });
    // The join returns only when the call has, so the time measured next shows that the delay is
    // spent in the calling thread.
    launcher.join();
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(750));
    // The 30 seconds are only an upper limit for a slow machine; the wait ends with the first
    // event.
    ASSERT_TRUE(emitter->wait_for(1, std::chrono::seconds(30)));
    pool.wait();
    const auto events = emitter->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].second.find("\"title\":\"Song\",\"isLocalFile\":true"), std::string::npos)
        << events[0].second;
}

}  // namespace
}  // namespace ovrin
