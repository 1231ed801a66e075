#include "stretch/fft.h"

#include <cmath>

namespace ovrin {

namespace {

bool is_power_of_two(int n) { return n > 0 && (n & (n - 1)) == 0; }

}  // namespace

bool RealFft::resize(int size) {
    if (size < 4 || !is_power_of_two(size)) return false;
    size_ = size;
    half_ = size / 2;
    const double pi = 3.14159265358979323846;

    bit_reverse_.assign(half_, 0);
    int bits = 0;
    while ((1 << bits) < half_) ++bits;
    for (int i = 0; i < half_; ++i) {
        int r = 0;
        for (int b = 0; b < bits; ++b) r |= ((i >> b) & 1) << (bits - 1 - b);
        bit_reverse_[i] = r;
    }
    twiddles_.resize(half_ / 2 > 0 ? half_ / 2 : 1);
    for (int k = 0; k < static_cast<int>(twiddles_.size()); ++k) {
        double a = -2.0 * pi * k / half_;
        twiddles_[k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    real_twiddles_.resize(half_ / 2 + 1);
    for (int k = 0; k <= half_ / 2; ++k) {
        double a = -2.0 * pi * k / size_;
        real_twiddles_[k] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
    work_.assign(half_, {0.0f, 0.0f});
    return true;
}

// Iterative radix-2 transform of half_ points; the inverse is unscaled.
void RealFft::complex_fft(std::complex<float>* data, bool inverse) const {
    const int n = half_;
    for (int i = 0; i < n; ++i) {
        int j = bit_reverse_[i];
        if (j > i) std::swap(data[i], data[j]);
    }
    for (int len = 2; len <= n; len <<= 1) {
        const int half_len = len / 2;
        const int stride = n / len;
        for (int start = 0; start < n; start += len) {
            std::complex<float>* a = data + start;
            std::complex<float>* b = a + half_len;
            for (int k = 0; k < half_len; ++k) {
                std::complex<float> w = twiddles_[k * stride];
                if (inverse) w = std::conj(w);
                const float br = b[k].real() * w.real() - b[k].imag() * w.imag();
                const float bi = b[k].real() * w.imag() + b[k].imag() * w.real();
                const float ar = a[k].real();
                const float ai = a[k].imag();
                a[k] = {ar + br, ai + bi};
                b[k] = {ar - br, ai - bi};
            }
        }
    }
}

void RealFft::forward(const float* time, std::complex<float>* spectrum) {
    const int n = half_;
    for (int i = 0; i < n; ++i) work_[i] = {time[2 * i], time[2 * i + 1]};
    complex_fft(work_.data(), false);
    // Split the packed transform into the even and odd sample spectra and combine them.
    const std::complex<float> z0 = work_[0];
    spectrum[0] = {z0.real() + z0.imag(), 0.0f};
    spectrum[n] = {z0.real() - z0.imag(), 0.0f};
    for (int k = 1; k <= n / 2; ++k) {
        const std::complex<float> zk = work_[k];
        const std::complex<float> zn = std::conj(work_[n - k]);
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
        work_[0] = {0.5f * (x0 + xn), 0.5f * (x0 - xn)};
    }
    for (int k = 1; k <= n / 2; ++k) {
        const std::complex<float> xk = spectrum[k];
        const std::complex<float> xm = std::conj(spectrum[n - k]);
        const std::complex<float> even = 0.5f * (xk + xm);
        const std::complex<float> odd = 0.5f * (xk - xm) * std::conj(real_twiddles_[k]);
        work_[k] = even + std::complex<float>(0.0f, 1.0f) * odd;
        if (k != n - k) work_[n - k] = std::conj(even) + std::complex<float>(0.0f, 1.0f) * std::conj(odd);
    }
    complex_fft(work_.data(), true);
    const float scale = 1.0f / static_cast<float>(size_);
    for (int i = 0; i < n; ++i) {
        time[2 * i] = work_[i].real() * scale * 2.0f;
        time[2 * i + 1] = work_[i].imag() * scale * 2.0f;
    }
}

}  // namespace ovrin
