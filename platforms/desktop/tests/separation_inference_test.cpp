// Chunked inference through ONNX Runtime on the generated test models, and
// the streaming blend against the whole-track form it replaces.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>

#include "separation/ai_progress.h"
#include "separation/ort_runtime.h"
#include "separation/spectral_transforms.h"
#include "separation/stem_separation.h"
#include "separation_test_support.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// The generated models are shared by the whole suite because making them is slow work done outside
// the tests, while the state, session cache and emitter are new for each test. A test therefore
// starts without a session and has to run twice to see one reused.
class Inference : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        scratch_ = new test::ScratchDir();
        ASSERT_TRUE(test::make_test_models(scratch_->path())) << "model generator failed";
    }
    static void TearDownTestSuite() { delete scratch_; }

    static fs::path model(const char* name) { return scratch_->path() / name; }

    // The token is bound to the load generation at the moment of the call. Raising the generation
    // or calling cancel_ai_work while the run is under way makes it stop.
    std::expected<StemSeparationOutput, std::string> separate(const fs::path& path, const std::vector<float>& left,
                                                              const std::vector<float>& right, std::uint32_t rate) {
        return run_stem_separation(cache_, path, left, right, rate, &emitter_,
                                   CancelToken::start(state_, state_.load_generation.load()));
    }

    static test::ScratchDir* scratch_;
    AppAudioState state_;
    AiSessionCache cache_;
    test::RecordingEmitter emitter_;
};
test::ScratchDir* Inference::scratch_ = nullptr;

// Sums in double, since adding up many small squares in float would lose the low digits.
double energy(std::span<const float> x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return sum;
}

// Error of `got` against `want` over the interior, in dB relative to `want`.
double error_db(std::span<const float> got, std::span<const float> want, double reference_energy,
                std::size_t margin) {
    double err = 0.0;
    // Written as i + margin < size and not i < size - margin, which would wrap around for a signal
    // shorter than the margin. Here the loop is simply empty.
    for (std::size_t i = margin; i + margin < got.size(); ++i) {
        const double d = static_cast<double>(got[i]) - want[i];
        err += d * d;
    }
    // The floor keeps the logarithm finite for an exact match. The reference is passed in because
    // a channel that should be silent has no energy of its own to measure against.
    return 10.0 * std::log10(std::max(err, 1e-30) / reference_energy);
}

TEST(SeparationOrt, LibraryLoadsAndNamesItsVersion) {
    const auto version = ort_version();
    ASSERT_TRUE(version.has_value()) << version.error();
    EXPECT_EQ(*version, "1.31.1");
}

// An empty list, a path that doesn't exist and a file that is no shared object must all end in an
// error text, not a crash.
TEST(SeparationOrt, MissingOrBrokenLibraryIsAnErrorText) {
    test::ScratchDir scratch;
    const auto not_a_library = scratch / "libonnxruntime.so.1";
    std::ofstream(not_a_library) << "not a shared object";
    const std::vector<std::vector<fs::path>> cases = {{}, {scratch / "missing.so"}, {not_a_library}};
    for (const auto& candidates : cases) {
        const auto result = probe_ort_library(candidates);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().rfind("AI runtime not available: ", 0), 0u) << result.error();
    }
    // The first candidate that loads wins.
    const auto found = probe_ort_library({scratch / "missing.so", not_a_library, OVRIN_ORT_TEST_LIBRARY});
    ASSERT_TRUE(found.has_value()) << found.error();
    EXPECT_EQ(*found, "1.31.1");
}

// A count of 0, which std::thread::hardware_concurrency may return when it can't tell, gives 4.
// One core is raised to 2 threads, and 64 are cut to 6.
TEST(SeparationOrt, ThreadCount) {
    EXPECT_EQ(inference_thread_count(0), 4);
    EXPECT_EQ(inference_thread_count(1), 2);
    EXPECT_EQ(inference_thread_count(4), 4);
    EXPECT_EQ(inference_thread_count(64), 6);
}

