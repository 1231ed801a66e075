/*
 * Covers the round trip in which a local track's stereo mix goes out as text with its load
 * generation and four separated stems come back to replace the track's stems. Tests install tracks
 * through load_local, read the mix with get_local_stereo_for_ai and hand stems back through
 * commit_ai_stems or the JSON command forms. The generation raised by begin_load ties both halves
 * together: a mismatch is refused and leaves the track as it was. The codec is a parameter, so
 * some tests wrap it to watch or disturb the decode. The CommitRequest tests need no engine and
 * pin the JSON reader's syntax and its exact error texts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/core_bridge.h"
#include "glib_stem_codec.h"
#include "shell/stem_handover.h"
#include "tracks/track_loading.h"

namespace ovrin {
namespace {

StemCodec glib_codec() { return test::glib_stem_codec(); }

// Samples are compared as 32-bit patterns because float equality takes -0.0 and 0.0 as equal and a
// NaN as unequal even to itself.
std::vector<std::uint32_t> bits_of(const std::vector<float>& samples) {
    std::vector<std::uint32_t> bits;
    for (float s : samples) bits.push_back(std::bit_cast<std::uint32_t>(s));
    return bits;
}

// Inverse of bits_of; it lets a test place exact patterns, such as a NaN with chosen payload bits,
// that a float literal can't spell.
std::vector<float> from_bits(const std::vector<std::uint32_t>& bits) {
    std::vector<float> samples;
    for (std::uint32_t b : bits) samples.push_back(std::bit_cast<float>(b));
    return samples;
}

// Reinterprets raw 32-bit draws as floats and throws away infinities and NaNs, so the samples
// cover tiny, huge and negative values far outside the usual audio range. A given seed repeats the
// same samples in every run. The loop goes on until `frames` draws have been accepted, not merely
// made.
std::vector<float> random_finite(std::size_t frames, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<float> out;
    while (out.size() < frames) {
        const float value = std::bit_cast<float>(static_cast<std::uint32_t>(random()));
        if (std::isfinite(value)) out.push_back(value);
    }
    return out;
}

// With one value in both channels, reading any single sample is enough to tell which set of stems
// is installed.
StereoStem constant_stem(std::size_t frames, float value) {
    return StereoStem{std::vector<float>(frames, value), std::vector<float>(frames, value)};
}

// GoogleTest builds a new fixture for each test, so generations start afresh: the first begin_load
// gives 1, the second 2. Tests rely on this when they write literal generations into their
// requests.
struct HandoverFixture : ::testing::Test {
    AppAudioState state;
    StemCodec codec = glib_codec();

    void SetUp() override {
        StemEngine* engine = ovrin_engine_create(44100.0, 4096);
        ASSERT_NE(engine, nullptr);
        // The handle and state.sample_rate both get 44100, the rate that the snapshots and
        // handed-out mixes are later expected to report.
        state.engine = make_engine_handle(engine, 44100.0);
        state.sample_rate = 44100;
    }

    // A local track: four band stems of `marker` and the given mix.
    void load_local(std::uint64_t generation, StereoStem mix, float marker, std::string title) {
        // The length must be read before `mix` is moved into the call below, since a moved-from
        // vector's size can't be relied on.
        const std::size_t frames = mix.left.size();
        // The stems carry `marker` and not the samples of the mix, so a test may give the two
        // different contents and see which one it gets back.
        std::vector<StereoStem> stems(4, constant_stem(frames, marker));
        auto info = load_stems_for_generation(state, generation, std::move(stems), std::move(mix),
                                              frames, std::move(title), true, std::nullopt);
        ASSERT_TRUE(info) << info.error();
    }

    // Starts and finishes a load in one go, so its generation is the newest one. Mix and stems
    // hold the same marker here, unlike in the longer overload, where the caller picks the
    // generation and may leave a gap before installing the track.
    void load_local(std::size_t frames, float marker, std::string title) {
        load_local(begin_load(state), constant_stem(frames, marker), marker, std::move(title));
    }

    // Copies the shared pointer out while the read guard lives; the guard ends with the statement.
    // The caller keeps the snapshot alive without holding a lock, and comparing two such pointers
    // shows whether a new track was published.
    std::shared_ptr<const TrackSnapshot> current() { return *state.snapshot.read(); }

    std::int64_t engine_frames() {
        // The read guard stays in scope through the telemetry call, so the engine can't be swapped
        // under it by a writer.
        auto live = state.engine->read();
        return engine_get_telemetry(live->engine).totalFrames;
    }

    // Index i of both lists belongs to stem i, as commit_ai_stems expects. The number of stems
    // isn't checked here, which lets tests start from a good request and then spoil it.
    CommitAiStemsRequest request_of(const std::vector<StereoStem>& stems, std::uint64_t generation) {
        CommitAiStemsRequest request;
        request.generation = generation;
        for (const auto& stem : stems) {
            request.left_b64.push_back(codec.encode(stem.left));
            request.right_b64.push_back(codec.encode(stem.right));
        }
        return request;
    }
};

TEST_F(HandoverFixture, MixReachesThePageBitForBit) {
    // The patterns include negative zero, NaNs with payload bits, a subnormal and both infinities.
    // A path through decimal text or through arithmetic could lose these, while a bit-exact one
    // can't.
    const std::vector<std::uint32_t> left_bits = {0x3F800000, 0x80000000, 0x7FC00001, 0xFFBADBAD,
                                                  0x00000001, 0x7F800000, 0xFF800000, 0x12345678};
    // The right channel is the left one reversed, so swapped channels would fail the comparison.
    std::vector<std::uint32_t> right_bits(left_bits.rbegin(), left_bits.rend());
    load_local(begin_load(state), StereoStem{from_bits(left_bits), from_bits(right_bits)}, 0.1f,
               "Song");

    const auto snapshot = get_local_stereo_for_ai(state, codec);
    ASSERT_TRUE(snapshot) << snapshot.error();
    EXPECT_EQ(snapshot->sample_rate, 44100u);
    EXPECT_EQ(snapshot->generation, 1u);
    EXPECT_EQ(bits_of(*codec.decode(snapshot->left_b64)), left_bits);
    EXPECT_EQ(bits_of(*codec.decode(snapshot->right_b64)), right_bits);

    // The command form must carry the same texts as the typed call above. Asking a second time
    // also shows that handing the mix out doesn't use it up.
    const auto json = commands::cmd_get_local_stereo_for_ai(state, codec);
    ASSERT_TRUE(json) << json.error();
    const auto parsed = nlohmann::ordered_json::parse(*json);
    // ordered_json keeps keys as they stood in the text, so this comparison pins their order as
    // well as their names.
    std::vector<std::string> keys;
    for (const auto& [key, value] : parsed.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"leftB64", "rightB64", "sampleRate", "generation"}));
    EXPECT_EQ(parsed["leftB64"], snapshot->left_b64);
    EXPECT_EQ(parsed["rightB64"], snapshot->right_b64);
    EXPECT_EQ(parsed["sampleRate"], 44100);
    EXPECT_EQ(parsed["generation"], 1);
}

TEST_F(HandoverFixture, CommittedStemsReplaceTheTrackBitForBit) {
    load_local(3000, 0.1f, "Song");
    // Holding the old snapshot keeps it alive past the commit, so its mix can be compared with the
    // new one's.
    const auto old = current();
    std::vector<StereoStem> separated;
    for (std::uint32_t i = 0; i < 4; ++i) {
        // Each channel has its own seed: stem 0 uses 0 and 1, stem 3 uses 6 and 7. A swap of stems
        // or channels would therefore show.
        separated.push_back(StereoStem{random_finite(3000, i * 2), random_finite(3000, i * 2 + 1)});
    }
    // Plants a negative zero and a subnormal at known places, since the random draw is unlikely to
    // produce them. Flushing small values to zero would change their bits.
    separated[1].left[0] = -0.0f;
    separated[2].right[5] = std::bit_cast<float>(0x00000003u);

    const auto committed = commit_ai_stems(state, codec, request_of(separated, 1));
    ASSERT_TRUE(committed) << committed.error();

    const auto now = current();
    // A commit publishes a new snapshot object and doesn't alter the one readers may still hold.
    ASSERT_NE(now, old);
    ASSERT_EQ(now->stems.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(bits_of(now->stems[i].left), bits_of(separated[i].left)) << "stem " << i;
        EXPECT_EQ(bits_of(now->stems[i].right), bits_of(separated[i].right)) << "stem " << i;
    }
    EXPECT_EQ(now->title, "Song");
    EXPECT_EQ(now->total_frames, 3000u);
    EXPECT_EQ(now->sample_rate, 44100u);
    // The generation stays 1 here and in the counter below: a commit swaps stems but doesn't count
    // as a new load.
    EXPECT_EQ(now->generation, 1u);
    ASSERT_TRUE(now->local_stereo);
    EXPECT_EQ(now->local_stereo->left, old->local_stereo->left);
    EXPECT_EQ(state.load_generation.load(), 1u);
    EXPECT_EQ(engine_frames(), 3000);

    // The mix stays, so the track can be handed over again.
    EXPECT_TRUE(get_local_stereo_for_ai(state, codec));
}

TEST_F(HandoverFixture, CommitReadsItsRequestFromJson) {
    load_local(64, 0.1f, "Song");
    const auto request = request_of(std::vector<StereoStem>(4, constant_stem(64, 0.5f)), 1);
    // nlohmann::json sorts its keys, so the dumped text begins with `extra`. The reader must step
    // over that nested value before it meets a key it knows.
    nlohmann::json req = {{"leftB64", request.left_b64}, {"extra", {{"nested", {1, 2}}}},
                          {"rightB64", request.right_b64}, {"generation", 1}};
    const auto answer = commands::cmd_commit_ai_stems(state, codec, req.dump());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, "null");
    // The last sample of the last stem's right channel shows that both lists were taken through to
    // their ends.
    EXPECT_EQ(current()->stems[3].right[63], 0.5f);
}

TEST_F(HandoverFixture, AnAlreadyReadRequestCommitsAsItsText) {
    load_local(64, 0.1f, "Song");
    const auto request = request_of(std::vector<StereoStem>(4, constant_stem(64, 0.25f)), 1);
    const nlohmann::json req = {{"generation", 1}, {"leftB64", request.left_b64},
                                {"rightB64", request.right_b64}, {"extra", true}};
    // Here the request is handed over as parsed JSON and not as text; both entrances must accept
    // the same shapes, including an unknown key.
    const auto answer = commands::cmd_commit_ai_stems_value(state, codec, req);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(current()->stems[2].left[10], 0.25f);
    // Requests of another shape are refused with the reader's texts.
    for (const char* text : {R"({"generation":-1,"leftB64":[],"rightB64":[]})",
                             R"({"generation":1.5,"leftB64":[],"rightB64":[]})",
                             R"({"generation":1,"leftB64":["a",2],"rightB64":[]})",
                             R"({"generation":1,"leftB64":"a","rightB64":[]})",
                             R"({"leftB64":[],"rightB64":[]})", R"({"generation":1,"leftB64":[]})",
                             R"({"generation":7,"leftB64":[],"rightB64":[]})"}) {
        // The same text goes through both entrances, and their errors must agree word for word.
        // The last text is well formed and passes the reader; it fails in the commit, because
        // generation 7 isn't the loaded generation 1.
        const auto from_json = commands::cmd_commit_ai_stems_value(state, codec, nlohmann::json::parse(text));
        const auto from_text = commands::cmd_commit_ai_stems(state, codec, std::string_view(text));
        ASSERT_FALSE(from_json) << text;
        EXPECT_EQ(from_json.error(), from_text.error()) << text;
    }
}

TEST_F(HandoverFixture, LocalStereoRefusals) {
    // Nothing has been loaded yet, so this is the refusal for a missing track, not for a track
    // without a mix.
    const auto none = get_local_stereo_for_ai(state, codec);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "No local audio file loaded");

    // A demo track: stems only.
    auto demo = load_stems_for_generation(state, begin_load(state),
                                          std::vector<StereoStem>(4, constant_stem(100, 0.2f)),
                                          std::nullopt, 100, "Demo", false, std::nullopt);
    ASSERT_TRUE(demo);
    // The demo was installed with no mix, which is what tells it from a local file here.
    const auto studio = get_local_stereo_for_ai(state, codec);
    ASSERT_FALSE(studio);
    EXPECT_EQ(studio.error(), "Active track is already a studio 4-stem track");

    // A mix that is present but holds no frames must be refused like a missing one. The snapshot
    // is built by hand to get that combination directly.
    auto empty_mix = std::make_shared<TrackSnapshot>();
    empty_mix->stems = {constant_stem(10, 0.1f)};
    empty_mix->local_stereo = StereoStem{};
    // Taking the current generation rules out a refusal as a stale track, so the empty mix is what
    // decides.
    empty_mix->generation = state.load_generation.load();
    *state.snapshot.write() = empty_mix;
    const auto empty = get_local_stereo_for_ai(state, codec);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Active track is already a studio 4-stem track");
}

// Each failing request, checked in order; none changes the engine or the track.
TEST_F(HandoverFixture, CommitChecksInOrder) {
    // `request` is a function because it needs the fixture's codec, and because each case then
    // spoils a fresh request without affecting the others.
    struct Case {
        const char* name;
        std::function<CommitAiStemsRequest(HandoverFixture&)> request;
        std::string rejection;
    };
    // A request that is right for generation 2, with four stems of 100 frames. The cases below
    // change it in one place each, apart from the second, which breaks generation and count
    // together to show that the generation is reported first.
    const auto four = [](HandoverFixture& f) {
        return f.request_of(std::vector<StereoStem>(4, constant_stem(100, 0.3f)), 2);
    };
    const std::vector<Case> cases = {
        {"an earlier load's generation",
         [&](HandoverFixture& f) { auto r = four(f); r.generation = 1; return r; },
         "Track changed during AI separation"},
        {"an earlier generation and three stems",
         [&](HandoverFixture& f) { auto r = four(f); r.generation = 1; r.left_b64.pop_back(); return r; },
         "Track changed during AI separation"},
        {"a generation of the future",
         [&](HandoverFixture& f) { auto r = four(f); r.generation = 3; return r; },
         "Track changed during AI separation"},
        {"three left texts and four right",
         [&](HandoverFixture& f) { auto r = four(f); r.left_b64.pop_back(); return r; },
         "Expected exactly 4 stereo stems"},
        {"five of each",
         [&](HandoverFixture& f) {
             // Both lists have five entries and so agree with each other; only the demand for
             // exactly four refuses them.
             auto r = four(f);
             r.left_b64.push_back(r.left_b64[0]);
             r.right_b64.push_back(r.right_b64[0]);
             return r;
         },
         "Expected exactly 4 stereo stems"},
        {"stem 2 right cut to an odd byte count",
         [&](HandoverFixture& f) { auto r = four(f); r.right_b64[2] = "AAAA"; return r; },
         "unaligned stand-in payload"},
        {"an empty left text",
         [&](HandoverFixture& f) { auto r = four(f); r.left_b64[1].clear(); return r; },
         "Invalid stem channel length"},
        {"left and right of different lengths",
         [&](HandoverFixture& f) {
             auto r = four(f);
             // One frame is enough to fail: left has 100 and right 99.
             r.right_b64[3] = f.codec.encode(std::vector<float>(99, 0.3f));
             return r;
         },
         "Invalid stem channel length"},
        {"stems of different lengths",
         [&](HandoverFixture& f) {
             auto r = four(f);
             // Both channels are cut to 50, so stem 1 agrees with itself and fails only against
             // stem 0. The loaded track has 200 frames, so the 100 in the message is taken from
             // the request and not from the track.
             const std::vector<float> shorter(50, 0.3f);
             r.left_b64[1] = f.codec.encode(shorter);
             r.right_b64[1] = f.codec.encode(shorter);
             return r;
         },
         "Stem 1 length mismatch (expected 100, got L=50, R=50)"},
    };
    // Two loads make 2 the current generation. Generation 1 then belongs to a real earlier load,
    // and 3 hasn't been given out yet.
    load_local(200, 0.1f, "First");
    load_local(200, 0.2f, "Second");  // generation 2
    const auto before = current();
    for (const auto& c : cases) {
        const auto committed = commit_ai_stems(state, codec, c.request(*this));
        ASSERT_FALSE(committed) << c.name;
        EXPECT_EQ(committed.error(), c.rejection) << c.name;
        // The same pointer, not merely equal contents: a refused commit publishes nothing. The
        // engine check below would show 100 or 50 frames if stems had reached it.
        EXPECT_EQ(current(), before) << c.name;
        EXPECT_EQ(engine_frames(), 200) << c.name;
    }
}

// No load has raised the counter from 0, so a request with generation 0 isn't stale, and the
// missing track is the reason for the refusal.
TEST_F(HandoverFixture, CommitWithoutATrack) {
    const auto committed =
        commit_ai_stems(state, codec, request_of(std::vector<StereoStem>(4, constant_stem(10, 0.1f)), 0));
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "No active track");
}

// The codec's own texts pass through unchanged, and decoding stops at the first.
TEST_F(HandoverFixture, DecodesInStemOrderAndStopsAtTheFirstError) {
    load_local(10, 0.1f, "Song");
    std::vector<std::string> decoded;
    // Keeps the real encoder but scripts the decoder, so the test sees which texts are asked for
    // and in what order.
    const StemCodec scripted{codec.encode, [&](std::string_view text)
                                               -> std::expected<std::vector<float>, std::string> {
        // Recorded before the verdict, so the text that fails is in the list too.
        decoded.emplace_back(text);
        if (text.starts_with("bad")) {
            return std::unexpected("Invalid stem base64: Invalid symbol 33, offset 0.");
        }
        return std::vector<float>(10, 0.5f);
    }};
    CommitAiStemsRequest request;
    request.generation = 1;
    // Three texts are bad, but only the first may be reached. Decoding goes left then right within
    // a stem, then on to the next stem: L0, R0, L1, R1, then "bad L2" fails and neither "bad R2"
    // nor stem 3 is touched.
    request.left_b64 = {"L0", "L1", "bad L2", "bad L3"};
    request.right_b64 = {"R0", "R1", "bad R2", "R3"};
    const auto committed = commit_ai_stems(state, scripted, request);
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "Invalid stem base64: Invalid symbol 33, offset 0.");
    EXPECT_EQ(decoded, (std::vector<std::string>{"L0", "R0", "L1", "R1", "bad L2"}));
}

// While the texts are decoded no lock is held: playback, setters and the
// telemetry go on, so the body can run on a worker beside them.
TEST_F(HandoverFixture, DecodingHoldsNoLock) {
    load_local(10, 0.1f, "Song");
    int checked = 0;
    const StemCodec watching{codec.encode, [&](std::string_view text) {
        // This runs inside the commit, once for each text. try_write gives nothing when the lock
        // is taken, so a lock held during the decode makes the test fail instead of hanging; a
        // lock that is obtained here is let go at once.
        EXPECT_TRUE(state.engine->try_write().has_value());
        EXPECT_TRUE(state.snapshot.try_write().has_value());
        ++checked;
        return codec.decode(text);
    }};
    // The commit runs off the main thread, as it would on a worker. A plain int is enough for
    // `checked`, because it is read only after the join.
    std::thread worker([&] {
        const auto committed = commit_ai_stems(
            state, watching, request_of(std::vector<StereoStem>(4, constant_stem(10, 0.7f)), 1));
        EXPECT_TRUE(committed) << committed.error();
    });
    worker.join();
    // Four stems with two channels each make eight decoded texts.
    EXPECT_EQ(checked, 8);
    EXPECT_EQ(current()->stems[0].left[0], 0.7f);
}

// A load that starts while the stems are decoded wins: the check under the
// engine write lock refuses the commit.
TEST_F(HandoverFixture, LoadStartingDuringTheDecodeSupersedesTheCommit) {
    load_local(10, 0.1f, "Song");
    const auto before = current();
    bool started = false;
    const StemCodec racing{codec.encode, [&](std::string_view text) {
        // The first decode call raises the generation from 1 to 2 while the commit is under way.
        // The request's 1 was right when the commit began and is out of date once the stems are
        // ready. The flag keeps later decode calls from starting more loads.
        if (!started) {
            started = true;
            begin_load(state);
        }
        return codec.decode(text);
    }};
    const auto committed = commit_ai_stems(
        state, racing, request_of(std::vector<StereoStem>(4, constant_stem(10, 0.7f)), 1));
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error(), "Track changed during AI separation");
    // The newer load has installed nothing yet, so the old track must still be the current one.
    EXPECT_EQ(current(), before);
}

// The stale generation: a load has raised the generation but not yet installed
// its track. The old track's mix must not go out under the new generation.
TEST_F(HandoverFixture, MixIsRefusedWhileANewerLoadIsOnItsWay) {
    load_local(10, 0.1f, "Old");
    // The counter now says 2 while the installed snapshot still carries 1. This gap lasts as long
    // as a load is decoding.
    const std::uint64_t newer = begin_load(state);  // still decoding
    const auto refused = get_local_stereo_for_ai(state, codec);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Track changed during AI separation");

    // A copy taken under the new number from the old track cannot land either.
    const auto stale = commit_ai_stems(
        state, codec, request_of(std::vector<StereoStem>(4, constant_stem(10, 0.9f)), newer));
    // The request carries 2 and so matches the counter, but the installed track is still
    // generation 1. Comparing the request with the counter alone would let these stems in.
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error(), "Track changed during AI separation");
    EXPECT_EQ(current()->title, "Old");

    // Finishes the load under the number already taken; calling begin_load again would make
    // `newer` stale.
    load_local(newer, constant_stem(20, 0.2f), 0.2f, "New");
    const auto fresh = get_local_stereo_for_ai(state, codec);
    ASSERT_TRUE(fresh) << fresh.error();
    EXPECT_EQ(fresh->generation, newer);
    // The old mix had 10 frames and the new one has 20, so the length shows whose mix was handed
    // out.
    EXPECT_EQ(codec.decode(fresh->left_b64)->size(), 20u);
}

// Hand-overs racing loads on other threads: whatever wins, the current track
// only ever holds stems separated from its own mix.
TEST_F(HandoverFixture, RacingLoadsNeverReceiveAnotherTracksStems) {
    // Track i holds the value i in its mix and in its stems. A stem sample that differs from the
    // mix sample must therefore come from another track.
    load_local(64, 1.0f, "track 1");
    std::atomic<bool> done{false};
    std::thread loader([&] {
        for (int i = 2; i <= 60; ++i) {
            // The number is taken before the pause and used after it, which opens the gap where
            // counter and snapshot disagree. Only this thread starts loads, so its number is still
            // the newest when it installs the track.
            const std::uint64_t generation = begin_load(state);
            std::this_thread::sleep_for(std::chrono::microseconds(300));  // decoding
            const float marker = static_cast<float>(i);
            load_local(generation, constant_stem(64, marker), marker, "track " + std::to_string(i));
            std::this_thread::sleep_for(std::chrono::microseconds(300));  // playing
        }
        done = true;
    });
    int committed = 0;
    while (!done) {
        auto copy = get_local_stereo_for_ai(state, codec);
        if (!copy) {
            // The loader may be inside that gap at any moment, so this refusal is expected and
            // simply retried; any other error text is a failure.
            EXPECT_EQ(copy.error(), "Track changed during AI separation");
            continue;
        }
        const auto mix = *codec.decode(copy->left_b64);
        // "Separate" by handing the mix back as each stem.
        const StereoStem stem{mix, mix};
        // Losing to a newer load is a normal result here, so a failed commit isn't reported, only
        // left uncounted.
        if (commit_ai_stems(state, codec, request_of(std::vector<StereoStem>(4, stem), copy->generation))) {
            ++committed;
        }
        const auto now = current();
        // Both values come from one snapshot, so the comparison holds even if a new load lands
        // between reading the pointer and checking it.
        ASSERT_EQ(now->stems[0].left[0], now->local_stereo->left[0]) << now->title;
    }
    loader.join();
    // Without a single successful commit, the loop would have shown nothing about commits racing
    // with loads.
    EXPECT_GT(committed, 0);
    const auto last = current();
    EXPECT_EQ(last->title, "track 60");
    EXPECT_EQ(last->stems[0].left[0], last->local_stereo->left[0]);
    ::testing::Test::RecordProperty("commits", committed);
}

struct ParseCase {
    std::string json;
    std::string error;
};

TEST(CommitRequest, ReaderTextsFollowTheDispatcher) {
    // Missing fields are reported in the order generation, leftB64, rightB64, even when all are
    // absent. A wrong value stops the reading at once: `{"generation": null}` complains about its
    // type and not about the absent leftB64. Text after the closing brace and bytes that aren't
    // UTF-8 count as broken JSON.
    const std::vector<ParseCase> cases = {
        {"{}", "missing field `generation`"},
        {R"({"generation": 1})", "missing field `leftB64`"},
        {R"({"generation": 1, "leftB64": []})", "missing field `rightB64`"},
        {R"({"generation": 1, "leftB64": [], "rightB64": [], "leftB64": []})",
         "duplicate field `leftB64`"},
        {R"({"generation": "1", "leftB64": [], "rightB64": []})",
         "invalid type: string \"1\", expected u64"},
        {R"({"generation": -1, "leftB64": [], "rightB64": []})",
         "invalid value: integer `-1`, expected u64"},
        {R"({"generation": 1.5, "leftB64": [], "rightB64": []})",
         "invalid type: floating point `1.5`, expected u64"},
        {R"({"generation": null})", "invalid type: null, expected u64"},
        {R"({"generation": true})", "invalid type: boolean `true`, expected u64"},
        {R"({"generation": {}})", "invalid type: map, expected u64"},
        {R"({"generation": [1]})", "invalid type: sequence, expected u64"},
        {R"({"generation": 1, "leftB64": "AAAA"})", "invalid type: string \"AAAA\", expected a sequence"},
        {R"({"generation": 1, "leftB64": null})", "invalid type: null, expected a sequence"},
        {R"({"generation": 1, "leftB64": {"a": 1}})", "invalid type: map, expected a sequence"},
        {R"({"generation": 1, "leftB64": ["AAAA", 1]})", "invalid type: integer `1`, expected a string"},
        {R"({"generation": 1, "leftB64": [["x"]]})", "invalid type: sequence, expected a string"},
        {R"({"generation": 1, "leftB64": [{}]})", "invalid type: map, expected a string"},
        {"[1, [], []]", "invalid type: sequence, expected struct CommitAiStemsRequest"},
        {"5", "invalid type: integer `5`, expected struct CommitAiStemsRequest"},
        {"\"req\"", "invalid type: string \"req\", expected struct CommitAiStemsRequest"},
        {"{", "invalid JSON"},
        {R"({"generation": 1, "leftB64": [], "rightB64": []} x)", "invalid JSON"},
        {"{\"generation\": 1, \"leftB64\": [\"\xff\"], \"rightB64\": []}", "invalid JSON"},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_commit_ai_stems_request(c.json);
        ASSERT_FALSE(parsed) << c.json;
        EXPECT_EQ(parsed.error(), c.error) << c.json;
    }
}

TEST(CommitRequest, ReadsTheThreeKeysAndSkipsTheRest) {
    const auto parsed = parse_commit_ai_stems_request(
        R"({"skip": {"generation": "x", "leftB64": 5, "deep": [[{"a": null}], 1.5]},
            "rightB64": ["R0", "R\u0031"], "generation": 18446744073709551615,
            "leftB64": ["L0"], "skip": [true, false]})");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->generation, 18446744073709551615u);
    EXPECT_EQ(parsed->left_b64, std::vector<std::string>{"L0"});
    EXPECT_EQ(parsed->right_b64, (std::vector<std::string>{"R0", "R1"}));
}

TEST(CommitRequest, StrictJsonSyntax) {
    // Completes each object properly, so that the part written before it is the only thing wrong
    // with the text.
    const std::string tail = R"(, "leftB64": [], "rightB64": []})";
    // The double comma row drops the tail's own comma with substr(1) to get exactly two. Lone
    // surrogates, a raw tab inside a string and an overlong UTF-8 sequence are refused as well.
    // The 200 nested arrays are balanced and stand under an unknown key, so the nesting limit also
    // applies to values that are skipped.
    const std::vector<std::string> malformed = {
        "",
        "   ",
        R"({"generation": 01)" + tail,
        R"({"generation": 1.)" + tail,
        R"({"generation": .5)" + tail,
        R"({"generation": +1)" + tail,
        R"({"generation": 1e)" + tail,
        R"({"generation": -)" + tail,
        R"({"generation": tru)" + tail,
        R"({"generation": 1,,)" + tail.substr(1),
        R"({"generation": 1 "leftB64": [], "rightB64": []})",
        R"({"generation" 1)" + tail,
        R"({generation: 1)" + tail,
        R"({"generation": 1, "leftB64": ["a",], "rightB64": []})",
        R"({"generation": 1, "leftB64": ["a\x"], "rightB64": []})",
        R"({"generation": 1, "leftB64": ["\ud800"], "rightB64": []})",
        R"({"generation": 1, "leftB64": ["\udc00"], "rightB64": []})",
        R"({"generation": 1, "leftB64": ["\ud800\u0041"], "rightB64": []})",
        R"({"generation": 1, "leftB64": ["\u12G4"], "rightB64": []})",
        "{\"generation\": 1, \"leftB64\": [\"a\tb\"], \"rightB64\": []}",
        "{\"generation\": 1, \"leftB64\": [\"\xc0\xaf\"], \"rightB64\": []}",
        "{\"generation\": 1, \"leftB64\": [\"unterminated], \"rightB64\": []}",
        R"({"generation": 1, "leftB64": [], "rightB64": []}})",
        R"({"generation": 1, "x": [1 2], "leftB64": [], "rightB64": []})",
        R"({"generation": 1, "x": {"a" 1}, "leftB64": [], "rightB64": []})",
        R"({"generation": 1, "x": )" + std::string(200, '[') + std::string(200, ']') + tail,
    };
    for (const auto& json : malformed) {
        const auto parsed = parse_commit_ai_stems_request(json);
        ASSERT_FALSE(parsed) << json;
        EXPECT_EQ(parsed.error(), "invalid JSON") << json;
    }
}

TEST(CommitRequest, EscapesAndNumbersAreRead) {
    // The text has all four kinds of JSON whitespace around its tokens and every short escape.
    // `-0` is read as generation 0, although `-1` is refused.
    const auto parsed = parse_commit_ai_stems_request(
        " \r\n\t{ \"generation\" : -0 , \"x\" : [ 1.5e-3 , -2 , {\"\\u00e9\" : \"\\ud83d\\ude00\"} , \"\xc3\xa9\" ] ,"
        "\"leftB64\":[\"a\\\"b\\\\c\\/d\\b\\f\\n\\r\\t\\u0041\\u00e9\\u20ac\\ud83d\\ude00\", \"\"],"
        "\"rightB64\":[\"\xe2\x82\xac plain\"]} \n");
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed->generation, 0u);
    EXPECT_EQ(parsed->left_b64,
              (std::vector<std::string>{"a\"b\\c/d\b\f\n\r\tA\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", ""}));
    EXPECT_EQ(parsed->right_b64, std::vector<std::string>{"\xe2\x82\xac plain"});

    // 18446744073709551616 is 2^64, one more than fits, so the reader takes it as a floating point
    // number, and its error says so. The lowest 64-bit integer below is still read as an integer
    // and refused for its sign.
    const auto big = parse_commit_ai_stems_request(
        R"({"generation": 18446744073709551616, "leftB64": [], "rightB64": []})");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error(), "invalid type: floating point `18446744073709551616.0`, expected u64");
    const auto very_negative = parse_commit_ai_stems_request(
        R"({"generation": -9223372036854775808, "leftB64": [], "rightB64": []})");
    ASSERT_FALSE(very_negative);
    EXPECT_EQ(very_negative.error(), "invalid value: integer `-9223372036854775808`, expected u64");
}

// Texts of every length around the eight-byte scan, with an escape or a
// non-ASCII letter at every place.
TEST(CommitRequest, LongTextsAroundTheWordScan) {
    for (std::size_t length = 0; length < 40; ++length) {
        // `special == length` is the round without an escape. For length 9 that gives ten texts: a
        // quote at places 0 to 8, and one plain text.
        for (std::size_t special = 0; special <= length; ++special) {
            std::string expected(length, 'A');
            std::string written = expected;
            if (special < length) {
                expected[special] = '"';
                // One expected character is written as two: for length 3 and place 1, `A"A` is
                // sent as `A\"A`. The decoded text keeps its length while the written one grows by
                // one.
                written.replace(special, 1, "\\\"");
            }
            // The right text ends in a two-byte letter after `length` plain ones, so its first
            // non-ASCII byte falls at every offset from 0 to 39.
            const std::string json = R"({"generation":1,"leftB64":[")" + written +
                                     R"("],"rightB64":[")" + std::string(length, 'B') + "\xc3\xa9" +
                                     R"("]})";
            const auto parsed = parse_commit_ai_stems_request(json);
            ASSERT_TRUE(parsed) << json;
            ASSERT_EQ(parsed->left_b64, std::vector<std::string>{expected}) << json;
            ASSERT_EQ(parsed->right_b64, std::vector<std::string>{std::string(length, 'B') + "\xc3\xa9"});
        }
    }
}

TEST(CommitRequest, CommandNamesTheArgument) {
    // This state has no engine and no track. The request fails while it is being read, so neither
    // is needed, and the command puts its own name and the argument's in front of the reader's
    // text.
    AppAudioState state;
    const auto refused = commands::cmd_commit_ai_stems(state, glib_codec(), R"({"generation": 0})");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "invalid args `req` for command `cmd_commit_ai_stems`: missing field `leftB64`");
}

}  // namespace
}  // namespace ovrin
