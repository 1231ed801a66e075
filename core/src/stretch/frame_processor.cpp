#include "stretch/frame_processor.h"

#include <algorithm>
#include <cmath>

namespace ovrin {

namespace {

constexpr double kPi = 3.14159265358979323846;
// Bins weaker than this fraction of the frame's strongest bin get a random phase.
constexpr float kPhaseTolerance = 1e-4f;
// Largest gain a moved event bin may take to keep the overlap-add level.
constexpr float kMaxTransientGain = 8.0f;
// Events further out than this share of the half window are left to other frames.
constexpr float kEventReach = 0.75f;
// A frame that would show the start of the stream later than the stretch puts it holds back
// this share of an interval after it (the onset), fading in over it.
constexpr float kStartHold = 0.25f;
// A band whose energy centre lies before the centre of a steady sound that fills the window
// from the start of the stream on, plus this share of the rest of the half window, is that
// sound cut off by the start: no event.
constexpr float kStartExplained = 0.25f;
// A band whose energy centre lies this share of the way from the start of the stream to that
// steady centre, or nearer, carries the click of the cut.
constexpr float kStartClick = 0.5f;
// An onset: the energy of a short stretch of input this many times the mean energy of the
// stretches just before it.
constexpr float kOnsetRise = 16.0f;
constexpr int kOnsetBefore = 8;
// A band takes part in an onset when its energy grew this many times since the previous frame.
constexpr float kOnsetJump = 1.5f;
// ... and its energy centre lies more than this many energy steps after the onset (a hit that
// rings on), or is a click centred on its onset (less than kOnsetClick steps before it). When the
// stretch is slower than the input, every frame whose output reaches a click holds it in its
// window; at faster speeds some do not, and those that hold it well inside make up for them.
constexpr float kOnsetRinging = 2.0f;
constexpr float kOnsetClick = 1.0f;
// How a band moves with the onset (band_onset_, 0: not at all).
constexpr unsigned char kMovedRinging = 1;
constexpr unsigned char kMovedClick = 2;  // at a faster speed, with the make-up

// A band whose energy lies before an onset moves with it when more than this share of that
// energy is no held partial (see kHeldDrift) but the ring of an earlier hit.
constexpr float kEarlierRing = 0.5f;

// A partial that glides on after a hit: a bin at least this share of the frame's strongest
// power, whose power changed less than this factor since the previous frame.
constexpr float kGlidingFloor = 1e-3f;
constexpr float kGlidingChange = 1.0f / 16.0f;
// A partial that sounded before an onset is held there when its power then was within this many
// dB of its power before the previous onset, and stays so while its power is less than
// 1 / kHeldGrowth of what it was just before the onset.
constexpr float kHeldDrift = 3.0f;
constexpr float kHeldGrowth = 0.5f;
// ... and while its local time moves by less than this share of the hop: it stays where it is in
// the window, as a partial does, rather than moving with it, as an earlier hit does.
constexpr float kHeldMotion = 0.25f;

double wrap_phase(double phase) {
    return phase - 2.0 * kPi * std::floor((phase + kPi) / (2.0 * kPi));
}

float smoothstep(float x, float low, float high) {
    float t = (x - low) / (high - low);
    t = std::max(0.0f, std::min(1.0f, t));
    return t * t * (3.0f - 2.0f * t);
}

// Steps of one frame, in order.
enum StepKind { kTransformChannel, kTransformTime, kTransformSlope, kTransformDifferenceTime,
                kTransformDifferenceSlope, kAnalyse, kEnvelope, kFormantGains, kPhases, kRotations,
                kSynthesise };

// Power (re the frame's strongest bin) from which content that cancels in the sum is
// followed through the difference of two channels.
constexpr float kDifferenceFloor = 1e-4f;
// A bin changes its reference (sum or difference of two channels) only when the other one
// is this much stronger in power.
constexpr float kReferenceSwitch = 4.0f;

}  // namespace

void FrameProcessor::configure(int channels, int block_frames, int interval_frames, int fft_size) {
    channels_ = channels;
    block_ = block_frames;
    interval_ = interval_frames;
    fft_size_ = fft_size;
    bins_ = fft_size / 2 + 1;
    centre_ = block_frames / 2;
    band_width_ = std::max(4, fft_size / 512);
    step_count_ = 2 * channels + 9;
    fft_.resize(fft_size);
    envelope_.resize(fft_size);
    peak_bins_.assign(bins_, 0);

    window_.assign(block_, 0.0f);
    time_window_.assign(block_, 0.0f);
    slope_window_.assign(block_, 0.0f);
    synthesis_window_.assign(block_, 0.0f);
    window_sum_.assign(block_ + 1, 0.0);
    window_moment_.assign(block_ + 1, 0.0);
    for (int i = 0; i < block_; ++i) {
        const double a = 2.0 * kPi * i / block_;
        window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(a));
        time_window_[i] = static_cast<float>((i - centre_) * (0.5 - 0.5 * std::cos(a)));
        slope_window_[i] = static_cast<float>(kPi / block_ * std::sin(a));
    }
    double spread_sum = 0.0;
    double energy_sum = 0.0;
    for (int i = 0; i < block_; ++i) {
        const double w2 = double(window_[i]) * window_[i];
        spread_sum += w2 * (i - centre_) * (i - centre_);
        energy_sum += w2;
    }
    noise_spread_ = static_cast<float>(std::sqrt(spread_sum / energy_sum));
    for (int i = 0; i < block_; ++i) {
        double overlap = 0.0;
        for (int j = i % interval_; j < block_; j += interval_) overlap += double(window_[j]) * window_[j];
        synthesis_window_[i] = overlap > 1e-9 ? static_cast<float>(window_[i] / overlap) : 0.0f;
    }
    for (int i = 0; i < block_; ++i) {
        window_sum_[i + 1] = window_sum_[i] + window_[i];
        window_moment_[i + 1] = window_moment_[i] + double(i - centre_) * window_[i];
    }
    start_gate_.assign(block_, 1.0f);
    missing_share_.assign(block_, 0.0f);

