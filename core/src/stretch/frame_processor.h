// One analysis-synthesis frame of the phase vocoder, split into steps of similar cost so
// that a frame's work can be spread over the calls of one interval.
//
// Per frame: windowed spectra of every channel, the instantaneous frequency and local time
// of every bin (from derivative and time-weighted windows of the channel sum), phases
// continued along time at every spectral peak and locked to it around it (vertical phase
// coherence, no phasiness on held notes), local times of impulsive events scaled by the stretch
// so that transients stay single and sharp (a hit that rings on is placed by its onset, found in
// the input, not by the centre of what follows it, in every frame that sees the onset well inside
// its window, so that all its bands land together, and re-windowed sample by sample after the
// inverse transform rather than bin by bin, which would smear its noise; the move is a whole
// number of samples, and a partial that sounded before the hit goes on instead of moving with
// it, while the ring of an earlier hit moves with it, so that the hit sits on that ring as in the
// input), optional formant shift of the spectral envelope, and the inverse transform with the
// normalised synthesis window. Frames that reach the start of the stream treat it as an onset:
// they show nothing before its stretched time, the one nearest to it moves as a whole to put it
// there, and the others leave the onset to it; what they leave out is reported per sample so
// that the overlap-add can make up for it, and the stream starts at its full level. All
// channels share the phase changes of the channel sum (or, for two channels that cancel in
// their sum, of their difference), which keeps the stereo image.
//
// configure() allocates; everything else never allocates.
#pragma once

#include <complex>
#include <vector>

#include "stretch/fft.h"
#include "stretch/spectral_envelope.h"
#include "stretch/stretch_random.h"

namespace ovrin {

class FrameProcessor {
public:
    void configure(int channels, int block_frames, int interval_frames, int fft_size);
    // Forgets the previous frame, so the next frame starts its phases afresh.
    void reset();

    // Raw input of channel c for the next frame (block_frames samples, oldest first).
    float* capture(int channel) { return captured_[static_cast<std::size_t>(channel)].data(); }

    // Starts a frame whose analysis window moved input_hop frames (exact, fractional) since the
    // previous frame's; the exact window end lies `offset` (0..1) frames after the captured one,
    // and the captured window moved capture_hop whole frames. formant_factor 1 skips the
    // envelope work. The stream began `stream_start` frames from the captured window's centre:
    // what the window holds before that is not silence in the sound but the lack of any sound
    // yet, and the output must show nothing before the stretched time of that start.
    void begin(double input_hop, double offset, int capture_hop, float formant_factor, float formant_base,
               double stream_start);
    // Share of the overlap-add sum that one frame contributes at its sample `index` (0..block).
    float overlap_share(int index) const { return window_[index] * synthesis_window_[index]; }
    int step_count() const { return step_count_; }
    int steps_done() const { return steps_done_; }
    bool done() const { return steps_done_ >= step_count_; }
    // Runs the next step; returns the channel whose output() became ready, or -1.
    int run_step(StretchRandom& random);

    // Synthesised frame of one channel: block_frames samples, windowed and normalised for
    // overlap-add at interval_frames spacing.
    const float* output(int channel) const { return synthesised_[static_cast<std::size_t>(channel)].data(); }

    // Whether the frame in progress reaches the start of the stream (in its window, or in its
    // output with the stretched time of the start), and then, per sample, the
    // share of the overlap-add sum (overlap_share) that it leaves to the other frames: where its
    // window held no sound yet, and where it holds back the onset that it would place late.
    bool at_stream_start() const { return at_stream_start_; }
    const float* missing_share() const { return missing_share_.data(); }

private:
    void transform_channel(int channel);
    void transform_sum(const std::vector<float>& window, float sign, std::vector<std::complex<float>>& spectrum);
    bool needs_difference() const;
    void analyse();
    void scale_transients();
    float overlap_sum(float placed, float reach) const;
    float event_makeup(float placed, float ratio) const;
    float window_at(float time) const;
    void integrate_phases(StretchRandom& random);
    void finish_phases();
    void synthesise(int channel);
    void prepare_stream_start();
    float start_ratio() const;
    bool cut_in_window() const;
    void find_onset();
    float steady_centre_after(float start) const;
    bool start_explains(float centre, bool compared) const;

    int channels_ = 0;
    int block_ = 0;
    int interval_ = 0;
    int fft_size_ = 0;
    int bins_ = 0;
    int centre_ = 0;  // index of the window centre inside the block
    int band_width_ = 16;
    float noise_spread_ = 1.0f;  // spread of local times that white noise shows
    int step_count_ = 0;
    int steps_done_ = 0;

    double input_hop_ = 0.0;
    float offset_ = 0.0f;
    int capture_hop_ = 0;
    float formant_factor_ = 1.0f;
    float formant_base_ = 0.0f;

    RealFft fft_;
    SpectralEnvelope envelope_;

