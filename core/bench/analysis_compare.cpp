// The whole-track analysis (tempo, meter, downbeat, tuning, key and chords) against
// `aubio tempo` (tempo only) on the same 5-minute stereo 44.1 kHz track. The track
// is written as a 16-bit WAV file into a temporary folder for aubio, which runs as a
// child process; the analysis reads the same samples from memory on this thread.
// Prints the wall and CPU time of each (median of a few rounds) and their ratio.
//
//   analysis_compare          (OVRIN_AUBIO names another aubio executable)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "analysis_bench_track.h"
#include "ovrin_core.h"

// Synthesises one track in memory and measures two programs on it: the analysis called in this
// process and aubio started as a child that reads the track from a WAV file. main writes that file
// and a one-second excerpt first, then in each round times the analysis, the child on the whole
// track and the child on the excerpt. The timings collect in one vector per figure, and medians
// are taken after the last round. TempFolder removes the files when main returns, on the error
// paths too.
extern char** environ;

namespace {

constexpr double kRate = 44100.0;
constexpr double kSeconds = 300.0;
// An odd count gives median() a true middle value: with 5 rounds it is the third smallest.
constexpr int kRounds = 5;

struct Timing {
    double wall_ms = 0.0;
    double cpu_ms = 0.0;
};

// The steady clock cannot jump when the system time is set, so differences between two calls are
// valid durations; a single value means nothing.
double now_ms() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Counts the CPU time of all threads in this process. A child's time is not in it, so run_child
// takes that from wait4 instead.
double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// Takes a copy, so the caller's order stays as it was. The list must not be empty; with an even
// count the upper of the two middle values is returned, so {1, 2, 3, 4} gives 3.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// ---- WAV file -------------------------------------------------------------------------

void put_u16(std::vector<uint8_t>& out, uint32_t v) {
    // Low byte first, as WAV requires, whatever the byte order of the machine: 44100 is 0xAC44 and
    // goes out as 44 AC.
    out.push_back(static_cast<uint8_t>(v & 0xff));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xff));
}

// The low half goes first, so 44100 becomes 44 AC 00 00.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    put_u16(out, v & 0xffff);
    put_u16(out, v >> 16);
}

int16_t to_pcm16(float v) {
    const float clamped = std::max(-1.0f, std::min(1.0f, v));
    return static_cast<int16_t>(std::lround(clamped * 32767.0f));
}

// 16-bit PCM stereo with the 44-byte header; false with the reason in `error`.
bool write_wav(const std::string& path, const analysis_bench::StereoTrack& track, size_t frames,
               std::string& error) {
    // Two channels of two bytes make 4 bytes a frame. The 300 s track has 13,230,000 frames, or
    // 52,920,000 bytes, well within the 32-bit size fields of the header.
    const uint32_t data_bytes = static_cast<uint32_t>(frames * 4);
    std::vector<uint8_t> bytes;
    bytes.reserve(44 + data_bytes);
    for (char c : std::string("RIFF")) bytes.push_back(static_cast<uint8_t>(c));
    // The RIFF size leaves out its own 8 bytes of tag and length, hence 36 rather than 44.
    put_u32(bytes, 36 + data_bytes);
    for (char c : std::string("WAVEfmt ")) bytes.push_back(static_cast<uint8_t>(c));
    put_u32(bytes, 16);
    put_u16(bytes, 1);  // PCM
    put_u16(bytes, 2);  // channels
    put_u32(bytes, static_cast<uint32_t>(kRate));
    // Bytes per second, 176400 here; it must agree with the rate, the channel count and the sample
    // width written around it.
    put_u32(bytes, static_cast<uint32_t>(kRate) * 4);
    put_u16(bytes, 4);   // block align
    put_u16(bytes, 16);  // bits per sample
    for (char c : std::string("data")) bytes.push_back(static_cast<uint8_t>(c));
    put_u32(bytes, data_bytes);
    for (size_t i = 0; i < frames; ++i) {
        // Samples are interleaved left then right. The cast to unsigned keeps the two's complement
        // bits, so -1 is written as FF FF.
        put_u16(bytes, static_cast<uint16_t>(to_pcm16(track.left[i])));
        put_u16(bytes, static_cast<uint16_t>(to_pcm16(track.right[i])));
    }

    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        error = "cannot create " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose flushes what is still buffered, so a full disk may show up here rather than in
    // fwrite. It is called even after a short write, to release the file.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

// ---- Child process ----------------------------------------------------------------------

struct ChildRun {
    bool ok = false;
    Timing timing;
    std::string output;  // standard output and standard error together
};

// The environment with these variables set, so that a numeric library in the child
// keeps to one thread as the analysis does.
std::vector<std::string> single_thread_environment() {
    const char* const overrides[] = {"OMP_NUM_THREADS=1", "OPENBLAS_NUM_THREADS=1"};
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        bool replaced = false;
        for (const char* o : overrides) {
            // The name keeps its "=", so the comparison matches that exact variable and not a
            // longer one that starts with the same letters.
            const std::string name(o, std::strchr(o, '=') + 1);
            if (entry.compare(0, name.size(), name) == 0) replaced = true;
        }
        // Inherited settings are dropped before the overrides are appended, so the child never
        // sees two values for one name.
        if (!replaced) env.push_back(entry);
    }
    for (const char* o : overrides) env.emplace_back(o);
    return env;
}

