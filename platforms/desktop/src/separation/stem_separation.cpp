/*
 * Separates a stereo track into four stereo stems by running a spectral model over overlapping
 * chunks of frames. run_stem_separation holds the cache lock, loads or reuses the model session
 * and passes it as a callback to separate_spectral_stream. That function resamples and transforms
 * just the frames a chunk adds, cross-fades the model's outputs and passes finished frames to
 * eight InverseStream objects, which write straight into the result. Chunks must run in ascending
 * order, because all the buffers slide forward with them. The stems are then reordered, checked
 * and corrected.
 */
#include "separation/stem_separation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>

#include "separation/ai_progress.h"
#include "separation/ort_runtime.h"
#include "separation/output_guards.h"
#include "separation/spectral_transforms.h"

namespace ovrin {
namespace {

// In the chunk buffers a row is one bin and a column one frame, so plane p, bin k, column l is at
// (p * kPlaneRows + k) * kChunkFrames + l.
constexpr std::size_t kPlaneRows = kStftBins;               // rows of one plane in a chunk window
// In order: left real, left imaginary, right real, right imaginary. Each stem in the output
// repeats this order.
constexpr std::size_t kInputRows = 4 * kPlaneRows;          // 4 planes
constexpr std::size_t kOutputRows = 16 * kPlaneRows;        // 4 stems x 4 planes

// Runs fn(0 .. count-1) on up to `threads` threads.
template <typename Fn>
void parallel_for(std::size_t count, int threads, Fn&& fn) {
    // A thread count below 1 counts as 1, and there are never more workers than jobs. The order of
    // the jobs is not fixed, so they must not depend on each other.
    const std::size_t workers = std::min<std::size_t>(static_cast<std::size_t>(std::max(threads, 1)), count);
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) fn(i);
        return;
    }
    // Workers draw the next index from this counter, so slow jobs do not hold up a fixed share.
    // Relaxed order is enough: it only has to hand out each index once, and joining the threads
    // publishes their results.
    std::atomic<std::size_t> next{0};
    auto body = [&] {
        for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < count;) fn(i);
    };
    // Declared after the counter and the body, so it is destroyed, and its threads joined, before
    // they go. All jobs are therefore done when the function returns.
    std::vector<std::jthread> pool;
    pool.reserve(workers - 1);
    for (std::size_t w = 1; w < workers; ++w) pool.emplace_back(body);
    body();
}

// Drops the first `by` columns of every row of `row_length` values, zero-filling the tail.
void shift_rows(float* data, std::size_t rows, std::size_t row_length, std::size_t by) {
    if (by == 0) return;
    for (std::size_t r = 0; r < rows; ++r) {
        float* row = data + r * row_length;
        // memmove, because source and destination overlap. Shifting 1 2 3 4 5 by 2 gives 3 4 5 0
        // 0; a shift of the whole row or more just clears it.
        if (by < row_length) {
            std::memmove(row, row + by, (row_length - by) * sizeof(float));
            std::fill(row + row_length - by, row + row_length, 0.0f);
        } else {
            std::fill(row, row + row_length, 0.0f);
        }
    }
}

// One separated channel on its way back: overlap-add of its frames at the model
// rate, then the resampler to the track rate, both holding only the span that
// frames still to come can reach.
class InverseStream {
public:
    // `back` and `out` are kept by reference and must outlive the stream. Going to the model rate
    // and back can round to a different length than the track's, so the output is capped at the
    // size of `out`, and any shortfall keeps the values already there.
    InverseStream(std::uint64_t model_samples, std::uint64_t frames, const SincResampler& back,
                  std::vector<float>& out)
        : samples_(model_samples), frames_(frames), back_(back),
          back_length_(std::min<std::uint64_t>(back.output_length(model_samples), out.size())), out_(out),
          ola_(kCapacity, 0.0f), weights_(kCapacity, 0.0f) {
        // Sized once here, so that the workers that fill it never reallocate it.
        model_rate_.reserve(kCapacity + 64);
    }

