// Side-by-side figures of our time-stretcher, through the engine's offline and real-time
// paths, against Rubber Band (default and --fine) and SoundTouch on the same inputs:
// tone accuracy, pitch shift, a musical oracle, formant preservation and processor time.
// A measurement, not a test: it always exits 0 after printing its table.
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "stretch_compare_audio.h"
#include "stretch_compare_engine.h"
#include "stretch_compare_measure.h"
#include "stretch_compare_signals.h"
#include "stretch_compare_tools.h"

using namespace stretch_compare;

namespace {

constexpr double kRate = 48000.0;
constexpr int kCallFrames = 512;
constexpr double kToneSeconds = 4.0;
constexpr double kToneTargetCents = 0.5;
constexpr double kToneTargetSpuriousDb = -50.0;
constexpr double kFormantTargetDb = 3.0;
constexpr double kWorstCallTargetShare = 0.25;

enum class Contender { kOursOffline, kOursRealtime, kRubberBand, kRubberBandFine, kSoundTouch };
constexpr Contender kContenders[] = {Contender::kOursOffline, Contender::kOursRealtime,
                                     Contender::kRubberBand, Contender::kRubberBandFine,
                                     Contender::kSoundTouch};

bool is_ours(Contender contender) {
    return contender == Contender::kOursOffline || contender == Contender::kOursRealtime;
}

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

double seconds_now() {
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Outcome {
    std::optional<Audio> audio;
    std::string error;
};

Outcome run(Contender contender, const Audio& input, const ToolJob& job, ReferenceTools& tools) {
    Outcome outcome;
    const EngineSetting setting{job.speed, job.semitones, job.formant};
    if (contender == Contender::kOursOffline) {
        outcome.audio = render_offline(input, setting);
        if (!outcome.audio) outcome.error = "render failed";
    } else if (contender == Contender::kOursRealtime) {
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
    if (x.size() <= 2 * margin) return {};
    return std::vector<float>(x.begin() + static_cast<std::ptrdiff_t>(margin),
                              x.end() - static_cast<std::ptrdiff_t>(margin));
}

std::vector<float> mono_of(const Audio& audio) {
    std::vector<float> mono(static_cast<std::size_t>(audio.frames()), 0.0f);
    for (const auto& channel : audio.channels) {
        for (std::size_t i = 0; i < mono.size(); ++i) {
            mono[i] += channel[i] / static_cast<float>(audio.channels.size());
        }
    }
    return mono;
}

// ---- 1 and 2: tones ----------------------------------------------------------------------

struct ToneFigures {
    bool ok = false;
    double cents = 0.0;
    double spurious_db = 0.0;
    double ripple_db = 0.0;
};

// Left channel, leaving out 0.3 s of output (and at least 0.3 s of input) at each end.
ToneFigures analyse_tone(const Audio& out, double expected_hz, double speed) {
    ToneFigures figures;
    if (out.channels.empty()) return figures;
    const auto& x = out.channels.front();
    const auto margin = static_cast<std::size_t>(std::llround(std::max(0.3, 0.3 / speed) * out.rate));
    const std::vector<float> steady = middle(x, margin);
    if (steady.size() < static_cast<std::size_t>(0.5 * out.rate)) return figures;
    const double hz = estimate_tone_hz(steady, out.rate);
    figures.ok = std::isfinite(hz) && hz > 0.0;
    if (!figures.ok) return figures;
    figures.cents = cents_between(hz, expected_hz);
    figures.spurious_db = spurious_db(steady, out.rate, hz);
    figures.ripple_db = ripple_db(x, margin, x.size() - margin);
    return figures;
}

bool tone_passes(const ToneFigures& figures, bool judge_spurious) {
    return figures.ok && std::fabs(figures.cents) <= kToneTargetCents &&
           (!judge_spurious || figures.spurious_db <= kToneTargetSpuriousDb);
}

std::string unavailable_cell(const std::string& error, int width) {
    std::string text = error.empty() ? "n/a" : error;
    if (static_cast<int>(text.size()) > width) text.resize(static_cast<std::size_t>(width));
    char cell[128];
    std::snprintf(cell, sizeof cell, "%-*s", width, text.c_str());
    return cell;
}

void print_tone_header(bool with_ripple) {
    const int width = with_ripple ? 22 : 15;
    std::printf("%8s %6s", "tone Hz", with_ripple ? "speed" : "shift");
    for (Contender contender : kContenders) std::printf(" | %-*s", width, label(contender));
    std::printf(" | %-7s %s\n", "offline", "real-time");
}

void tone_rows(ReferenceTools& tools, bool time_stretch) {
    const double tones[] = {110.0, 440.0, 1000.0, 3000.0};
    const double speeds[] = {0.5, 0.7, 1.5, 2.0};
    const double shifts[] = {2.0, 7.0, -5.0, 12.0};
    const int width = time_stretch ? 22 : 15;
    for (double hz : tones) {
        const Audio input = stereo_of(tone(hz, kToneSeconds, kRate), kRate);
        for (int i = 0; i < 4; ++i) {
            ToolJob job;
            job.speed = time_stretch ? speeds[i] : 1.0;
            job.semitones = time_stretch ? 0.0 : shifts[i];
            const double expected = hz * std::pow(2.0, job.semitones / 12.0);
            if (time_stretch) {
                std::printf("%8.0f %6.2f", hz, job.speed);
            } else {
                std::printf("%8.0f %+6.0f", hz, job.semitones);
            }
            bool passes[2] = {false, false};
            for (Contender contender : kContenders) {
                const Outcome outcome = run(contender, input, job, tools);
                ToneFigures figures;
                if (outcome.audio) figures = analyse_tone(*outcome.audio, expected, job.speed);
                if (!figures.ok) {
                    std::printf(" | %s", unavailable_cell(outcome.audio ? "no tone found" : outcome.error, width).c_str());
                } else if (time_stretch) {
                    std::printf(" | %+8.3f %6.1f %5.2f", figures.cents, figures.spurious_db, figures.ripple_db);
                } else {
                    std::printf(" | %+8.3f %6.1f", figures.cents, figures.spurious_db);
                }
                if (contender == Contender::kOursOffline) passes[0] = tone_passes(figures, time_stretch);
                if (contender == Contender::kOursRealtime) passes[1] = tone_passes(figures, time_stretch);
            }
            std::printf(" | %-7s %s\n", verdict(passes[0]), verdict(passes[1]));
            std::fflush(stdout);
        }
    }
}

void section_tones(ReferenceTools& tools) {
    std::printf("\n1. Pure tones, time stretch (4 s at 0.5 of full scale; target |cents| <= %.1f and "
                "spurious <= %.0f dB)\n", kToneTargetCents, kToneTargetSpuriousDb);
    std::printf("   cell: frequency error (cents) | energy outside +-2 bins of the tone (dB re tone) | "
                "amplitude ripple (dB peak to peak)\n");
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
    double sum = 0.0;
    const std::size_t channels = std::min(test.channels.size(), reference.channels.size());
    for (std::size_t c = 0; c < channels; ++c) {
        sum += log_spectral_distance_db(test.channels[c], reference.channels[c], reference.rate, lag);
    }
    return channels > 0 ? sum / static_cast<double>(channels) : 0.0;
}

void section_oracle(ReferenceTools& tools) {
    constexpr double kSpeed = 0.7;
    std::printf("\n3. Musical oracle: a 4-bar phrase (lead, bass, drums) rendered at 100 %% and "
                "stretched to speed %.1f,\n", kSpeed);
    std::printf("   against the same phrase synthesised natively at 70 %% tempo. Log-spectral distance "
                "(dB, lower is closer) after\n");
    std::printf("   the best alignment within +-50 ms. Target: ours <= Rubber Band and < SoundTouch.\n");
    PhraseOptions options;
    const Audio full = phrase(options, kRate);
    options.tempo = kSpeed;
    const Audio native = phrase(options, kRate);
    options.noise_seed = 2;
    const Audio other_noise = phrase(options, kRate);
    const std::vector<float> native_mono = mono_of(native);
    const auto max_lag = static_cast<std::int64_t>(0.05 * kRate);

    double distances[5] = {};
    bool measured[5] = {};
    std::string errors[5];
    std::int64_t lags[5] = {};
    ToolJob job;
    job.speed = kSpeed;
    for (int i = 0; i < 5; ++i) {
        const Outcome outcome = run(kContenders[i], full, job, tools);
        if (!outcome.audio) {
            errors[i] = outcome.error;
            continue;
        }
        lags[i] = best_lag(mono_of(*outcome.audio), native_mono, max_lag);
        distances[i] = stereo_distance(*outcome.audio, native, lags[i]);
        measured[i] = true;
    }
    const int rubberband = 2;
    const int soundtouch = 4;
    std::printf("%-44s %9s %8s  %s\n", "", "LSD dB", "lag ms", "result");
    std::printf("%-44s %9.3f %8s  %s\n", "floor: native 70 % with other drum noise",
                stereo_distance(other_noise, native, 0), "0.0", "-");
    for (int i = 0; i < 5; ++i) {
        if (!measured[i]) {
            std::printf("%-44s %s\n", label(kContenders[i]), unavailable_cell(errors[i], 30).c_str());
            continue;
        }
        std::string result = "-";
        if (is_ours(kContenders[i])) {
            if (!measured[rubberband] && !measured[soundtouch]) {
                result = "no reference";
            } else {
                const bool pass = (!measured[rubberband] || distances[i] <= distances[rubberband]) &&
                                  (!measured[soundtouch] || distances[i] < distances[soundtouch]);
                result = verdict(pass);
            }
        }
        std::printf("%-44s %9.3f %8.1f  %s\n", label(kContenders[i]), distances[i],
                    1000.0 * static_cast<double>(lags[i]) / kRate, result.c_str());
    }
    std::fflush(stdout);
}

// ---- 4: formant preservation -------------------------------------------------------------

void section_formant(ReferenceTools& tools) {
    constexpr double kF0 = 120.0;
    constexpr double kShift = 4.0;
    const double shifted_f0 = kF0 * std::pow(2.0, kShift / 12.0);
    std::printf("\n4. Formant preservation: a 120 Hz vowel-like sound (formants 700, 1200, 2600, "
                "3500 Hz) shifted +4 semitones.\n");
    std::printf("   Distance (dB RMS, level offset removed) of its smoothed spectral envelope from "
                "the original's, 200 Hz..4 kHz.\n");
    std::printf("   Target: <= %.0f dB with preservation on.\n", kFormantTargetDb);
    const Audio input = stereo_of(vowel(kF0, 3.0, kRate), kRate);
    const auto margin = static_cast<std::size_t>(0.3 * kRate);
    const std::vector<float> original = middle(input.channels.front(), margin);

    std::printf("%-16s %-13s %12s %9s  %s\n", "", "preservation", "envelope dB", "level dB", "result");
    for (Contender contender : kContenders) {
        for (bool formant : {true, false}) {
            ToolJob job;
            job.semitones = kShift;
            job.formant = formant;
            const Outcome outcome = run(contender, input, job, tools);
            std::printf("%-16s %-13s ", label(contender), formant ? "on" : "off");
            std::vector<float> shifted;
            if (outcome.audio) shifted = middle(outcome.audio->channels.front(), margin);
            if (shifted.size() < 8192) {
                std::printf("%s\n", unavailable_cell(outcome.audio ? "too short" : outcome.error, 30).c_str());
                continue;
            }
            const EnvelopeDistance distance = envelope_distance_db(shifted, shifted_f0, original, kF0, kRate);
            const char* result = is_ours(contender) && formant ? verdict(distance.rms_db <= kFormantTargetDb) : "-";
            std::printf("%12.2f %+9.2f  %s\n", distance.rms_db, distance.offset_db, result);
        }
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
    const auto input_frames = static_cast<std::size_t>(kOutputSeconds * kSpeed * kRate);
    for (auto& channel : input.channels) channel.resize(input_frames);

    std::printf("%-16s %14s  %-44s %s\n", "", "CPU s / minute", "worst call (share of period)", "result");
    RealtimeCost cost;
    const EngineSetting setting{kSpeed, kShift, true};
    const auto output_frames = static_cast<std::int64_t>(kOutputSeconds * kRate);
    const bool ours_ok = render_realtime(input, setting, output_frames, kCallFrames, &cost).has_value();
    const double ours_per_minute = cost.cpu_seconds * 60.0 / kOutputSeconds;

    double rubberband_per_minute = -1.0;
    std::vector<std::string> tool_rows;
    for (Contender contender : {Contender::kRubberBand, Contender::kRubberBandFine, Contender::kSoundTouch}) {
        ToolJob job;
        job.speed = kSpeed;
        job.semitones = kShift;
        job.formant = tools.supports(tool_of(contender), ToolJob{kSpeed, kShift, true});
        ToolResult result = tools.run(tool_of(contender), input, job);
        char row[256];
        if (!result.audio) {
            std::snprintf(row, sizeof row, "%-16s %s", label(contender),
                          unavailable_cell(result.error, 30).c_str());
        } else {
            const double seconds = static_cast<double>(result.audio->frames()) / result.audio->rate;
            const double per_minute = result.cpu_seconds * 60.0 / std::max(seconds, 1e-9);
            if (contender == Contender::kRubberBand) rubberband_per_minute = per_minute;
            std::snprintf(row, sizeof row, "%-16s %14.3f  %-44s %s", label(contender), per_minute,
                          job.formant ? "(whole file)" : "(whole file; has no formant option)", "-");
        }
        tool_rows.push_back(row);
    }

    if (!ours_ok) {
        std::printf("%-16s %s\n", "ours real-time", "render failed");
    } else {
        char worst[128];
        std::snprintf(worst, sizeof worst, "%.1f %% (call %lld; later calls %.1f %%; wall %.1f %%)",
                      100.0 * cost.worst_call_cpu / period, static_cast<long long>(cost.worst_call_index),
                      100.0 * cost.worst_later_call_cpu / period, 100.0 * cost.worst_call_wall / period);
        const std::string cpu_result =
            rubberband_per_minute < 0.0 ? "no reference" : verdict(ours_per_minute < rubberband_per_minute);
        std::printf("%-16s %14.3f  %-44s CPU %s, worst call %s\n", "ours real-time", ours_per_minute, worst,
                    cpu_result.c_str(), verdict(cost.worst_call_cpu <= kWorstCallTargetShare * period));
    }
    for (const auto& row : tool_rows) std::printf("%s\n", row.c_str());
    std::fflush(stdout);
}

}  // namespace

int main() {
    const double started = seconds_now();
    ReferenceTools tools;
    std::printf("stretch_compare: our stretcher (engine offline and real-time paths) against reference "
                "tools, %.0f Hz\n", kRate);
    for (Tool tool : {Tool::kRubberBand, Tool::kRubberBandFine, Tool::kSoundTouch}) {
        if (!tools.available(tool)) {
            std::printf("  %s column unavailable: %s\n", tool_label(tool), tools.unavailable_reason(tool).c_str());
        }
    }
    std::fflush(stdout);
    section_tones(tools);
    section_pitch(tools);
    section_oracle(tools);
    section_formant(tools);
    section_cpu(tools);
    std::printf("\nstretch_compare finished in %.1f s\n", seconds_now() - started);
    return 0;
}
