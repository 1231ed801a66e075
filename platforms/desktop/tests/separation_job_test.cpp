// The separation job end to end: a mask model padded past 5,000,000 bytes is
// served over HTTPS on 127.0.0.1, downloaded, run, and its stems replace the
// pseudo-stems in the live engine.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <thread>

#include "bridge/core_bridge.h"
#include "net/content_settings.h"
#include "separation/ai_commands.h"
#include "separation/model_files.h"
#include "separation/stem_separation.h"
#include "tracks/track_loading.h"
#include "https_test_server.h"
#include "separation_test_support.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// The engine, the test tones and the level meter all use this rate, and the catalogue entry below
// names the same 44100. Four seconds of audio are therefore 4 * 44100 = 176400 frames, the count
// the tests look for.
constexpr std::uint32_t kRate = 44100;

// Power at one frequency by the Goertzel recurrence, in dB. The result is not divided by the
// length of `x`, so a single value means little: compare two calls over the same samples. The
// 1e-30 keeps the logarithm finite for silence, which gives -300 dB.
double goertzel_db(std::span<const float> x, double hz, double rate) {
    const double w = 2.0 * 3.14159265358979323846 * hz / rate;
    double s1 = 0.0, s2 = 0.0;
    for (float v : x) {
        const double s = v + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    const double power = s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
    return 10.0 * std::log10(power + 1e-30);
}

// Server, scratch folder and padded model are shared by the suite, while engine, session cache and
// emitter are new for each test. The data folder lies in the shared scratch folder, so a model
// fetched by one test is still on disk for the next in the same process.
class Job : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        host_ = new test::ContentHost();
        ASSERT_EQ(host_->start(), "");  // else what failed
        // Both pointers lead into the host object, so they are valid only until TearDownTestSuite
        // deletes it.
        scratch_ = &host_->scratch;
        server_ = &host_->server;
        ASSERT_TRUE(test::make_test_models(scratch_->path() / "models"));
        const fs::path model = scratch_->path() / "models" / "band_mask_padded.onnx";
        std::ifstream in(model, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        // The size matters to the cached rule: a custom model of 4,999,999 bytes does not count as
        // cached, one of 5,000,000 does.
        ASSERT_GT(bytes.size(), 5'000'000u);
        server_->serve("/models/custom/mask.onnx", bytes);
        // Size and digest come from the very file that is served, so the check after the download
        // passes. The url needs the server's base, which is why the entry is put together at run
        // time.
        server_->serve("/models/catalog.json",
                       R"({"models":[{"id":"mask-test","tier":"lite","version":"0.1","displayName":["M","M","M"],"summary":["S","S","S"],"stft":[44100,2048,512,256,128,true,["vocals","drums","bass","other"]],"onnx":{"url":")" +
                           server_->base() + R"(/models/custom/mask.onnx","bytes":)" + std::to_string(bytes.size()) +
                           R"(,"sha256":")" + *sha256_file_hex(model) + R"("}}]})");
    }
    static void TearDownTestSuite() { delete host_; }
    void SetUp() override {
        data_.emplace("XDG_DATA_HOME", (scratch_->path() / "data").string());
        state_.engine = make_engine_handle(ovrin_engine_create(kRate, 4096), kRate);
        // An empty cache per test: the model file may already be on disk, but no session from an
        // earlier test is carried over.
        state_.ai_session = std::make_shared<AiSessionCache>();
        state_.sample_rate = kRate;
    }

    // A local file as the loaders leave it: pseudo-stems and the unseparated mix.
    void load_local(const std::string& title, double seconds = 4.0) {
        const std::size_t n = static_cast<std::size_t>(seconds * kRate);
        // Two tones per channel, far apart in pitch, so that a separated stem can be told by which
        // one it keeps. The left channel has 110 Hz and 5 kHz, the only two the tests measure.
        left_ = test::add(test::tone(n, 110.0, kRate, 0.3f), test::tone(n, 5000.0, kRate, 0.2f));
        right_ = test::add(test::tone(n, 1000.0, kRate, 0.25f), test::tone(n, 12000.0, kRate, 0.15f));
        std::vector<StereoStem> pseudo(4, StereoStem{left_, right_});
        // All four pseudo-stems are copies of the whole mix, and the same mix is handed over again
        // as the unseparated one. begin_load issues the generation the track is installed under,
        // so calling this helper also makes any job on the previous track out of date.
        const auto loaded = load_stems_for_generation(state_, begin_load(state_), std::move(pseudo),
                                                      StereoStem{left_, right_}, n, title, true, std::nullopt);
        ASSERT_TRUE(loaded.has_value()) << loaded.error();
    }
    // Returns a copy of the shared pointer, so the track stays alive after the read guard is gone
    // and two calls can be compared for identity.
    std::shared_ptr<const TrackSnapshot> snapshot() { return *state_.snapshot.read(); }

    // Renders the engine with one stem soloed; the level of `hz` against `other_hz` in dB.
    double soloed_tone_margin(int stem, double hz, double other_hz) {
        // The write lock is held until the function returns. Don't call it while the same thread
        // holds a read guard on the engine.
        auto live = state_.engine->write();
        // Every stem is set, not just the soloed one, which clears the solo left by an earlier
        // call.
        for (int s = 0; s < 4; ++s) EXPECT_TRUE(engine_set_stem_solo(live->engine, s, s == stem).has_value());
        EXPECT_TRUE(engine_set_playing(live->engine, true).has_value());
        std::vector<float> l(16384), r(16384);
        EXPECT_TRUE(engine_process(live->engine, l, r).has_value());
        EXPECT_TRUE(engine_set_playing(live->engine, false).has_value());
        // Only samples 4096 to 16383 of the left channel are measured (16384 - 4096 = 12288),
        // which keeps the start of playback out of the level.
        const std::span<const float> tail(l.data() + 4096, 12288);
        // Both levels come from the same samples, so the missing length scaling cancels out. In an
        // unseparated stem 0.3 against 0.2 gives 20 * log10(1.5), about 3.5 dB, far from the 30 dB
        // asked of a separated one.
        return goertzel_db(tail, hz, kRate) - goertzel_db(tail, other_hz, kRate);
    }

    static test::ContentHost* host_;
    static test::ScratchDir* scratch_;
    static test::TestContentServer* server_;
    std::optional<test::ScopedEnv> data_;
    AppAudioState state_;
    test::RecordingEmitter emitter_;
    std::vector<float> left_, right_;
};
test::ContentHost* Job::host_ = nullptr;
test::ScratchDir* Job::scratch_ = nullptr;
test::TestContentServer* Job::server_ = nullptr;

