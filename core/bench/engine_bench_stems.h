// Four stereo stems held for the engine benchmarks, and their load.
#pragma once

#include <cstdint>
#include <vector>

#include "ovrin_core.h"

namespace engine_bench {

struct Stems {
    std::int64_t frames = 0;
    std::vector<std::vector<float>> channels;  // left, right of stems 0..3
};

// `seconds` of silence at `rate` in all eight channels, to be filled by the caller.
inline Stems allocate_stems(double rate, double seconds) {
    Stems stems;
    stems.frames = static_cast<std::int64_t>(rate * seconds);
    stems.channels.assign(8, std::vector<float>(static_cast<std::size_t>(stems.frames)));
    return stems;
}

inline void load_stems(StemEngine* engine, const Stems& stems) {
    const float* left[4];
    const float* right[4];
    for (int s = 0; s < 4; ++s) {
        left[s] = stems.channels[2 * s].data();
        right[s] = stems.channels[2 * s + 1].data();
    }
    ovrin_engine_load_stems(engine, 4, stems.frames, left, right);
}

}  // namespace engine_bench
