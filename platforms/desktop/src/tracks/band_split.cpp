#include "tracks/band_split.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <sys/mman.h>
#include <unistd.h>

namespace ovrin {
namespace {

constexpr double kLowCornerHz = 180.0;
constexpr double kHighCornerHz = 3800.0;
constexpr double kMinFilterRateHz = 8000.0;
constexpr double kTwoPi = 6.28318530717958647692;
// The right channels are filled in on the pool in runs of at least this many frames.
constexpr std::size_t kRightRunFrames = 1 << 18;

float one_pole_coefficient(double corner_hz, double rate_hz) {
    return static_cast<float>(1.0 - std::exp(-kTwoPi * corner_hz / rate_hz));
}

// Gives the pages of a channel's room beyond its length back to the system
// (they read as zero if ever used), so that a length expected too long costs
// no memory.
void release_room_beyond(std::vector<float>& channel, std::size_t made_ready) {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(channel.data() + channel.size());
    const auto end = reinterpret_cast<std::uintptr_t>(channel.data() + made_ready);
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = end & ~(page - 1);
    if (last > first) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
    }
}

}  // namespace

BandSplitStream::BandSplitStream(std::uint32_t sample_rate) : stems_(4) {
    const double rate = std::max(static_cast<double>(sample_rate), kMinFilterRateHz);
    a_low_ = one_pole_coefficient(kLowCornerHz, rate);
    a_band_ = one_pole_coefficient(kHighCornerHz, rate);
}

BandSplitStream::~BandSplitStream() = default;

void BandSplitStream::expect(std::size_t frames) {
    if (frames <= stems_[0].left.size()) {
        return;
    }
    right_channels_.wait();
    // Eight channels made ready side by side: their pages are touched first here.
    TaskGroup allocation;
    for (StereoStem& stem : stems_) {
        for (std::vector<float>* channel : {&stem.left, &stem.right}) {
            allocation.run([channel, frames] { channel->resize(frames); });
        }
    }
    allocation.wait();
}

void BandSplitStream::make_room(std::size_t end) {
    if (end <= stems_[0].left.size()) {
        return;
    }
    // Longer than expected: grown here, with nothing else writing.
    expect(std::max(end, stems_[0].left.size() + stems_[0].left.size() / 4));
}

void BandSplitStream::push(std::span<const float> left, std::span<const float> right) {
    const std::size_t n = std::min(left.size(), right.size());
    if (n == 0) {
        return;
    }
    const std::size_t begin = frames_;
    const std::size_t end = begin + n;
    make_room(end);
    float* vocals = stems_[0].left.data();
    float* other = stems_[1].left.data();
    float* bass = stems_[2].left.data();
    float* drums = stems_[3].left.data();
    float low = low_;
    float band = band_;
    const float a_low = a_low_;
    const float a_band = a_band_;
    for (std::size_t j = 0; j < n; ++j) {
        const std::size_t i = begin + j;
        const float mid = (left[j] + right[j]) * 0.5f;
        const float side = (left[j] - right[j]) * 0.5f;
        low = low + (mid - low) * a_low;
        const float rest = mid - low;
        band = band + (rest - band) * a_band;
        vocals[i] = band;
        other[i] = side;
        bass[i] = low;
        drums[i] = rest - band;
    }
    low_ = low;
    band_ = band;
    frames_ = end;
    if (frames_ - filled_ >= kRightRunFrames) {
        fill_right_channels(frames_);
    }
}

// The right channels of frames filled_..end, in runs on the pool: the centre
// stems repeat the left, the side is the left in opposite polarity.
void BandSplitStream::fill_right_channels(std::size_t end) {
    for (std::size_t begin = filled_; begin < end; begin += kRightRunFrames) {
        const std::size_t count = std::min(kRightRunFrames, end - begin);
        for (const std::size_t slot : {0u, 2u, 3u}) {
            const float* from = stems_[slot].left.data() + begin;
            float* to = stems_[slot].right.data() + begin;
            right_channels_.run([from, to, count] { std::memcpy(to, from, count * sizeof(float)); });
        }
        const float* side = stems_[1].left.data() + begin;
        float* opposite = stems_[1].right.data() + begin;
        right_channels_.run([side, opposite, count] {
            for (std::size_t i = 0; i < count; ++i) {
                opposite[i] = -side[i];
            }
        });
    }
    filled_ = end;
}

std::vector<StereoStem> BandSplitStream::finish() {
    fill_right_channels(frames_);
    right_channels_.wait();
    for (StereoStem& stem : stems_) {
        for (std::vector<float>* channel : {&stem.left, &stem.right}) {
            const std::size_t made_ready = channel->size();
            channel->resize(frames_);
            release_room_beyond(*channel, made_ready);
        }
    }
    frames_ = 0;
    filled_ = 0;
    low_ = 0.0f;
    band_ = 0.0f;
    return std::exchange(stems_, std::vector<StereoStem>(4));
}

std::vector<StereoStem> band_split_stems(std::span<const float> left,
                                         std::span<const float> right,
                                         std::uint32_t sample_rate) {
    BandSplitStream split(sample_rate);
    const std::size_t n = std::min(left.size(), right.size());
    split.expect(n);
    split.push(left.first(n), right.first(n));
    return split.finish();
}

}  // namespace ovrin