TEST_F(Job, SeparatesTheLocalTrackIntoTheEngine) {
    load_local("Song");
    // The pseudo-stems hold both tones of the left channel.
    EXPECT_LT(std::abs(soloed_tone_margin(2, 110.0, 5000.0)), 30.0);
    const auto answer = cmd_separate_active_track_ai(state_, &emitter_, {std::nullopt, "mask-test"});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // The elapsed time differs from run to run, so the answer is matched in two pieces: its start,
    // and the fields that follow the time.
    EXPECT_EQ(answer->rfind(R"({"elapsedSec":)", 0), 0u) << *answer;
    EXPECT_NE(answer->find(R"(,"backend":"native-onnx","frames":176400,"sampleRate":44100,"analysis":)"),
              std::string::npos)
        << *answer;
    const auto payloads = emitter_.payloads();
    ASSERT_GE(payloads.size(), 6u);
    EXPECT_NE(payloads[0].find("checking-cache"), std::string::npos);
    // This stage appears only if the model is not yet in the data folder, so no earlier test in
    // the same process may have fetched mask-test.
    EXPECT_NE(payloads[1].find("downloading"), std::string::npos);
    EXPECT_NE(payloads.back().find(R"("stage":"done","percent":100)"), std::string::npos);

    const auto current = snapshot();
    EXPECT_EQ(current->title, "Song");
    EXPECT_EQ(current->total_frames, 176400u);
    // The mix has to survive the swap of the stems, because a second separation starts from it and
    // not from stems that were already separated.
    ASSERT_TRUE(current->local_stereo.has_value());
    EXPECT_EQ(current->local_stereo->left, left_);  // the unseparated mix stays
    EXPECT_EQ(current->local_stereo->right, right_);
    // The engine now plays the separated stems: bass holds 110 Hz, vocals 5 kHz.
    EXPECT_GT(soloed_tone_margin(2, 110.0, 5000.0), 30.0);
    EXPECT_GT(soloed_tone_margin(0, 5000.0, 110.0), 30.0);

    // Separated again from the mix, with the cached model and session.
    emitter_.clear();
    // The model file and the session in state_.ai_session are both left from the first run, so
    // neither stage that would create them may be reported.
    ASSERT_TRUE(cmd_separate_active_track_ai(state_, &emitter_, {std::nullopt, "mask-test"}).has_value());
    for (const auto& p : emitter_.payloads()) {
        EXPECT_EQ(p.find("initializing"), std::string::npos);
        EXPECT_EQ(p.find("downloading"), std::string::npos);
    }
}

// Two refusals with different texts: no track at all, and a track that was loaded without a mix.
// Both come before the first progress event, so the emitter stays empty.
TEST_F(Job, RefusesWithoutALocalMix) {
    EXPECT_EQ(cmd_separate_active_track_ai(state_, &emitter_, {}).error(), "No local audio file loaded");
    // A demo track, remote stems or a groove carry no mix.
    std::vector<StereoStem> stems(4, StereoStem{std::vector<float>(1000, 0.1f), std::vector<float>(1000, 0.1f)});
    ASSERT_TRUE(load_stems_for_generation(state_, begin_load(state_), stems, std::nullopt, 1000, "Groove", false,
                                          std::nullopt));
    EXPECT_EQ(cmd_separate_active_track_ai(state_, &emitter_, {}).error(),
              "Active track is already a studio 4-stem track");
    EXPECT_TRUE(emitter_.events().empty());
}

