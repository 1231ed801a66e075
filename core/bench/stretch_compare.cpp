// Side-by-side figures of our time-stretcher, through the engine's offline and real-time
// paths, against Rubber Band (default and --fine) and SoundTouch on the same inputs:
// tone accuracy, pitch shift, a musical oracle, formant preservation, processor time, and
// onsets, dense material and round trips.
// A measurement, not a test: it always exits 0 after printing its table.
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "stretch_compare_audio.h"
#include "stretch_compare_engine.h"
#include "stretch_compare_measure.h"
#include "stretch_compare_signals.h"
#include "stretch_compare_tools.h"

using namespace stretch_compare;

namespace {

// Renders synthetic signals with five contenders, two paths of our engine and three reference
// tools, and prints measured figures with a verdict on ours. main runs the chosen sections in
// number order and hands each the same ReferenceTools. Quality sections spread their renders over
// worker threads, where each task stores into places of its own, and print after the threads have
// joined. The processor time section renders one job at a time so that the runs do not disturb
// each other. Results are found again by their position in kContenders.
constexpr double kRate = 48000.0;
constexpr int kCallFrames = 512;
constexpr double kToneSeconds = 4.0;
constexpr double kToneTargetCents = 0.5;
constexpr double kToneTargetSpuriousDb = -50.0;
constexpr double kFormantTargetDb = 3.0;
// A quarter of the period: a call of 512 frames at 48 kHz lasts 10.67 ms, so the limit is about
// 2.67 ms.
constexpr double kWorstCallTargetShare = 0.25;
// Quality renders run side by side on this many threads; the timing runs run alone.
constexpr unsigned kWorkers = 4;
// The least of the runs is kept, since other load on the machine can add time but not remove it.
constexpr int kTimingRuns = 2;

enum class Contender { kOursOffline, kOursRealtime, kRubberBand, kRubberBandFine, kSoundTouch };
// The order is part of the code below: sections read fixed positions, with 0 for our offline path,
// 2 for Rubber Band, 3 for its fine mode and 4 for SoundTouch. Reordering or inserting an entry
// means changing those indices too.
constexpr Contender kContenders[] = {Contender::kOursOffline, Contender::kOursRealtime,
                                     Contender::kRubberBand, Contender::kRubberBandFine,
                                     Contender::kSoundTouch};

bool is_ours(Contender contender) {
    return contender == Contender::kOursOffline || contender == Contender::kOursRealtime;
}

// Meaningful for the reference tools alone. Our own contenders would fall through to Rubber Band,
// so callers must deal with them first, as run() and label() do.
Tool tool_of(Contender contender) {
    if (contender == Contender::kRubberBandFine) return Tool::kRubberBandFine;
    if (contender == Contender::kSoundTouch) return Tool::kSoundTouch;
    return Tool::kRubberBand;
}

const char* label(Contender contender) {
    switch (contender) {
        case Contender::kOursOffline: return "ours offline";
        case Contender::kOursRealtime: return "ours real-time";
        default: return tool_label(tool_of(contender));
    }
}

const char* verdict(bool pass) { return pass ? "PASS" : "MISS"; }

// The monotonic clock is not moved by a change of the system time, so differences are valid
// durations.
double seconds_now() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Calls task(0), ..., task(count - 1) on kWorkers threads.
template <typename Task>
void run_tasks(std::size_t count, Task task) {
    // The shared counter gives each index to exactly one worker, and a worker takes a new one as
    // soon as it is free, so slow renders do not hold up the rest. The order of execution is not
    // fixed: tasks must not depend on each other and must write to separate places.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < kWorkers; ++w) {
        workers.emplace_back([&] {
            // Each worker stops at the first index past the end. With 80 tasks the counter
            // finishes at 84, one failed fetch for each of the four threads.
            for (std::size_t i = next++; i < count; i = next++) task(i);
        });
    }
    // Joining makes the stored results visible to the caller, which may read them without a lock
    // from here on. It is also what keeps the references captured by the threads valid.
    for (auto& worker : workers) worker.join();
}

struct Outcome {
    // Empty when the render failed; `error` then holds the reason shown in the table.
    std::optional<Audio> audio;
    std::string error;
};

// Gives the contenders one interface: the same input and job go in, and either audio or an error
// text comes out. It is called from several threads at once with the same `tools`, while the input
// is only read.
Outcome run(Contender contender, const Audio& input, const ToolJob& job, ReferenceTools& tools) {
    Outcome outcome;
    const EngineSetting setting{job.speed, job.semitones, job.formant};
    if (contender == Contender::kOursOffline) {
        outcome.audio = render_offline(input, setting);
        if (!outcome.audio) outcome.error = "render failed";
    } else if (contender == Contender::kOursRealtime) {
        // The real-time path has to be told how much output to collect. 4 s at 48 kHz is 192,000
        // frames, which at speed 0.5 become 384,000.
        const auto frames = static_cast<std::int64_t>(std::llround(static_cast<double>(input.frames()) / job.speed));
        outcome.audio = render_realtime(input, setting, frames, kCallFrames);
        if (!outcome.audio) outcome.error = "render failed";
    } else {
        ToolResult result = tools.run(tool_of(contender), input, job);
        outcome.audio = std::move(result.audio);
        outcome.error = result.error;
    }
    return outcome;
}