// Chunks of 256 frames start every 128, and the last one is moved back to end on the final frame:
// 300 frames give 300 - 256 = 44. With 512 frames the start at 256 already ends there, so none is
// added; with 513 an extra chunk starts at 257.
TEST(SeparationChunks, StartsAndWindow) {
    EXPECT_EQ(chunk_starts(1), (std::vector<std::size_t>{0}));
    EXPECT_EQ(chunk_starts(256), (std::vector<std::size_t>{0}));
    EXPECT_EQ(chunk_starts(300), (std::vector<std::size_t>{0, 44}));
    EXPECT_EQ(chunk_starts(512), (std::vector<std::size_t>{0, 128, 256}));
    EXPECT_EQ(chunk_starts(513), (std::vector<std::size_t>{0, 128, 256, 257}));
    const auto& w = chunk_window();
    // The window is raised to 0.001 at both ends. The first and last frames of a track lie in one
    // chunk only, and a weight of zero there would leave nothing to divide by when the blend is
    // normalised.
    for (std::size_t i : {0u, 1u, 2u, 253u, 254u, 255u}) EXPECT_EQ(w[i], 0.001f) << i;
    EXPECT_NEAR(w[3], 0.00137f, 2e-5f);
    EXPECT_NEAR(w[252], 0.00137f, 2e-5f);
    EXPECT_NEAR(w[127], 1.0f, 1e-4f);
}

// Each stem holds its model index as its only sample, so the values read back show where it came
// from: model order 0, 1, 2, 3 becomes 0, 3, 2, 1. Bass keeps its place, while drums and other
// trade theirs.
TEST(SeparationChunks, ReorderToEngineOrder) {
    std::vector<StereoStem> model_order(4);
    for (std::size_t i = 0; i < 4; ++i) model_order[i].left = {static_cast<float>(i)};
    const auto engine = reorder_model_stems(model_order);
    ASSERT_TRUE(engine.has_value());
    EXPECT_EQ((*engine)[0].left[0], 0.0f);  // vocals
    EXPECT_EQ((*engine)[1].left[0], 3.0f);  // other
    EXPECT_EQ((*engine)[2].left[0], 2.0f);  // bass
    EXPECT_EQ((*engine)[3].left[0], 1.0f);  // drums
    model_order.pop_back();
    EXPECT_EQ(reorder_model_stems(model_order).error(), "Expected 4 model stems");
}

// Each band gets one tone, in one channel only. A stem that leaks into another band or mixes up
// left and right then shows as an error in a channel that should be silent.
TEST_F(Inference, TonesLandInTheirStemsAndChannelsStayApart) {
    const std::uint32_t rate = 48000;
    const std::size_t n = rate * 4;
    // Left: 110 Hz (bass) and 5 kHz (vocals); right: 1 kHz (other) and 12 kHz (drums).
    const auto bass = test::tone(n, 110.0, rate, 0.3f);
    const auto vocals = test::tone(n, 5000.0, rate, 0.2f);
    const auto other = test::tone(n, 1000.0, rate, 0.25f);
    const auto drums = test::tone(n, 12000.0, rate, 0.15f);
    const auto left = test::add(bass, vocals);
    const auto right = test::add(other, drums);
    const auto result = separate(model("band_mask.onnx"), left, right, rate);
    ASSERT_TRUE(result.has_value()) << result.error();
    ASSERT_EQ(result->stems.size(), 4u);
    const std::vector<float> silence(n, 0.0f);
    struct Expect { std::size_t stem; const std::vector<float>* left; const std::vector<float>* right; };
    const Expect expectations[] = {{0, &vocals, &silence}, {1, &silence, &other}, {2, &bass, &silence},
                                   {3, &silence, &drums}};
    // Leaves out 0.1 s at both ends, 4800 samples, because the abrupt start and end of a tone
    // spread its energy into other bands.
    const std::size_t margin = rate / 10;
    for (const auto& e : expectations) {
        const auto& stem = result->stems[e.stem];
        ASSERT_EQ(stem.left.size(), n);
        ASSERT_EQ(stem.right.size(), n);
        // Takes the channel that carries the tone as the reference for both channels. The pointer
        // comparison works because the silent side always points at the one silence vector.
        const std::vector<float>& tone = e.left == &silence ? *e.right : *e.left;
        const double reference = energy(tone, margin, n - margin);
        // -30 dB allows an error energy of one thousandth of the tone's.
        EXPECT_LE(error_db(stem.left, *e.left, reference, margin), -30.0) << "stem " << e.stem << " left";
        EXPECT_LE(error_db(stem.right, *e.right, reference, margin), -30.0) << "stem " << e.stem << " right";
    }
    EXPECT_GT(result->elapsed_sec, 0.0);
}

