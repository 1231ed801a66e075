// A local song on its way in: decode, resample and band split of a five-minute
// MP3 from 44.1 kHz to 48 kHz, against the ffmpeg tool's own decode and
// resample of the same file in the same run; and the peak resident memory of
// the decode and of the whole local-file load, each in a fresh process.

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tracks/band_split.h"
#include "decode/decode.h"
#include "decode/resample.h"
#include "bridge/core_bridge.h"
#include "state/app_audio_state.h"
#include "tracks/local_files.h"
#include "tracks/track_loading.h"

namespace {

constexpr int kTrackSeconds = 300;
constexpr std::uint32_t kSourceRate = 44100;
constexpr std::uint32_t kEngineRate = 48000;
constexpr int kRuns = 3;

struct Cost {
    double wall_ms = 0.0;
    double cpu_ms = 0.0;
};

double clock_ms(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double rusage_cpu_ms(const rusage& usage) {
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Wall and CPU time of one call in this process.
template <typename Work>
Cost measure(Work&& work) {
    const double wall = clock_ms(CLOCK_MONOTONIC);
    const double cpu = clock_ms(CLOCK_PROCESS_CPUTIME_ID);
    work();
    return {clock_ms(CLOCK_MONOTONIC) - wall, clock_ms(CLOCK_PROCESS_CPUTIME_ID) - cpu};
}

struct ChildRun {
    bool ok = false;
    Cost cost;
    long peak_rss_kib = 0;
};

// Runs a program to its end with standard output discarded; its wall and CPU
// time and its peak resident memory.
ChildRun run_child(const std::vector<std::string>& argv) {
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
        std::freopen("/dev/null", "w", stdout);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(pid, &status, 0, &usage) != pid) {
        return {};
    }
    ChildRun run;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.cost = {clock_ms(CLOCK_MONOTONIC) - wall, rusage_cpu_ms(usage)};
    run.peak_rss_kib = usage.ru_maxrss;
    return run;
}

Cost best_of(const std::vector<Cost>& costs) {
    return *std::min_element(costs.begin(), costs.end(),
                             [](const Cost& a, const Cost& b) { return a.wall_ms < b.wall_ms; });
}

// Five minutes of two chords with a little noise on each side, as a 192 kb/s
// stereo MP3 at 44.1 kHz: busy enough that the decoder does real work.
bool make_track(const std::filesystem::path& mp3) {
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i \"aevalsrc="
        "0.25*sin(2*PI*220*t)+0.2*sin(2*PI*277.18*t)+0.15*sin(2*PI*329.63*t)+0.05*(random(0)-0.5)|"
        "0.25*sin(2*PI*196*t)+0.2*sin(2*PI*246.94*t)+0.15*sin(2*PI*293.66*t)+0.05*(random(1)-0.5)"
        ":s=" + std::to_string(kSourceRate) + ":d=" + std::to_string(kTrackSeconds) +
        "\" -c:a libmp3lame -b:a 192k '" + mp3.string() + "'";
    return std::system(command.c_str()) == 0;
}

// Child modes: each does one thing in a fresh process so that its peak
// resident memory is its own.
int decode_and_split(const char* path) {
    auto decoded = ovrin::decode_audio_file(path, kEngineRate);
    if (!decoded) {
        std::fprintf(stderr, "%s\n", decoded.error().c_str());
        return 1;
    }
    const auto stems = ovrin::band_split_stems(decoded->left, decoded->right, kEngineRate);
    return stems[0].left.size() == decoded->left.size() ? 0 : 1;
}

int load_whole_track(const char* path) {
    ovrin::AppAudioState state;
    state.engine = ovrin::make_engine_handle(ovrin_engine_create(kEngineRate, 4096), kEngineRate);
    state.sample_rate = kEngineRate;
    auto loaded = ovrin::load_local_track(path, state, ovrin::begin_load(state));
    if (!loaded) {
        std::fprintf(stderr, "%s\n", loaded.error().c_str());
        return 1;
    }
    return 0;
}

void print_cost(const char* what, const Cost& cost) {
    std::printf("  %-34s %8.0f ms wall %8.0f ms CPU\n", what, cost.wall_ms, cost.cpu_ms);
}

void print_peak(const char* what, long kib) {
    std::printf("  %-34s %8.0f MiB\n", what, static_cast<double>(kib) / 1024.0);
}

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "ovrin-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--decode-and-split") == 0) {
        return decode_and_split(argv[2]);
    }
    if (argc == 3 && std::strcmp(argv[1], "--load-track") == 0) {
        return load_whole_track(argv[2]);
    }
    if (argc == 2 && std::strcmp(argv[1], "--idle") == 0) {
        return 0;
    }

    ScratchDir dir;
    const auto mp3 = dir.path() / "five-minutes.mp3";
    if (dir.path().empty() || !make_track(mp3)) {
        std::printf("load_decode_bench: skipped, the ffmpeg tool could not make the MP3\n");
        return 0;
    }

    std::vector<Cost> decode_costs, resample_costs, split_costs, total_costs;
    std::vector<Cost> ffmpeg_costs, ffmpeg_decode_costs;
    std::size_t source_frames = 0, engine_frames = 0;
    for (int run = 0; run < kRuns; ++run) {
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
    std::printf("  ratio ours / ffmpeg                 %8.2f wall %11.2f CPU\n",
                ours.wall_ms / theirs.wall_ms, ours.cpu_ms / theirs.cpu_ms);

    const std::string self = "/proc/self/exe";
    const ChildRun idle = run_child({self, "--idle"});
    const ChildRun decode_peak = run_child({self, "--decode-and-split", mp3.string()});
    const ChildRun load_peak = run_child({self, "--load-track", mp3.string()});
    const ChildRun ffmpeg_peak = run_child({"ffmpeg", "-nostdin", "-y", "-hide_banner", "-loglevel", "error",
                                            "-i", mp3.string(), "-ar", std::to_string(kEngineRate),
                                            "-f", "f32le", "/dev/null"});
    if (!idle.ok || !decode_peak.ok || !load_peak.ok || !ffmpeg_peak.ok) {
        std::printf("load_decode_bench: a measuring process failed\n");
        return 1;
    }
    const double stereo_mib = static_cast<double>(engine_frames) * 2 * sizeof(float) / (1024.0 * 1024.0);
    std::printf("  peak resident memory (one stereo track at 48 kHz is %.0f MiB):\n", stereo_mib);
    print_peak("this program, idle", idle.peak_rss_kib);
    print_peak("decode+resample+split", decode_peak.peak_rss_kib);
    print_peak("whole local load (+analysis, engine)", load_peak.peak_rss_kib);
    std::printf("    (%.0f s: decode, analysis, split and engine install)\n", load_peak.cost.wall_ms / 1e3);
    print_peak("ffmpeg decode+resample", ffmpeg_peak.peak_rss_kib);
    return 0;
}
