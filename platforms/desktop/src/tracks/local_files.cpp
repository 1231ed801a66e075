/*
 * Turns a song file on disk into the current track. The dialog, a drop and a launch argument each
 * draw a generation number from begin_load, then run the same load: decode, split, analyse,
 * install. That number travels with the load, so a newer one can stop the decode or end the load
 * just after it. With the default decoder, decoded runs also pass through a queue to a splitting
 * task, so much of the split is done before the decode returns. The dialog path hands JSON or an
 * error text to its caller, while drop and launch run on the worker pool and announce only
 * success, by an event.
 */
#include "tracks/local_files.h"

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include <sys/stat.h>

#include "tracks/band_split.h"
#include "decode/decode.h"
#include "bridge/analysis_bridge.h"
#include "state/blocking_queue.h"
#include "state/task_pool.h"
#include "text/failure_text.h"
#include "text/path_text.h"

namespace ovrin {
namespace {

constexpr auto kLaunchFileDelay = std::chrono::milliseconds(750);

// What a local load holds per frame at the engine rate: the mix, the four
// stems and the engine's copy of them, two floats each, and the analysis's
// working room beside them.
constexpr std::uint64_t kAnalysisBytesPerFrame = 16;
// With four-byte floats this is 9 x 2 x 4 + 16 = 88 bytes per frame, so a five-minute song at 48
// kHz (14.4 million frames) counts as about 1.27 GB.
constexpr std::uint64_t kLocalLoadBytesPerFrame =
    (1 + 4 + 4) * 2 * sizeof(float) + kAnalysisBytesPerFrame;

// Entries must be lower case and without a dot, because the extension is lowered before it is
// compared byte for byte.
constexpr std::array<const char*, 8> kDroppableExtensions = {"wav", "mp3", "ogg", "m4a",
                                                             "aac", "aif", "flac", "aiff"};

// stat follows symbolic links, so a link to a regular file counts. A folder, a pipe or a missing
// path gives false.
bool names_regular_file(const std::filesystem::path& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

FileFilter audio_file_filter() {
    return {"Audio Files", {"wav", "mp3", "flac", "ogg", "m4a", "aac", "aiff"}};
}

bool is_supported_audio_extension(const std::filesystem::path& path) {
    const auto extension = path_extension(path.native());
    if (!extension || !is_valid_utf8(*extension)) {
        return false;
    }
    const std::string lower = ascii_lower(*extension);
    for (const char* accepted : kDroppableExtensions) {
        if (lower == accepted) {
            return true;
        }
    }
    return false;
}

std::string local_track_title(const std::filesystem::path& path) {
    // Only the last extension goes: "/music/Song.final.mp3" becomes "Song.final".
    const auto stem = path_file_stem(strip_verbatim_prefix(path.native()));
    if (!stem || !is_valid_utf8(*stem)) {
        return kLocalTrackFallbackTitle;
    }
    return *stem;
}

namespace {

// Splits the mix while it is being decoded, on a task of its own, so that
// neither the decoder nor the resampler waits for it.
class SplitWhileDecoding final : public DecodedFramesObserver {
public:
    explicit SplitWhileDecoding(std::uint32_t rate) : split_(rate) {}
    ~SplitWhileDecoding() override {
        abandoned_ = true;  // a failed or superseded decode: what is left goes unsplit
        // The closed queue ends the task's pop loop. Without this the task would keep waiting for
        // runs, and the destruction of the task group, which comes next, would not finish.
        runs_.close();
    }

    // The split task starts here and not in the constructor, so a decode that never announces its
    // length leaves started_ false and finish() reports no stems. Later calls change nothing: one
    // task must consume all runs in order.
    void expect(std::uint64_t frames) override {
        if (started_) {
            return;
        }
        started_ = true;
        splitting_.run([this, frames] {
            split_.expect(static_cast<std::size_t>(frames));
            while (auto run = runs_.pop()) {
                // Once abandoned, the loop still empties the queue but skips the costly filtering,
                // so the destructor waits only briefly.
                if (!abandoned_) {
                    split_.push(run->left, run->right);
                }
            }
        });
    }

    // Copies the samples, because the task reads them after this call has returned and the decoder
    // may by then have reused its buffers.
    void frames(std::span<const float> left, std::span<const float> right) override {
        runs_.push(StereoStem{std::vector<float>(left.begin(), left.end()),
                              std::vector<float>(right.begin(), right.end())});
    }

    // The stems when the whole mix came through, or none.
    std::optional<std::vector<StereoStem>> finish(std::size_t mix_frames) {
        if (!started_) {
            return std::nullopt;
        }
        // Close before wait: the task leaves its loop only when the queue is closed and empty, so
        // the other order would block for good.
        runs_.close();
        splitting_.wait();
        // A run that was missed or counted twice would leave stems of another length than the mix.
        // Giving up here makes the caller split the complete mix again.
        if (split_.frames() != mix_frames) {
            return std::nullopt;
        }
        return split_.finish();
    }

private:
    // Used by the task while it runs and by finish() only after the wait, so it needs no lock.
    BandSplitStream split_;
    BlockingQueue<StereoStem> runs_;
    bool started_ = false;
    // Atomic because the destructor sets it while the task may be reading it.
    std::atomic<bool> abandoned_{false};
    TaskGroup splitting_;  // last, so that the task has ended before the rest goes
};

// Common body of both public overloads. `splitting` must be the observer that `decode` feeds, or
// null when the decoder feeds none; the split then runs here, after the decode.
std::expected<LoadedTrackInfo, std::string> load_local_track(const std::filesystem::path& path,
                                                             AppAudioState& state,
                                                             std::uint64_t generation,
                                                             const AudioFileDecoder& decode,
                                                             SplitWhileDecoding* splitting) {
    const std::uint32_t rate = state.sample_rate;
    auto decoded = decode(path, rate);
    if (!decoded) {
        if (decoded.error() == kDecodeCancelled) {
            return std::unexpected(std::string(kLoadSuperseded));
        }
        return std::unexpected(std::move(decoded.error()));
    }
    // Catches a newer load that began after the last cancellation test, or under a decoder that
    // has no such test, before the analysis and the install are started for nothing.
    if (!is_current_load(state, generation)) {
        return std::unexpected(std::string(kLoadSuperseded));
    }
    // The analysis reads the mix while the split ends and the install goes on.
    // The mix's buffers pass into the snapshot unmoved, and the snapshot is
    // held here until the analysis has ended, even if a newer load replaces it.
    std::shared_ptr<const TrackSnapshot> snapshot;
    // The result slot and the snapshot are declared before the task group, so on an early exit the
    // group is destroyed first and the task cannot write into a dead variable.
    std::optional<AudioAnalysisDto> analysis;
    const std::span<const float> mix_left(decoded->left);
    const std::span<const float> mix_right(decoded->right);
    TaskGroup analysing;
    analysing.run([&analysis, mix_left, mix_right, rate] {
        analysis = analyze_stereo_mix(mix_left, mix_right, static_cast<double>(rate));
    });
    std::optional<std::vector<StereoStem>> split;
    if (splitting) {
        split = splitting->finish(mix_left.size());
    }
    // Reached without stems when there is no splitter, when it never started or when its frame
    // count differs from the mix. The whole mix is then split in one go.
    auto stems = split ? std::move(*split) : band_split_stems(mix_left, mix_right, rate);
    const std::uint64_t total_frames = mix_left.size();
    std::string title = local_track_title(path);
    snapshot = make_track_snapshot(state, generation, std::move(stems),
                                   StereoStem{std::move(decoded->left), std::move(decoded->right)},
                                   total_frames, title);
    auto installed = install_track_snapshot(state, generation, snapshot);
    // Needed on the failure path too: the task still reads the mix and writes `analysis`, and the
    // result may be moved out only once it has ended.
    analysing.wait();
    if (!installed) {
        return std::unexpected(std::move(installed.error()));
    }
    return loaded_track_info(state, total_frames, std::move(title), true, std::move(analysis));
}

}  // namespace

std::expected<LoadedTrackInfo, std::string> load_local_track(const std::filesystem::path& path,
                                                             AppAudioState& state,
                                                             std::uint64_t generation) {
    // Lives in this frame because the decoder holds a plain pointer to it and the shared body
    // calls finish() on it after the decode.
    SplitWhileDecoding splitting(state.sample_rate);
    const auto decode = [&state, generation, &splitting](const std::filesystem::path& file,
                                                         std::uint32_t rate) {
        DecodeOptions options;
        options.target_rate = rate;
        // The figure covers the whole load, not just the decode, so that a file is measured
        // against everything that will be in memory at once.
        options.bytes_per_frame = kLocalLoadBytesPerFrame;
        // A newer load stops this one's decode at once.
        options.cancelled = [&state, generation] { return !is_current_load(state, generation); };
        options.observer = &splitting;
        return decode_audio_file(file, options);
    };
    return load_local_track(path, state, generation, decode, &splitting);
}

std::expected<LoadedTrackInfo, std::string> load_local_track(const std::filesystem::path& path,
                                                             AppAudioState& state,
                                                             std::uint64_t generation,
                                                             const AudioFileDecoder& decode) {
    return load_local_track(path, state, generation, decode, nullptr);
}

std::expected<std::string, std::string> cmd_pick_and_load_audio(AppAudioState& state,
                                                                Dialogs& dialogs) {
    DialogAnswer answer;
    try {
        answer = dialogs.pick_open_file(audio_file_filter());
    } catch (...) {
        return std::unexpected("File dialog wait failed: " + failure_text(std::current_exception()));
    }
    // Three outcomes are told apart: an error, an answer without a path (cancelled) and a path.
    if (!answer) {
        return std::unexpected("Invalid selected file path: " + answer.error());
    }
    if (!answer->has_value()) {
        return std::string("null");
    }
    const std::uint64_t generation = begin_load(state);
    std::expected<LoadedTrackInfo, std::string> loaded;
    try {
        loaded = load_local_track(**answer, state, generation);
    } catch (...) {
        return std::unexpected("Audio decode worker failed: " + failure_text(std::current_exception()));
    }
    if (!loaded) {
        return std::unexpected(std::move(loaded.error()));
    }
    return serialize_loaded_track_info(*loaded);
}

void open_audio_path(const LocalFileServices& app, std::filesystem::path path) {
    if (!names_regular_file(path) || !is_supported_audio_extension(path)) {
        return;
    }
    // Drawn on the calling thread, not inside the job, so that of two files opened in quick
    // succession the later one wins whatever order the pool runs them in.
    const std::uint64_t generation = begin_load(*app.state);
    // The job captures `app` by value; its shared pointers keep the state and the emitter alive
    // until the load has ended.
    app.spawn_blocking([app, path = std::move(path), generation] {
        open_launch_file_task(app, path, generation);
    });
}

void open_dropped_paths(const LocalFileServices& app,
                        const std::vector<std::filesystem::path>& paths) {
    // Given notes.txt, a.wav and b.mp3, only a.wav is opened.
    for (const auto& path : paths) {
        if (is_supported_audio_extension(path)) {
            open_audio_path(app, path);
            return;
        }
    }
}

void open_launch_file_task(const LocalFileServices& app, const std::filesystem::path& path,
                           std::uint64_t generation) {
    // Nobody waits for this load: a failure leaves the current track as it is.
    std::expected<LoadedTrackInfo, std::string> loaded;
    try {
        loaded = load_local_track(path, *app.state, generation);
    } catch (...) {
        return;
    }
    if (loaded) {
        app.emitter->emit(kFileOpenedEvent, serialize_loaded_track_info(*loaded));
    }
}

// Sleeps on the calling thread, so it needs a thread of its own. The generation is drawn after the
// sleep, which makes this load newer than any begun during the wait.
void open_launch_file_later(const LocalFileServices& app, std::filesystem::path path) {
    std::this_thread::sleep_for(kLaunchFileDelay);
    open_audio_path(app, std::move(path));
}

}  // namespace ovrin