    captured_.assign(channels, std::vector<float>(block_, 0.0f));
    synthesised_.assign(channels, std::vector<float>(block_, 0.0f));
    spectra_.assign(channels, std::vector<std::complex<float>>(bins_));
    sum_spectrum_.assign(bins_, {0.0f, 0.0f});
    difference_spectrum_.assign(bins_, {0.0f, 0.0f});
    reference_.assign(bins_, {0.0f, 0.0f});
    difference_time_spectrum_.assign(bins_, {0.0f, 0.0f});
    difference_slope_spectrum_.assign(bins_, {0.0f, 0.0f});
    reference_kind_.assign(bins_, 0);
    previous_reference_kind_.assign(bins_, 0);
    previous_sum_.assign(bins_, {0.0f, 0.0f});
    previous_difference_.assign(bins_, {0.0f, 0.0f});
    time_spectrum_.assign(bins_, {0.0f, 0.0f});
    slope_spectrum_.assign(bins_, {0.0f, 0.0f});
    fft_time_.assign(fft_size_, 0.0f);
    fft_bins_.assign(bins_, {0.0f, 0.0f});

    magnitude_.assign(bins_, 0.0f);
    power_.assign(bins_, 0.0f);
    frequency_.assign(bins_, 0.0f);
    local_time_.assign(bins_, 0.0f);
    placed_time_.assign(bins_, 0.0f);
    gain_.assign(bins_, 1.0f);
    impulsive_.assign(bins_, 0);
    formant_gain_.assign(bins_, 1.0f);
    assigned_.assign(bins_, 0);
    rotation_.assign(bins_, {1.0f, 0.0f});
    band_weight_.assign(bins_ / band_width_ + 2, 0.0f);
    band_centre_.assign(bins_ / band_width_ + 2, 0.0f);
    band_held_.assign(bins_ / band_width_ + 2, 0);
    band_onset_.assign(bins_ / band_width_ + 2, 0);
    previous_band_onset_.assign(bins_ / band_width_ + 2, 0);
    onset_gain_.assign(block_, 0.0f);
    onset_bins_.assign(bins_, {0.0f, 0.0f});
    onset_time_.assign(fft_size_, 0.0f);
    onset_step_ = std::max(16, block_frames / 128);
    onset_energy_.assign(static_cast<std::size_t>(block_frames / onset_step_ + 1), 0.0f);

    previous_magnitude_.assign(bins_, 0.0f);
    previous_power_.assign(bins_, 0.0f);
    before_onset_power_.assign(bins_, 0.0f);
    held_before_onset_.assign(bins_, 0);
    onset_held_.assign(bins_, 0);
    previous_frequency_.assign(bins_, 0.0f);
    previous_local_time_.assign(bins_, 0.0f);
    previous_rotation_.assign(bins_, {1.0f, 0.0f});
    reset();
}

void FrameProcessor::reset() {
    has_previous_ = false;
    has_onset_ = false;
    onset_placed_ = false;
    previous_at_start_ = false;
    previous_shown_ = true;
    at_stream_start_ = false;
    steps_done_ = step_count_;
    for (auto& channel : captured_) std::fill(channel.begin(), channel.end(), 0.0f);
    for (auto& channel : synthesised_) std::fill(channel.begin(), channel.end(), 0.0f);
    std::fill(previous_magnitude_.begin(), previous_magnitude_.end(), 0.0f);
    std::fill(previous_power_.begin(), previous_power_.end(), 0.0f);
    std::fill(band_onset_.begin(), band_onset_.end(), 0);
    std::fill(before_onset_power_.begin(), before_onset_power_.end(), 0.0f);
    std::fill(held_before_onset_.begin(), held_before_onset_.end(), 0);
    std::fill(onset_held_.begin(), onset_held_.end(), 0);
    std::fill(previous_frequency_.begin(), previous_frequency_.end(), 0.0f);
    std::fill(previous_local_time_.begin(), previous_local_time_.end(), 0.0f);
    std::fill(previous_rotation_.begin(), previous_rotation_.end(), std::complex<float>(1.0f, 0.0f));
    std::fill(previous_reference_kind_.begin(), previous_reference_kind_.end(), 0);
    std::fill(previous_sum_.begin(), previous_sum_.end(), std::complex<float>(0.0f, 0.0f));
    std::fill(previous_difference_.begin(), previous_difference_.end(), std::complex<float>(0.0f, 0.0f));
    uses_difference_ = false;
}

void FrameProcessor::begin(double input_hop, double offset, int capture_hop, float formant_factor,
                           float formant_base, double stream_start) {
    input_hop_ = std::max(0.0, input_hop);
    // Where the stream starts, in the window and at its stretched time in the output.
    const double half_block = 0.5 * static_cast<double>(block_);
    const double placed = start_ratio() * (stream_start - offset);
    at_stream_start_ = stream_start > -half_block || placed > -half_block;
    stream_start_ = at_stream_start_ ? static_cast<float>(stream_start) : 0.0f;
    capture_hop_ = capture_hop;
    offset_ = static_cast<float>(offset);
    formant_factor_ = formant_factor;
    formant_base_ = formant_base;
    steps_done_ = 0;
}

