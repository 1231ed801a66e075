// Spectral time-stretcher with formant shift, for planar float audio.
//
// Lifecycle: construct with a seed, configure() once (it allocates everything),
// then set_*, reset, output_seek, process and exact never allocate.
#pragma once

#include <cstdint>
#include <memory>

namespace ovrin {

class StretchCore;

class TimeStretcher {
public:
    // The random phase source is seeded with `seed`; equal seeds give bit-identical renders.
    explicit TimeStretcher(std::uint32_t seed);
    ~TimeStretcher();
    TimeStretcher(const TimeStretcher&) = delete;
    TimeStretcher& operator=(const TimeStretcher&) = delete;

    // Fixes channel count, block (analysis window) and interval (hop) in frames; latencies and
    // buffer sizes are fixed from then on. Returns 0, or -1 for channels outside 1..8, a block
    // below 64 or above 1 << 18 frames, or an interval outside 1..block / 2.
    int configure(int channels, int block_frames, int interval_frames, bool split_computation);

    // Clears all analysis and synthesis history and restarts the random phase source from the seed.
    void reset();

    // Frames of input the stretcher looks ahead of the output position; depends only on configure.
    int input_latency() const;
    // Output frames between a frame's analysis and its synthesis; depends only on configure and
    // includes one more interval when split computation is on.
    int output_latency() const;

    // Pitch transposition of the stretcher itself; only 1 is supported (pitch is shifted by the
    // engine's resampler). Returns false and keeps 1 for any other factor.
    bool set_transpose_factor(float factor, float tonality_limit = 0.0f);
    // Removes any custom frequency map (none is ever applied).
    void clear_freq_map();
    // Shifts the spectral envelope (formants) by `factor`: an envelope peak at F moves to factor x F
    // while the harmonics stay. 1 is no shift. Non-finite or non-positive factors are ignored;
    // pitch compensation is not offered and the flag is ignored.
    void set_formant_factor(float factor, bool compensate_pitch = false);
    // Rough fundamental for the formant analysis, as a fraction of the sample rate (200 Hz -> 200 / rate);
    // values outside (0, 0.5) are ignored.
    void set_formant_base(float base_fraction);

    // Restarts the stream from `frames` input frames so that the next output frame corresponds to
    // input[.][0]; frames = input_latency() + rate x output_latency() is exactly enough at time
    // ratio `rate` (input frames per output frame).
    void output_seek(const float* const* input, int frames);

    // output_seek spread over several calls, for a caller with a deadline: begin_output_seek
    // takes the same arguments (the input must stay in place until the seek is done), then
    // each continue_output_seek does at most `units` units of its work and returns true once
    // none is left. The stream is then exactly as output_seek leaves it. A seek takes
    // output_seek_units() units, each about 1 / (step count + 1) of one frame's work;
    // process() first finishes a seek still pending.
    void begin_output_seek(const float* const* input, int frames);
    bool continue_output_seek(int units);
    int output_seek_units() const;

    // Writes exactly output_frames frames from input_frames frames (time ratio input / output),
    // continuing seamlessly from the previous call. Either count may be 0.
    void process(const float* const* input, int input_frames, float* const* output, int output_frames);

    // Stretches a whole clip to exactly output_frames frames aligned with its input and returns true;
    // returns false and writes zeros when input_frames is shorter than
    // input_latency() + (input_frames / output_frames) x output_latency(). Resets first.
    bool exact(const float* const* input, std::int64_t input_frames, float* const* output,
               std::int64_t output_frames);

    int channels() const;
    int block_frames() const;
    int interval_frames() const;

private:
    std::unique_ptr<StretchCore> core_;
};

}  // namespace ovrin