// Builds the null-terminated pointer array that the spawn call expects. The pointers lead into
// `strings`, which must stay alive and unchanged while the array is in use.
std::vector<char*> c_strings(std::vector<std::string>& strings) {
    std::vector<char*> out;
    for (std::string& s : strings) out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

// Runs the program (found on PATH, no shell) and waits for it; wall time from the
// start to the end of the wait, CPU time from the child's own resource usage.
ChildRun run_child(std::vector<std::string> args) {
    ChildRun run;
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) {
        run.output = std::string("pipe: ") + std::strerror(errno);
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order: both outputs are joined to the pipe before the
    // pipe's own descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    // An empty input means that the child cannot wait for the terminal.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> env = single_thread_environment();
    std::vector<char*> argv = c_strings(args);
    std::vector<char*> envp = c_strings(env);
    const double start = now_ms();
    pid_t pid = 0;
    // posix_spawnp returns the error number itself, which is why the message below uses `spawned`
    // and not errno.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent must give up its write end, or the read loop would never see the end of the
    // output and would hang after the child exits.
    close(pipe_fds[1]);
    if (spawned != 0) {
        close(pipe_fds[0]);
        run.output = "cannot start " + args[0] + ": " + std::strerror(spawned);
        return run;
    }

    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipe_fds[0], buffer, sizeof buffer);
        if (n > 0) {
            // The output is drained before the wait, since a child that fills the pipe would block
            // and never exit.
            run.output.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_fds[0]);

    int status = 0;
    rusage usage{};
    // A signal can interrupt the wait, so it is repeated until the child has been collected.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.timing.wall_ms = now_ms() - start;
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    // wait4 reports the usage of this one child, so earlier rounds do not add up in it. User and
    // system time both count.
    run.timing.cpu_ms = ms(usage.ru_utime) + ms(usage.ru_stime);
    // A child ended by a signal counts as failed, just like one with a nonzero exit code.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

// aubio prints its estimate as the last "<number> bpm" on its output.
std::string aubio_bpm(const std::string& output) {
    // Searching from the end finds the last estimate, then the loop walks back to the start of its
    // line: "120.1 bpm\n124.0 bpm" gives "124.0".
    const size_t at = output.rfind(" bpm");
    if (at == std::string::npos) return "?";
    size_t begin = at;
    while (begin > 0 && output[begin - 1] != '\n') --begin;
    return output.substr(begin, at - begin);
}

std::string analysis_bpm(const std::string& text) {
    const std::string key = "\"bpm\":";
    const size_t at = text.find(key);
    if (at == std::string::npos) return "?";
    // Cuts from after the key to the next comma, so "bpm":124.0,"x" gives 124.0. Without a comma
    // the rest of the text is returned.
    return text.substr(at + key.size(), text.find(',', at) - at - key.size());
}

struct TempFolder {
    std::string path;
    std::vector<std::string> files;
    // The files must go first because rmdir refuses a folder that is not empty. An empty path
    // means that no folder was made.
    ~TempFolder() {
        for (const std::string& f : files) std::remove(f.c_str());
        if (!path.empty()) rmdir(path.c_str());
    }
};

}  // namespace