TEST_F(Job, ATrackOnItsWayOutIsNotSeparated) {
    load_local("Old Song");
    const auto old = snapshot();
    // A newer load has raised the generation but not yet installed its track.
    const std::uint64_t newer = begin_load(state_);
    // The snapshot still holds the old track while the generation has moved on. Separating it
    // would be work for a track about to be replaced, so the job is refused before it reports
    // anything.
    EXPECT_EQ(cmd_separate_active_track_ai(state_, &emitter_, {std::nullopt, "mask-test"}).error(),
              "Track changed during AI 4-stem separation");
    // Compares pointers: the very same snapshot object is still installed, not an equal one.
    EXPECT_EQ(snapshot(), old);
    EXPECT_TRUE(emitter_.events().empty());
    // Once the newer track is in, it is the one separated, under its own generation.
    std::vector<StereoStem> pseudo(4, StereoStem{left_, right_});
    ASSERT_TRUE(load_stems_for_generation(state_, newer, std::move(pseudo), StereoStem{left_, right_},
                                          left_.size(), "New Song", true, std::nullopt));
    ASSERT_TRUE(cmd_separate_active_track_ai(state_, &emitter_, {std::nullopt, "mask-test"}).has_value());
    EXPECT_EQ(snapshot()->title, "New Song");
    EXPECT_EQ(snapshot()->generation, newer);
}

TEST_F(Job, LoadDuringInferenceCancels) {
    load_local("Song");
    // The load runs inside the job's own progress report. The job must not hold a lock that a load
    // needs while it reports, or the load would wait for its own caller.
    emitter_.on_emit = [this](const std::string& payload) {
        if (payload.find(R"("stage":"separating","percent":50)") != std::string::npos) load_local("Newer");
    };
    EXPECT_EQ(cmd_separate_active_track_ai(state_, &emitter_, {std::nullopt, "mask-test"}).error(), "AI_CANCELLED");
    EXPECT_EQ(snapshot()->title, "Newer");
    // Both loads make equal tones, so this line tells pseudo-stems from separated ones; the title
    // above tells the new track from the old.
    EXPECT_EQ(snapshot()->stems[0].left, left_);  // its pseudo-stems, untouched
}

TEST_F(Job, LoadAfterInferenceIsATrackChange) {
    load_local("Song");
    // With the model fetched beforehand, the job below needs no download before it reaches the
    // engine lock.
    ASSERT_TRUE(cmd_predownload_ai_model(state_, nullptr, {std::nullopt, "mask-test", std::nullopt}).has_value());
    std::optional<EngineLock::ReadGuard> reader(state_.engine->read());  // keeps the job at the engine lock
    CommandResult answer;
    std::thread job([&] { answer = cmd_separate_active_track_ai(state_, &emitter_, {std::nullopt, "mask-test"}); });
    // Once the job waits for the write lock, new readers are kept out.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // A successful try_read gives its guard back at once, so the polling itself does not hold up
    // the job. The time limit ends the loop even if the job never gets to the lock.
    while (state_.engine->try_read().has_value() && std::chrono::steady_clock::now() < limit) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Raises the generation after inference but before the job can install its stems, which is the
    // narrow gap this test is about.
    begin_load(state_);
    // The guard must go before the join, since the job cannot finish without the write lock. The
    // join in turn makes `answer` readable here.
    reader.reset();
    job.join();
    // Not AI_CANCELLED as in the test above: inference was already complete, and it is the last
    // check before the swap that refuses.
    EXPECT_EQ(answer.error(), "Track changed during AI 4-stem separation");
    EXPECT_EQ(snapshot()->title, "Song");
}

TEST_F(Job, CancelThenStartAgainStopsTheOldJob) {
    load_local("Song");
    ASSERT_TRUE(cmd_predownload_ai_model(state_, nullptr, {std::nullopt, "mask-test", std::nullopt}).has_value());
    std::atomic<bool> restarted{false};
    emitter_.on_emit = [&](const std::string& payload) {
        // The exchange lets the restart happen once, even if several reports carry chunk 1.
        if (payload.find(R"("chunk":1,)") != std::string::npos && !restarted.exchange(true)) {
            // The user cancels and at once starts another model job.
            cmd_cancel_ai_separation(state_);
            // Cancellation has to belong to one job. With a single flag that each new job clears,
            // this call would revive the separation just cancelled, and it would run to its end.
            EXPECT_EQ(cmd_predownload_ai_model(state_, nullptr, {std::nullopt, "mask-test", std::nullopt}).value(),
                      "null");
        }
    };
    EXPECT_EQ(cmd_separate_active_track_ai(state_, &emitter_, {std::nullopt, "mask-test"}).error(), "AI_CANCELLED");
    // Without this, a run in which the callback never matched could not be told from one that was
    // cancelled for another reason.
    EXPECT_TRUE(restarted.load());
    EXPECT_EQ(snapshot()->stems[0].left, left_);
}

}  // namespace
}  // namespace ovrin