int FrameProcessor::run_step(StretchRandom& random) {
    if (done()) return -1;
    const int step = steps_done_++;
    int kind;
    int index = 0;
    const int first_spectral = channels_ + 4;  // steps before this are transforms
    if (step < channels_) {
        kind = kTransformChannel;
        index = step;
    } else if (step == channels_) {
        kind = kTransformTime;
    } else if (step == channels_ + 1) {
        kind = kTransformSlope;
    } else if (step == channels_ + 2) {
        kind = kTransformDifferenceTime;
    } else if (step == channels_ + 3) {
        kind = kTransformDifferenceSlope;
    } else if (step == first_spectral) {
        kind = kAnalyse;
    } else if (step == first_spectral + 1) {
        kind = kEnvelope;
    } else if (step == first_spectral + 2) {
        kind = kFormantGains;
    } else if (step == first_spectral + 3) {
        kind = kPhases;
    } else if (step == first_spectral + 4) {
        kind = kRotations;
    } else {
        kind = kSynthesise;
        index = step - (first_spectral + 5);
    }

    switch (kind) {
    case kTransformChannel:
        transform_channel(index);
        break;
    case kTransformTime:
        transform_sum(time_window_, 1.0f, time_spectrum_);
        break;
    case kTransformSlope:
        transform_sum(slope_window_, 1.0f, slope_spectrum_);
        break;
    case kTransformDifferenceTime:
        uses_difference_ = needs_difference();
        if (uses_difference_) transform_sum(time_window_, -1.0f, difference_time_spectrum_);
        break;
    case kTransformDifferenceSlope:
        if (uses_difference_) transform_sum(slope_window_, -1.0f, difference_slope_spectrum_);
        break;
    case kAnalyse:
        if (at_stream_start_) prepare_stream_start();
        find_onset();
        analyse();
        scale_transients();
        break;
    case kEnvelope:
        if (formant_factor_ != 1.0f) envelope_.estimate(magnitude_.data(), formant_base_, fft_);
        break;
    case kFormantGains:
        if (formant_factor_ != 1.0f) {
            envelope_.formant_gains(formant_factor_, formant_gain_.data(), fft_);
            for (int k = 0; k < bins_; ++k) gain_[k] *= formant_gain_[k];
        }
        break;
    case kPhases:
        integrate_phases(random);
        break;
    case kRotations:
        finish_phases();
        break;
    case kSynthesise:
        synthesise(index);
        return index;
    }
    return -1;
}

// Windowed block of one channel, centred on sample 0 of the transform (zero phase at the
// window centre), zero-padded to the transform size.
void FrameProcessor::transform_channel(int channel) {
    const float* x = captured_[static_cast<std::size_t>(channel)].data();
    std::fill(fft_time_.begin(), fft_time_.end(), 0.0f);
    for (int i = 0; i < block_; ++i) {
        int at = i - centre_;
        if (at < 0) at += fft_size_;
        fft_time_[at] = x[i] * window_[i];
    }
    fft_.forward(fft_time_.data(), spectra_[static_cast<std::size_t>(channel)].data());
}

// Windowed sum of all channels, or with sign -1 the difference of two channels.
void FrameProcessor::transform_sum(const std::vector<float>& window, float sign,
                                   std::vector<std::complex<float>>& spectrum) {
    std::fill(fft_time_.begin(), fft_time_.end(), 0.0f);
    for (int i = 0; i < block_; ++i) {
        float sum = captured_[0][i];
        for (int c = 1; c < channels_; ++c) sum += sign * captured_[static_cast<std::size_t>(c)][i];
        int at = i - centre_;
        if (at < 0) at += fft_size_;
        fft_time_[at] = sum * window[i];
    }
    fft_.forward(fft_time_.data(), spectrum.data());
}

// Two channels that cancel in their sum are followed through their difference: true when
// some bin, or some bin that used it in the previous frame, needs it.
bool FrameProcessor::needs_difference() const {
    if (channels_ != 2) return false;
    float peak = 0.0f;
    for (int k = 0; k < bins_; ++k) {
        peak = std::max(peak, std::norm(spectra_[0][k]) + std::norm(spectra_[1][k]));
    }
    // Weaker anti-phase content keeps following the sum: its phase there is still measured.
    const float floor = peak * kDifferenceFloor;
    for (int k = 0; k < bins_; ++k) {
        if (has_previous_ && previous_reference_kind_[k]) return true;
        const float sum = std::norm(spectra_[0][k] + spectra_[1][k]);
        const float difference = std::norm(spectra_[0][k] - spectra_[1][k]);
        if (difference > floor && difference > kReferenceSwitch * sum) return true;
    }
    return false;
}

