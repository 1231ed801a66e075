#include "stretch/stretch_core.h"

#include <algorithm>
#include <cmath>

namespace ovrin {

namespace {

int fft_size_for(int block_frames) {
    // Room for the window and the spread that spectral changes add around it.
    const std::int64_t wanted = (static_cast<std::int64_t>(block_frames) * 5 + 3) / 4;
    int size = 4;
    while (size < wanted) size *= 2;
    return size;
}

// Near the start of the stream the output is scaled up by at most 1 / this.
constexpr float kLeastKeptShare = 0.25f;

std::int64_t floor_mod(std::int64_t value, std::int64_t period) {
    std::int64_t r = value % period;
    return r < 0 ? r + period : r;
}

}  // namespace

int StretchCore::configure(int channels, int block_frames, int interval_frames, bool split_computation) {
    if (channels < 1 || channels > 8 || block_frames < 64 || block_frames > (1 << 18) ||
        interval_frames < 1 || interval_frames > block_frames / 2) {
        return -1;
    }
    channels_ = channels;
    block_ = block_frames;
    interval_ = interval_frames;
    split_ = split_computation;
    frame_.configure(channels, block_frames, interval_frames, fft_size_for(block_frames));
    history_.assign(channels, std::vector<float>(block_, 0.0f));
    std::uint64_t ring = 1;
    while (ring < static_cast<std::uint64_t>(block_) + 2u * static_cast<std::uint64_t>(interval_)) ring *= 2;
    output_.assign(channels, std::vector<float>(ring, 0.0f));
    output_mask_ = ring - 1;
    offset_input_.assign(channels, nullptr);
    seek_input_.assign(channels, nullptr);
    missing_.assign(ring, 0.0f);
    frame_share_.assign(block_, 0.0f);
    for (int i = 0; i < block_; ++i) frame_share_[static_cast<std::size_t>(i)] = frame_.overlap_share(i);
    reset();
    return 0;
}

void StretchCore::reset() {
    random_.reset();
    clear_stream();
}

void StretchCore::clear_stream() {
    frame_.reset();
    for (auto& channel : history_) std::fill(channel.begin(), channel.end(), 0.0f);
    for (auto& channel : output_) std::fill(channel.begin(), channel.end(), 0.0f);
    std::fill(missing_.begin(), missing_.end(), 0.0f);
    missing_end_ = 0;
    output_position_ = 0;
    input_position_ = 0;
    last_capture_ = 0.0;
    last_whole_capture_ = 0;
    frame_start_ = 0;
    seek_pending_ = false;
    seek_building_ = false;
    seek_next_ = 0;
}

// The analysis window of a frame: the block_ input frames before `end` (relative to the
// current call), reaching into the history and reading silence outside the stream.
void StretchCore::capture(const InputView& input, std::int64_t end) {
    for (int c = 0; c < channels_; ++c) {
        float* to = frame_.capture(c);
        const std::vector<float>& history = history_[static_cast<std::size_t>(c)];
        for (int i = 0; i < block_; ++i) {
            const std::int64_t at = end - block_ + i;
            float value = 0.0f;
            if (at < 0) {
                if (at >= -block_) value = history[static_cast<std::size_t>(block_ + at)];
            } else if (at < input.stored) {
                value = input.data[c][at];
            }
            to[i] = value;
        }
    }
}

void StretchCore::run_frame_step() {
    const int channel = frame_.run_step(random_);
    if (channel < 0) return;
    const float* from = frame_.output(channel);
    std::vector<float>& ring = output_[static_cast<std::size_t>(channel)];
    const std::uint64_t start = static_cast<std::uint64_t>(frame_start_);
    for (int i = 0; i < block_; ++i) ring[(start + static_cast<std::uint64_t>(i)) & output_mask_] += from[i];
    if (channel == 0 && frame_.at_stream_start()) add_missing(frame_start_, frame_.missing_share(), block_);
}

void StretchCore::add_missing(std::int64_t start, const float* share, int length) {
    for (int i = 0; i < length; ++i) {
        const std::int64_t at = start + i;
        if (at < output_position_) continue;
        missing_[static_cast<std::uint64_t>(at) & output_mask_] += share[i];
    }
    missing_end_ = std::max(missing_end_, start + length);
}

void StretchCore::finish_frame() {
    while (!frame_.done()) run_frame_step();
}

// An interval boundary: the next frame analyses the input taken so far. Without split
// computation it is built at once and starts here; with it, the previous frame (built over
// the interval just ended) starts here and the new one is built during this interval.
//
// `consumed` is the exact (fractional) input position of this output frame within the call;
// the window ends at the whole frame below it, and the frame learns the remainder so that
// it can place events at their exact stretched time.
void StretchCore::start_frame(const InputView& input, double consumed) {
    finish_frame();
    begin_frame(input, consumed);
    if (!split_) finish_frame();
}

// start_frame once the frame before is finished, without building the new one.
void StretchCore::begin_frame(const InputView& input, double consumed) {
    const double whole = std::floor(consumed);
    const double end = static_cast<double>(input_position_) + consumed;
    const double hop = std::max(0.0, std::min(end - last_capture_, double(1 << 30)));
    const std::int64_t whole_end = input_position_ + static_cast<std::int64_t>(whole);
    const std::int64_t whole_hop = std::max<std::int64_t>(0, std::min<std::int64_t>(whole_end - last_whole_capture_, 1 << 30));
    last_capture_ = end;
    last_whole_capture_ = whole_end;
    capture(input, static_cast<std::int64_t>(whole));
    // The stream started at input 0: a window that begins before it holds no sound there yet.
    const std::int64_t window_centre = whole_end - block_ + block_ / 2;
    frame_.begin(hop, consumed - whole, static_cast<int>(whole_hop), formant_factor_, formant_base_,
                 static_cast<double>(-window_centre));
    frame_start_ = output_position_ + (split_ ? interval_ : 0);
}

void StretchCore::append_history(const InputView& input) {
    const std::int64_t n = input.frames;
    if (n <= 0) return;
    for (int c = 0; c < channels_; ++c) {
        std::vector<float>& history = history_[static_cast<std::size_t>(c)];
        std::int64_t from = 0;
        int keep = 0;
        if (n < block_) {
            keep = block_ - static_cast<int>(n);
            std::copy(history.begin() + (block_ - keep), history.end(), history.begin());
        } else {
            from = n - block_;
        }
        for (int i = keep; i < block_; ++i) {
            const std::int64_t at = from + (i - keep);
            history[static_cast<std::size_t>(i)] = at < input.stored ? input.data[c][at] : 0.0f;
        }
    }
}

void StretchCore::discard_output(std::int64_t frames) {
    for (auto& ring : output_) {
        for (std::int64_t i = 0; i < frames; ++i) {
            ring[static_cast<std::uint64_t>(output_position_ + i) & output_mask_] = 0.0f;
        }
    }
    for (std::int64_t i = 0; i < frames; ++i) missing_[static_cast<std::uint64_t>(output_position_ + i) & output_mask_] = 0.0f;
    output_position_ += frames;
}

void StretchCore::run(const InputView& input, float* const* output, std::int64_t output_frames) {
    const int steps = frame_.step_count();
    std::int64_t done = 0;
    while (done < output_frames) {
        const std::int64_t phase = floor_mod(output_position_, interval_);
        if (phase == 0) {
            // Input taken up to this output frame, in proportion over the call.
            const double consumed = static_cast<double>(
                static_cast<long double>(done) * input.frames / output_frames);
            start_frame(input, consumed);
        }
        const std::int64_t length = std::min<std::int64_t>(interval_ - phase, output_frames - done);
        for (int c = 0; c < channels_; ++c) {
            std::vector<float>& ring = output_[static_cast<std::size_t>(c)];
            float* to = output[c] + done;
            for (std::int64_t i = 0; i < length; ++i) {
                float& slot = ring[static_cast<std::uint64_t>(output_position_ + i) & output_mask_];
                to[i] = slot;
                slot = 0.0f;
            }
        }
        // Near the start of the stream, make up for what the frames there leave out.
        for (std::int64_t i = 0; output_position_ + i < missing_end_ && i < length; ++i) {
            float& missing = missing_[static_cast<std::uint64_t>(output_position_ + i) & output_mask_];
            if (missing != 0.0f) {
                const float gain = 1.0f / std::max(kLeastKeptShare, 1.0f - missing);
                for (int c = 0; c < channels_; ++c) output[c][done + i] *= gain;
                missing = 0.0f;
            }
        }
        output_position_ += length;
        done += length;
        if (split_ && !frame_.done()) {
            std::int64_t reached = floor_mod(output_position_, interval_);
            if (reached == 0) reached = interval_;
            const std::int64_t target = (steps * reached + interval_ - 1) / interval_;
            while (!frame_.done() && frame_.steps_done() < target) run_frame_step();
        }
    }
    append_history(input);
    input_position_ += input.frames;
}

void StretchCore::process(const float* const* input, std::int64_t input_frames, float* const* output,
                          std::int64_t output_frames) {
    if (!configured()) return;
    continue_output_seek(seek_units_left());
    input_frames = std::max<std::int64_t>(0, input_frames);
    InputView view{input, input != nullptr ? input_frames : 0, input_frames};
    if (output_frames <= 0) {
        append_history(view);
        input_position_ += view.frames;
        return;
    }
    run(view, output, output_frames);
}

// Rebuilds the stream as if it had run at a steady rate over the given input: the frames
// whose overlap reaches the next output are analysed at the input positions that rate
// implies, so the next output frame lines up with input[.][0].
void StretchCore::output_seek(const float* const* input, std::int64_t frames) {
    if (!configured()) return;
    begin_output_seek(input, frames);
    continue_output_seek(seek_units_left());
}

void StretchCore::begin_output_seek(const float* const* input, std::int64_t frames) {
    if (!configured()) return;
    frames = std::max<std::int64_t>(0, frames);
    clear_stream();
    for (int c = 0; c < channels_; ++c) {
        seek_input_[static_cast<std::size_t>(c)] = input != nullptr ? input[c] : nullptr;
    }
    seek_frames_ = frames;
    seek_stored_ = input != nullptr ? frames : 0;
    seek_rate_ = std::max(0.0, static_cast<double>(frames - input_latency()) / output_latency());
    // Frames whose overlap reaches output frame 0 (with split computation, built one interval
    // before they start), but the earliest: it reaches only the first output frames with the
    // tail of its window, and those frames are scaled up by the share it leaves out.
    seek_next_ = seek_lead();
    last_capture_ = seek_capture_at(seek_next_ + 1);
    last_whole_capture_ = static_cast<std::int64_t>(std::floor(last_capture_));
    seek_building_ = false;
    seek_pending_ = true;
}

int StretchCore::seek_lead() const {
    return seek_overlapping() - 1 + (split_ ? 1 : 0);
}

int StretchCore::seek_overlapping() const { return (block_ + interval_ - 1) / interval_ - 1; }

double StretchCore::seek_capture_at(int intervals_before) const {
    return static_cast<double>(seek_frames_) - intervals_before * seek_rate_ * interval_;
}

int StretchCore::output_seek_units() const {
    if (!configured()) return 0;
    return seek_lead() * (frame_.step_count() + 1) + 1;
}

int StretchCore::seek_units_left() const {
    if (!seek_pending_) return 0;
    // Steps of the frame in progress, then per frame still to begin its start and its steps,
    // then the end.
    const int in_progress = frame_.step_count() - std::min(frame_.steps_done(), frame_.step_count());
    const int to_begin = seek_next_ - (seek_building_ ? 1 : 0);
    return in_progress + to_begin * (frame_.step_count() + 1) + 1;
}

// One unit of the seek is one frame step, the start of one frame, or the end; run in this
// order they are exactly the work of an output seek done at once.
bool StretchCore::continue_output_seek(int units) {
    if (!seek_pending_) return true;
    const InputView view{seek_input_.data(), seek_stored_, seek_frames_};
    for (; units > 0; --units) {
        if (!frame_.done()) {
            run_frame_step();
            continue;
        }
        if (seek_building_) {
            // Without split computation a frame is built before its interval passes.
            seek_building_ = false;
            discard_output(interval_);
            --seek_next_;
        }
        if (seek_next_ >= 1) {
            output_position_ = -static_cast<std::int64_t>(seek_next_) * interval_;
            begin_frame(view, seek_capture_at(seek_next_));
            if (split_) {
                discard_output(interval_);
                --seek_next_;
            } else {
                seek_building_ = true;
            }
            continue;
        }
        output_position_ = 0;
        add_missing(-static_cast<std::int64_t>(seek_overlapping()) * interval_, frame_share_.data(), block_);
        append_history(view);
        input_position_ = seek_frames_;
        seek_pending_ = false;
        return true;
    }
    return !seek_pending_;
}

bool StretchCore::exact(const float* const* input, std::int64_t input_frames, float* const* output,
                        std::int64_t output_frames) {
    if (!configured() || output_frames <= 0) return false;
    const double rate = static_cast<double>(std::max<std::int64_t>(0, input_frames)) / output_frames;
    const double needed = input_latency() + rate * output_latency();
    if (input == nullptr || static_cast<double>(input_frames) < needed) {
        for (int c = 0; c < channels_; ++c) std::fill(output[c], output[c] + output_frames, 0.0f);
        return false;
    }
    reset();
    const std::int64_t seek = std::min<std::int64_t>(input_frames, std::llround(needed));
    output_seek(input, seek);
    for (int c = 0; c < channels_; ++c) offset_input_[static_cast<std::size_t>(c)] = input[c] + seek;
    InputView rest{offset_input_.data(), input_frames - seek, input_frames};
    run(rest, output, output_frames);
    return true;
}

}  // namespace ovrin