// The part of a channel away from both ends.
std::vector<float> middle(const std::vector<float>& x, std::size_t margin) {
    // Returns nothing when the margins would meet or overlap, which also keeps the iterators below
    // in order. 100 samples with a margin of 20 leave 60.
    if (x.size() <= 2 * margin) return {};
    return std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(margin),
                              x.end() - static_cast<std::ptrdiff_t>(margin));
}

std::vector<float> mono_of(const Audio& audio) {
    std::vector<float> mono(static_cast<std::size_t>(audio.frames()), 0.0f);
    for (const auto& channel : audio.channels) {
        for (std::size_t i = 0; i < mono.size(); ++i) {
            // Dividing each channel by the channel count gives the average, so the mono signal
            // cannot exceed the loudest channel.
            mono[i] += channel[i] / static_cast<float>(audio.channels.size());
        }
    }
    return mono;
}

// ---- 1 and 2: tones ----------------------------------------------------------------------

struct ToneFigures {
    // The figures below hold values only when this is true; a default result stands for a tone
    // that could not be measured.
    bool ok = false;
    double cents = 0.0;
    double spurious_db = 0.0;
    double ripple_db = 0.0;
    SpectralLine strongest_line;
};

// Left channel, leaving out 0.3 s of output (and at least 0.3 s of input) at each end.
ToneFigures analyse_tone(const Audio& out, double expected_hz, double speed) {
    ToneFigures figures;
    if (out.channels.empty()) return figures;
    const auto& x = out.channels.front();
    // The larger of the two margins covers both conditions. At speed 0.5 it is 0.6 s of output,
    // made from 0.3 s of input; at speed 2 it is 0.3 s of output, made from 0.6 s of input.
    const auto margin = static_cast<std::size_t>(std::llround(std::max(0.3, 0.3 / speed) * out.rate));
    const std::vector<float> steady = middle(x, margin);
    // Less than half a second of steady sound is not measured. The 4 s tone at speed 2 gives 2 s,
    // and 1.4 s after the margins.
    if (steady.size() < static_cast<std::size_t>(0.5 * out.rate)) return figures;
    const double hz = estimate_tone_hz(steady, out.rate);
    figures.ok = std::isfinite(hz) && hz > 0.0;
    if (!figures.ok) return figures;
    figures.cents = cents_between(hz, expected_hz);
    figures.spurious_db = spurious_db(steady, out.rate, hz);
    // Takes the whole channel with the bounds of the steady part. The subtraction cannot wrap
    // below zero, because `steady` would have been empty and the function would have returned.
    figures.ripple_db = ripple_db(x, margin, x.size() - margin);
    figures.strongest_line = strongest_spurious_line(steady, out.rate, hz);
    return figures;
}

// The error counts in both directions, so a tone 0.6 cents flat fails like one 0.6 cents sharp. An
// unmeasured tone fails as well. Pitch rows skip the spurious limit.
bool tone_passes(const ToneFigures& figures, bool judge_spurious) {
    return figures.ok && std::fabs(figures.cents) <= kToneTargetCents &&
           (!judge_spurious || figures.spurious_db <= kToneTargetSpuriousDb);
}

std::string unavailable_cell(const std::string& error, int width) {
    std::string text = error.empty() ? "n/a" : error;
    // Cutting and then padding to the exact width keeps the columns after a failed cell aligned.
    // The width must stay below the 128 bytes of `cell`.
    if (static_cast<int>(text.size()) > width) text.resize(static_cast<std::size_t>(width));
    char cell[128];
    std::snprintf(cell, sizeof cell, "%-*s", width, text.c_str());
    return cell;
}

void print_tone_header(bool with_ripple) {
    // These widths match the cell formats in tone_rows: 8 + 1 + 6 + 1 + 6 is 22 with ripple, and 8
    // + 1 + 6 is 15 without. They have to change together.
    const int width = with_ripple ? 22 : 15;
    std::printf("%8s %6s", "tone Hz", with_ripple ? "speed" : "shift");
    for (Contender contender : kContenders) std::printf(" | %-*s", width, label(contender));
    std::printf(" | %-7s %s\n", "offline", "real-time");
}

struct ToneCell {
    ToneFigures figures;
    std::string error;
};

