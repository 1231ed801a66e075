// Small seeded random source for phases, so renders are repeatable bit for bit.
#pragma once

#include <cstdint>

namespace ovrin {

class StretchRandom {
public:
    explicit StretchRandom(std::uint32_t seed) : seed_(seed) { reset(); }

    // Restarts the sequence from the seed.
    void reset() { state_ = seed_ != 0 ? seed_ : 0x9E3779B9u; }

    // Uniform in [0, 1).
    float next_unit() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<float>(state_ >> 8) * (1.0f / 16777216.0f);
    }

private:
    std::uint32_t seed_;
    std::uint32_t state_ = 0;
};

}  // namespace ovrin
