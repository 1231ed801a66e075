// The device thread's worst render call: four stereo stems in 512-frame calls at 48 and
// 96 kHz through the stretched paths, in the cases that restart or retune the stretcher:
// steady play with play/pause restarts, a seek in every call, loop passes with a count-in,
// and a pitch drag with formant preservation on. Each case is rendered a few times over the
// same deterministic call sequence and a call's cost is its least time over the runs, so a
// preemption on a shared machine does not pass for the engine's cost. Prints the worst and
// mean call as a share of the period (the target is at most half of it), and the longest
// run of silent calls while playing: the time a restart takes before the stretched sound starts.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <vector>

#include "engine_bench_stems.h"
#include "ovrin_core.h"

namespace {

using engine_bench::Stems;

constexpr int kCallFrames = 512;
constexpr double kStemSeconds = 24.0;
constexpr int kRuns = 3;
constexpr double kTargetShare = 0.5;

// Music-like stems: a bass line, a chord with harmonics, noise-burst drums and a vowel-like voice.
Stems make_stems(double rate) {
    Stems stems = engine_bench::allocate_stems(rate, kStemSeconds);
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    constexpr double kTwoPi = 6.283185307179586;
    const auto beat = static_cast<std::int64_t>(rate * 0.5);
    for (std::int64_t i = 0; i < stems.frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double bass = 0.3 * std::sin(kTwoPi * (i / beat % 2 == 0 ? 55.0 : 73.4) * t);
        double chord = 0.0;
        for (double hz : {261.63, 329.63, 392.0}) {
            for (int h = 1; h <= 5; ++h) chord += 0.03 / h * std::sin(kTwoPi * hz * h * t);
        }
        const double since = static_cast<double>(i % beat) / rate;
        const double drum = 0.5 * std::exp(-since * 40.0) * noise(random);
        double voice = 0.0;
        for (int h = 1; h <= 12; ++h) {
            const double hz = 220.0 * h;
            voice += 0.05 * std::exp(-std::pow((hz - 700.0) / 400.0, 2.0)) * std::sin(kTwoPi * hz * t);
        }
        const double values[4] = {bass, chord, drum, voice};
        for (int s = 0; s < 4; ++s) {
            stems.channels[2 * s][static_cast<std::size_t>(i)] = static_cast<float>(values[s]);
            stems.channels[2 * s + 1][static_cast<std::size_t>(i)] = static_cast<float>(0.9 * values[s]);
        }
    }
    return stems;
}

// One case: set-up before the first call, then a step before every call.
struct Scenario {
    const char* label;
    int calls;
    std::function<void(StemEngine*, double rate)> setup;
    std::function<void(StemEngine*, double rate, int call)> before_call;
};

// Twice the speed, an octave and a half step down, formants preserved: the longest pre-roll.
void play_fast_and_low(StemEngine* e, double) {
    ovrin_engine_set_speed(e, 2.0);
    ovrin_engine_set_pitch(e, -12.0, -50.0);
    ovrin_engine_set_formant_preserve(e, 1);
    ovrin_engine_set_playing(e, 1);
}

void seek_somewhere(StemEngine* e, double rate, int call) {
    ovrin_engine_seek(e, static_cast<std::int64_t>(rate * (1.0 + (call * 7919 % 1500) / 100.0)));
}

std::vector<Scenario> scenarios() {
    return {
        {"play 0.7x +2 st formants, pause/play every 40 calls", 400,
         [](StemEngine* e, double) {
             ovrin_engine_set_speed(e, 0.7);
             ovrin_engine_set_pitch(e, 2.0, 0.0);
             ovrin_engine_set_formant_preserve(e, 1);
             ovrin_engine_set_playing(e, 1);
         },
         [](StemEngine* e, double, int call) {
             if (call % 40 == 39) ovrin_engine_set_playing(e, 0);
             if (call % 40 == 0) ovrin_engine_set_playing(e, 1);
         }},
        {"seek every call, 2x -12.5 st formants", 200,
         play_fast_and_low,
         [](StemEngine* e, double rate, int call) { seek_somewhere(e, rate, call); }},
        {"seek every 8 calls, 2x -12.5 st formants", 200,
         play_fast_and_low,
         [](StemEngine* e, double rate, int call) {
             if (call % 8 == 0) seek_somewhere(e, rate, call);
         }},
        {"loop 1 s with 1-beat count-in, 0.7x +2 st formants", 600,
         [](StemEngine* e, double rate) {
             ovrin_engine_set_speed(e, 0.7);
             ovrin_engine_set_pitch(e, 2.0, 0.0);
             ovrin_engine_set_formant_preserve(e, 1);
             ovrin_engine_set_click_track(e, 0, 0.7f, 240.0, 4, 0);
             const auto start = static_cast<std::int64_t>(rate * 3.0);
             ovrin_engine_set_ab_loop(e, 1, start, start + static_cast<std::int64_t>(rate), 1, 10.0f);
             ovrin_engine_set_playing(e, 1);
         },
         [](StemEngine*, double, int) {}},
        {"pitch drag -6..+6 st with formants, 1x", 480,
         [](StemEngine* e, double) {
             ovrin_engine_set_pitch(e, -6.0, 0.0);
             ovrin_engine_set_formant_preserve(e, 1);
             ovrin_engine_set_playing(e, 1);
         },
         [](StemEngine* e, double, int call) {
             const int step = call % 480;
             const double semitones = step < 240 ? -6.0 + 0.05 * step : 6.0 - 0.05 * (step - 240);
             ovrin_engine_set_pitch(e, semitones, 0.0);
         }},
    };
}

struct Run {
    std::vector<double> seconds;  // per call
    int longest_gap = 0;          // most calls in a row that played silence
};

// One run of the case.
Run run_once(const Scenario& scenario, const Stems& stems, double rate) {
    StemEngine* engine = ovrin_engine_create(rate, kCallFrames);
    engine_bench::load_stems(engine, stems);
    ovrin_engine_seek(engine, static_cast<std::int64_t>(rate * 2.0));
    scenario.setup(engine, rate);
    std::vector<float> out_left(kCallFrames), out_right(kCallFrames);
    Run run;
    run.seconds.resize(static_cast<std::size_t>(scenario.calls));
    int gap = 0;
    for (int call = 0; call < scenario.calls; ++call) {
        scenario.before_call(engine, rate, call);
        const auto began = std::chrono::steady_clock::now();
        ovrin_engine_process(engine, out_left.data(), out_right.data(), kCallFrames);
        const auto ended = std::chrono::steady_clock::now();
        run.seconds[static_cast<std::size_t>(call)] = std::chrono::duration<double>(ended - began).count();
        EngineTelemetry telemetry{};
        ovrin_engine_get_telemetry(engine, &telemetry);
        const bool silent = std::all_of(out_left.begin(), out_left.end(), [](float v) { return v == 0.0f; });
        gap = telemetry.phase == OVRIN_PHASE_PLAYING && silent ? gap + 1 : 0;
        run.longest_gap = std::max(run.longest_gap, gap);
    }
    ovrin_engine_destroy(engine);
    return run;
}

}  // namespace