// Serves both tone sections: with `time_stretch` the second axis is speed at the original pitch,
// otherwise it is pitch shift at speed 1. All cells are rendered first and printed afterwards in
// table order.
void tone_rows(ReferenceTools& tools, bool time_stretch) {
    const double tones[] = {110.0, 440.0, 1000.0, 3000.0};
    const double speeds[] = {0.5, 0.7, 1.5, 2.0};
    const double shifts[] = {2.0, 7.0, -5.0, 12.0};
    constexpr std::size_t kSettings = 4;
    constexpr std::size_t kCount = std::size(kContenders);
    const int width = time_stretch ? 22 : 15;

    std::vector<Audio> inputs;
    for (double hz : tones) inputs.push_back(stereo_of(tone(hz, kToneSeconds, kRate), kRate));
    // Used for rendering and again for printing, so the row labels always match what was rendered.
    auto job_of = [&](std::size_t setting) {
        ToolJob job;
        job.speed = time_stretch ? speeds[setting] : 1.0;
        job.semitones = time_stretch ? 0.0 : shifts[setting];
        return job;
    };
    // One slot per tone, setting and contender, 4 x 4 x 5 = 80, allocated in full before the
    // threads start so that no task makes the vector move.
    std::vector<ToneCell> cells(std::size(tones) * kSettings * kCount);
    run_tasks(cells.size(), [&](std::size_t index) {
        // The flat index runs through contenders fastest, then settings, then tones. Index 37 is
        // tone 1 (440 Hz), setting 3 (speed 2.0) and contender 2 (Rubber Band).
        const std::size_t t = index / (kSettings * kCount);
        const std::size_t setting = index / kCount % kSettings;
        const ToolJob job = job_of(setting);
        const Outcome outcome = run(kContenders[index % kCount], inputs[t], job, tools);
        ToneCell& cell = cells[index];
        if (!outcome.audio) {
            cell.error = outcome.error;
            return;
        }
        // The expected frequency follows the shift: 440 Hz up 12 semitones is 880 Hz. For time
        // stretching the semitones are 0 and the factor is 1.
        cell.figures = analyse_tone(*outcome.audio, tones[t] * std::pow(2.0, job.semitones / 12.0), job.speed);
        if (!cell.figures.ok) cell.error = "no tone found";
    });

    for (std::size_t t = 0; t < std::size(tones); ++t) {
        for (std::size_t setting = 0; setting < kSettings; ++setting) {
            const ToolJob job = job_of(setting);
            if (time_stretch) {
                std::printf("%8.0f %6.2f", tones[t], job.speed);
            } else {
                std::printf("%8.0f %+6.0f", tones[t], job.semitones);
            }
            bool passes[2] = {false, false};
            for (std::size_t c = 0; c < kCount; ++c) {
                // The inverse of the split in the tasks: tone 1, setting 3, contender 2 gives (4 +
                // 3) x 5 + 2 = 37.
                const ToneCell& cell = cells[(t * kSettings + setting) * kCount + c];
                const ToneFigures& figures = cell.figures;
                if (!figures.ok) {
                    std::printf(" | %s", unavailable_cell(cell.error, width).c_str());
                } else if (time_stretch) {
                    std::printf(" | %+8.3f %6.1f %6.2f", figures.cents, figures.spurious_db, figures.ripple_db);
                } else {
                    std::printf(" | %+8.3f %6.1f", figures.cents, figures.spurious_db);
                }
                // The two verdict columns are for our paths; the tools' cells are shown for
                // comparison.
                if (kContenders[c] == Contender::kOursOffline) passes[0] = tone_passes(figures, time_stretch);
                if (kContenders[c] == Contender::kOursRealtime) passes[1] = tone_passes(figures, time_stretch);
            }
            std::printf(" | %-7s %s\n", verdict(passes[0]), verdict(passes[1]));
        }
    }
    // Where the spurious energy of our offline render sits, at the second setting.
    std::printf("   ours offline at %s %s, strongest spurious line (dB re tone at Hz from the tone):",
                time_stretch ? "speed" : "shift", time_stretch ? "0.70" : "+7");
    for (std::size_t t = 0; t < std::size(tones); ++t) {
        // Setting 1 and contender 0, our offline render. The "0.70" and "+7" printed above are
        // fixed texts for that setting and must follow speeds[1] and shifts[1].
        const ToneFigures& figures = cells[(t * kSettings + 1) * kCount].figures;
        if (figures.ok) {
            std::printf(" %.0f Hz: %.1f at %+.1f;", tones[t], figures.strongest_line.level_db,
                        figures.strongest_line.offset_hz);
        }
    }
    std::printf("\n");
    std::fflush(stdout);
}

void section_tones(ReferenceTools& tools) {
    std::printf("\n1. Pure tones, time stretch (4 s at 0.5 of full scale; target |cents| <= %.1f and "
                "spurious <= %.0f dB)\n", kToneTargetCents, kToneTargetSpuriousDb);
    std::printf("   cell: frequency error (cents) | energy outside +-2 bins of the tone (dB re tone) | "
                "amplitude ripple (dB peak to peak)\n");
    std::printf("   Rubber Band runs with its default options (R2 engine, crispness 5).\n");
    print_tone_header(true);
    tone_rows(tools, true);
}

void section_pitch(ReferenceTools& tools) {
    std::printf("\n2. Pitch shift at speed 1, engine mode 2 (target |cents| <= %.1f; spurious shown, "
                "not judged)\n", kToneTargetCents);
    std::printf("   cell: frequency error (cents) against tone x 2^(shift/12) | spurious (dB re tone)\n");
    print_tone_header(false);
    tone_rows(tools, false);
}

// ---- 3: musical oracle ---------------------------------------------------------------------

double stereo_distance(const Audio& test, const Audio& reference, std::int64_t lag) {
    // Averages the distance over the channels that both signals have. The same lag applies to each
    // channel, and without a common channel the result is 0.
    double sum = 0.0;
    const std::size_t channels = std::min(test.channels.size(), reference.channels.size());
    for (std::size_t c = 0; c < channels; ++c) {
        sum += log_spectral_distance_db(test.channels[c], reference.channels[c], reference.rate, lag);
    }
    return channels > 0 ? sum / static_cast<double>(channels) : 0.0;
}

struct OracleCell {
    // Stays false when the render failed; `error` is then printed in place of the figures.
    bool measured = false;
    double distance_db = 0.0;   // at the best lag
    double unaligned_db = 0.0;  // at lag 0
    std::int64_t lag = 0;
    std::string error;
};

