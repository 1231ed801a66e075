// Four lanes of single-precision arithmetic for the analysis' inner loops.
// Each lane does exactly the scalar operation, so results are the same bits as
// the plain loop; the compiler maps the lanes to vector instructions where the
// target has them (and to four scalar operations where it has none).
#pragma once

#include <cstring>

namespace ovrin::analysis {

typedef float Lanes __attribute__((vector_size(16)));
constexpr int kLanes = 4;

inline Lanes load_lanes(const float* p) {
    Lanes v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_lanes(float* p, Lanes v) { std::memcpy(p, &v, sizeof v); }

inline Lanes broadcast_lanes(float x) { return Lanes{x, x, x, x}; }

}  // namespace ovrin::analysis