    // Adds frames [t0, t1), whose bins are columns 0.. of rows `re` and `im`
    // (stride kChunkFrames), then emits every sample they completed.
    void push(std::uint64_t t0, std::uint64_t t1, const float* re, const float* im) {
        // Calls must follow on without gaps: t0 has to be the t1 of the call before, since the
        // buffer starts at position 512 * t0.
        const auto& w = stft_window();
        std::array<float, kFftSize> y;
        for (std::uint64_t t = t0; t < t1; ++t) {
            stft_inverse_frame(re + (t - t0), im + (t - t0), kChunkFrames, y.data());
            // Frame t starts at padded position 512 * t, counted here from the first position
            // still in the buffer.
            float* a = ola_.data() + (kStftHop * t - ola_base_);
            float* s = weights_.data() + (kStftHop * t - ola_base_);
            for (std::size_t i = 0; i < kFftSize; ++i) {
                a[i] += y[i];
                s[i] += w[i] * w[i];
            }
        }
        const bool last = t1 == frames_;
        // The next frame starts at 512 * t1, so everything before that has received all its
        // frames. After the last frame the remaining 2048 - 512 = 1536 positions are final too.
        const std::uint64_t complete = last ? kStftHop * frames_ + 1536 : kStftHop * t1;
        // Must run before the shift, because it reads the sums relative to the old ola_base_.
        emit_model_samples(complete, last);
        const std::uint64_t drop = complete - ola_base_;
        shift_rows(ola_.data(), 1, kCapacity, drop);
        shift_rows(weights_.data(), 1, kCapacity, drop);
        ola_base_ = complete;
    }

private:
    // Positions a frame range of at most one chunk can reach beyond the last emitted one.
    static constexpr std::size_t kCapacity = kStftHop * (kChunkFrames + 1) + kFftSize;

    void emit_model_samples(std::uint64_t complete, bool last) {
        // The first 1024 positions are mirrored padding and produce no sample; the break below
        // likewise drops the padding at the end.
        for (std::uint64_t p = std::max<std::uint64_t>(ola_base_, kStftPad); p < complete; ++p) {
            const std::uint64_t i = p - kStftPad;
            if (i >= samples_) break;
            const float weight = weights_[p - ola_base_];
            // Exactly one value is pushed per position, even where the window sum is too small to
            // divide by, so model_rate_ stays aligned with model_base_.
            model_rate_.push_back(weight > 1e-8f ? ola_[p - ola_base_] / weight : 0.0f);
        }
        resample_ready(last);
    }

    void resample_ready(bool last) {
        // Index just past the newest model-rate sample held.
        const std::int64_t available = model_base_ + static_cast<std::int64_t>(model_rate_.size());
        // An output is ready once its 16 taps all lie below `available`. After the last frame
        // nothing more will come, so the rest is produced too, with taps beyond the signal
        // counting as 0.
        std::uint64_t end = next_out_;
        while (end < back_length_ && (last || back_.first_tap(end) + 16 <= available)) ++end;
        if (end > next_out_) {
            back_.process_window(model_rate_, model_base_, samples_, next_out_, end, out_.data() + next_out_);
            next_out_ = end;
        }
        // Keep only what later outputs read.
        const std::int64_t keep_from =
            next_out_ < back_length_ ? std::max(back_.first_tap(next_out_), model_base_) : available;
        // The first outputs have negative taps, such as -7; the maximum with model_base_ keeps
        // this difference from going below zero. Once all outputs are written, everything held is
        // dropped.
        const std::size_t drop = static_cast<std::size_t>(keep_from - model_base_);
        model_rate_.erase(model_rate_.begin(), model_rate_.begin() + static_cast<std::ptrdiff_t>(drop));
        model_base_ = keep_from;
    }