void section_oracle(ReferenceTools& tools) {
    constexpr double kSpeed = 0.7;
    std::printf("\n3. Musical oracle: a 4-bar phrase (lead, bass, drums) rendered at 100 %% and "
                "stretched to speed %.1f,\n", kSpeed);
    std::printf("   against the same phrase synthesised natively at 70 %% tempo. Log-spectral distance "
                "(dB, lower is closer) after\n");
    std::printf("   the best alignment of energy envelopes within +-50 ms (lag > 0: output late); "
                "also the tonal part and the drums alone.\n");
    std::printf("   Target (whole phrase): ours <= Rubber Band's default engine and < SoundTouch.\n");

    // Variant 0 is the whole phrase, 1 the lead and bass only, 2 the drums only.
    constexpr std::size_t kVariants = 3;
    constexpr std::size_t kCount = std::size(kContenders);
    std::vector<Audio> originals;
    std::vector<Audio> natives;
    std::vector<Audio> other_noise;
    for (std::size_t variant = 0; variant < kVariants; ++variant) {
        PhraseOptions options;
        // Variant 2 turns the tonal part off and variant 1 the drums, which leaves variant 0 with
        // both.
        options.tonal = variant != 2;
        options.drums = variant != 1;
        originals.push_back(phrase(options, kRate));
        // The options are changed step by step, so the order matters: the original uses the
        // default tempo, the native render adds the target tempo, and the last one differs from it
        // in the noise seed alone.
        options.tempo = kSpeed;
        natives.push_back(phrase(options, kRate));
        options.noise_seed = 2;
        other_noise.push_back(phrase(options, kRate));
    }
    // 50 ms is 2400 frames, searched in both directions.
    const auto max_lag = static_cast<std::int64_t>(0.05 * kRate);

    std::vector<OracleCell> cells(kVariants * kCount);
    ToolJob job;
    job.speed = kSpeed;
    run_tasks(cells.size(), [&](std::size_t index) {
        // Variants are the slow index: cell 7 is variant 1, lead and bass, by contender 2.
        const std::size_t variant = index / kCount;
        OracleCell& cell = cells[index];
        const Outcome outcome = run(kContenders[index % kCount], originals[variant], job, tools);
        if (!outcome.audio) {
            cell.error = outcome.error;
            return;
        }
        // The lag is found once on the mono sums and used for both channels, so a timing
        // difference between left and right still counts in the distance. The distance at lag 0
        // shows how much the alignment gained.
        cell.lag = best_lag(mono_of(*outcome.audio), mono_of(natives[variant]), max_lag);
        cell.distance_db = stereo_distance(*outcome.audio, natives[variant], cell.lag);
        cell.unaligned_db = stereo_distance(*outcome.audio, natives[variant], 0);
        cell.measured = true;
    });

    std::printf("%-42s %9s %7s %12s %8s %8s  %s\n", "", "LSD dB", "lag ms", "LSD at lag 0", "tonal",
                "drums", "result");
    // Two native renders that differ in drum noise set the scale: a distance near this row is as
    // small as the change of noise itself.
    std::printf("%-42s %9.3f %7.1f %12.3f %8.3f %8.3f  %s\n", "floor: native 70 % with other drum noise",
                stereo_distance(other_noise[0], natives[0], 0), 0.0,
                stereo_distance(other_noise[0], natives[0], 0),
                stereo_distance(other_noise[1], natives[1], 0),
                stereo_distance(other_noise[2], natives[2], 0), "-");
    // Fixed positions in variant 0, the whole phrase, on which the verdict rests.
    const OracleCell& rubberband = cells[2];
    const OracleCell& soundtouch = cells[4];
    for (std::size_t c = 0; c < kCount; ++c) {
        const OracleCell& cell = cells[c];
        if (!cell.measured) {
            std::printf("%-42s %s\n", label(kContenders[c]), cell.error.c_str());
            continue;
        }
        std::string result = "-";
        if (is_ours(kContenders[c])) {
            if (!rubberband.measured && !soundtouch.measured) {
                result = "no reference";
            } else {
                // A tool that did not run drops out of the condition, so ours is judged against
                // the remaining one. Equal to Rubber Band passes, equal to SoundTouch does not.
                const bool pass = (!rubberband.measured || cell.distance_db <= rubberband.distance_db) &&
                                  (!soundtouch.measured || cell.distance_db < soundtouch.distance_db);
                result = verdict(pass);
            }
        }
        std::printf("%-42s %9.3f %7.1f %12.3f %8.3f %8.3f  %s\n", label(kContenders[c]), cell.distance_db,
                    1000.0 * static_cast<double>(cell.lag) / kRate, cell.unaligned_db,
                    cells[kCount + c].distance_db, cells[2 * kCount + c].distance_db, result.c_str());
    }
    std::fflush(stdout);
}

// ---- 6: onsets and dense material -----------------------------------------------------------

// Figures of one contender in section 6; a negative value is not measured.
struct OnsetRow {
    double rise_ms[2] = {-1.0, -1.0};       // drums alone, at each speed
    double pre_echo_db[2] = {1.0, 1.0};     // drums alone, at each speed (> 0: not measured)
    double phrase_db[2] = {-1.0, -1.0};     // plucked melody with drums against its native render
    double dense_db[2] = {-1.0, -1.0};      // the dense mix against its native render
    double round_trip_db = -1.0;            // the dense mix at 0.7 and back, against the original
    double round_trip_lag_ms = 0.0;
    std::string error;
};

// Element 0 and element 1 of each pair in OnsetRow belong to these speeds.
constexpr double kOnsetSpeeds[2] = {0.7, 1.3};