TEST_F(Inference, ChunkProgressAndStemsAddBackToTheMix) {
    // 262,144 samples at 44.1 kHz: 513 frames, four chunks.
    const std::size_t n = 512 * 512;
    std::mt19937 rng(11);
    std::normal_distribution<float> dist(0.0f, 0.1f);
    std::vector<float> left(n), right(n);
    for (auto& v : left) v = dist(rng);
    for (auto& v : right) v = dist(rng);
    const auto result = separate(model("band_mask.onnx"), left, right, 44100);
    ASSERT_TRUE(result.has_value()) << result.error();
    const auto events = emitter_.events();
    const std::vector<std::string> expected = {
        R"({"stage":"initializing","percent":48,"downloadedMb":null,"totalMb":null,"chunk":null,"totalChunks":null,"backend":"native-onnx"})",
        R"({"stage":"separating","percent":50,"downloadedMb":null,"totalMb":null,"chunk":1,"totalChunks":4,"backend":"native-onnx"})",
        R"({"stage":"separating","percent":61,"downloadedMb":null,"totalMb":null,"chunk":2,"totalChunks":4,"backend":"native-onnx"})",
        R"({"stage":"separating","percent":73,"downloadedMb":null,"totalMb":null,"chunk":3,"totalChunks":4,"backend":"native-onnx"})",
        R"({"stage":"separating","percent":84,"downloadedMb":null,"totalMb":null,"chunk":4,"totalChunks":4,"backend":"native-onnx"})",
        R"({"stage":"done","percent":100,"downloadedMb":null,"totalMb":null,"chunk":4,"totalChunks":4,"backend":"native-onnx"})",
    };
    // Order and number of events count as well as their texts. A chunk's percentage reflects the
    // chunks before it, so chunk 1 of 4 still shows 50 and chunk 4 shows 84.
    EXPECT_EQ(emitter_.payloads(), expected);
    for (const auto& e : events) EXPECT_EQ(e.name, "ovrin://ai-progress");
    double worst = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        float sum_l = 0.0f, sum_r = 0.0f;
        for (const auto& stem : result->stems) {
            sum_l += stem.left[i];
            sum_r += stem.right[i];
        }
        // Checks each sample including the edges, unlike the tone test, because here the stems
        // only have to add up and needn't keep to their bands.
        worst = std::max({worst, std::abs(static_cast<double>(sum_l) - left[i]),
                          std::abs(static_cast<double>(sum_r) - right[i])});
    }
    EXPECT_LT(worst, 1e-4);
}

