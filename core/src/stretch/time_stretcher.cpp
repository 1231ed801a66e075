/*
 * Passes calls to one StretchCore, which holds all the stream state, and adds only checks on the
 * formant settings and a fixed answer for transposition. Until configure has returned 0,
 * processing and seeking do nothing and exact returns false. Formant settings survive both reset
 * and configure.
 */
#include "stretch/time_stretcher.h"

#include <cmath>

#include "stretch/stretch_core.h"

namespace ovrin {

TimeStretcher::TimeStretcher(std::uint32_t seed) : core_(new StretchCore(seed)) {}

TimeStretcher::~TimeStretcher() = default;

// Bad sizes return -1 before anything changes, so an earlier configuration stays usable.
int TimeStretcher::configure(int channels, int block_frames, int interval_frames, bool split_computation) {
    return core_->configure(channels, block_frames, interval_frames, split_computation);
}

void TimeStretcher::reset() { core_->reset(); }

int TimeStretcher::input_latency() const { return core_->input_latency(); }

int TimeStretcher::output_latency() const { return core_->output_latency(); }

// Nothing is stored: 1.0 returns true because it asks for no change, and other factors return
// false.
bool TimeStretcher::set_transpose_factor(float factor, float /*tonality_limit*/) {
    return factor == 1.0f;
}

void TimeStretcher::clear_freq_map() {}

void TimeStretcher::set_formant_factor(float factor, bool /*compensate_pitch*/) {
    // The envelope code divides by the factor, so an unusable value is ignored and the previous
    // one stays.
    if (std::isfinite(factor) && factor > 0.0f) core_->set_formant_factor(factor);
}

void TimeStretcher::set_formant_base(float base_fraction) {
    if (std::isfinite(base_fraction) && base_fraction > 0.0f && base_fraction < 0.5f) {
        core_->set_formant_base(base_fraction);
    }
}

void TimeStretcher::output_seek(const float* const* input, int frames) { core_->output_seek(input, frames); }

void TimeStretcher::begin_output_seek(const float* const* input, int frames) {
    core_->begin_output_seek(input, frames);
}

bool TimeStretcher::continue_output_seek(int units) { return core_->continue_output_seek(units); }

// This is the cost of a whole seek, not what remains of one. With block 4096, interval 1024, no
// split and 10 steps per frame, it is 2 * 11 + 1 = 23.
int TimeStretcher::output_seek_units() const { return core_->output_seek_units(); }

void TimeStretcher::process(const float* const* input, int input_frames, float* const* output,
                            int output_frames) {
    core_->process(input, input_frames, output, output_frames);
}

// Restarts the stream and the random sequence, so earlier calls don't affect the result. Input
// shorter than the latencies need gives silence and false.
bool TimeStretcher::exact(const float* const* input, std::int64_t input_frames, float* const* output,
                          std::int64_t output_frames) {
    return core_->exact(input, input_frames, output, output_frames);
}

int TimeStretcher::channels() const { return core_->channels(); }

int TimeStretcher::block_frames() const { return core_->block_frames(); }

int TimeStretcher::interval_frames() const { return core_->interval_frames(); }

}  // namespace ovrin