    std::uint64_t samples_;
    std::uint64_t frames_;
    const SincResampler& back_;
    std::uint64_t back_length_;
    std::vector<float>& out_;
    // Windowed frames and squared windows summed by position; a sample is the quotient of the two.
    std::vector<float> ola_;
    std::vector<float> weights_;
    // Padded position of ola_[0] and weights_[0].
    std::uint64_t ola_base_ = 0;
    std::vector<float> model_rate_;
    // Model-rate index of model_rate_[0].
    std::int64_t model_base_ = 0;
    // First track-rate sample not yet written; everything before it in out_ is final.
    std::uint64_t next_out_ = 0;
};

}  // namespace

AiSessionCache::AiSessionCache() = default;
AiSessionCache::~AiSessionCache() = default;

void evict_cached_session(AiSessionCache& cache, const std::filesystem::path& model_path) {
    // A running separation holds this mutex from start to end, so eviction waits for it rather
    // than pulling the session away.
    std::lock_guard lock(cache.mutex);
    if (cache.poisoned) {
        return;
    }
    // Paths are compared as written, so another spelling of the same file does not match and the
    // session stays.
    if (cache.model_path && *cache.model_path == model_path) {
        cache.session.reset();
        cache.model_path.reset();
    }
}

std::vector<std::size_t> chunk_starts(std::size_t frames) {
    // The latest start at which a full chunk still fits. A track shorter than one chunk gets the
    // single start 0.
    const std::size_t last = frames > kChunkFrames ? frames - kChunkFrames : 0;
    std::vector<std::size_t> starts;
    for (std::size_t s = 0; s <= last; s += kChunkStride) starts.push_back(s);
    // Adds a final chunk flush with the end when the regular steps fall short. Taking 256-frame
    // chunks and a stride of 128 as an illustration, 600 frames give 0, 128, 256 and then 344,
    // since 256 + 256 is below 600.
    if (starts.back() + kChunkFrames < frames) starts.push_back(last);
    return starts;
}

const std::vector<float>& chunk_window() {
    static const std::vector<float> window = [] {
        std::vector<float> w(kChunkFrames);
        for (std::size_t i = 0; i < kChunkFrames; ++i) {
            const float phi = static_cast<float>(i) * 6.2831855f / 255.0f;
            // The cosine is 0 at both ends. The floor keeps some weight there, so that a frame
            // covered by one chunk alone, such as frame 0, survives the later division instead of
            // becoming silence.
            w[i] = std::max(0.001f, 0.5f * (1.0f - std::cos(phi)));
        }
        return w;
    }();
    return window;
}

std::expected<std::vector<StereoStem>, std::string> reorder_model_stems(std::vector<StereoStem> stems) {
    // The fixed indices below need exactly four entries.
    if (stems.size() != 4) {
        return std::unexpected(std::string("Expected 4 model stems"));
    }
    std::vector<StereoStem> out;
    out.reserve(4);
    // Swaps the second and fourth stems: A B C D becomes A D C B. The audio is moved, not copied.
    for (std::size_t from : {0u, 3u, 2u, 1u}) out.push_back(std::move(stems[from]));
    return out;
}