// The masks leave half of the mix unassigned, and three quarters of that residual is shared out
// afterwards: 0.5 + 0.75 x 0.5 = 0.875.
TEST_F(Inference, HalfMaskGivesSevenEighthsOfTheMix) {
    const std::uint32_t rate = 44100;
    const std::size_t n = rate * 2;
    // One tone for each of the four bands used in the tone test, so no stem is left without a
    // signal.
    const auto left = test::add(test::add(test::tone(n, 110.0, rate, 0.2f), test::tone(n, 1000.0, rate, 0.2f)),
                                test::add(test::tone(n, 5000.0, rate, 0.2f), test::tone(n, 12000.0, rate, 0.2f)));
    const auto result = separate(model("half_mask.onnx"), left, left, rate);
    ASSERT_TRUE(result.has_value()) << result.error();
    double err = 0.0, ref = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        float sum = 0.0f;
        for (const auto& stem : result->stems) sum += stem.left[i];
        const double want = 0.875 * left[i];
        err += (sum - want) * (sum - want);
        ref += want * want;
    }
    // -60 dB means an error energy below one millionth of the expected signal's.
    EXPECT_LT(10.0 * std::log10(err / ref), -60.0);
}

// The "initializing" event marks the creation of a session, so its absence in the second run shows
// the reuse. One second of audio is shorter than a chunk, which leaves one "separating" event and
// one "done".
TEST_F(Inference, SecondRunReusesTheSession) {
    const auto mix = test::tone(44100, 440.0, 44100, 0.3f);
    ASSERT_TRUE(separate(model("band_mask.onnx"), mix, mix, 44100).has_value());
    emitter_.clear();
    ASSERT_TRUE(separate(model("band_mask.onnx"), mix, mix, 44100).has_value());
    const auto payloads = emitter_.payloads();
    ASSERT_EQ(payloads.size(), 2u);  // one chunk, then done
    EXPECT_NE(payloads[0].find(R"("stage":"separating","percent":50)"), std::string::npos) << payloads[0];
    EXPECT_NE(payloads[1].find(R"("stage":"done","percent":100,"downloadedMb":null,"totalMb":null,"chunk":1,"totalChunks":1)"),
              std::string::npos);
    // Another model replaces it, and the first model then needs a new session again.
    ASSERT_TRUE(separate(model("half_mask.onnx"), mix, mix, 44100).has_value());
    emitter_.clear();
    ASSERT_TRUE(separate(model("band_mask.onnx"), mix, mix, 44100).has_value());
    // The cache holds a single session, so running the half-mask model pushed this one out.
    EXPECT_NE(emitter_.payloads().at(0).find("initializing"), std::string::npos);
}

TEST_F(Inference, FailureModelsGiveTheirTexts) {
    const auto mix = test::tone(30000, 440.0, 44100, 0.3f);
    // With prefix set, the text goes on with the runtime's own message, which isn't fixed here;
    // only the beginning is compared, and something has to follow it.
    struct Case { const char* model; std::string text; bool prefix; };
    // The missing model must stay last, because the check after the loop expects the cache as its
    // failed creation leaves it. The short output has a quarter of the expected values: 4198400 /
    // 4 = 1049600.
    const Case cases[] = {
        {"nan_output.onnx", "Neural stem output contained NaN/Inf", false},
        {"zero_output.onnx", "Neural stem output failed non-trivial energy coverage guard", false},
        {"short_output.onnx", "Unexpected ORT output size: 1049600 (expected 4198400)", false},
        {"wrong_input.onnx", "ORT inference failed on chunk 1: ", true},
        {"missing.onnx", "Failed loading neural model: ", true},
    };
    for (const Case& c : cases) {
        const auto result = separate(model(c.model), mix, mix, 44100);
        ASSERT_FALSE(result.has_value()) << c.model;
        if (c.prefix) {
            EXPECT_EQ(result.error().rfind(c.text, 0), 0u) << c.model << ": " << result.error();
            EXPECT_GT(result.error().size(), c.text.size());
        } else {
            EXPECT_EQ(result.error(), c.text) << c.model;
        }
    }
    // The failed creation left the cache empty.
    EXPECT_FALSE(cache_.session);
    EXPECT_FALSE(cache_.model_path);
    // The model's input name appears in the text, which shows that the runtime's message is passed
    // on.
    const auto wrong = separate(model("wrong_input.onnx"), mix, mix, 44100);
    EXPECT_NE(wrong.error().find("mix_stft"), std::string::npos) << wrong.error();
}