// Magnitude, instantaneous frequency and local time of every bin of the channel sum.
void FrameProcessor::analyse() {
    const float bin_step = static_cast<float>(2.0 * kPi / fft_size_);
    const float max_deviation = static_cast<float>(2.0 * 2.0 * kPi / block_);
    const float half_block = 0.5f * static_cast<float>(block_);
    strongest_power_ = 0.0f;
    for (int k = 0; k < bins_; ++k) {
        std::complex<float> sum = spectra_[0][k];
        for (int c = 1; c < channels_; ++c) sum += spectra_[static_cast<std::size_t>(c)][k];
        sum_spectrum_[k] = sum;
        unsigned char kind = 0;
        if (uses_difference_) {
            const std::complex<float> difference = spectra_[0][k] - spectra_[1][k];
            difference_spectrum_[k] = difference;
            const bool was_difference = has_previous_ && previous_reference_kind_[k];
            const float ratio = was_difference ? 1.0f / kReferenceSwitch : kReferenceSwitch;
            kind = std::norm(difference) > ratio * std::norm(sum) ? 1 : 0;
        }
        reference_kind_[k] = kind;
        const std::complex<float> x = kind ? difference_spectrum_[k] : sum;
        reference_[k] = x;
        const std::complex<float> slope = kind ? difference_slope_spectrum_[k] : slope_spectrum_[k];
        const std::complex<float> timed = kind ? difference_time_spectrum_[k] : time_spectrum_[k];
        const float power = std::norm(x);
        power_[k] = power;
        magnitude_[k] = std::sqrt(power);
        strongest_power_ = std::max(strongest_power_, power);
        const float centre_frequency = bin_step * static_cast<float>(k);
        if (power > 1e-24f) {
            const std::complex<float> conj_x = std::conj(x);
            const float deviation = (slope * conj_x).imag() / power;
            const float time = (timed * conj_x).real() / power;
            frequency_[k] = centre_frequency - std::max(-max_deviation, std::min(max_deviation, deviation));
            local_time_[k] = std::max(-half_block, std::min(half_block, time));
        } else {
            frequency_[k] = centre_frequency;
            local_time_[k] = 0.0f;
        }
        gain_[k] = 1.0f;
    }
}

// Bands whose energy sits at one local time that moves with the analysis window hold an
// impulsive event. Their local times are scaled by the stretch, so every frame that sees
// the event places it at the same output time; the gain keeps the overlap-add level, and
// placements outside the window are dropped (later frames carry the event).
// The analysis window at `time` frames from its centre (0 outside).
float FrameProcessor::window_at(float time) const {
    const float at = time + static_cast<float>(centre_);
    if (!(at >= 0.0f) || at >= static_cast<float>(block_ - 1)) return 0.0f;
    const int below = static_cast<int>(at);
    const float fraction = at - static_cast<float>(below);
    return window_[below] + (window_[below + 1] - window_[below]) * fraction;
}

// Sum of window squared over the frames (one interval apart) whose centres lie within
// `reach` of an output time `placed` frames from this frame's centre.
float FrameProcessor::overlap_sum(float placed, float reach) const {
    const float half_block = 0.5f * static_cast<float>(block_);
    const float interval = static_cast<float>(interval_);
    float sum = 0.0f;
    const int frames = static_cast<int>(half_block / interval) + 2;
    for (int j = -frames; j <= frames; ++j) {
        const float u = placed + static_cast<float>(j) * interval;
        if (std::fabs(u) < reach) {
            const float w = window_at(u);
            sum += w * w;
        }
    }
    return sum;
}

// Gain that makes up for the frames that leave an event placed at output time `placed` to
// others, because they see it too far out in their windows.
float FrameProcessor::event_makeup(float placed, float ratio) const {
    const float half_block = 0.5f * static_cast<float>(block_);
    const float carried = overlap_sum(placed, std::min(half_block, kEventReach * half_block * ratio));
    const float full = overlap_sum(placed, half_block);
    return carried > 1e-6f ? std::min(4.0f, full / carried) : 1.0f;
}

