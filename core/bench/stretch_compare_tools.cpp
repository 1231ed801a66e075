/*
 * Stretches an Audio with an external program by way of two temporary WAV files. run checks that
 * the tool can do the job, writes the input, builds the command line, waits for the process, reads
 * the output and deletes both files. Failures it detects are reported as text in the result, with
 * audio left empty. The paths are fixed at construction and only the atomic counter changes in
 * run.
 */
#include "stretch_compare_tools.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "stretch_compare_wav.h"

namespace stretch_compare {
namespace {

// Nine significant digits hide binary rounding: (0.7 - 1) * 100 is printed as -30.
std::string number(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

}  // namespace

const char* tool_label(Tool tool) {
    switch (tool) {
        case Tool::kRubberBand: return "Rubber Band";
        case Tool::kRubberBandFine: return "RB --fine";
        case Tool::kSoundTouch: return "SoundTouch";
    }
    return "?";
}

ReferenceTools::ReferenceTools()
    : rubberband_(find_executable("rubberband")), soundstretch_(find_executable("soundstretch")) {}

bool ReferenceTools::available(Tool tool) const { return unavailable_reason(tool).empty(); }

std::string ReferenceTools::unavailable_reason(Tool tool) const {
    if (!folder_.ok()) return "no temporary folder";
    if (tool == Tool::kSoundTouch) return soundstretch_.empty() ? "soundstretch not installed" : "";
    return rubberband_.empty() ? "rubberband not installed" : "";
}

// A formant request without a pitch shift is accepted for every tool, since formants then have
// nothing to be kept from.
bool ReferenceTools::supports(Tool tool, const ToolJob& job) const {
    // soundstretch has no formant preservation.
    return !(tool == Tool::kSoundTouch && job.formant && std::fabs(job.semitones) > 1e-9);
}

ToolResult ReferenceTools::run(Tool tool, const Audio& input, const ToolJob& job) {
    ToolResult result;
    if (!available(tool)) {
        result.error = "unavailable";  // the reason is printed once, above the tables
        return result;
    }
    if (!supports(tool, job)) {
        result.error = "not offered";
        return result;
    }
    // The atomic increment gives each call its own file names, such as 1_in.wav, so parallel runs
    // do not overwrite one another.
    const std::string stem = std::to_string(++runs_);
    const std::string in_path = folder_.file(stem + "_in.wav");
    const std::string out_path = folder_.file(stem + "_out.wav");
    // soundstretch 2.3 labels float output as integer PCM, so it gets 16-bit files.
    const WavSamples samples = tool == Tool::kSoundTouch ? WavSamples::kPcm16 : WavSamples::kFloat32;
    if (!write_wav(in_path, input, samples)) {
        result.error = "cannot write " + in_path;
        return result;
    }

    std::string path;
    std::vector<std::string> args;
    if (tool == Tool::kSoundTouch) {
        path = soundstretch_;
        // soundstretch takes the tempo as a change in percent: speed 1.5 becomes 50 and 0.7
        // becomes -30. Rubber Band below takes the multiple itself.
        args = {"soundstretch", in_path, out_path, "-tempo=" + number((job.speed - 1.0) * 100.0),
                "-pitch=" + number(job.semitones)};
    } else {
        path = rubberband_;
        args = {"rubberband", "-q"};
        if (tool == Tool::kRubberBandFine) args.push_back("--fine");
        args.push_back("--tempo");
        args.push_back(number(job.speed));
        if (std::fabs(job.semitones) > 1e-9) {
            args.push_back("--pitch");
            args.push_back(number(job.semitones));
        }
        if (job.formant) args.push_back("--formant");
        args.push_back(in_path);
        args.push_back(out_path);
    }

    const ProcessResult process = run_process(path, args);
    // Copied before the checks, so a run that fails still reports its time.
    result.cpu_seconds = process.cpu_seconds;
    if (!process.started) {
        result.error = "could not start " + path;
    } else if (process.exit_code != 0) {
        result.error = std::string(tool_label(tool)) + " failed (exit " +
                       std::to_string(process.exit_code) + ")";
    } else {
        result.audio = read_wav(out_path);
        if (!result.audio) result.error = "unreadable output";
    }
    // Reached whether the process succeeded or not. A missing output file only makes remove fail,
    // which is ignored.
    std::remove(in_path.c_str());
    std::remove(out_path.c_str());
    return result;
}

}  // namespace stretch_compare