// One empty channel is refused like two. Unequal channels are cut to the shorter one, so 5000 and
// 4000 samples give stems of 4000, at the caller's 22050 Hz.
TEST_F(Inference, EmptyAndUnequalInputs) {
    EXPECT_EQ(separate(model("band_mask.onnx"), {}, {}, 44100).error(), "Input stereo audio is empty");
    EXPECT_EQ(separate(model("band_mask.onnx"), std::vector<float>(100, 0.1f), {}, 44100).error(),
              "Input stereo audio is empty");
    const auto result = separate(model("band_mask.onnx"), test::tone(5000, 300.0, 22050, 0.5f),
                                 test::tone(4000, 300.0, 22050, 0.5f), 22050);
    ASSERT_TRUE(result.has_value()) << result.error();
    for (const auto& stem : result->stems) {
        EXPECT_EQ(stem.left.size(), 4000u);
        EXPECT_EQ(stem.right.size(), 4000u);
    }
}

// The token is taken before the cancel, so it must notice the change. The run has to stop before
// it creates a session, hence the empty cache as well as the missing events.
TEST_F(Inference, CancelBeforeTheRunEmitsNothing) {
    const auto mix = test::tone(44100, 440.0, 44100, 0.3f);
    const auto token = CancelToken::start(state_, 0);
    cancel_ai_work(state_);
    EXPECT_EQ(run_stem_separation(cache_, model("band_mask.onnx"), mix, mix, 44100, &emitter_, token).error(),
              "AI_CANCELLED");
    EXPECT_TRUE(emitter_.events().empty());
    EXPECT_FALSE(cache_.session);
}

TEST_F(Inference, CancelDuringAChunkStopsBeforeTheNext) {
    const auto mix = test::tone(512 * 512, 440.0, 44100, 0.3f);
    emitter_.on_emit = [this](const std::string& payload) {
        // The comma after the number keeps later chunks such as 20 from matching. The cancel
        // arrives from inside the emit call, while the run is in progress.
        if (payload.find(R"("chunk":2,)") != std::string::npos) cancel_ai_work(state_);
    };
    const auto result = separate(model("band_mask.onnx"), mix, mix, 44100);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), "AI_CANCELLED");
    const auto payloads = emitter_.payloads();
    ASSERT_FALSE(payloads.empty());
    // The last event is still that of chunk 2, so neither chunk 3 nor "done" was reported,
    // although this mix has four chunks.
    EXPECT_NE(payloads.back().find(R"("chunk":2,)"), std::string::npos);
    // A newer load stops it the same way.
    emitter_.on_emit = [this](const std::string& payload) {
        // separate() took the generation when it made its token, so raising it here leaves the
        // token out of date.
        if (payload.find(R"("chunk":1,)") != std::string::npos) state_.load_generation.fetch_add(1);
    };
    EXPECT_EQ(separate(model("band_mask.onnx"), mix, mix, 44100).error(), "AI_CANCELLED");
}

// ---- The streaming blend against the whole-track form -----------------------