void FrameProcessor::scale_transients() {
    for (int k = 0; k < bins_; ++k) {
        placed_time_[k] = local_time_[k];
        impulsive_[k] = 0;
    }
    onset_moved_ = false;
    onset_placed_ = false;
    std::copy(band_onset_.begin(), band_onset_.end(), previous_band_onset_.begin());
    std::fill(band_onset_.begin(), band_onset_.end(), 0);
    if (input_hop_ < 1e-3) return;
    const float hop = static_cast<float>(input_hop_);
    const float ratio = std::max(1.0f / 16.0f, std::min(16.0f, static_cast<float>(interval_) / hop));

    // The previous frame saw this onset too: a band that rings on from it has not grown since,
    // but is still the hit and must move with the rest of it. Its onset must land well inside this
    // frame's output (a fast stretch draws an onset far out in the window towards the centre).
    const bool seen_before = has_onset_ && previous_has_onset_ &&
                             std::fabs(previous_onset_ - static_cast<float>(capture_hop_) - onset_) <=
                                 2.0f * static_cast<float>(onset_step_);
    const bool same_onset =
        seen_before && std::fabs(onset_) * std::min(1.0f, ratio) < kEventReach * 0.5f * static_cast<float>(block_);
    // Every frame that sees the hit places it by the same input sample, the one the first of them
    // found: estimates that differ by a few samples would add the frames' noise out of phase, and
    // a snare's rattle would come out some 3 dB low around its attack.
    if (same_onset) onset_ = previous_onset_ - static_cast<float>(capture_hop_);
    // A partial that sounded at the same level before the previous hit too, and does not grow
    // with this one, is no part of it: it goes on as it was instead of moving with the hit, which
    // would break it off from the frames around. The ring of an earlier hit moves as before. The
    // levels "before" are taken when a hit first shows, not again when a later frame sees it too
    // far out to place it: they would be the hit's own, and its ring would pass for a partial.
    if (has_onset_ && !seen_before) {
        const float drift = std::pow(10.0f, 0.1f * kHeldDrift);
        for (int k = 0; k < bins_; ++k) {
            const float before = has_previous_ ? previous_power_[k] : 0.0f;
            const float earlier = before_onset_power_[k];
            held_before_onset_[k] =
                before > kGlidingFloor * strongest_power_ && before < drift * earlier && earlier < drift * before ? 1 : 0;
            before_onset_power_[k] = before;
        }
    }
    // Read for bands that move with an onset, and to tell an earlier hit's ring from held partials.
    if (has_onset_) {
        for (int k = 0; k < bins_; ++k) {
            onset_held_[k] = held_before_onset_[k] && before_onset_power_[k] > kHeldGrowth * power_[k] &&
                                     std::fabs(local_time_[k] - previous_local_time_[k]) < kHeldMotion * hop
                                 ? 1
                                 : 0;
        }
    }
    const int bands = (bins_ + band_width_ - 1) / band_width_;
    for (int b = 0; b < bands; ++b) {
        const int first = b * band_width_;
        const int last = std::min(bins_, first + band_width_);
        float energy = 0.0f;
        float mean = 0.0f;
        float shared = 0.0f;
        float motion = 0.0f;
        float before = 0.0f;
        float unheld = 0.0f;
        for (int k = first; k < last; ++k) {
            const float p = power_[k];
            energy += p;
            if (has_onset_ && !onset_held_[k]) unheld += p;
            mean += p * local_time_[k];
            if (has_previous_) {
                before += previous_power_[k];
                const float q = std::min(p, previous_power_[k]);
                shared += q;
                motion += q * (local_time_[k] - previous_local_time_[k]);
            }
        }
        float weight = 0.0f;
        unsigned char held = 0;
        unsigned char onset = 0;
        band_centre_[b] = 0.0f;
        if (energy > 1e-20f) {
            mean /= energy;
            band_centre_[b] = mean;
            float spread = 0.0f;
            for (int k = first; k < last; ++k) {
                const float d = local_time_[k] - mean;
                spread += power_[k] * d * d;
            }
            spread = std::sqrt(spread / energy);
            // A held tone keeps its local time from frame to frame; an event moves with the
            // window (or a new one takes its place). Near the start of the stream, a sound cut
            // off by the start moves too, but slower than the window: only an event keeps pace.
            float moving = 1.0f;
            const bool compared = shared > 1e-3f * energy;
            if (compared) {
                const float pace = std::fabs(motion / shared) / hop;
                moving = cut_in_window() ? smoothstep(pace, 0.85f, 0.97f) : smoothstep(pace, 0.25f, 0.6f);
            }
            if (start_explains(mean, compared)) {
                moving = 0.0f;
                held = 1;
            }
            // Noise spreads its energy over the window; an event keeps it at one time.
            weight = (1.0f - smoothstep(spread, 0.15f * noise_spread_, 0.4f * noise_spread_)) * moving;
            // A band that just grew with an onset well before its centre (a hit that rings on), or
            // at it (a click, see kOnsetClick): the onset is what the stretch must place, not the
            // centre of what follows it, so every band of the hit lands with the same move.
            const float step = static_cast<float>(onset_step_);
            const float click_from = onset_ - kOnsetClick * step;
            const bool rings = mean > onset_ + kOnsetRinging * step;
            const bool click = !rings && mean > click_from;
            // When the stretch is slower than the input, a band that moved with the hit in the
            // frame before keeps moving with it: left to the event placement in one frame, it would
            // ring out of the copy ahead of the attack.
            const unsigned char moved_before = same_onset && ratio >= 1.0f ? previous_band_onset_[b] : 0;
            // A band whose energy lies before the onset and is mostly no held partial is the ring
            // of an earlier hit (a kick's tail under a snare): it moves with the hit, grown or not,
            // so the hit's neighbourhood comes out as one copy of the input and the hit sits on that
            // ring at the input's phase. At the phase the stretch gave it, the ring would add to
            // the attack differently and change its shape.
            const bool earlier_ring = mean < click_from && unheld > kEarlierRing * energy;
            if (has_onset_ && !held && has_previous_ && (energy > kOnsetJump * before || same_onset || earlier_ring) &&
                (rings || click || moved_before || earlier_ring)) {
                onset = moved_before ? moved_before : ratio < 1.0f && click ? kMovedClick : kMovedRinging;
                weight = 1.0f;
            }
        }
        band_weight_[b] = weight;
        band_held_[b] = held;
        band_onset_[b] = onset;
    }

    const float half_block = 0.5f * static_cast<float>(block_);
    const bool hit_just_left = previous_has_onset_ || previous_at_start_;
    // A hit that the previous frame placed lands at the same output sample here: the move that
    // this frame's own ratio gives would differ by a fraction of a sample whenever the hop
    // changed since, and the frames would add the hit's noise out of phase. The move is a whole
    // number of samples, so the hit comes out as a copy of the input's own samples: a fractional
    // move would interpolate it, and the noise of its attack would ring out ahead of it.
    const double placing_ratio = std::max(1.0 / 16.0, std::min(16.0, static_cast<double>(interval_) / input_hop_));
    onset_shift_ = same_onset && previous_onset_placed_
                       ? previous_onset_shift_ + static_cast<double>(capture_hop_ - interval_)
                       : std::ceil((placing_ratio - 1.0) * onset_ - placing_ratio * offset_ - 0.5);
    onset_placed_ = has_onset_;
    const float onset_shift = static_cast<float>(onset_shift_);
    // At faster speeds a click reaches the output of frames whose windows do not hold it: as
    // with any event, the frames that hold it well inside their windows carry it and make up
    // for the others.
    float click_makeup = 1.0f;
    if (has_onset_ && ratio < 1.0f) {
        click_makeup = 0.0f;
        if (std::fabs(onset_) < kEventReach * half_block) {
            click_makeup = event_makeup(onset_ + onset_shift, ratio);
        }
    }
    for (int b = 0; b < bands; ++b) {
        const float left = b > 0 ? band_weight_[b - 1] : band_weight_[b];
        const float right = b + 1 < bands ? band_weight_[b + 1] : band_weight_[b];
        const float weight = std::max(band_weight_[b], 0.5f * (left + right));
        if (weight <= 0.0f || band_held_[b]) continue;
        const int first = b * band_width_;
        const int last = std::min(bins_, first + band_width_);
        for (int k = first; k < last; ++k) {
            const float t = local_time_[k];
            if (band_onset_[b]) {
                // The band keeps its measured phases and moves as a whole to put the onset at
                // its stretched time; its level is set sample by sample after synthesis. A held
                // partial in it goes on as a steady bin.
                if (onset_held_[k]) continue;
                impulsive_[k] = power_[k] > 0.0f ? 1 : 0;
                placed_time_[k] = t + onset_shift;
                if (band_onset_[b] == kMovedClick) gain_[k] = click_makeup;
                onset_moved_ = true;
                continue;
            }
            // The bin itself follows the event (its local time moved, or it just appeared): it
            // takes the event's measured phase instead of an integrated one. But in a steady band
            // that only borders an event, just after a hit has left the window, a strong bin that
            // was there before is the hit's body gliding on (a kick's falling pitch): a measured
            // phase would break it off from the frame before and hollow the sound out.
            const bool gliding = band_weight_[b] < 0.5f && !has_onset_ && hit_just_left &&
                                 power_[k] > kGlidingFloor * strongest_power_ &&
                                 previous_power_[k] > kGlidingChange * power_[k];
            if (weight >= 0.5f && power_[k] > 0.0f &&
                (!has_previous_ || previous_power_[k] < 1e-3f * power_[k] ||
                 (!gliding && std::fabs(t - previous_local_time_[k]) > 0.5f * hop))) {
                impulsive_[k] = 1;
            }
            // The event moves as a whole: its centre (from the exact window centre) goes to its
            // stretched time, its inner shape stays as it was.
            const float placed = t + weight * ((ratio - 1.0f) * band_centre_[b] - ratio * offset_);
            placed_time_[k] = placed;
            if (std::fabs(placed) >= half_block || (impulsive_[k] && std::fabs(t) >= kEventReach * half_block)) {
                gain_[k] = 0.0f;
                continue;
            }
            const float here = window_at(t);
            const float there = window_at(placed);
            if (here <= 1e-6f) continue;
            if (!impulsive_[k]) {
                gain_[k] = std::min(kMaxTransientGain, there / here);
                continue;
            }
            // Frames that see the event far out in their window drop it, so the frames that do
            // carry it make up for them.
            gain_[k] = std::min(kMaxTransientGain, (there / here) * event_makeup(placed, ratio));
        }
    }
    if (!onset_moved_) return;
    // The moved bands hold the window's content shifted by the onset's move: each output sample
    // takes the window there in place of the window it was analysed with. Per bin this gain
    // would follow the bin's local time, which for a hit's noise is scattered over the window
    // and smears the attack.
    for (int i = 0; i < block_; ++i) {
        const float v = static_cast<float>(i - centre_);
        const float here = window_at(v - onset_shift);
        onset_gain_[i] = here > 1e-6f ? std::min(kMaxTransientGain, window_[i] / here) : 0.0f;
    }
}

