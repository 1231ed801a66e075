/*
 * Turns a magnitude spectrum into pitch-class strengths. The bin map is built for one sample rate
 * and tuning and can be reused for every frame at that rate, which leaves a single walk over the
 * map per frame. Bins up to 260 Hz feed both chroma and bass but stay out of the peak and total
 * sums.
 */
#include "analysis/chroma.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "analysis/spectrum.h"

namespace ovrin::analysis {
namespace {

float local_mean(const float* mag, int j) {
    // Bin 0 is left out and the window shrinks at the edges, so bin 3 averages bins 1 to 8.
    const int first = std::max(j - 5, 1);
    const int last = std::min(j + 5, kBinCount - 1);
    float sum = 0.0f;
    for (int i = first; i <= last; ++i) sum += mag[i];
    return sum / static_cast<float>(last - first + 1);
}

}  // namespace

std::vector<ChromaBin> build_chroma_bin_map(double sample_rate, double tuning_semitones) {
    std::vector<ChromaBin> map;
    for (int j = 1; j < kBinCount; ++j) {
        const double hz = j * sample_rate / kFftSize;
        if (hz < 95.0 || hz > 2400.0) continue;
        const double pitch = 12.0 * std::log2(hz / 440.0) + 69.0 - tuning_semitones;
        const int64_t nearest = std::llround(pitch);
        const double scale = hz < 280.0 ? 1.25 : (hz < 1300.0 ? 1.0 : 0.55);
        // With no tuning offset, 440 Hz gives pitch 69, d = 0 and weight 1.0; a bin half a
        // semitone off keeps about 0.34 of its scale.
        const double d = (pitch - static_cast<double>(nearest)) / 0.34;
        const float weight = static_cast<float>(std::exp(-0.5 * d * d) * scale);
        if (!(weight > 0.05)) continue;
        int pc = static_cast<int>(nearest % 12);
        if (pc < 0) pc += 12;
        map.push_back(ChromaBin{j, pc, weight, hz <= 260.0});
    }
    return map;
}

FrameChroma frame_chroma(const float* magnitudes, const std::vector<ChromaBin>& map) {
    FrameChroma frame;
    for (const ChromaBin& entry : map) {
        const float mag = magnitudes[entry.bin];
        const float mean = local_mean(magnitudes, entry.bin);
        // The two floors differ: a magnitude of 2.0 over a mean of 1.0 leaves 1.28 for the chroma
        // but 0.15 for the peak energy.
        const double above_floor = std::max(mag - 0.72 * mean, 0.0);
        if (!entry.bass) {
            frame.peak_energy += std::max(mag - 1.85 * mean, 0.0);
            frame.total_magnitude += mag;
        }
        const double c = std::pow(above_floor + 1e-9, 0.85) * entry.weight;
        frame.chroma[entry.pitch_class] += c;
        if (entry.bass) frame.bass[entry.pitch_class] += c;
    }
    return frame;
}

}  // namespace ovrin::analysis