// A model in C++ whose output depends on the chunk it is given, so that every
// seam of the blend shows: each stem is the mix scaled by a gain that varies
// with bin, plane, frame and chunk.
struct VaryingModel {
    // The returned span points into this buffer, so a result is valid only until the next call and
    // as long as the model lives.
    std::vector<float> out = std::vector<float>(kModelOutputValues);
    std::expected<std::span<const float>, std::string> operator()(std::span<float> in, std::size_t chunk) {
        for (std::size_t m = 0; m < 4; ++m) {
            for (std::size_t p = 0; p < 4; ++p) {
                for (std::size_t k = 0; k < kStftBins; ++k) {
                    for (std::size_t l = 0; l < kChunkFrames; ++l) {
                        // The gain lies between 0.2 and 0.5. Frame 128 of a track is frame 128 of
                        // chunk 1 and frame 0 of chunk 2: for stem 0 and bin 0 these give 129 % 7
                        // = 3 and 2 % 7 = 2, so gains of 0.35 and 0.30. Since overlapping chunks
                        // disagree, wrong weights or a wrong chunk order change the blend.
                        const float gain = 0.2f + 0.05f * static_cast<float>((m + k + l + chunk) % 7);
                        // Values are laid out as stem, plane, bin, frame, with the frame running
                        // fastest. The input has the same order without the stem.
                        out[((m * 4 + p) * kStftBins + k) * kChunkFrames + l] =
                            in[(p * kStftBins + k) * kChunkFrames + l] * gain;
                    }
                }
            }
        }
        return std::span<const float>(out);
    }
};

std::vector<StereoStem> whole_track_form(const std::vector<float>& left, const std::vector<float>& right,
                                         std::uint32_t rate, VaryingModel& model) {
    // The reference for the streaming code: it holds the spectra of the whole track, adds up the
    // weighted model output for all chunks, divides once at the end and only then goes back to
    // samples. Simple to follow, but its memory grows with 16 planes times the track length.
    const std::size_t n = std::min(left.size(), right.size());
    const auto l44 = resample_windowed_sinc(std::span(left).first(n), rate, kModelRateHz);
    const auto r44 = resample_windowed_sinc(std::span(right).first(n), rate, kModelRateHz);
    const std::size_t m44 = l44.size();
    const StemSpectrogram specs[2] = {stft_forward(l44), stft_forward(r44)};
    const std::size_t frames = specs[0].frames;
    std::vector<float> acc(16 * frames * kStftBins, 0.0f);
    std::vector<float> wsum(frames, 0.0f);
    const auto& w = chunk_window();
    const auto starts = chunk_starts(frames);
    std::vector<float> input(kModelInputValues);
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t s = starts[i];
        // Less than a full chunk only when the track itself is shorter than one. The frames beyond
        // it stay zero in the input, and their output is ignored.
        const std::size_t valid = std::min(s + kChunkFrames, frames) - s;
        std::fill(input.begin(), input.end(), 0.0f);
        for (std::size_t p = 0; p < 4; ++p) {
            // The planes are left real, left imaginary, right real, right imaginary: p / 2 picks
            // the channel and the parity picks the part.
            const auto& plane = p % 2 == 0 ? specs[p / 2].re : specs[p / 2].im;
            for (std::size_t k = 0; k < kStftBins; ++k) {
                for (std::size_t l = 0; l < valid; ++l) {
                    input[(p * kStftBins + k) * kChunkFrames + l] = plane[k * frames + s + l];
                }
            }
        }
        // Chunks are numbered from 1, as in the streaming run. The gain depends on the number, so
        // a count from 0 would make the two forms differ.
        const auto out = *model(input, i + 1);
        for (std::size_t mp = 0; mp < 16; ++mp) {
            for (std::size_t k = 0; k < kStftBins; ++k) {
                for (std::size_t l = 0; l < valid; ++l) {
                    acc[mp * frames * kStftBins + k * frames + s + l] +=
                        out[(mp * kStftBins + k) * kChunkFrames + l] * w[l];
                }
            }
        }
        // Weights are summed per frame once, outside the plane loop, as they are the same for each
        // of the 16 planes and each bin.
        for (std::size_t l = 0; l < valid; ++l) wsum[s + l] += w[l];
    }
    for (std::size_t mp = 0; mp < 16; ++mp) {
        for (std::size_t k = 0; k < kStftBins; ++k) {
            for (std::size_t t = 0; t < frames; ++t) {
                // Each frame lies in at least one chunk and the window doesn't fall below 0.001,
                // so the floor only guards the division.
                const float recip = 1.0f / std::max(wsum[t], 1e-6f);
                acc[mp * frames * kStftBins + k * frames + t] *= recip;
            }
        }
    }
    std::vector<StereoStem> stems(4);
    for (std::size_t m = 0; m < 4; ++m) {
        for (std::size_t c = 0; c < 2; ++c) {
            const std::span<const float> re(acc.data() + (m * 4 + 2 * c) * frames * kStftBins, frames * kStftBins);
            const std::span<const float> im(acc.data() + (m * 4 + 2 * c + 1) * frames * kStftBins,
                                            frames * kStftBins);
            auto channel = resample_windowed_sinc(stft_inverse(re, im, frames, m44), kModelRateHz, rate);
            // Resampling there and back can come out some samples longer or shorter than the
            // input, so the length is set to n, with zeros at the end if needed.
            channel.resize(n, 0.0f);
            (c == 0 ? stems[m].left : stems[m].right) = std::move(channel);
        }
    }
    return stems;
}

