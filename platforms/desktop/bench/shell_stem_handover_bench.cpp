// The stem hand-over of a five-minute track at 44.1 kHz (13,230,000 frames,
// about 70.6 MB of Base64 per channel): the mix to the page, and the request
// of four stereo stems back (about 565 MB of JSON) read, decoded and
// installed. GLib's Base64 stands in for the stem codec.

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bridge/core_bridge.h"
#include "glib_stem_codec.h"
#include "shell/stem_handover.h"
#include "tracks/track_loading.h"

namespace {

using namespace ovrin;

constexpr std::size_t kFrames = 300 * 44100;

StemCodec glib_codec() { return test::glib_stem_codec(); }

std::vector<float> tone(float scale) {
    std::vector<float> out(kFrames);
    for (std::size_t i = 0; i < kFrames; ++i) {
        out[i] = scale * static_cast<float>((i * 7919) % 20001) / 20000.0f - scale * 0.5f;
    }
    return out;
}

struct Studio {
    AppAudioState state;
    StemCodec codec = glib_codec();

    Studio() {
        state.engine = make_engine_handle(ovrin_engine_create(44100.0, 4096), 44100.0);
        state.sample_rate = 44100;
        const StereoStem mix{tone(0.8f), tone(0.6f)};
        auto loaded = load_stems_for_generation(state, begin_load(state), {mix, mix, mix, mix}, mix,
                                                kFrames, "five minutes", true, std::nullopt);
        if (!loaded) std::abort();
    }

    std::string request_json() {
        const std::string text = codec.encode(tone(0.5f));
        std::string json = "{\"generation\":1,\"leftB64\":[";
        for (int i = 0; i < 4; ++i) json += (i ? ",\"" : "\"") + text + "\"";
        json += "],\"rightB64\":[";
        for (int i = 0; i < 4; ++i) json += (i ? ",\"" : "\"") + text + "\"";
        json += "]}";
        return json;
    }
};

void report_bytes(benchmark::State& state, std::size_t bytes) {
    state.counters["MB"] = static_cast<double>(bytes) / 1e6;
    state.counters["MB/s"] = benchmark::Counter(static_cast<double>(bytes) * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
}

// cmd_get_local_stereo_for_ai: both channels encoded and written as the answer's JSON.
void BM_LocalStereoAnswer(benchmark::State& state) {
    Studio studio;
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto answer = commands::cmd_get_local_stereo_for_ai(studio.state, studio.codec);
        bytes = answer->size();
        benchmark::DoNotOptimize(answer->data());
    }
    report_bytes(state, bytes);
}
BENCHMARK(BM_LocalStereoAnswer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The JSON writing alone, without the codec.
void BM_LocalStereoJsonOnly(benchmark::State& state) {
    Studio studio;
    const auto snapshot = get_local_stereo_for_ai(studio.state, studio.codec);
    std::size_t bytes = 0;
    for (auto _ : state) {
        const std::string json = serialize_local_stereo_snapshot(*snapshot);
        bytes = json.size();
        benchmark::DoNotOptimize(json.data());
    }
    report_bytes(state, bytes);
}
BENCHMARK(BM_LocalStereoJsonOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// Reading the commit request: eight texts moved out of the JSON reader.
void BM_CommitRequestRead(benchmark::State& state) {
    Studio studio;
    const std::string json = studio.request_json();
    for (auto _ : state) {
        auto request = parse_commit_ai_stems_request(json);
        benchmark::DoNotOptimize(request->left_b64.data());
    }
    report_bytes(state, json.size());
}
BENCHMARK(BM_CommitRequestRead)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// cmd_commit_ai_stems from its JSON text: read, eight channels decoded, the
// engine loaded and the track replaced.
void BM_CommitWhole(benchmark::State& state) {
    Studio studio;
    const std::string json = studio.request_json();
    for (auto _ : state) {
        auto answer = commands::cmd_commit_ai_stems(studio.state, studio.codec, json);
        if (!answer) state.SkipWithError(answer.error().c_str());
    }
    report_bytes(state, json.size());
}
BENCHMARK(BM_CommitWhole)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The part of the commit that holds the engine write lock: copying four
// five-minute stems into the engine, while the device renders silence.
void BM_CommitEngineLoadUnderWriteLock(benchmark::State& state) {
    Studio studio;
    const StereoStem stem{tone(0.5f), tone(0.4f)};
    const std::vector<StereoStem> stems{stem, stem, stem, stem};
    for (auto _ : state) {
        auto live = studio.state.engine->write();
        if (!engine_load_stems(live->engine, stems)) state.SkipWithError("engine load failed");
    }
    report_bytes(state, kFrames * 8 * sizeof(float));
}
BENCHMARK(BM_CommitEngineLoadUnderWriteLock)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