void section_onsets(ReferenceTools& tools) {
    std::printf("\n6. Onsets and dense material, at speeds 0.7 and 1.3. Rise: median 10 -> 90 %% rise time "
                "(ms) of the kicks and\n");
    std::printf("   snares of the drums alone. LSD (dB) against the native render at the target tempo: "
                "the plucked melody with drums\n");
    std::printf("   of section 3, and a dense band (drums with toms and sixteenth hats, plucked arpeggio, "
                "bowed chords, sung vowels,\n");
    std::printf("   bass). Round trip: the dense band to 0.7 and back to its tempo (speed 1 / 0.7), LSD to "
                "the original and the lag\n");
    std::printf("   of the best alignment (> 0: late). Targets for ours: rise no worse than the best tool, "
                "LSD at most Rubber Band\n");
    std::printf("   --fine's, round trip at most --fine's with the lag within 2 ms. Pre-echo (dB): median over "
                "the hits of the drums\n");
    std::printf("   alone of the top of the spectrum in the 11 ms before each hit against its first 10 ms "
                "(lower is cleaner).\n");
    const auto max_lag = static_cast<std::int64_t>(0.05 * kRate);
    PhraseOptions drums_only;
    // The drums alone give isolated hits, on which rise time and pre-echo are measured.
    drums_only.tonal = false;
    PhraseOptions whole;
    const Audio drums_in = phrase(drums_only, kRate);
    const Audio phrase_in = phrase(whole, kRate);
    const Audio dense_in = dense_mix(1.0, kRate);
    Audio drums_native[2], phrase_native[2], dense_native[2], phrase_floor[2], dense_floor[2];
    for (int s = 0; s < 2; ++s) {
        // Starting again from drums_only and then from `whole` keeps the changed seed of one pass
        // out of the next. Each native render is synthesised at the target tempo and so has not
        // been through any stretcher.
        PhraseOptions options = drums_only;
        options.tempo = kOnsetSpeeds[s];
        drums_native[s] = phrase(options, kRate);
        options = whole;
        options.tempo = kOnsetSpeeds[s];
        phrase_native[s] = phrase(options, kRate);
        options.noise_seed = 2;
        phrase_floor[s] = phrase(options, kRate);
        dense_native[s] = dense_mix(kOnsetSpeeds[s], kRate);
        dense_floor[s] = dense_mix(kOnsetSpeeds[s], kRate, 2);
    }

    constexpr std::size_t kCount = std::size(kContenders);
    // Tasks 0 and 1 are the drums, 2 and 3 the phrase, 4 and 5 the dense mix, each at both speeds,
    // and 6 is the round trip. With five contenders that makes 35 tasks.
    constexpr std::size_t kTasks = 7;  // rise x 2, phrase x 2, dense x 2, round trip
    std::vector<OnsetRow> rows(kCount);
    // One text per task. Up to four tasks of the same contender can run at once, and if they all
    // wrote to the row's single error string they would collide; the numeric fields have one
    // writer each. The texts are merged after the join.
    std::vector<std::string> errors(kCount * kTasks);
    run_tasks(kCount * kTasks, [&](std::size_t index) {
        // Index 16 is contender 2 with task 2, Rubber Band on the phrase at 0.7.
        const Contender contender = kContenders[index / kTasks];
        const std::size_t task = index % kTasks;
        OnsetRow& row = rows[index / kTasks];
        ToolJob job;
        if (task == 6) {
            job.speed = 0.7;
            const Outcome slow = run(contender, dense_in, job, tools);
            if (!slow.audio) {
                errors[index] = slow.error;
                return;
            }
            // The second pass takes the first one's output. 0.7 times 1 / 0.7 is 1, so the result
            // returns to the original tempo and can be compared with the input itself.
            job.speed = 1.0 / 0.7;
            const Outcome back = run(contender, *slow.audio, job, tools);
            if (!back.audio) {
                errors[index] = back.error;
                return;
            }
            const std::int64_t lag = best_lag(mono_of(*back.audio), mono_of(dense_in), max_lag);
            row.round_trip_db = stereo_distance(*back.audio, dense_in, lag);
            row.round_trip_lag_ms = 1000.0 * static_cast<double>(lag) / kRate;
            return;
        }
        // Even tasks run at 0.7 and odd ones at 1.3.
        const int s = static_cast<int>(task % 2);
        job.speed = kOnsetSpeeds[s];
        const Audio& input = task < 2 ? drums_in : task < 4 ? phrase_in : dense_in;
        const Audio& native = task < 2 ? drums_native[s] : task < 4 ? phrase_native[s] : dense_native[s];
        const Outcome outcome = run(contender, input, job, tools);
        if (!outcome.audio) {
            errors[index] = outcome.error;
            return;
        }
        const std::int64_t lag = best_lag(mono_of(*outcome.audio), mono_of(native), max_lag);
        if (task < 2) {
            PhraseOptions options = drums_only;
            // The hit times must be those of the target tempo, because the stretched output is
            // measured and not the input. The lag then moves them to where the output really has
            // them.
            options.tempo = kOnsetSpeeds[s];
            row.rise_ms[s] = onset_rise_ms(mono_of(*outcome.audio), kRate, hit_seconds(options), lag);
            row.pre_echo_db[s] =
                onset_pre_echo_db(mono_of(*outcome.audio), mono_of(native), kRate, hit_seconds(options), lag);
        } else {
            (task < 4 ? row.phrase_db : row.dense_db)[s] = stereo_distance(*outcome.audio, native, lag);
        }
    });
    for (std::size_t index = 0; index < errors.size(); ++index) {
        // Keeps the first error in task order, so the text shown does not depend on which thread
        // failed first.
        if (!errors[index].empty() && rows[index / kTasks].error.empty()) rows[index / kTasks].error = errors[index];
    }

    std::printf("%-28s %8s %8s %8s %8s %9s %9s %9s %9s %9s %8s\n", "", "rise 0.7", "rise 1.3", "pre 0.7",
                "pre 1.3", "plk 0.7", "plk 1.3", "dense 0.7", "dense 1.3", "trip LSD", "trip lag");
    auto cell = [](double value, const char* format) {
        char text[32];
        // Negative values mark figures that were not measured. `format` must take exactly one
        // double.
        if (value < 0.0) {
            std::snprintf(text, sizeof text, "%s", "n/a");
        } else {
            std::snprintf(text, sizeof text, format, value);
        }
        return std::string(text);
    };
    {
        PhraseOptions options = drums_only;
        double rise[2];
        double pre_echo[2];
        for (int s = 0; s < 2; ++s) {
            options.tempo = kOnsetSpeeds[s];
            const std::vector<float> native = mono_of(drums_native[s]);
            // The native drums are measured with the same functions at lag 0, which shows what
            // rise and pre-echo the material has before any stretching.
            rise[s] = onset_rise_ms(native, kRate, hit_seconds(options), 0);
            pre_echo[s] = onset_pre_echo_db(native, native, kRate, hit_seconds(options), 0);
        }
        std::printf("%-28s %8.2f %8.2f %8.1f %8.1f %9.3f %9.3f %9.3f %9.3f %9s %8s\n", "native (floor: other noise)",
                    rise[0], rise[1], pre_echo[0], pre_echo[1], stereo_distance(phrase_floor[0], phrase_native[0], 0),
                    stereo_distance(phrase_floor[1], phrase_native[1], 0),
                    stereo_distance(dense_floor[0], dense_native[0], 0),
                    stereo_distance(dense_floor[1], dense_native[1], 0), "-", "-");
    }
    for (std::size_t c = 0; c < kCount; ++c) {
        const OnsetRow& row = rows[c];
        // Measured pre-echo is zero or negative, which cell() would take as missing. The sign is
        // therefore removed and written back by the format: -12.3 is passed as 12.3 and printed as
        // "-12.3".
        const auto pre_echo = [&](double value) { return value > 0.0 ? std::string("n/a") : cell(-value, "-%.1f"); };
        std::printf("%-28s %8s %8s %8s %8s %9s %9s %9s %9s %9s %8s%s%s\n", label(kContenders[c]),
                    cell(row.rise_ms[0], "%.2f").c_str(), cell(row.rise_ms[1], "%.2f").c_str(),
                    pre_echo(row.pre_echo_db[0]).c_str(), pre_echo(row.pre_echo_db[1]).c_str(),
                    cell(row.phrase_db[0], "%.3f").c_str(), cell(row.phrase_db[1], "%.3f").c_str(),
                    cell(row.dense_db[0], "%.3f").c_str(), cell(row.dense_db[1], "%.3f").c_str(),
                    cell(row.round_trip_db, "%.3f").c_str(),
                    row.round_trip_db < 0.0 ? "n/a" : cell(std::fabs(row.round_trip_lag_ms), "%.1f").c_str(),
                    row.error.empty() ? "" : "  ", row.error.c_str());
    }
    // Verdicts for ours against the tools that ran.
    const OnsetRow& fine = rows[3];
    for (std::size_t c = 0; c < kCount; ++c) {
        if (!is_ours(kContenders[c])) continue;
        const OnsetRow& row = rows[c];
        bool rise_ok = true;
        bool lsd_ok = true;
        for (int s = 0; s < 2; ++s) {
            for (std::size_t t = 0; t < kCount; ++t) {
                // A tool without a rise figure is left out. Ours must have one and match or beat
                // each remaining tool at both speeds, which amounts to matching the best.
                if (is_ours(kContenders[t]) || rows[t].rise_ms[s] < 0.0) continue;
                rise_ok = rise_ok && row.rise_ms[s] >= 0.0 && row.rise_ms[s] <= rows[t].rise_ms[s];
            }
            if (fine.phrase_db[s] >= 0.0) lsd_ok = lsd_ok && row.phrase_db[s] <= fine.phrase_db[s];
            if (fine.dense_db[s] >= 0.0) lsd_ok = lsd_ok && row.dense_db[s] <= fine.dense_db[s];
        }
        // An unmeasured round trip of ours fails. If the fine mode has no figure, the 2 ms limit
        // on the lag decides alone.
        const bool trip_ok = row.round_trip_db >= 0.0 && std::fabs(row.round_trip_lag_ms) <= 2.0 &&
                             (fine.round_trip_db < 0.0 || row.round_trip_db <= fine.round_trip_db);
        std::printf("%-28s rise %s, LSD %s, round trip %s\n", label(kContenders[c]), verdict(rise_ok),
                    verdict(lsd_ok), verdict(trip_ok));
    }
    std::fflush(stdout);
}

