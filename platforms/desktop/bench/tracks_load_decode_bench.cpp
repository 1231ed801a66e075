// A local song on its way in: decode, resample and band split of a five-minute
// MP3 from 44.1 kHz to 48 kHz, and the whole local load (decode, analysis,
// split, engine install) into a 48 kHz engine, both as the load does it now
// (stages side by side) and one stage after another as it did before, against
// the ffmpeg tool's own decode and resample of the same file in the same run;
// the two loads' results compared to the bit; and the peak resident memory of
// each, each in a fresh process.

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/analysis_bridge.h"
#include "bridge/core_bridge.h"
#include "decode/decode.h"
#include "decode/resample.h"
#include "state/app_audio_state.h"
#include "tracks/band_split.h"
#include "tracks/local_files.h"
#include "tracks/track_loading.h"
#include "band_split_reference.h"

namespace {

constexpr int kTrackSeconds = 300;
constexpr std::uint32_t kSourceRate = 44100;
// Differs from the source rate so that the resampler has real work: 300 s are about 13,230,000
// frames at 44.1 kHz and 14,400,000 at 48 kHz.
constexpr std::uint32_t kEngineRate = 48000;
constexpr int kRuns = 3;

struct Cost {
    double wall_ms = 0.0;
    double cpu_ms = 0.0;
};

// Seconds and nanoseconds joined as milliseconds: 2 s and 500,000,000 ns give 2500. Only
// differences between two readings of the same clock are used.
double clock_ms(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// User and system time together, summed over the process's threads, so a program that works in
// parallel can show more CPU than wall time.
double rusage_cpu_ms(const rusage& usage) {
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Wall and CPU time of one call in this process.
template <typename Work>
Cost measure(Work&& work) {
    // The CPU clock covers the whole process, so threads started by the work count too: two
    // threads busy for 100 ms cost about 200 ms of CPU in 100 ms of wall time. Nothing else should
    // be running in the process meanwhile.
    const double wall = clock_ms(CLOCK_MONOTONIC);
    const double cpu = clock_ms(CLOCK_PROCESS_CPUTIME_ID);
    work();
    return {clock_ms(CLOCK_MONOTONIC) - wall, clock_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu};
}

// The defaults describe a failure: a run that could not be forked or waited for is returned with
// ok false and zero figures, so callers check ok before using the rest. The peak is in KiB, the
// unit Linux reports.
struct ChildRun {
    bool ok = false;
    Cost cost;
    long peak_rss_kib = 0;
};

// Runs a program to its end with standard output discarded; its wall and CPU
// time and its peak resident memory.
ChildRun run_child(const std::vector<std::string>& argv) {
    // The pointers lead into the caller's strings, which must stay alive until the child has
    // started its program. The cast only satisfies the signature of execvp, and the list must end
    // with a null pointer.
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    std::fflush(stdout);  // or the child would print it again
    const double wall = clock_ms(CLOCK_MONOTONIC);
    const pid_t pid = ::fork();
    if (pid < 0) {
        return {};
    }
    if (pid == 0) {
        // Runs in the child alone, so the parent's output is untouched. Standard error stays open,
        // which lets a failing program still say why. If the program can't be started, the child
        // leaves with 127, which the parent sees as a failed run.
        std::freopen("/dev/null", "w", stdout);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    // wait4 hands over the usage together with the exit status of this one child. The totals for
    // all children would mix in earlier runs, and their peak would be the largest so far.
    if (::wait4(pid, &status, 0, &usage) != pid) {
        return {};
    }
    ChildRun run;
    // The exit code has a meaning only after a normal exit, so that is tested first. A child ended
    // by a signal counts as failed.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    // The wall time runs from before the fork to after the wait, so it includes starting the
    // program.
    run.cost = {clock_ms(CLOCK_MONOTONIC) - wall, rusage_cpu_ms(usage)};
    run.peak_rss_kib = usage.ru_maxrss;
    return run;
}

// Picks the run with the shortest wall time and returns its CPU time with it, even if another run
// used less CPU. Of 900, 850 and 870 ms the second run is reported whole. The list must not be
// empty, because the minimum is dereferenced.
Cost best_of(const std::vector<Cost>& costs) {
    return *std::min_element(costs.begin(), costs.end(),
                             [](const Cost& a, const Cost& b) { return a.wall_ms < b.wall_ms; });
}

// Five minutes of two chords with a little noise on each side, as a 192 kb/s
// stereo MP3 at 44.1 kHz: busy enough that the decoder does real work.
bool make_track(const std::filesystem::path& mp3) {
    // The bar in the expression separates the left channel from the right. The amplitudes add up
    // to at most 0.25 + 0.2 + 0.15 + 0.025 = 0.625, so the sum stays clear of full scale.
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"aevalsrc="
        "0.25*sin(2*PI*220*t)+0.2*sin(2*PI*277.18*t)+0.15*sin(2*PI*329.63*t)+0.05*(random(0)-0.5)|"
        "0.25*sin(2*PI*196*t)+0.2*sin(2*PI*246.94*t)+0.15*sin(2*PI*293.66*t)+0.05*(random(1)-0.5)"
        ":s=" + std::to_string(kSourceRate) + ":d=" + std::to_string(kTrackSeconds) +
        "\" -c:a libmp3lame -b:a 192k '" + mp3.string() + "'";
    return std::system(command.c_str()) == 0;
}

// The whole local load as it ran before: the source decoded whole, resampled
// whole, analysed, split, then installed, one stage after another.
std::expected<ovrin::LoadedTrackInfo, std::string> load_one_stage_at_a_time(
    const std::filesystem::path& path, ovrin::AppAudioState& state, std::uint64_t generation) {
    // Decoded with 0 as the rate, so the samples keep the file's own rate, and the resampling that
    // follows is a stage of its own.
    auto source = ovrin::decode_audio_file(path, 0);
    if (!source) {
        return std::unexpected(source.error());
    }
    auto [left, right] = ovrin::resample_polyphase_sinc(source->left, source->right,
                                                        source->sample_rate, kEngineRate);
    // Lets go of the samples at the source rate, about 101 MiB for five minutes, before the
    // analysis and the split allocate theirs. Without this they would add to the peak memory of
    // this load.
    source = ovrin::DecodedAudio{};
    auto analysis = ovrin::analyze_stereo_mix(left, right, kEngineRate);
    // The reference split, not the one the present load uses, so the comparison to the bit also
    // checks the two splits against each other.
    auto stems = ovrin::test::band_split_one_frame_at_a_time(left, right, kEngineRate);
    // Taken before the call, because the channel is moved away among the call's arguments and
    // might already be empty when its size is read.
    const std::uint64_t frames = left.size();
    return ovrin::load_stems_for_generation(state, generation, std::move(stems),
                                            ovrin::StereoStem{std::move(left), std::move(right)},
                                            frames, ovrin::local_track_title(path), true,
                                            std::move(analysis));
}

using Loader = std::expected<ovrin::LoadedTrackInfo, std::string> (*)(
    const std::filesystem::path&, ovrin::AppAudioState&, std::uint64_t);

// Gives the present load the same signature as the staged one, so that either can be passed as a
// Loader.
std::expected<ovrin::LoadedTrackInfo, std::string> load_as_now(const std::filesystem::path& path,
                                                               ovrin::AppAudioState& state,
                                                               std::uint64_t generation) {
    return ovrin::load_local_track(path, state, generation);
}

// A 48 kHz engine and the state around it.
struct Studio {
    // The engine and the state must be given the same rate, and the staged load prepares its
    // samples for exactly this one.
    Studio() {
        state.engine =
            ovrin::make_engine_handle(ovrin_engine_create(kEngineRate, 4096), kEngineRate);
        state.sample_rate = kEngineRate;
    }
    ovrin::AppAudioState state;
};

// What a load left behind: its answer, the snapshot, and ten seconds of the
// engine's own offline render from the middle of the track.
struct LoadResult {
    std::string answer;
    std::shared_ptr<const ovrin::TrackSnapshot> snapshot;
    ovrin::StereoStem render;
};

// Each load gets a new studio, so neither can find anything the other left. Only the loader and
// the start of its generation are timed; the answer's text and the render come afterwards. On
// failure the message goes to standard error, and a failed load leaves the cost unwritten.
std::optional<LoadResult> run_load(Loader loader, const std::filesystem::path& path, Cost* cost) {
    Studio studio;
    std::expected<ovrin::LoadedTrackInfo, std::string> loaded;
    const Cost spent = measure([&] { loaded = loader(path, studio.state, ovrin::begin_load(studio.state)); });
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().c_str());
        return std::nullopt;
    }
    if (cost) *cost = spent;
    LoadResult result;
    result.answer = ovrin::serialize_loaded_track_info(*loaded);
    // Sharing ownership keeps the snapshot alive after the studio is gone at the end of this
    // function.
    result.snapshot = *studio.state.snapshot.read();
    auto live = studio.state.engine->write();
    // Starts at 120 s, which is frame 5,760,000, and ends 480,000 frames later. The render shows
    // what the engine itself received, which the snapshot alone would not prove.
    const std::int64_t start = 120 * static_cast<std::int64_t>(kEngineRate);
    auto render = ovrin::engine_render_offline(live->engine, start, start + 10 * kEngineRate, 1.0);
    if (!render) {
        std::fprintf(stderr, "%s\n", render.error().c_str());
        return std::nullopt;
    }
    result.render = std::move(*render);
    return result;
}

// Compares bytes and not values: 0.0 and -0.0 count as different, while equal NaN patterns count
// as the same. Sizes are compared first so that the byte count holds for both, and empty vectors
// skip memcmp because their data pointer may be null.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
    return a.size() == b.size() &&
           (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

bool same_stem(const ovrin::StereoStem& a, const ovrin::StereoStem& b) {
    return same_bits(a.left, b.left) && same_bits(a.right, b.right);
}

bool same_load(const LoadResult& a, const LoadResult& b) {
    // The pointers are tested before anything is read through them, so a load without a snapshot
    // or a stereo mix is never called identical, not even to another one like it. Equal stem
    // counts make the index in the loop below valid for both.
    if (a.answer != b.answer || !a.snapshot || !b.snapshot || !a.snapshot->local_stereo ||
        !b.snapshot->local_stereo || a.snapshot->stems.size() != b.snapshot->stems.size() ||
        a.snapshot->total_frames != b.snapshot->total_frames) {
        return false;
    }
    for (std::size_t i = 0; i < a.snapshot->stems.size(); ++i) {
        if (!same_stem(a.snapshot->stems[i], b.snapshot->stems[i])) return false;
    }
    return same_stem(*a.snapshot->local_stereo, *b.snapshot->local_stereo) &&
           same_stem(a.render, b.render);
}

// Child modes: each does one thing in a fresh process so that its peak
// resident memory is its own.
int decode_and_split(const char* path) {
    // The engine rate goes straight to the decoder, so decoding and resampling happen in this one
    // call.
    auto decoded = ovrin::decode_audio_file(path, kEngineRate);
    if (!decoded) {
        std::fprintf(stderr, "%s\n", decoded.error().c_str());
        return 1;
    }
    const auto stems = ovrin::band_split_stems(decoded->left, decoded->right, kEngineRate);
    // The exit code carries the result to the parent: a split that does not cover every decoded
    // frame makes the run count as failed.
    return stems[0].left.size() == decoded->left.size() ? 0 : 1;
}

// Does without the render and the kept results of run_load, which would add their own memory to
// the peak being measured.
int load_whole_track(const char* path, Loader loader) {
    Studio studio;
    auto loaded = loader(path, studio.state, ovrin::begin_load(studio.state));
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().c_str());
        return 1;
    }
    return 0;
}

void print_cost(const char* what, const Cost& cost) {
    std::printf("  %-34s %8.0f ms wall %8.0f ms CPU\n", what, cost.wall_ms, cost.cpu_ms);
}

// Takes KiB and prints MiB: 204,800 KiB appear as 200.
void print_peak(const char* what, long kib) {
    std::printf("  %-34s %8.0f MiB\n", what, static_cast<double>(kib) / 1024.0);
}

// Owns a temporary folder and removes it with its contents at the end of the scope. An empty path
// means that the folder could not be made, and callers must check for it.
class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovrin-bench-XXXXXX").string();
        // mkdtemp writes the final name over the X characters in place, so it needs a string that
        // may be changed. The path is set only on success.
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchDir() {
        // The error code overload keeps remove_all from throwing out of a destructor; a folder
        // that can't be removed is left behind.
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

// With no mode argument this is the parent, which times all variants, then starts itself again for
// the memory figures. It ends with 0 if the MP3 could not be made, and with 1 if a step failed or
// the two loads differ.
int main(int argc, char** argv) {
    // The modes are handled before anything else is set up. A child that fell through to the code
    // below would run the whole benchmark again and start children of its own.
    if (argc == 3 && std::strcmp(argv[1], "--decode-and-split") == 0) {
        return decode_and_split(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "--load-track") == 0) {
        return load_whole_track(argv[2], load_as_now);
    }
    if (argc == 3 && std::strcmp(argv[1], "--load-track-stage-by-stage") == 0) {
        return load_whole_track(argv[2], load_one_stage_at_a_time);
    }
    if (argc == 2 && std::strcmp(argv[1], "--idle") == 0) {
        return 0;
    }

    ScratchDir dir;
    const auto mp3 = dir.path() / "five-minutes.mp3";
    // The folder is checked first: with an empty path the MP3 would land in the current directory.
    if (dir.path().empty() || !make_track(mp3)) {
        std::printf("load_decode_bench: skipped, the ffmpeg tool could not make the MP3\n");
        return 0;
    }

    std::vector<Cost> decode_costs, resample_costs, split_costs, total_costs;
    std::vector<Cost> load_costs, staged_load_costs;
    bool identical = true;
    std::vector<Cost> ffmpeg_costs, ffmpeg_decode_costs;
    std::size_t source_frames = 0, engine_frames = 0;
    // Every variant runs once in each round, so a slow spell of the machine does not fall on one
    // of them alone.
    for (int run = 0; run < kRuns; ++run) {
        // Declared outside the timed calls, so that each stage can read the one before and these
        // buffers are released after the stage timers have stopped.
        ovrin::DecodedAudio decoded;
        std::pair<std::vector<float>, std::vector<float>> resampled;
        std::vector<ovrin::StereoStem> stems;
        const Cost decode = measure([&] { decoded = *ovrin::decode_audio_file(mp3, 0); });
        const Cost resample = measure([&] {
            resampled = ovrin::resample_polyphase_sinc(decoded.left, decoded.right,
                                                       decoded.sample_rate, kEngineRate);
        });
        const Cost split = measure([&] {
            stems = ovrin::band_split_stems(resampled.first, resampled.second, kEngineRate);
        });
        source_frames = decoded.left.size();
        engine_frames = resampled.first.size();
        decode_costs.push_back(decode);
        resample_costs.push_back(resample);
        split_costs.push_back(split);
        // The same work as one call, the way a local load does it.
        total_costs.push_back(measure([&] {
            auto audio = ovrin::decode_audio_file(mp3, kEngineRate);
            stems = ovrin::band_split_stems(audio->left, audio->right, kEngineRate);
        }));

        // The whole load both ways, the results compared to the bit.
        Cost load_cost, staged_cost;
        {
            auto now = run_load(load_as_now, mp3, &load_cost);
            auto staged = run_load(load_one_stage_at_a_time, mp3, &staged_cost);
            if (!now || !staged) {
                std::printf("load_decode_bench: a load failed\n");
                return 1;
            }
            // Once false, this stays false for the remaining rounds; later loads are still timed
            // but no longer compared.
            identical = identical && same_load(*now, *staged);
        }
        load_costs.push_back(load_cost);
        staged_load_costs.push_back(staged_cost);

        // Raw float samples written to the null device cost neither encoding nor disk time, which
        // leaves the decode and the resampling. The second command has no target rate and so
        // measures the decode alone.
        const ChildRun ffmpeg = run_child({"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error",
                                           "-i", mp3.string(), "-ar", std::to_string(kEngineRate),
                                           "-f", "f32le", "/dev/null"});
        const ChildRun ffmpeg_decode = run_child({"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel",
                                                  "error", "-i", mp3.string(), "-f", "f32le",
                                                  "/dev/null"});
        if (!ffmpeg.ok || !ffmpeg_decode.ok) {
            std::printf("load_decode_bench: the ffmpeg tool failed\n");
            return 1;
        }
        ffmpeg_costs.push_back(ffmpeg.cost);
        ffmpeg_decode_costs.push_back(ffmpeg_decode.cost);
    }

    const Cost ours = best_of(total_costs);
    const Cost theirs = best_of(ffmpeg_costs);
    std::printf("load_decode_bench: %d:%02d MP3, 192 kb/s stereo, %zu frames at %u Hz -> %zu at %u Hz"
                " (best of %d)\n",
                kTrackSeconds / 60, kTrackSeconds % 60, source_frames, kSourceRate, engine_frames,
                kEngineRate, kRuns);
    print_cost("ours: decode", best_of(decode_costs));
    print_cost("ours: resample", best_of(resample_costs));
    print_cost("ours: band split", best_of(split_costs));
    print_cost("ours: decode+resample+split", ours);
    print_cost("ffmpeg: decode", best_of(ffmpeg_decode_costs));
    print_cost("ffmpeg: decode+resample", theirs);
    // Below 1 means that this program was faster: 400 ms against 500 ms prints 0.80.
    std::printf("  ratio ours / ffmpeg                 %8.2f wall %11.2f CPU\n",
                ours.wall_ms / theirs.wall_ms, ours.cpu_ms / theirs.cpu_ms);
    const Cost load = best_of(load_costs);
    const Cost staged = best_of(staged_load_costs);
    std::printf("  whole local load into a %u Hz engine (decode, analysis, split, install):\n",
                kEngineRate);
    print_cost("before: one stage after another", staged);
    print_cost("now: stages side by side", load);
    std::printf("  ratio now / ffmpeg decode alone     %8.2f wall   (about 1.5 is the aim)\n",
                load.wall_ms / best_of(ffmpeg_decode_costs).wall_ms);
    // Here a value above 1 is the gain of the present load: 2400 ms before and 1200 ms now print
    // 2.00.
    std::printf("  ratio before / now                  %8.2f wall\n", staged.wall_ms / load.wall_ms);
    std::printf("  under 1.2 s on this machine now: %s\n", load.wall_ms < 1200.0 ? "yes" : "no");
    std::printf("  results identical to the bit (answer, snapshot, engine render): %s\n",
                identical ? "yes" : "NO");

    // The link is followed in the child after the fork, when the child is still this program, so
    // it starts the same binary wherever that lies.
    const std::string self = "/proc/self/exe";
    // Starts and ends without doing any work, as the figure to read the other peaks against.
    const ChildRun idle = run_child({self, "--idle"});
    const ChildRun decode_peak = run_child({self, "--decode-and-split", mp3.string()});
    const ChildRun load_peak = run_child({self, "--load-track", mp3.string()});
    const ChildRun staged_peak = run_child({self, "--load-track-stage-by-stage", mp3.string()});
    const ChildRun ffmpeg_peak = run_child({"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error",
                                            "-i", mp3.string(), "-ar", std::to_string(kEngineRate),
                                            "-f", "f32le", "/dev/null"});
    if (!idle.ok || !decode_peak.ok || !load_peak.ok || !staged_peak.ok || !ffmpeg_peak.ok) {
        std::printf("load_decode_bench: a measuring process failed\n");
        return 1;
    }
    // For 14,400,000 frames this is 14,400,000 * 2 * 4 bytes, about 110 MiB.
    const double stereo_mib = static_cast<double>(engine_frames) * 2 * sizeof(float) / (1024.0 * 1024.0);
    std::printf("  peak resident memory (one stereo track at 48 kHz is %.0f MiB):\n", stereo_mib);
    print_peak("this program, idle", idle.peak_rss_kib);
    print_peak("decode+resample+split", decode_peak.peak_rss_kib);
    print_peak("whole load, before (stage by stage)", staged_peak.peak_rss_kib);
    print_peak("whole load, now (side by side)", load_peak.peak_rss_kib);
    // Nine stereo tracks: one for the mix, four for the stems and four for the engine's copy of
    // them, close to 989 MiB at 110 MiB each.
    std::printf("    (what the track keeps: mix, four stems and the engine's copy, %.0f MiB)\n",
                stereo_mib * 9);
    print_peak("ffmpeg decode+resample", ffmpeg_peak.peak_rss_kib);
    // A difference between the two loads fails the run, however good the timings are.
    return identical ? 0 : 1;
}
