// The engine's side of time-stretch and pitch shift: formant set-up of a stretcher,
// priming the live stretcher at the playhead, and the 16-tap windowed-sinc reader.
#pragma once

#include <array>
#include <cstdint>

#include "engine/stem_engine.h"

namespace ovrin {

// The formant settings for a pitch shift: with preservation on and a pitch away from
// 0, the envelope moves by 2^(-pitch / 12), undoing the resampler's ratio, around a
// 200 Hz fundamental; otherwise the factor is 1 and the base stays as it was.
struct FormantShift {
    float factor = 1.0f;
    bool sets_base = false;
    float base = 0.0f;  // fundamental as a fraction of the sample rate
};
FormantShift formant_shift(double pitch_semitones, bool preserve, double sample_rate);

// Transposition 1 and the formant shift of formant_shift for the playback-side
// pitch and flag; the stretcher takes them up from its next frame, without a restart.
// Returns the formant factor set.
float configure_formant(const StemEngine& engine, TimeStretcher& stretcher);

// A restart of the live stretcher so that its next output frame is the playhead. Its work
// is spread over render calls in proportion to their frames: the pre-roll mix over a third
// of an interval of output, then the output seek's three frames over two thirds, so that a
// call does about four and a half times the frame work of a steady call, and the stretched
// sound starts about one interval (30 ms) after the restart; the calls before play silence. continue_priming begins a
// restart when none is under way and returns true once the stretcher is primed.
void begin_priming(StemEngine& engine);
bool continue_priming(StemEngine& engine, std::int32_t frames);

// One stereo sample at a fractional position of two arrays of `count` samples,
// low-passed at `cutoff` (fraction of Nyquist); taps outside the arrays count as silence.
void sinc_interpolate(const float* left, const float* right, std::int64_t count, double position,
                      double cutoff, float* out_left, float* out_right);

// The Blackman-windowed sinc weights of taps -7..8 around a read position with the
// given fractional part; a tap with |tap - fraction| >= 8 has no weight.
struct SincTaps {
    double fraction = -1.0;  // none computed yet
    std::array<double, 16> weight{};
    std::array<std::uint8_t, 16> used{};
    double weight_sum = 0.0;
};
void compute_sinc_taps(double fraction, double cutoff, SincTaps& taps);

// sinc_interpolate for many positions at one cutoff. A fraction that repeats exactly
// (a ratio of 2 keeps one, a ratio of 1/2 alternates two) reuses its weights, so the
// results are those of sinc_interpolate bit for bit.
class SincReader {
  public:
    explicit SincReader(double cutoff) : cutoff_(cutoff) {}
    void read(const float* left, const float* right, std::int64_t count, double position,
              float* out_left, float* out_right);

  private:
    double cutoff_;
    std::array<SincTaps, 2> recent_;
    int next_ = 0;
};

// Cutoff of the resampler reading `ratio` source samples per output sample.
double resample_cutoff(double ratio);

}  // namespace ovrin