int main() {
    const char* aubio_override = std::getenv("OVRIN_AUBIO");
    const std::string aubio = aubio_override != nullptr ? aubio_override : "aubio";

    const analysis_bench::StereoTrack track = analysis_bench::practice_track(kSeconds, kRate);
    const size_t frames = track.left.size();

    TempFolder folder;
    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so `pattern`
    // holds the real folder name afterwards.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ovrin-bench-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        std::fprintf(stderr, "analysis_compare: cannot create a temporary folder: %s\n", std::strerror(errno));
        return 1;
    }
    folder.path = pattern;
    const std::string track_path = folder.path + "/track.wav";
    const std::string second_path = folder.path + "/one_second.wav";
    std::string error;
    // Registered before the writing starts, so that a partly written file is removed as well.
    folder.files = {track_path, second_path};
    if (!write_wav(track_path, track, frames, error) ||
        !write_wav(second_path, track, static_cast<size_t>(kRate), error)) {
        std::fprintf(stderr, "analysis_compare: %s\n", error.c_str());
        return 1;
    }

    std::vector<double> ours_wall, ours_cpu, theirs_wall, theirs_cpu, startup_wall;
    std::vector<char> out(65536);
    std::string text;
    std::string aubio_output;
    for (int round = 0; round < kRounds; ++round) {
        const double wall_start = now_ms();
        const double cpu_start = process_cpu_ms();
        const int rc = ovrin_analyze_audio(track.left.data(), track.right.data(),
                                           static_cast<int64_t>(frames), kRate, out.data(),
                                           static_cast<int32_t>(out.size()));
        // The CPU clock is read inside the wall clock interval at both ends, and before push_back,
        // so that storing the result is not charged to the CPU figure.
        ours_cpu.push_back(process_cpu_ms() - cpu_start);
        ours_wall.push_back(now_ms() - wall_start);
        if (rc != 0) {
            std::fprintf(stderr, "analysis_compare: ovrin_analyze_audio failed rc=%d\n", rc);
            return 1;
        }
        text = out.data();

        const ChildRun run = run_child({aubio, "tempo", "-i", track_path});
        if (!run.ok) {
            std::fprintf(stderr, "analysis_compare: aubio tempo failed (install aubio-tools): %s\n",
                         run.output.c_str());
            return 1;
        }
        theirs_wall.push_back(run.timing.wall_ms);
        theirs_cpu.push_back(run.timing.cpu_ms);
        aubio_output = run.output;

        const ChildRun startup = run_child({aubio, "tempo", "-i", second_path});
        // The start-up figure is extra information: a failed run on the excerpt is left out
        // instead of ending the program.
        if (startup.ok) startup_wall.push_back(startup.timing.wall_ms);
    }

    const Timing ours{median(ours_wall), median(ours_cpu)};
    const Timing theirs{median(theirs_wall), median(theirs_cpu)};
    std::printf("Track: %.0f s stereo at %.0f Hz (median of %d rounds)\n", kSeconds, kRate, kRounds);
    std::printf("  ovrin analysis, one thread : wall %8.1f ms  cpu %8.1f ms  bpm %s (+ meter, key, chords)\n",
                ours.wall_ms, ours.cpu_ms, analysis_bpm(text).c_str());
    std::printf("  aubio tempo, child process : wall %8.1f ms  cpu %8.1f ms  bpm %s\n", theirs.wall_ms,
                theirs.cpu_ms, aubio_bpm(aubio_output).c_str());
    if (!startup_wall.empty()) {
        std::printf("  (aubio tempo on 1 s of it, its start-up: wall %.1f ms)\n", median(startup_wall));
    }
    // Their time over ours: 900 ms against 300 ms prints 3.00x.
    std::printf("  aubio / ovrin              : wall %.2fx  cpu %.2fx  (above 1: the analysis is faster)\n",
                theirs.wall_ms / ours.wall_ms, theirs.cpu_ms / ours.cpu_ms);
    return 0;
}
