#include "analysis/fft.h"

#include <cmath>
#include <utility>

#include "analysis/lanes.h"

namespace ovrin::analysis {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kHalf = kFftSize / 2;

// Stages whose blocks are narrower than this run before the reordering (see run()).
constexpr int kEarlyStageHalfLimit = 8;

// The twiddle step of a block size, rounded to single precision.
void twiddle_step(int size, float& step_re, float& step_im) {
    const double angle = -2.0 * kPi / size;
    step_re = static_cast<float>(std::cos(angle));
    step_im = static_cast<float>(std::sin(angle));
}

// One pass over the bit-reversed index pairs; calls swap(i, j) for i < j.
template <typename Swap>
void for_each_bit_reversal(Swap swap) {
    for (int i = 1, j = 0; i < kFftSize; ++i) {
        int bit = kFftSize >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) swap(i, j);
    }
}

// The butterfly of fft_radix2 on `count` pairs (a[k], b[k]), the twiddle of
// pair k being (w_re[k * w_stride], w_im[k * w_stride]): stride 1 walks a
// stage's twiddles, stride 0 holds one twiddle for all pairs. With
// `imaginary_zero` the imaginary inputs are +0 instead of being read.
template <int w_stride, bool imaginary_zero>
inline void butterflies(float* a_re, float* a_im, float* b_re, float* b_im, const float* w_re,
                        const float* w_im, int count) {
    int k = 0;
    for (; k + kLanes <= count; k += kLanes) {
        const Lanes wr = w_stride == 0 ? broadcast_lanes(*w_re) : load_lanes(w_re + k);
        const Lanes wi = w_stride == 0 ? broadcast_lanes(*w_im) : load_lanes(w_im + k);
        const Lanes ar = load_lanes(a_re + k);
        const Lanes br = load_lanes(b_re + k);
        const Lanes ai = imaginary_zero ? broadcast_lanes(0.0f) : load_lanes(a_im + k);
        const Lanes bi = imaginary_zero ? broadcast_lanes(0.0f) : load_lanes(b_im + k);
        const Lanes v_re = br * wr - bi * wi;
        const Lanes v_im = br * wi + bi * wr;
        store_lanes(b_re + k, ar - v_re);
        store_lanes(b_im + k, ai - v_im);
        store_lanes(a_re + k, ar + v_re);
        store_lanes(a_im + k, ai + v_im);
    }
    for (; k < count; ++k) {
        const float wr = w_re[k * w_stride];
        const float wi = w_im[k * w_stride];
        const float ai = imaginary_zero ? 0.0f : a_im[k];
        const float bi = imaginary_zero ? 0.0f : b_im[k];
        const float v_re = b_re[k] * wr - bi * wi;
        const float v_im = b_re[k] * wi + bi * wr;
        b_re[k] = a_re[k] - v_re;
        b_im[k] = ai - v_im;
        a_re[k] = a_re[k] + v_re;
        a_im[k] = ai + v_im;
    }
}

}  // namespace

void fft_radix2(float* re, float* im) {
    for_each_bit_reversal([&](int i, int j) {
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
    });

    for (int size = 2; size <= kFftSize; size <<= 1) {
        float step_re;
        float step_im;
        twiddle_step(size, step_re, step_im);
        const int half = size / 2;
        for (int start = 0; start < kFftSize; start += size) {
            float w_re = 1.0f;
            float w_im = 0.0f;
            for (int k = 0; k < half; ++k) {
                const int a = start + k;
                const int b = a + half;
                const float v_re = re[b] * w_re - im[b] * w_im;
                const float v_im = re[b] * w_im + im[b] * w_re;
                re[b] = re[a] - v_re;
                im[b] = im[a] - v_im;
                re[a] = re[a] + v_re;
                im[a] = im[a] + v_im;
                const float next_re = w_re * step_re - w_im * step_im;
                w_im = w_re * step_im + w_im * step_re;
                w_re = next_re;
            }
        }
    }
}

