#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "state/task_pool.h"
#include "state/track_snapshot.h"

namespace ovrin {

// Splits a stereo mix into four pseudo-stems in engine order that add up to
// the mix again: 0 the centre between 180 Hz and 3,800 Hz, 1 what differs
// between the channels (opposite polarity left and right), 2 the centre below
// 180 Hz, 3 the centre above 3,800 Hz. One-pole filters, so the bands overlap.
// Every stem is as long as the shorter input channel. Rates below 8,000 Hz
// filter as 8,000 Hz.
std::vector<StereoStem> band_split_stems(std::span<const float> left,
                                         std::span<const float> right,
                                         std::uint32_t sample_rate);

// The same split of a mix that arrives in runs, worked while it arrives: the
// filters run on the caller's thread, the right channels are filled in on the
// task pool. finish() gives exactly what band_split_stems gives for the whole
// mix, to the bit.
class BandSplitStream {
public:
    explicit BandSplitStream(std::uint32_t sample_rate);
    ~BandSplitStream();  // waits for the pool's part
    BandSplitStream(const BandSplitStream&) = delete;
    BandSplitStream& operator=(const BandSplitStream&) = delete;

    // Room for about this many frames, made ready on the task pool.
    void expect(std::size_t frames);
    // A run of the mix, as long as the shorter channel.
    void push(std::span<const float> left, std::span<const float> right);
    std::size_t frames() const { return frames_; }
    std::vector<StereoStem> finish();

private:
    void fill_right_channels(std::size_t end);
    void make_room(std::size_t end);

    float a_low_;
    float a_band_;
    float low_ = 0.0f;
    float band_ = 0.0f;
    std::vector<StereoStem> stems_;
    std::size_t frames_ = 0;
    std::size_t filled_ = 0;  // frames whose right channels are under way
    TaskGroup right_channels_;
};

}  // namespace ovrin