std::expected<std::vector<StereoStem>, std::string> separate_spectral_stream(
    std::span<const float> left, std::span<const float> right, std::uint32_t sample_rate, const ChunkModel& model,
    const SpectralStreamHooks& hooks) {
    // A longer channel is cut to the length of the shorter one.
    const std::size_t n = std::min(left.size(), right.size());
    if (n == 0) {
        return std::unexpected(std::string("Input stereo audio is empty"));
    }
    const std::span<const float> inputs[2] = {left.first(n), right.first(n)};
    const SincResampler up(sample_rate, kModelRateHz);
    const SincResampler back(kModelRateHz, sample_rate);
    const std::uint64_t samples = up.output_length(n);  // M
    const std::uint64_t frames = stft_frame_count(samples);
    const std::vector<std::size_t> starts = chunk_starts(frames);
    const auto& window = chunk_window();
    const int threads = std::max(hooks.threads, 1);

    std::vector<StereoStem> stems(4);
    // Sized before the streams take references to these vectors. The streams write into them in
    // place, so they must not be resized or moved while chunks are running.
    for (auto& stem : stems) {
        stem.left.assign(n, 0.0f);
        stem.right.assign(n, 0.0f);
    }
    std::vector<InverseStream> streams;
    streams.reserve(8);
    // Stream 2 * m is the left channel of stem m and 2 * m + 1 its right; the push loop below
    // relies on this order.
    for (std::size_t m = 0; m < 4; ++m) {
        streams.emplace_back(samples, frames, back, stems[m].left);
        streams.emplace_back(samples, frames, back, stems[m].right);
    }

    std::vector<float> spectrum(kModelInputValues, 0.0f);  // frames [window_start, +256) of the mix
    std::vector<float> blend(kModelOutputValues, 0.0f);    // frames [start, +256) of the stems
    std::vector<float> blend_weight(kChunkFrames, 0.0f);
    std::vector<float> padded_source[2];
    // Frame held in column 0 of `spectrum`.
    std::size_t window_start = 0;
    std::size_t computed = 0;  // spectrum frames computed so far

    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t s = starts[i];
        // Asked once per chunk, so a cancellation takes effect after the model run in progress.
        if (hooks.cancelled && hooks.cancelled()) {
            return std::unexpected(std::string(kAiCancelled));
        }
        // Keeps the frames shared with the previous chunk. If 256 frames are computed and the
        // start moves from 0 to 128, frames 128 to 255 move to the front and only frames from 256
        // on are computed. Columns past the end of the track stay zero.
        shift_rows(spectrum.data(), kInputRows, kChunkFrames, s - window_start);
        window_start = s;
        const std::size_t e = std::min(s + kChunkFrames, static_cast<std::size_t>(frames));
        const std::size_t first_new = std::max(computed, s);
        if (first_new < e) {
            // The resampled mix over every padded sample the new frames read.
            const std::size_t q0 = kStftHop * first_new;
            const std::size_t q1 = kStftHop * (e - 1) + kFftSize;
            // Mirroring makes the source index run backwards at both ends, so the range is found
            // by scanning: padded sample 0 reads sample 1024 of a long enough signal, not sample
            // 0.
            std::size_t lo = samples;
            std::size_t hi = 0;
            for (std::size_t q = q0; q < q1; ++q) {
                const std::size_t idx = stft_padded_source_index(q, samples);
                lo = std::min(lo, idx);
                hi = std::max(hi, idx);
            }
            const std::size_t pieces = static_cast<std::size_t>(threads);
            const std::size_t length = hi - lo + 1;
            for (auto& source : padded_source) source.resize(length);
            parallel_for(2 * pieces, threads, [&](std::size_t job) {
                const std::size_t c = job / pieces;
                const std::size_t piece = job % pieces;
                // Neighbouring pieces share their boundary, so nothing is skipped or done twice: a
                // length of 10 in 4 pieces is cut at 0, 2, 5, 7 and 10.
                const std::size_t b = length * piece / pieces;
                const std::size_t en = length * (piece + 1) / pieces;
                up.process(inputs[c], lo + b, lo + en, padded_source[c].data() + b);
            });
            const std::size_t new_frames = e - first_new;
            parallel_for(2 * new_frames, threads, [&](std::size_t job) {
                // The first half of the jobs is the left channel, the second half the right.
                const std::size_t c = job / new_frames;
                const std::size_t t = first_new + job % new_frames;
                std::array<float, kFftSize> frame;
                for (std::size_t k = 0; k < kFftSize; ++k) {
                    // Equivalent to padding the whole resampled track, but needs only the part
                    // from `lo` on.
                    frame[k] = padded_source[c][stft_padded_source_index(kStftHop * t + k, samples) - lo];
                }
                float* re = spectrum.data() + (2 * c) * kPlaneRows * kChunkFrames + (t - s);
                float* im = spectrum.data() + (2 * c + 1) * kPlaneRows * kChunkFrames + (t - s);
                stft_forward_frame(frame.data(), re, im, kChunkFrames);
            });
            computed = e;
        }

        if (hooks.chunk) hooks.chunk(i, starts.size());
        // The model gets the live buffer and must leave it unchanged, since the next chunk reuses
        // the overlapping frames. The chunk number passed on counts from 1.
        auto output = model(spectrum, i + 1);
        if (!output) {
            return std::unexpected(output.error());
        }
        // Checked before the raw pointer is read; surplus values are ignored.
        if (output->size() < kModelOutputValues) {
            return std::unexpected("Unexpected ORT output size: " + std::to_string(output->size()) +
                                   " (expected " + std::to_string(kModelOutputValues) + ")");
        }
        // On a track shorter than a chunk, the model's output for the empty columns is left out.
        const std::size_t valid = e - s;
        std::atomic<bool> non_finite{false};
        const float* values = output->data();
        parallel_for(16, threads, [&](std::size_t plane) {
            // Each plane gathers its own flag and touches the shared one at most once, which keeps
            // atomic writes out of the inner loop.
            bool bad = false;
            for (std::size_t row = plane * kPlaneRows; row < (plane + 1) * kPlaneRows; ++row) {
                const float* src = values + row * kChunkFrames;
                float* dst = blend.data() + row * kChunkFrames;
                for (std::size_t l = 0; l < valid; ++l) {
                    const float v = src[l];
                    bad |= !std::isfinite(v);
                    dst[l] += v * window[l];
                }
            }
            if (bad) non_finite.store(true, std::memory_order_relaxed);
        });
        // Bad values are already in the blend by now, but returning here discards it. Nothing from
        // this chunk has reached the streams.
        if (non_finite.load()) {
            return std::unexpected(std::string("Neural stem output contained NaN/Inf"));
        }
        // The weight depends only on the column, so one row serves all planes. It is added once
        // per chunk, after the parallel blend.
        for (std::size_t l = 0; l < valid; ++l) blend_weight[l] += window[l];

        // Frames before the next start are final: no later chunk reaches them.
        const std::size_t next = i + 1 < starts.size() ? starts[i + 1] : static_cast<std::size_t>(frames);
        const std::size_t final_frames = next - s;
        std::array<float, kChunkFrames> reciprocal{};
        for (std::size_t l = 0; l < final_frames; ++l) {
            // Dividing by the summed windows turns the blend into a weighted mean: values a and b
            // with windows 0.25 and 0.75 give 0.25a + 0.75b.
            reciprocal[l] = 1.0f / std::max(blend_weight[l], 1e-6f);
        }
        parallel_for(16, threads, [&](std::size_t plane) {
            for (std::size_t row = plane * kPlaneRows; row < (plane + 1) * kPlaneRows; ++row) {
                float* dst = blend.data() + row * kChunkFrames;
                for (std::size_t l = 0; l < final_frames; ++l) dst[l] = dst[l] * reciprocal[l];
            }
        });
        // Each job has its own InverseStream and output channel, so they share nothing they write.
        // parallel_for returns before the next chunk, which keeps the pushes to each stream in
        // order.
        parallel_for(8, threads, [&](std::size_t stream) {
            const std::size_t m = stream / 2;
            const std::size_t c = stream % 2;
            // The right channel of stem 1 is at 4 + 2 = 6, so its planes are 6 and 7.
            const float* re = blend.data() + (m * 4 + 2 * c) * kPlaneRows * kChunkFrames;
            const float* im = blend.data() + (m * 4 + 2 * c + 1) * kPlaneRows * kChunkFrames;
            streams[stream].push(s, next, re, im);
        });
        // Moves frame `next` to column 0, where the next chunk adds its share to the part already
        // blended. The weights must move by the same amount.
        shift_rows(blend.data(), kOutputRows, kChunkFrames, final_frames);
        shift_rows(blend_weight.data(), 1, kChunkFrames, final_frames);
    }
    return stems;
}