// ---- 4: formant preservation -------------------------------------------------------------

void section_formant(ReferenceTools& tools) {
    constexpr double kF0 = 120.0;
    constexpr double kShift = 4.0;
    // Four semitones up is a factor of about 1.26, so 120 Hz becomes about 151.2 Hz.
    const double shifted_f0 = kF0 * std::pow(2.0, kShift / 12.0);
    std::printf("\n4. Formant preservation: a 120 Hz vowel-like sound (formants 700, 1200, 2600, "
                "3500 Hz) shifted +4 semitones.\n");
    std::printf("   Distance (dB RMS, level offset removed) of its smoothed spectral envelope from "
                "the original's, 200 Hz..4 kHz.\n");
    std::printf("   Target: <= %.0f dB with preservation on.\n", kFormantTargetDb);
    const Audio input = stereo_of(vowel(kF0, 3.0, kRate), kRate);
    // 0.3 s is 14,400 frames at each end, which leaves 115,200 of the 144,000 frames of the
    // original.
    const auto margin = static_cast<std::size_t>(0.3 * kRate);
    const std::vector<float> original = middle(input.channels.front(), margin);

    struct Row {
        std::optional<EnvelopeDistance> distance;
        std::string error;
    };
    // Two rows per contender, preservation on at the even index and off at the odd one: row 5 is
    // contender 2 without it.
    std::vector<Row> rows(2 * std::size(kContenders));
    run_tasks(rows.size(), [&](std::size_t index) {
        ToolJob job;
        job.semitones = kShift;
        job.formant = index % 2 == 0;
        const Outcome outcome = run(kContenders[index / 2], input, job, tools);
        std::vector<float> shifted;
        if (outcome.audio) shifted = middle(outcome.audio->channels.front(), margin);
        // Catches two cases at once: a failed render leaves `shifted` empty, and a short one
        // leaves too few samples for the comparison. The error text tells them apart.
        if (shifted.size() < 8192) {
            rows[index].error = outcome.audio ? "too short" : outcome.error;
            return;
        }
        // Each signal is passed with its own fundamental, since the harmonics that trace the
        // envelope lie at different frequencies after the shift.
        rows[index].distance = envelope_distance_db(shifted, shifted_f0, original, kF0, kRate);
    });

    std::printf("%-16s %-13s %12s %9s  %s\n", "", "preservation", "envelope dB", "level dB", "result");
    for (std::size_t index = 0; index < rows.size(); ++index) {
        const Contender contender = kContenders[index / 2];
        const bool formant = index % 2 == 0;
        std::printf("%-16s %-13s ", label(contender), formant ? "on" : "off");
        if (!rows[index].distance) {
            std::printf("%s\n", rows[index].error.c_str());
            continue;
        }
        const EnvelopeDistance& distance = *rows[index].distance;
        // The rows without preservation show how far the envelope moves when nothing holds it;
        // they get no verdict.
        const char* result = is_ours(contender) && formant ? verdict(distance.rms_db <= kFormantTargetDb) : "-";
        std::printf("%12.2f %+9.2f  %s\n", distance.rms_db, distance.offset_db, result);
    }
    std::fflush(stdout);
}

