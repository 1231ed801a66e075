// Key of a track from its summed chroma against major and minor key profiles.
#pragma once

namespace ovrin::analysis {

struct MusicalKey {
    int tonic_pc;  // 0 = C
    bool minor;
};

// Profiles indexed by semitones above the tonic.
extern const double kMajorKeyProfile[12];
extern const double kMinorKeyProfile[12];

// Pearson correlation of a profile rotated onto `tonic` with the chroma.
double key_profile_correlation(const double chroma[12], double chroma_mean,
                               const double profile[12], int tonic);

// Best of the 24 keys in the order C major, C minor, C# major, ..., B minor;
// the first of equal correlations wins.
MusicalKey estimate_key(const double chroma[12]);

}  // namespace ovrin::analysis