int main() {
    std::printf("Worst render call, 4 stereo stems, %d-frame calls; least of %d runs per call\n",
                kCallFrames, kRuns);
    std::printf("%-6s %-54s %9s %9s %8s %8s %8s\n", "rate", "case", "worst ms", "mean ms", "worst %",
                "gap ms", "verdict");
    double overall = 0.0;
    for (double rate : {48000.0, 96000.0}) {
        const Stems stems = make_stems(rate);
        const double period = kCallFrames / rate;
        for (const Scenario& scenario : scenarios()) {
            const Run first = run_once(scenario, stems, rate);
            std::vector<double> least = first.seconds;
            for (int run = 1; run < kRuns; ++run) {
                const Run again = run_once(scenario, stems, rate);
                for (std::size_t i = 0; i < least.size(); ++i) least[i] = std::min(least[i], again.seconds[i]);
            }
            double worst = 0.0;
            double sum = 0.0;
            for (double s : least) {
                worst = std::max(worst, s);
                sum += s;
            }
            const double share = worst / period;
            overall = std::max(overall, share);
            std::printf("%-6.0f %-54s %9.3f %9.3f %7.1f%% %8.1f %8s\n", rate, scenario.label, worst * 1e3,
                        sum / static_cast<double>(least.size()) * 1e3, share * 100.0,
                        first.longest_gap * period * 1e3, share <= kTargetShare ? "PASS" : "MISS");
        }
    }
    std::printf("worst call over all cases: %.1f%% of the period (target at most %.0f%%)\n",
                overall * 100.0, kTargetShare * 100.0);
    return 0;
}