FftPlan::FftPlan() : bit_reversed_(kFftSize), twiddle_re_(kFftSize - 1), twiddle_im_(kFftSize - 1) {
    for (int i = 0; i < kFftSize; ++i) bit_reversed_[i] = static_cast<uint16_t>(i);
    for_each_bit_reversal([&](int i, int j) {
        std::swap(bit_reversed_[i], bit_reversed_[j]);
        swaps_.push_back(static_cast<uint16_t>(i));
        swaps_.push_back(static_cast<uint16_t>(j));
    });
    for (int size = 2; size <= kFftSize; size <<= 1) {
        float step_re;
        float step_im;
        twiddle_step(size, step_re, step_im);
        const int half = size / 2;
        float w_re = 1.0f;
        float w_im = 0.0f;
        for (int k = 0; k < half; ++k) {
            twiddle_re_[half - 1 + k] = w_re;
            twiddle_im_[half - 1 + k] = w_im;
            const float next_re = w_re * step_re - w_im * step_im;
            w_im = w_re * step_im + w_im * step_re;
            w_re = next_re;
        }
    }
}

void FftPlan::transform(float* re, float* im) const { run(re, im, false, true); }

void FftPlan::transform_real_lower_half(float* re, float* im) const { run(re, im, true, false); }

// The butterflies of fft_radix2 pair the reordered positions p and p + half,
// with twiddle p mod half. Position p holds input q = bit_reversed(p), so the
// same pair is q and q + kHalf / half, and its twiddle depends only on the top
// bits of q: in input order a narrow stage is a few long runs of pairs that
// share one twiddle. The narrow stages therefore run on the input order and
// the reordering follows them; the wide stages run on the reordered data, where
// each block walks its twiddles contiguously.
void FftPlan::run(float* re, float* im, bool imaginary_zero, bool upper_half) const {
    for (int half = 1; half < kEarlyStageHalfLimit; half <<= 1) {
        const int distance = kHalf / half;  // from q to its partner
        const float* w_re = &twiddle_re_[half - 1];
        const float* w_im = &twiddle_im_[half - 1];
        for (int base = 0; base < kFftSize; base += 2 * distance) {
            const int twiddle = bit_reversed_[base] % half;
            float* a_re = re + base;
            float* a_im = im + base;
            if (half == 1 && imaginary_zero) {
                butterflies<0, true>(a_re, a_im, a_re + distance, a_im + distance, w_re + twiddle,
                                     w_im + twiddle, distance);
            } else {
                butterflies<0, false>(a_re, a_im, a_re + distance, a_im + distance, w_re + twiddle,
                                      w_im + twiddle, distance);
            }
        }
    }

    for (size_t p = 0; p < swaps_.size(); p += 2) {
        std::swap(re[swaps_[p]], re[swaps_[p + 1]]);
        std::swap(im[swaps_[p]], im[swaps_[p + 1]]);
    }

    for (int half = kEarlyStageHalfLimit; half < kHalf; half <<= 1) {
        const float* w_re = &twiddle_re_[half - 1];
        const float* w_im = &twiddle_im_[half - 1];
        for (int start = 0; start < kFftSize; start += 2 * half) {
            butterflies<1, false>(re + start, im + start, re + start + half, im + start + half, w_re,
                                  w_im, half);
        }
    }

    // The last stage is one block. Its upper outputs are bins above the middle,
    // which the spectrum of real samples never reads (the middle bin excepted).
    const float* w_re = &twiddle_re_[kHalf - 1];
    const float* w_im = &twiddle_im_[kHalf - 1];
    if (upper_half) {
        butterflies<1, false>(re, im, re + kHalf, im + kHalf, w_re, w_im, kHalf);
        return;
    }
    const float first_re = re[0];
    const float first_im = im[0];
    const float middle_re = re[kHalf];
    const float middle_im = im[kHalf];
    for (int k = 0; k < kHalf; k += kLanes) {
        const Lanes br = load_lanes(re + kHalf + k);
        const Lanes bi = load_lanes(im + kHalf + k);
        const Lanes wr = load_lanes(w_re + k);
        const Lanes wi = load_lanes(w_im + k);
        store_lanes(re + k, load_lanes(re + k) + (br * wr - bi * wi));
        store_lanes(im + k, load_lanes(im + k) + (br * wi + bi * wr));
    }
    const float v_re = middle_re * w_re[0] - middle_im * w_im[0];
    const float v_im = middle_re * w_im[0] + middle_im * w_re[0];
    re[kHalf] = first_re - v_re;
    im[kHalf] = first_im - v_im;
}

}  // namespace ovrin::analysis