TEST(SeparationStream, EqualsTheWholeTrackForm) {
    struct Case { std::uint32_t rate; std::size_t n; int threads; };
    // Covers several rates, thread counts and lengths, down to five samples. The thread count may
    // change the speed but not the result.
    const Case cases[] = {{44100, 30000, 1}, {48000, 160000, 3}, {22050, 41000, 6}, {96000, 5, 2}};
    for (const Case& c : cases) {
        std::mt19937 rng(c.rate + c.n);
        std::uniform_real_distribution<float> dist(-0.5f, 0.5f);
        // The right channel is 17 samples longer, so both forms have to cut it to the length of
        // the left.
        std::vector<float> left(c.n), right(c.n + 17);
        for (auto& v : left) v = dist(rng);
        for (auto& v : right) v = dist(rng);
        // Two models, because each writes its output into its own buffer and the runs must not
        // share one.
        VaryingModel reference_model, stream_model;
        const auto expected = whole_track_form(left, right, c.rate, reference_model);
        const ChunkModel model = [&](std::span<float> in, std::size_t chunk) { return stream_model(in, chunk); };
        SpectralStreamHooks hooks;
        hooks.threads = c.threads;
        const auto got = separate_spectral_stream(left, right, c.rate, model, hooks);
        ASSERT_TRUE(got.has_value()) << got.error();
        double worst = 0.0;
        for (std::size_t m = 0; m < 4; ++m) {
            ASSERT_EQ((*got)[m].left.size(), c.n);
            ASSERT_EQ((*got)[m].right.size(), c.n);
            for (std::size_t i = 0; i < c.n; ++i) {
                worst = std::max({worst, std::abs(static_cast<double>((*got)[m].left[i]) - expected[m].left[i]),
                                  std::abs(static_cast<double>((*got)[m].right[i]) - expected[m].right[i])});
            }
        }
        // A small tolerance and not equality, since the two forms may add the same floats in a
        // different order.
        EXPECT_LE(worst, 1e-6) << c.rate << " Hz, " << c.n << " samples";
    }
}

// The track has 601 frames and so four chunks, starting at 0, 128, 256 and 345. There is work left
// when the hook reports the cancel after the second run.
TEST(SeparationStream, CancelStopsBeforeTheNextChunk) {
    const std::vector<float> mix(512 * 600, 0.1f);
    VaryingModel varying;
    std::size_t runs = 0;
    const ChunkModel model = [&](std::span<float> in, std::size_t chunk) {
        ++runs;
        return varying(in, chunk);
    };
    SpectralStreamHooks hooks;
    // Turns true once two runs are finished. The count after the call shows that no third one
    // began.
    hooks.cancelled = [&] { return runs == 2; };
    EXPECT_EQ(separate_spectral_stream(mix, mix, 44100, model, hooks).error(), "AI_CANCELLED");
    EXPECT_EQ(runs, 2u);
}

}  // namespace
}  // namespace ovrin
