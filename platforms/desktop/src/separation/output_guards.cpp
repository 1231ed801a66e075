/*
 * Judges four separated stems against the mix and then brings their sum closer to it.
 * check_stem_outputs only reads and reports the first problem as an error;
 * redistribute_stem_residual changes the stems in place and returns silently when there is nothing
 * to work on. The second relies on conditions the first tests in part: four stems, and finite
 * samples.
 */
#include "separation/output_guards.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace ovrin {

std::expected<void, std::string> check_stem_outputs(std::span<const float> mix_left,
                                                    std::span<const StereoStem> stems) {
    if (stems.size() != 4) {
        return std::unexpected("Expected 4 stems, got " + std::to_string(stems.size()));
    }
    double input_energy = 0.0;
    for (float v : mix_left) {
        input_energy += static_cast<double>(v) * v;
    }
    double stem_energy = 0.0;
    for (const auto& stem : stems) {
        // Samples beyond the shorter channel are not examined. Both channels are tested for finite
        // values, but energy is summed from the left one, to match mix_left.
        const std::size_t n = std::min(stem.left.size(), stem.right.size());
        for (std::size_t i = 0; i < n; ++i) {
            const float l = stem.left[i];
            if (!std::isfinite(l) || !std::isfinite(stem.right[i])) {
                return std::unexpected("Neural stem output contained non-finite (NaN/Inf) samples");
            }
            stem_energy += static_cast<double>(l) * l;
        }
    }
    // The stems together need at least 1% of the mix energy: for 50.0 that is 0.5. A nearly silent
    // mix is exempt, as silent stems are right for it.
    if (input_energy > 0.001 && stem_energy < 0.01 * input_energy) {
        return std::unexpected("Neural stem output failed non-trivial energy coverage guard");
    }
    return {};
}

// Every stem channel must hold at least n samples, since they are indexed without a length check.
void redistribute_stem_residual(std::span<const float> mix_left, std::span<const float> mix_right,
                                std::span<StereoStem> stems) {
    const std::size_t n = std::min(mix_left.size(), mix_right.size());
    if (stems.size() != 4 || n == 0) {
        return;
    }
    double mix_sum = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        mix_sum += static_cast<double>(mix_left[i]) * mix_left[i] + static_cast<double>(mix_right[i]) * mix_right[i];
    }
    // RMS over both channels, hence 2n values. Returning on a near-silent mix also keeps the
    // division by level below meaningful.
    const double level = std::sqrt(mix_sum / (2.0 * static_cast<double>(n)));
    if (level < 1e-4) {
        return;
    }
    std::array<bool, 4> participates{true, true, true, true};
    for (std::size_t j = 0; j < 4; ++j) {
        auto& l = stems[j].left;
        auto& r = stems[j].right;
        double sum = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            sum += static_cast<double>(l[i]) * l[i] + static_cast<double>(r[i]) * r[i];
        }
        const double ratio = std::sqrt(sum / (2.0 * static_cast<double>(n))) / level;
        if (ratio < 0.035) {
            // The gain falls with the square of the ratio: 0.0175 is half the threshold and gives
            // 0.25. It reaches 1 at the threshold, so there is no jump.
            const float gain = static_cast<float>((ratio / 0.035) * (ratio / 0.035));
            for (std::size_t i = 0; i < n; ++i) {
                l[i] *= gain;
                r[i] *= gain;
            }
            participates[j] = false;
        }
    }
    float* sl[4];
    float* sr[4];
    for (std::size_t j = 0; j < 4; ++j) {
        sl[j] = stems[j].left.data();
        sr[j] = stems[j].right.data();
    }
    for (std::size_t b = 0; b < n; b += 256) {
        const std::size_t e = std::min(b + 256, n);
        std::array<double, 4> energy{};
        for (std::size_t j = 0; j < 4; ++j) {
            if (!participates[j]) {
                continue;
            }
            for (std::size_t i = b; i < e; ++i) {
                energy[j] += static_cast<double>(sl[j][i]) * sl[j][i] + static_cast<double>(sr[j][i]) * sr[j][i];
            }
        }
        const double total = energy[0] + energy[1] + energy[2] + energy[3];
        // Also covers blocks where no stem participates, and avoids dividing by almost zero.
        if (total < 1e-10) {
            continue;
        }
        std::array<float, 4> share{};
        for (std::size_t j = 0; j < 4; ++j) {
            // Energies of 3 and 1 give shares 0.5625 and 0.1875. A gated stem has energy 0 here
            // and receives nothing.
            share[j] = static_cast<float>(energy[j] / total) * 0.75f;
        }
        for (std::size_t i = b; i < e; ++i) {
            // Both residuals are taken before any stem changes at this sample; gated stems still
            // count in the sum.
            const float res_l = mix_left[i] - (sl[0][i] + sl[1][i] + sl[2][i] + sl[3][i]);
            const float res_r = mix_right[i] - (sr[0][i] + sr[1][i] + sr[2][i] + sr[3][i]);
            for (std::size_t j = 0; j < 4; ++j) {
                sl[j][i] += share[j] * res_l;
                sr[j][i] += share[j] * res_r;
            }
        }
    }
}

}  // namespace ovrin
