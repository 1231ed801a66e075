#include "analysis/fft.h"

#include <cmath>
#include <utility>

namespace ovrin::analysis {
namespace {
constexpr double kPi = 3.14159265358979323846;
}

void fft_radix2(float* re, float* im) {
    const int n = kFftSize;
    for (int i = 1, j = 0; i < n; ++i) {
        int bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }

    for (int size = 2; size <= n; size <<= 1) {
        const double angle = -2.0 * kPi / size;
        const float step_re = static_cast<float>(std::cos(angle));
        const float step_im = static_cast<float>(std::sin(angle));
        const int half = size / 2;
        for (int start = 0; start < n; start += size) {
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

}  // namespace ovrin::analysis
