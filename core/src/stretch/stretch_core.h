// The streaming side of the time-stretcher: input history, overlap-add output, the
// schedule of frames at every interval of output, (with split computation) the spreading
// of one frame's steps over the output calls of the interval before it is needed, and near the
// start of the stream (after a reset or an output seek) the make-up for what the frames there
// leave out, so the sound starts at its level.
//
// configure() allocates; nothing else does.
#pragma once

#include <cstdint>
#include <vector>

#include "stretch/frame_processor.h"
#include "stretch/stretch_random.h"

namespace ovrin {

class StretchCore {
public:
    explicit StretchCore(std::uint32_t seed) : random_(seed) {}

    int configure(int channels, int block_frames, int interval_frames, bool split_computation);
    bool configured() const { return channels_ > 0; }
    void reset();

    int input_latency() const { return block_ / 2; }
    int output_latency() const { return block_ / 2 + (split_ ? interval_ : 0); }

    void set_formant_factor(float factor) { formant_factor_ = factor; }
    void set_formant_base(float base_fraction) { formant_base_ = base_fraction; }

    void output_seek(const float* const* input, std::int64_t frames);
    // output_seek in parts: begin, then units of work until continue returns true. The input
    // must stay in place until then; process() finishes a seek still pending.
    void begin_output_seek(const float* const* input, std::int64_t frames);
    bool continue_output_seek(int units);
    int output_seek_units() const;
    int seek_units_left() const;
    void process(const float* const* input, std::int64_t input_frames, float* const* output,
                 std::int64_t output_frames);
    bool exact(const float* const* input, std::int64_t input_frames, float* const* output,
               std::int64_t output_frames);

    int channels() const { return channels_; }
    int block_frames() const { return block_; }
    int interval_frames() const { return interval_; }

private:
    // Input of one call: `frames` frames, of which the first `stored` are in `data`; the rest
    // are silence.
    struct InputView {
        const float* const* data;
        std::int64_t stored;
        std::int64_t frames;
    };

    void clear_stream();
    void run(const InputView& input, float* const* output, std::int64_t output_frames);
    void start_frame(const InputView& input, double consumed);
    void begin_frame(const InputView& input, double consumed);
    int seek_lead() const;
    int seek_overlapping() const;
    double seek_capture_at(int intervals_before) const;
    void capture(const InputView& input, std::int64_t end);
    void finish_frame();
    void run_frame_step();
    void append_history(const InputView& input);
    void discard_output(std::int64_t frames);
    void add_missing(std::int64_t start, const float* share, int length);

    int channels_ = 0;
    int block_ = 0;
    int interval_ = 0;
    bool split_ = false;
    float formant_factor_ = 1.0f;
    float formant_base_ = 200.0f / 44100.0f;

    StretchRandom random_;
    FrameProcessor frame_;
    std::vector<std::vector<float>> history_;  // last block_ input frames, oldest first
    std::vector<std::vector<float>> output_;   // overlap-add ring
    std::uint64_t output_mask_ = 0;
    std::vector<const float*> offset_input_;
    // Near the start of the stream, the share of the overlap-add sum that the frames there leave
    // out (ring like output_); the output is scaled up by it, before missing_end_.
    std::vector<float> missing_;
    std::int64_t missing_end_ = 0;
    std::vector<float> frame_share_;  // overlap_share of every sample of one frame

    std::int64_t output_position_ = 0;  // output frames since the stream started
    std::int64_t input_position_ = 0;   // input frames taken before the current call
    double last_capture_ = 0.0;         // exact input position where the last analysis window ended
    std::int64_t last_whole_capture_ = 0;  // input frame where the last captured window ended
    std::int64_t frame_start_ = 0;      // output position of the frame in progress

    // An output seek in progress: its input, its rate, the next frame to begin (intervals
    // before output 0) and whether a frame without split computation is being built.
    std::vector<const float*> seek_input_;
    std::int64_t seek_frames_ = 0;
    std::int64_t seek_stored_ = 0;
    double seek_rate_ = 0.0;
    int seek_next_ = 0;
    bool seek_building_ = false;
    bool seek_pending_ = false;
};

}  // namespace ovrin