std::expected<StemSeparationOutput, std::string> run_stem_separation(
    AiSessionCache& cache, const std::filesystem::path& model_path, std::span<const float> left,
    std::span<const float> right, std::uint32_t sample_rate, Emitter* emitter, const CancelToken& cancel) {
    // Tested before the lock, so a job that is already cancelled does not wait for another one to
    // finish.
    if (cancel.cancelled()) {
        return std::unexpected(std::string(kAiCancelled));
    }
    // Taken before the lock, so the reported duration includes any wait for it.
    const auto started = std::chrono::steady_clock::now();
    const std::size_t n = std::min(left.size(), right.size());
    if (n == 0) {
        return std::unexpected(std::string("Input stereo audio is empty"));
    }
    // Held for the whole run: separations on one cache take turns, and the session cannot be
    // replaced in the middle.
    std::lock_guard lock(cache.mutex);
    if (cache.poisoned) {
        return std::unexpected(std::string("AI session lock poisoned"));
    }
    try {
        const int threads = inference_thread_count(std::thread::hardware_concurrency());
        if (!(cache.session && cache.model_path && *cache.model_path == model_path)) {
            // The old session is released before the new one loads, so the two need not fit in
            // memory together. Clearing the path as well leaves the cache empty if loading fails.
            cache.session.reset();
            cache.model_path.reset();
            report_ai_progress(emitter, ai_progress("initializing", 48));
            auto session = create_ort_session(model_path, threads);
            if (!session) {
                return std::unexpected(session.error());
            }
            cache.session = std::move(*session);
            cache.model_path = model_path;
        }
        OrtModelSession& session = *cache.session;
        // Must agree with the memory layout of the spectrum: planes, then bins, then frames, with
        // frames varying fastest.
        static constexpr std::int64_t kShape[] = {1, 4, static_cast<std::int64_t>(kStftBins),
                                                  static_cast<std::int64_t>(kChunkFrames)};
        const ChunkModel model = [&session](std::span<float> input, std::size_t chunk) {
            return session.run(kModelInputName, input, kShape, chunk);
        };
        SpectralStreamHooks hooks;
        hooks.threads = threads;
        hooks.cancelled = [&cancel] { return cancel.cancelled(); };
        std::size_t total_chunks = 0;
        hooks.chunk = [&](std::size_t index, std::size_t count) {
            total_chunks = count;
            // Chunk progress starts at 50 and stays below 96: the fourth of 4 chunks gives 3 / 4 *
            // 46 + 50 = 84.5, reported as 84. The 100 is sent only after the checks and the
            // residual step.
            const double percent = static_cast<double>(index) / static_cast<double>(count) * 46.0 + 50.0;
            report_ai_progress(emitter, ai_progress("separating", static_cast<std::uint8_t>(percent),
                                                    std::nullopt, std::nullopt, index + 1, count));
        };
        auto separated = separate_spectral_stream(left.first(n), right.first(n), sample_rate, model, hooks);
        if (!separated) {
            return std::unexpected(separated.error());
        }
        auto stems = reorder_model_stems(std::move(*separated));
        if (!stems) {
            return std::unexpected(stems.error());
        }
        // Runs before the residual is redistributed, so it judges the stems as the model produced
        // them.
        if (auto guard = check_stem_outputs(left.first(n), *stems); !guard) {
            return std::unexpected(guard.error());
        }
        redistribute_stem_residual(left.first(n), right.first(n), *stems);
        report_ai_progress(emitter,
                           ai_progress("done", 100, std::nullopt, std::nullopt, total_chunks, total_chunks));
        const auto elapsed = std::chrono::steady_clock::now() - started;
        return StemSeparationOutput{std::move(*stems), std::chrono::duration<double>(elapsed).count()};
    } catch (const std::bad_alloc&) {
        // Running out of memory does not poison the cache, so a later call can try again. This
        // handler has to come before the general one, which would also catch bad_alloc.
        return std::unexpected(std::string("Not enough memory for AI separation of this track"));
    } catch (const std::exception& e) {
        // After any other exception the session's state is in doubt. The flag makes every later
        // separation on this cache fail at once, and eviction does not clear it.
        cache.poisoned = true;
        return std::unexpected(std::string("AI separation failed: ") + e.what());
    }
}

}  // namespace ovrin