    std::vector<float> window_;          // Hann analysis window
    std::vector<float> time_window_;     // (i - centre) x window: local time of each bin
    std::vector<float> slope_window_;    // derivative of the window: instantaneous frequency
    std::vector<float> synthesis_window_;  // window / overlap sum of window squared

    std::vector<std::vector<float>> captured_;
    std::vector<std::vector<float>> synthesised_;
    std::vector<std::vector<std::complex<float>>> spectra_;
    std::vector<std::complex<float>> sum_spectrum_;
    std::vector<std::complex<float>> time_spectrum_;
    std::vector<std::complex<float>> slope_spectrum_;
    // Two channels: their difference, for content that cancels in the sum.
    bool uses_difference_ = false;
    std::vector<std::complex<float>> difference_spectrum_;
    std::vector<std::complex<float>> difference_time_spectrum_;
    std::vector<std::complex<float>> difference_slope_spectrum_;
    // Per bin, the signal whose phase the output follows: 0 the sum, 1 the difference.
    std::vector<unsigned char> reference_kind_;
    std::vector<std::complex<float>> reference_;
    std::vector<float> fft_time_;
    std::vector<std::complex<float>> fft_bins_;

    // Current frame, per bin.
    std::vector<float> magnitude_;
    std::vector<float> power_;
    float strongest_power_ = 0.0f;  // of the frame's strongest bin
    std::vector<float> frequency_;   // radians per sample
    std::vector<float> local_time_;  // frames from the window centre
    std::vector<float> placed_time_;  // local time after transient scaling
    std::vector<float> gain_;         // transient and formant gain
    std::vector<float> formant_gain_;
    std::vector<unsigned char> assigned_;
    std::vector<unsigned char> impulsive_;  // bin carries an impulsive event
    std::vector<int> peak_bins_;
    std::vector<std::complex<float>> rotation_;  // output spectrum / measured spectrum, unit length
    std::vector<float> band_weight_;
    std::vector<float> band_centre_;  // energy-weighted local time of each band
    std::vector<unsigned char> band_held_;  // band is a sound cut off by the start of the stream
    std::vector<unsigned char> band_onset_;  // band grew with the frame's onset
    std::vector<unsigned char> previous_band_onset_;  // band_onset_ of the frame before
    // Per bin: its power just before the frames that see the latest onset, whether it was a partial
    // held since the onset before, and whether it is still that partial, not the hit.
    std::vector<float> before_onset_power_;
    std::vector<unsigned char> held_before_onset_;
    std::vector<unsigned char> onset_held_;
    // Whether some band moves with the onset, and then, per sample, the gain that re-windows
    // those bands after synthesis; their spectrum and their synthesised block.
    bool onset_moved_ = false;
    std::vector<float> onset_gain_;
    std::vector<std::complex<float>> onset_bins_;
    std::vector<float> onset_time_;
    // The frame's onset (frames from the window centre) and the energies it was found from.
    bool has_onset_ = false;
    float onset_ = 0.0f;
    bool previous_has_onset_ = false;  // the previous frame's onset, in its own frames
    bool previous_at_start_ = false;   // the previous frame reached the start of the stream
    float previous_onset_ = 0.0f;
    // The move that put the frame's onset at its output time, and the previous frame's.
    bool onset_placed_ = false;
    double onset_shift_ = 0.0;
    bool previous_onset_placed_ = false;
    double previous_onset_shift_ = 0.0;
    int onset_step_ = 16;
    std::vector<float> onset_energy_;

    // Start of the stream (see begin), in frames from the captured window's centre; where the
    // stretch puts it in this frame's output; the shift of the whole frame that puts it there
    // (only for the frame that lies nearest to it, else 0); and the per-sample gate and missing share.
    bool at_stream_start_ = false;
    float stream_start_ = 0.0f;
    float stream_start_out_ = 0.0f;
    float start_shift_ = 0.0f;
    bool shifted_ = false;
    bool shows_sound_ = true;     // the gate lets some of the frame through
    bool previous_shown_ = true;  // the previous frame was heard: its phases are a reference
    std::vector<float> start_gate_;
    std::vector<float> missing_share_;
    // Running sums of the window and of (i - centre) x window, for the centre of a steady
    // sound that fills the window only from some sample on.
    std::vector<double> window_sum_;
    std::vector<double> window_moment_;

    // Previous frame, per bin.
    bool has_previous_ = false;
    std::vector<float> previous_magnitude_;
    std::vector<float> previous_power_;
    std::vector<float> previous_frequency_;
    std::vector<float> previous_local_time_;
    std::vector<std::complex<float>> previous_rotation_;
    std::vector<unsigned char> previous_reference_kind_;
    std::vector<std::complex<float>> previous_sum_;
    std::vector<std::complex<float>> previous_difference_;

};

}  // namespace ovrin