// Phases as rotations of the measured spectrum (output = input x rotation, shared by all
// channels). Every spectral peak continues its output phase along time: its rotation turns by
// the difference between the output advance over one interval and the measured advance over
// the hop, at the frequency that the measured advance gives (unwrapped around the
// instantaneous frequency). The bins around a peak, out to the troughs on either side, take
// the peak's rotation, so each partial keeps its measured shape (no phasiness on held notes);
// where events are moved in time, by the matching phase slope. Bins that carry an impulsive
// event take just that move. At a time ratio of 1 the output is the input.
void FrameProcessor::integrate_phases(StretchRandom& random) {
    const float tolerance = std::sqrt(strongest_power_) * kPhaseTolerance;
    const double bin_step = 2.0 * kPi / fft_size_;
    const double hop = static_cast<double>(interval_);
    const auto unit = [](double angle) {
        const float a = static_cast<float>(wrap_phase(angle));
        return std::complex<float>(std::cos(a), std::sin(a));
    };

    if (at_stream_start_ && shifted_) {
        // The frame nearest to the start of the stream keeps its measured phases and moves as a
        // whole, so the start lands where the stretch puts it; events still go to their own times.
        for (int k = 0; k < bins_; ++k) {
            const double moved = impulsive_[k] ? 0.0 : start_shift_;
            rotation_[k] = unit(-bin_step * k * (moved + double(placed_time_[k]) - local_time_[k]));
        }
        return;
    }
    // Where the stream has just started, a new partial takes the phase it would have had if it
    // had come out of the whole-frame move above, so it joins the frame nearest to the start.
    const double start_move = at_stream_start_ ? double(stream_start_out_) - stream_start_ : 0.0;

    for (int k = 0; k < bins_; ++k) {
        assigned_[k] = 0;
        // An event's bins move with it however weak they are: a random phase would spread the
        // quiet top of a hit over the whole window, ahead of it.
        if (impulsive_[k]) {
            rotation_[k] = unit(-bin_step * k * (double(placed_time_[k]) - local_time_[k]));
            assigned_[k] = 1;
        } else if (!(magnitude_[k] > tolerance)) {
            rotation_[k] = unit((2.0 * random.next_unit() - 1.0) * kPi);
            assigned_[k] = 1;
        }
    }

    // Peaks: the strongest bin of every run between troughs.
    int peaks = 0;
    for (int k = 0; k < bins_; ++k) {
        if (assigned_[k]) continue;
        const float m = magnitude_[k];
        const bool above_left = k == 0 || m > magnitude_[k - 1];
        const bool above_right = k + 1 >= bins_ || m >= magnitude_[k + 1];
        if (!above_left || !above_right) continue;
        std::complex<float> turn(1.0f, 0.0f);
        if (start_move != 0.0) turn = unit(-double(frequency_[k]) * start_move);
        const std::complex<float> before = reference_kind_[k] ? previous_difference_[k] : previous_sum_[k];
        if (has_previous_ && previous_shown_ && previous_magnitude_[k] > tolerance && std::norm(before) > 0.0f) {
            double frequency = 0.5 * (double(previous_frequency_[k]) + double(frequency_[k]));
            const double advance = std::arg(reference_[k] * std::conj(before));
            if (capture_hop_ > 0) {
                const double hop_frames = static_cast<double>(capture_hop_);
                frequency += wrap_phase(advance - hop_frames * frequency) / hop_frames;
            }
            turn = previous_rotation_[k] * unit(hop * frequency - advance);
            turn *= 1.0f / std::sqrt(std::norm(turn));
        }
        rotation_[k] = turn;
        assigned_[k] = 1;
        peak_bins_[peaks++] = k;
    }

    // Outwards from each peak (and from event bins) to the troughs.
    const auto follow = [&](int from, int to) {
        const float shift = (placed_time_[from] - local_time_[from]) + (placed_time_[to] - local_time_[to]);
        rotation_[to] = rotation_[from];
        if (shift != 0.0f) rotation_[to] *= unit(-(to - from) * bin_step * 0.5 * double(shift));
    };
    for (int p = 0; p < peaks; ++p) {
        const int k = peak_bins_[p];
        for (int n = k + 1; n < bins_ && !assigned_[n] && magnitude_[n] <= magnitude_[n - 1]; ++n) {
            follow(n - 1, n);
            assigned_[n] = 1;
        }
        for (int n = k - 1; n >= 0 && !assigned_[n] && magnitude_[n] <= magnitude_[n + 1]; --n) {
            follow(n + 1, n);
            assigned_[n] = 1;
        }
    }
    // What is left lies next to event bins or low-level bins: continue from the left neighbour.
    for (int k = 0; k < bins_; ++k) {
        if (assigned_[k]) continue;
        if (k > 0) {
            follow(k - 1, k);
        } else {
            rotation_[k] = {1.0f, 0.0f};
        }
        assigned_[k] = 1;
    }
}

