/*
 * Computes a real transform as a complex transform of half the size. forward() packs even samples
 * as real parts and odd samples as imaginary parts, runs complex_fft() and separates the two
 * spectra; inverse() rebuilds the packed spectrum and runs the same complex_fft() on its
 * conjugate. resize() must have succeeded before either, since it builds the tables and work
 * arrays they read. Both directions overwrite the same work arrays, so one object cannot run two
 * transforms at once.
 */
#include "stretch/fft.h"

#include <cmath>

#if defined(__SSE2__) && !defined(__EMSCRIPTEN__)
#include <emmintrin.h>
// Emscripten builds take the scalar loop even where __SSE2__ is defined.
#define OVRIN_FFT_SSE2 1
#endif

namespace ovrin {

namespace {

bool is_power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

bool RealFft::resize(int size) {
    // A rejected size returns before any member changes, so tables from an earlier call stay
    // usable.
    if (size < 4 || !is_power_of_two(size)) return false;
    size_ = size;
    half_ = size / 2;
    const double pi = 3.14159265358979323846;

    bit_reverse_.assign(half_, 0);
    int bits = 0;
    while ((1 << bits) < half_) ++bits;
    for (int i = 0; i < half_; ++i) {
        int r = 0;
        // Mirrors the low `bits` bits of i: with half_ = 8, bits is 3 and index 1 (001) maps to 4
        // (100).
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        bit_reverse_[i] = r;
    }
    stage_real_.clear();
    stage_imag_.clear();
    // The runs hold 1, 2, 4, ... entries, half_ - 1 in total (7 for half_ = 8). complex_fft()
    // steps through them in this order, so the two must change together.
    for (int length = 2; length <= half_; length <<= 1) {
        for (int k = 0; k < length / 2; ++k) {
            const double a = -2.0 * pi * k / length;
            stage_real_.push_back(static_cast<float>(std::cos(a)));
            stage_imag_.push_back(static_cast<float>(std::sin(a)));
        }
    }
    // Half the range is enough because forward() and inverse() handle bins k and half_ - k with
    // one twiddle.
    real_twiddles_.resize(half_ / 2 + 1);
    for (int k = 0; k <= half_ / 2; ++k) {
        double a = -2.0 * pi * k / size_;
        real_twiddles_[k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    work_real_.assign(half_, 0.0f);
    work_imag_.assign(half_, 0.0f);
    return true;
}

// Iterative radix-2 transform of half_ points.
void RealFft::complex_fft() {
    const int n = half_;
    float* re = work_real_.data();
    float* im = work_imag_.data();
    for (int i = 0; i < n; ++i) {
        const int j = bit_reverse_[i];
        // Bit reversal is its own inverse; without this test each pair would be swapped twice and
        // end up where it began.
        if (j > i) {
            std::swap(re[i], re[j]);
            std::swap(im[i], im[j]);
        }
    }
    // First stage: twiddle 1.
    for (int i = 0; i + 1 < n; i += 2) {
        const float ar = re[i], ai = im[i], br = re[i + 1], bi = im[i + 1];
        re[i] = ar + br;
        im[i] = ai + bi;
        re[i + 1] = ar - br;
        im[i + 1] = ai - bi;
    }
    // Skips the single entry of the length 2 run, whose stage is already done above.
    const float* stage_re = stage_real_.data() + 1;
    const float* stage_im = stage_imag_.data() + 1;
    for (int length = 4; length <= n; length <<= 1) {
        const int half_length = length / 2;
        for (int start = 0; start < n; start += length) {
            float* __restrict a_re = re + start;
            float* __restrict a_im = im + start;
            float* __restrict b_re = a_re + half_length;
            float* __restrict b_im = a_im + half_length;
            int k = 0;
#ifdef OVRIN_FFT_SSE2
            // Four butterflies at a time; stages from length 8 on have a multiple of four.
            for (; k + 4 <= half_length; k += 4) {
                // Unaligned loads are needed: the runs start at entries 1, 3, 7 and so on.
                const __m128 wr = _mm_loadu_ps(stage_re + k);
                const __m128 wi = _mm_loadu_ps(stage_im + k);
                const __m128 br = _mm_loadu_ps(b_re + k);
                const __m128 bi = _mm_loadu_ps(b_im + k);
                const __m128 tr = _mm_sub_ps(_mm_mul_ps(br, wr), _mm_mul_ps(bi, wi));
                const __m128 ti = _mm_add_ps(_mm_mul_ps(br, wi), _mm_mul_ps(bi, wr));
                const __m128 ar = _mm_loadu_ps(a_re + k);
                const __m128 ai = _mm_loadu_ps(a_im + k);
                _mm_storeu_ps(a_re + k, _mm_add_ps(ar, tr));
                _mm_storeu_ps(a_im + k, _mm_add_ps(ai, ti));
                _mm_storeu_ps(b_re + k, _mm_sub_ps(ar, tr));
                _mm_storeu_ps(b_im + k, _mm_sub_ps(ai, ti));
            }
#endif
            // Finishes what the vector loop left, which is the whole length 4 stage (two
            // butterflies), or every stage without SSE2.
            for (; k < half_length; ++k) {
                const float wr = stage_re[k];
                const float wi = stage_im[k];
                const float tr = b_re[k] * wr - b_im[k] * wi;
                const float ti = b_re[k] * wi + b_im[k] * wr;
                const float ar = a_re[k];
                const float ai = a_im[k];
                a_re[k] = ar + tr;
                a_im[k] = ai + ti;
                b_re[k] = ar - tr;
                b_im[k] = ai - ti;
            }
        }
        stage_re += half_length;
        stage_im += half_length;
    }
}

void RealFft::forward(const float* time, std::complex<float>* spectrum) {
    const int n = half_;
    for (int i = 0; i < n; ++i) {
        work_real_[i] = time[2 * i];
        work_imag_[i] = time[2 * i + 1];
    }
    complex_fft();
    // Split the packed transform into the even and odd sample spectra and combine them.
    const std::complex<float> z0(work_real_[0], work_imag_[0]);
    // Bins 0 and n have twiddles 1 and -1, so both are real. Samples 1, 2, 3, 4 pack to z0 = 4 +
    // 6i, giving 10 and -2.
    spectrum[0] = {z0.real() + z0.imag(), 0.0f};
    spectrum[n] = {z0.real() - z0.imag(), 0.0f};
    // At k = n / 2 both writes hit the same bin with the same value.
    for (int k = 1; k <= n / 2; ++k) {
        const std::complex<float> zk(work_real_[k], work_imag_[k]);
        // The spectrum of a real sequence is conjugate symmetric, so adding the mirrored conjugate
        // isolates the even samples and subtracting it the odd ones.
        const std::complex<float> zn(work_real_[n - k], -work_imag_[n - k]);
        const std::complex<float> even = 0.5f * (zk + zn);
        const std::complex<float> odd = std::complex<float>(0.0f, -0.5f) * (zk - zn);
        const std::complex<float> w = real_twiddles_[k];
        spectrum[k] = even + w * odd;
        spectrum[n - k] = std::conj(even - w * odd);
    }
}

void RealFft::inverse(const std::complex<float>* spectrum, float* time) {
    const int n = half_;
    // Rebuild the packed half-size spectrum from the real spectrum.
    {
        const float x0 = spectrum[0].real();
        const float xn = spectrum[n].real();
        // The inverse runs as a forward transform of the conjugate.
        work_real_[0] = 0.5f * (x0 + xn);
        // Negated for the conjugate: bins 10 and -2 give 4 and -6, the conjugate of the packed 4 +
        // 6i.
        work_imag_[0] = -0.5f * (x0 - xn);
    }
    for (int k = 1; k <= n / 2; ++k) {
        const std::complex<float> xk = spectrum[k];
        const std::complex<float> xm = std::conj(spectrum[n - k]);
        const std::complex<float> even = 0.5f * (xk + xm);
        // The conjugate twiddle undoes the rotation that forward() applied to the odd part.
        const std::complex<float> odd = 0.5f * (xk - xm) * std::conj(real_twiddles_[k]);
        const std::complex<float> low = even + std::complex<float>(0.0f, 1.0f) * odd;
        work_real_[k] = low.real();
        work_imag_[k] = -low.imag();
        if (k != n - k) {
            const std::complex<float> high = std::conj(even) + std::complex<float>(0.0f, 1.0f) * std::conj(odd);
            work_real_[n - k] = high.real();
            work_imag_[n - k] = -high.imag();
        }
    }
    complex_fft();
    // Equals 1 / half_, the scale of the half-size transform that actually ran.
    const float scale = 2.0f / static_cast<float>(size_);
    for (int i = 0; i < n; ++i) {
        time[2 * i] = work_real_[i] * scale;
        // The minus sign conjugates the result back, which completes the inverse.
        time[2 * i + 1] = -work_imag_[i] * scale;
    }
}

}  // namespace ovrin