// ---- 5: processor time ---------------------------------------------------------------------

void section_cpu(ReferenceTools& tools) {
    constexpr double kSpeed = 0.7;
    constexpr double kShift = 2.0;
    constexpr double kOutputSeconds = 60.0;
    const double period = kCallFrames / kRate;
    std::printf("\n5. Processor time for one minute of stereo 48 kHz output at speed 0.7, +2 semitones, "
                "formants on\n");
    std::printf("   (42 s of the phrase in; ours through the live engine in %d-frame calls, the tools "
                "as whole-file processes).\n", kCallFrames);
    std::printf("   Target: ours below Rubber Band's default engine; no call above %.0f %% of its "
                "%.2f ms period.\n", 100.0 * kWorstCallTargetShare, 1000.0 * period);

    PhraseOptions options;
    options.bars = 21;
    Audio input = phrase(options, kRate);
    // 60 s of output at speed 0.7 takes 42 s of input, 2,016,000 frames. The resize cuts the
    // phrase to that length, or fills it with silence if it were shorter.
    const auto input_frames = static_cast<std::size_t>(std::llround(kOutputSeconds * kSpeed * kRate));
    for (auto& channel : input.channels) channel.resize(input_frames);

    std::printf("   Best of %d runs each; a call's cost is the least of its runs.\n", kTimingRuns);

    // Ours: the same call sequence every run, so call i of one run matches call i of another.
    const EngineSetting setting{kSpeed, kShift, true};
    const auto output_frames = static_cast<std::int64_t>(std::llround(kOutputSeconds * kRate));
    bool ours_ok = true;
    // Larger than any real time, so the first run always replaces it.
    double ours_cpu = 1e300;
    std::vector<double> call_cpu;
    std::vector<double> call_wall;
    for (int run_index = 0; run_index < kTimingRuns && ours_ok; ++run_index) {
        RealtimeCost cost;
        ours_ok = render_realtime(input, setting, output_frames, kCallFrames, &cost).has_value();
        double total = 0.0;
        for (double seconds : cost.call_cpu_seconds) total += seconds;
        // Two different minima are kept. This is the cheapest whole run, while call_cpu below
        // takes the least of each call and may mix runs, so one interrupted call does not pass for
        // the worst one.
        ours_cpu = std::min(ours_cpu, total);
        // The first run supplies the starting values; later runs can only lower them.
        if (call_cpu.empty()) {
            call_cpu = cost.call_cpu_seconds;
            call_wall = cost.call_wall_seconds;
        }
        for (std::size_t i = 0; i < call_cpu.size() && i < cost.call_cpu_seconds.size(); ++i) {
            call_cpu[i] = std::min(call_cpu[i], cost.call_cpu_seconds[i]);
            call_wall[i] = std::min(call_wall[i], cost.call_wall_seconds[i]);
        }
    }
    // With 60 s of output the factor is 1; it keeps the unit right if kOutputSeconds changes.
    const double ours_per_minute = ours_cpu * 60.0 / kOutputSeconds;

    // Stays negative when Rubber Band fails, which turns the verdict into "no reference".
    double rubberband_per_minute = -1.0;
    std::vector<std::string> tool_rows;
    for (Contender contender : {Contender::kRubberBand, Contender::kRubberBandFine, Contender::kSoundTouch}) {
        ToolJob job;
        job.speed = kSpeed;
        job.semitones = kShift;
        // A tool that cannot preserve formants does the job without it, and its row says so,
        // because it then has less work than the others.
        job.formant = tools.supports(tool_of(contender), ToolJob{kSpeed, kShift, true});
        double best_per_minute = 1e300;
        std::string error;
        for (int run_index = 0; run_index < kTimingRuns; ++run_index) {
            ToolResult result = tools.run(tool_of(contender), input, job);
            if (!result.audio) {
                error = result.error;
                break;
            }
            const double seconds = static_cast<double>(result.audio->frames()) / result.audio->rate;
            // The cost is scaled by the length the tool really produced: 3 s of CPU for 60 s of
            // audio is 3 s a minute. The lower bound avoids a division by zero on empty output.
            best_per_minute = std::min(best_per_minute, result.cpu_seconds * 60.0 / std::max(seconds, 1e-9));
        }
        char row[256];
        if (!error.empty()) {
            std::snprintf(row, sizeof row, "%-16s %s", label(contender), error.c_str());
        } else {
            if (contender == Contender::kRubberBand) rubberband_per_minute = best_per_minute;
            std::snprintf(row, sizeof row, "%-16s %14.3f  %s", label(contender), best_per_minute,
                          job.formant ? "whole-file process" : "whole-file process; has no formant option");
        }
        // Rows are kept as text and printed after ours, since our verdict needs Rubber Band's
        // figure first.
        tool_rows.push_back(row);
    }

    std::printf("%-16s %14s  %s\n", "", "CPU s / minute", "worst call (share of period)");
    if (!ours_ok || call_cpu.empty()) {
        std::printf("%-16s %s\n", "ours real-time", "render failed");
    } else {
        // The position of the slowest call, counted from 0. One minute in 512-frame calls is 5625
        // calls.
        const auto worst = static_cast<std::size_t>(std::max_element(call_cpu.begin(), call_cpu.end()) - call_cpu.begin());
        // The first call may carry start-up work, so the worst of the others is shown beside it.
        // With a single call there are no others, and 0 is printed.
        const double later = call_cpu.size() > 1 ? *std::max_element(call_cpu.begin() + 1, call_cpu.end()) : 0.0;
        const double wall = *std::max_element(call_wall.begin(), call_wall.end());
        const std::string cpu_result =
            rubberband_per_minute < 0.0 ? "no reference" : verdict(ours_per_minute < rubberband_per_minute);
        std::printf("%-16s %14.3f  %.1f %% (call %zu of %zu; calls after the first %.1f %%; wall %.1f %%)\n",
                    "ours real-time", ours_per_minute, 100.0 * call_cpu[worst] / period, worst,
                    call_cpu.size(), 100.0 * later / period, 100.0 * wall / period);
        // The verdict uses CPU time; the wall figure above is for information and includes time in
        // which the thread was waiting.
        std::printf("%-16s CPU below Rubber Band: %s; worst call <= %.0f %%: %s\n", "", cpu_result.c_str(),
                    100.0 * kWorstCallTargetShare, verdict(call_cpu[worst] <= kWorstCallTargetShare * period));
    }
    for (const auto& row : tool_rows) std::printf("%s\n", row.c_str());
    std::fflush(stdout);
}

}  // namespace