void FrameProcessor::finish_phases() {
    previous_at_start_ = at_stream_start_;
    previous_shown_ = !at_stream_start_ || shows_sound_;
    std::copy(rotation_.begin(), rotation_.end(), previous_rotation_.begin());
    std::copy(magnitude_.begin(), magnitude_.end(), previous_magnitude_.begin());
    std::copy(power_.begin(), power_.end(), previous_power_.begin());
    std::copy(frequency_.begin(), frequency_.end(), previous_frequency_.begin());
    std::copy(local_time_.begin(), local_time_.end(), previous_local_time_.begin());
    std::copy(reference_kind_.begin(), reference_kind_.end(), previous_reference_kind_.begin());
    std::copy(sum_spectrum_.begin(), sum_spectrum_.end(), previous_sum_.begin());
    if (uses_difference_) {
        std::copy(difference_spectrum_.begin(), difference_spectrum_.end(), previous_difference_.begin());
    }
    has_previous_ = true;
}

void FrameProcessor::synthesise(int channel) {
    const auto& spectrum = spectra_[static_cast<std::size_t>(channel)];
    float* out = synthesised_[static_cast<std::size_t>(channel)].data();
    for (int k = 0; k < bins_; ++k) fft_bins_[k] = spectrum[k] * rotation_[k] * gain_[k];
    if (onset_moved_) {
        // The bands that move with the onset get a transform of their own.
        for (int k = 0; k < bins_; ++k) {
            const bool moved = band_onset_[static_cast<std::size_t>(k / band_width_)] != 0 && !onset_held_[k];
            onset_bins_[k] = moved ? fft_bins_[k] : std::complex<float>(0.0f, 0.0f);
            if (moved) fft_bins_[k] = {0.0f, 0.0f};
        }
        fft_.inverse(onset_bins_.data(), onset_time_.data());
    }
    fft_.inverse(fft_bins_.data(), fft_time_.data());
    for (int i = 0; i < block_; ++i) {
        int at = i - centre_;
        if (at < 0) at += fft_size_;
        const float moved = onset_moved_ ? onset_time_[at] * onset_gain_[i] : 0.0f;
        out[i] = (fft_time_[at] + moved) * synthesis_window_[i];
    }
    if (at_stream_start_) {
        for (int i = 0; i < block_; ++i) out[i] *= start_gate_[i];
    }
}

