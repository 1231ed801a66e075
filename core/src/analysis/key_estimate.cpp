/*
 * Finds the key whose profile, rotated onto each of the twelve tonics, correlates best with a
 * twelve-bin chroma. estimate_key works out the chroma mean once and hands it to
 * key_profile_correlation for all 24 trials, so any other caller must pass the mean of that same
 * chroma.
 */
#include "analysis/key_estimate.h"

#include <algorithm>
#include <cmath>

namespace ovrin::analysis {

const double kMajorKeyProfile[12] = {5.0, 2.0, 3.5, 2.0, 4.5, 4.0, 2.0, 4.5, 2.0, 3.5, 1.5, 4.0};
const double kMinorKeyProfile[12] = {5.0, 2.0, 3.5, 4.5, 2.0, 4.0, 2.0, 4.5, 3.5, 2.0, 3.0, 2.5};

double key_profile_correlation(const double chroma[12], double chroma_mean,
                               const double profile[12], int tonic) {
    double profile_mean = 0.0;
    for (int i = 0; i < 12; ++i) profile_mean += profile[i];
    profile_mean /= 12.0;

    double cross = 0.0;
    double profile_spread = 0.0;
    double chroma_spread = 0.0;
    for (int i = 0; i < 12; ++i) {
        const double q = profile[i] - profile_mean;
        // Rotation by index: with tonic 9 (A), i = 3 reads chroma[0], so C is weighed as the minor
        // third of A.
        cross += q * (chroma[(tonic + i) % 12] - chroma_mean);
        profile_spread += q * q;
        const double g = chroma[i] - chroma_mean;
        chroma_spread += g * g;
    }
    // The floor keeps the quotient finite for a chroma without spread; all zeros gives 0 / 1e-6 =
    // 0.
    return cross / std::sqrt(std::max(profile_spread * chroma_spread, 1e-12));
}

MusicalKey estimate_key(const double chroma[12]) {
    double sum = 0.0;
    for (int i = 0; i < 12; ++i) sum += chroma[i];
    const double mean = sum / 12.0;

    MusicalKey best{0, false};
    // Lies below -1, the lowest correlation, so any finite first trial replaces it.
    double best_correlation = -2.0;
    for (int tonic = 0; tonic < 12; ++tonic) {
        for (int minor = 0; minor < 2; ++minor) {
            const double r = key_profile_correlation(
                chroma, mean, minor != 0 ? kMinorKeyProfile : kMajorKeyProfile, tonic);
            if (r > best_correlation) {
                best_correlation = r;
                best = MusicalKey{tonic, minor != 0};
            }
        }
    }
    return best;
}

}  // namespace ovrin::analysis