// Arguments, if any, are the numbers of the sections to run (all by default).
int main(int argc, char** argv) {
    const double started = seconds_now();
    ReferenceTools tools;
    std::printf("stretch_compare: our stretcher (engine offline and real-time paths) against reference "
                "tools, %.0f Hz\n", kRate);
    // A missing tool is reported and the program goes on. Its cells then show an error text, and
    // our verdicts use what is left.
    for (Tool tool : {Tool::kRubberBand, Tool::kRubberBandFine, Tool::kSoundTouch}) {
        if (!tools.available(tool)) {
            std::printf("  %s column unavailable: %s\n", tool_label(tool), tools.unavailable_reason(tool).c_str());
        }
    }
    std::fflush(stdout);
    // The position gives the section number on the command line and has to match the number each
    // function prints.
    void (*const sections[])(ReferenceTools&) = {section_tones, section_pitch, section_oracle,
                                                 section_formant, section_cpu, section_onsets};
    for (std::size_t number = 1; number <= std::size(sections); ++number) {
        bool wanted = argc <= 1;
        // atoi gives 0 for text that is not a number, which matches no section. Sections run in
        // this order whatever the order of the arguments, and a repeated number runs its section
        // once.
        for (int a = 1; a < argc; ++a) wanted = wanted || std::atoi(argv[a]) == static_cast<int>(number);
        if (!wanted) continue;
        const auto section = sections[number - 1];
        const double section_started = seconds_now();
        section(tools);
        std::printf("   (%.1f s)\n", seconds_now() - section_started);
    }
    std::printf("\nstretch_compare finished in %.1f s\n", seconds_now() - started);
    return 0;
}