// The sharpest rise of the input's energy within the window (frames from its centre), if any
// is steep enough to be an onset.
void FrameProcessor::find_onset() {
    previous_has_onset_ = has_onset_;
    previous_onset_ = onset_;
    previous_onset_placed_ = onset_placed_;
    previous_onset_shift_ = onset_shift_;
    has_onset_ = false;
    if (at_stream_start_ || !has_previous_) return;
    const int steps = static_cast<int>(onset_energy_.size()) - 1;
    float loudest = 0.0f;
    for (int j = 0; j < steps; ++j) {
        float energy = 0.0f;
        for (int i = j * onset_step_; i < (j + 1) * onset_step_; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < channels_; ++c) sum += captured_[static_cast<std::size_t>(c)][i];
            energy += sum * sum;
        }
        onset_energy_[j] = energy;
        loudest = std::max(loudest, energy);
    }
    float best = kOnsetRise;
    for (int j = kOnsetBefore; j < steps; ++j) {
        if (onset_energy_[j] < 1e-3f * loudest) continue;
        float earlier = 0.0f;
        for (int i = j - kOnsetBefore; i < j; ++i) earlier += onset_energy_[i];
        earlier = earlier / kOnsetBefore + 1e-12f;
        const float rise = onset_energy_[j] / earlier;
        if (rise > best) {
            best = rise;
            has_onset_ = true;
            onset_ = static_cast<float>(j);
        }
    }
    if (!has_onset_) return;
    // To the sample: the first one of the rising step that reaches a third of its peak.
    const int first = static_cast<int>(onset_) * onset_step_;
    float peak = 0.0f;
    for (int i = first; i < first + onset_step_; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels_; ++c) sum += captured_[static_cast<std::size_t>(c)][i];
        peak = std::max(peak, std::fabs(sum));
    }
    int at = first;
    for (int i = first; i < first + onset_step_; ++i) {
        float sum = 0.0f;
        for (int c = 0; c < channels_; ++c) sum += captured_[static_cast<std::size_t>(c)][i];
        if (std::fabs(sum) >= peak / 3.0f) {
            at = i;
            break;
        }
    }
    onset_ = static_cast<float>(at - centre_);
}

// Centre (frames from the window centre) of a steady sound that fills the window from `start` on.
float FrameProcessor::steady_centre_after(float start) const {
    const float at = std::ceil(start + static_cast<float>(centre_));
    const int first = static_cast<int>(std::max(0.0f, std::min(static_cast<float>(block_), at)));
    const double sum = window_sum_[block_] - window_sum_[first];
    if (sum <= 1e-9) return start;
    return static_cast<float>((window_moment_[block_] - window_moment_[first]) / sum);
}

// Whether a band's energy centre is just the start of the stream: the click of the cut where the
// window's content begins, or (in a frame with nothing earlier to compare the band with) the
// sound that was there all along, cut off by it. The start itself is placed by the frame gates.
bool FrameProcessor::start_explains(float centre, bool compared) const {
    if (!cut_in_window()) return false;
    const float half_block = 0.5f * static_cast<float>(block_);
    const float steady = steady_centre_after(stream_start_);
    if (!compared) return centre < steady + kStartExplained * (half_block - steady);
    return centre < stream_start_ + kStartClick * (steady - stream_start_);
}

// Whether the cut where the stream's sound begins lies inside the analysis window.
bool FrameProcessor::cut_in_window() const {
    return at_stream_start_ && stream_start_ > -0.5f * static_cast<float>(block_);
}

float FrameProcessor::start_ratio() const {
    const double hop = std::max(input_hop_, static_cast<double>(interval_) / 16.0);
    return static_cast<float>(std::max(1.0 / 16.0, std::min(16.0, static_cast<double>(interval_) / hop)));
}

// The start of the stream goes to its stretched time, like an onset. The frame that lies
// nearest to that time (within half the drift of one interval, and the
// window's fractional offset) moves as a whole to put it
// there. The others keep their shape: they show nothing before that time, and a frame that
// would show the start later holds back the onset and fades in after it, so that the onset
// sounds once. missing_share_ tells the overlap-add what they leave out.
void FrameProcessor::prepare_stream_start() {
    const float hop = std::max(static_cast<float>(input_hop_), static_cast<float>(interval_) / 16.0f);
    const float ratio = start_ratio();
    const float start = stream_start_;
    const float placed = ratio * (start - offset_);
    const float half_block = 0.5f * static_cast<float>(block_);
    const float reach = std::min(0.25f * static_cast<float>(block_),
                                 0.5f * static_cast<float>(fft_size_) - half_block - 64.0f);
    const float drift = std::fabs(static_cast<float>(interval_) - hop);
    shifted_ = start < half_block && std::fabs(placed - start) <= std::min(reach, 0.5f * drift + ratio + 0.5f);
    start_shift_ = shifted_ ? placed - start : 0.0f;
    stream_start_out_ = placed;
    const bool late = !shifted_ && start > placed;
    const float hold = kStartHold * static_cast<float>(interval_);
    shows_sound_ = false;
    for (int i = 0; i < block_; ++i) {
        const float v = static_cast<float>(i - centre_);
        float gate = late ? smoothstep(v, start, start + hold) : (v >= placed ? 1.0f : 0.0f);
        if (v - start_shift_ < start) gate = 0.0f;
        start_gate_[i] = gate;
        if (gate > 0.0f) shows_sound_ = true;
        const float carried = shifted_ ? window_at(v - start_shift_) : window_[i];
        missing_share_[i] = synthesis_window_[i] * (window_[i] - carried * gate);
    }
}

}  // namespace ovrin
