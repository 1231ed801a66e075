/*
 * Synthesises signals sample by sample into float buffers. phrase and dense_mix allocate a silent
 * stereo Audio, wrap it in a Renderer and let its instrument methods mix notes and hits on top of
 * one another. Those methods take times in seconds, turn them into frames and hand each sample to
 * add_panned, which drops what falls outside the buffer. Tempo enters through beat times and
 * through scale, the factor that lengthens decays. hit_seconds repeats the kick and snare grid of
 * phrase without rendering, so the two must change together.
 */
#include "stretch_compare_signals.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "stretch_compare_measure.h"

namespace stretch_compare {
namespace {

constexpr double kBeatSeconds = 0.5;  // 120 bpm at tempo 1

// Onset within the 16-beat pattern and length, both in beats, plus a MIDI note number. Times
// become seconds only when multiplied by the tempo-dependent beat length.
struct Note {
    double beat;
    double beats;
    int midi;
};

// One four-bar pattern (16 beats).
const Note kLead[] = {
    {0.0, 1.0, 72},  {1.0, 0.5, 74},  {1.5, 0.5, 76}, {2.0, 1.5, 79},  {3.5, 0.5, 77},
    {4.0, 1.0, 76},  {5.0, 1.0, 74},  {6.0, 2.0, 72}, {8.0, 0.5, 69},  {8.5, 0.5, 72},
    {9.0, 1.0, 76},  {10.0, 0.5, 74}, {10.5, 0.5, 72}, {11.0, 1.0, 71}, {12.0, 0.75, 72},
    {12.75, 0.25, 74}, {13.0, 3.0, 72},
};
// One root per bar as a MIDI number; 36 is about 65.4 Hz.
const int kBassRoots[4] = {36, 43, 45, 41};

double midi_hz(int midi) { return 440.0 * std::pow(2.0, (midi - 69) / 12.0); }

// Equal-power pan: -1 left, +1 right.
void add_panned(Audio& out, std::int64_t frame, double sample, double pan) {
    // Tails may run past the end of the buffer, so the bounds test here lets the instruments loop
    // without clipping their own ranges. The buffer must have two channels.
    if (frame < 0 || frame >= out.frames()) return;
    // Maps pan -1..1 to an angle of 0..pi/2, so the squares of the two gains add up to 1. Pan 0
    // gives both sides 0.707.
    const double angle = (pan + 1.0) * kPi / 4.0;
    out.channels[0][static_cast<std::size_t>(frame)] += static_cast<float>(sample * std::cos(angle));
    out.channels[1][static_cast<std::size_t>(frame)] += static_cast<float>(sample * std::sin(angle));
}

// Xorshift generator with 32 bits of state: equal seeds give equal sequences, which makes a render
// repeatable.
class Noise {
public:
    explicit Noise(std::uint32_t seed) : state_(seed * 2654435761u + 0x9E3779B9u) {
        // Zero is a fixed point of the shifts and XORs below and would give a constant -1 for
        // ever. From any other state zero is never reached.
        if (state_ == 0) state_ = 1;
    }
    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        // The state lies in 1..2^32-1, so the result stays strictly between -1 and 1.
        return static_cast<double>(state_) / 2147483648.0 - 1.0;
    }

private:
    std::uint32_t state_;
};

// Adds instruments to a buffer it only refers to, so the Audio must outlive it. Samples are added,
// never overwritten, which lets notes overlap freely.
struct Renderer {
    Audio& out;
    double rate;
    double scale;  // 1 / tempo: how much longer every length and decay is

    std::int64_t frame_of(double seconds) const { return static_cast<std::int64_t>(std::llround(seconds * rate)); }

    // Harmonic note: partials 1/k with faster decays for higher partials, 3 ms attack.
    void note(double start, double length, double hz, double amplitude, int partials,
              double decay, double pan) {
        const double release = 0.04 * scale;
        const double end = start + length;
        const std::int64_t first = frame_of(start);
        // Eight release constants after the note's end the level has fallen by e^-8, about 70 dB,
        // so stopping there leaves no audible step.
        const std::int64_t last = frame_of(end + 8.0 * release);
        // Stops below the Nyquist limit so no partial folds back: at 44.1 kHz the bound is 19845
        // Hz.
        for (int k = 1; k <= partials && k * hz < 0.45 * rate; ++k) {
            const double partial_decay = decay / (1.0 + 0.3 * (k - 1));
            // A different starting phase for each partial keeps them from all peaking together at
            // the onset.
            const double phase = 0.5 * k * k;
            for (std::int64_t i = first; i < last; ++i) {
                const double t = static_cast<double>(i - first) / rate;
                // Not multiplied by scale: the attack keeps its length at any tempo, while the
                // decay and release stretch.
                const double attack = std::min(t / 0.003, 1.0);
                double level = attack * std::exp(-t / partial_decay);
                const double after_end = t - length;
                // The release multiplies the running decay and starts at a factor of 1, so the
                // level has no jump at the note's end.
                if (after_end > 0.0) level *= std::exp(-after_end / release);
                add_panned(out, i, amplitude / k * level * std::sin(2.0 * kPi * k * hz * t + phase), pan);
            }
        }
    }

    // Bowed string: 80 ms bow attack, 5.5 Hz vibrato of 0.4 %, partials slowly rolling off.
    void bowed(double start, double length, double hz, double amplitude, double pan) {
        const std::int64_t first = frame_of(start);
        const std::int64_t last = frame_of(start + length + 0.12 * scale);
        for (int k = 1; k <= 16 && k * hz < 0.45 * rate; ++k) {
            double phase = 0.3 * k;
            for (std::int64_t i = first; i < last; ++i) {
                const double t = static_cast<double>(i - first) / rate;
                const double vibrato = 1.0 + 0.004 * std::sin(2.0 * kPi * 5.5 * t) * std::min(t / (0.3 * scale), 1.0);
                // The frequency varies, so phase is summed frame by frame. Putting the vibrato
                // factor into sin(hz * t) would make the pitch swing grow with t.
                phase += 2.0 * kPi * k * hz * vibrato / rate;
                // This onset does scale with the tempo, unlike the one in note: at tempo 0.5 it
                // takes 160 ms.
                double level = std::min(t / (0.08 * scale), 1.0);
                if (t > length) level *= std::exp(-(t - length) / (0.03 * scale));
                add_panned(out, i, amplitude / (k + 1.0) * level * std::sin(phase), pan);
            }
        }
    }

    // Sung vowel: the vowel's formants over a harmonic series with vibrato, 20 ms onset.
    void voice(double start, double length, double hz, double amplitude, double pan) {
        const std::int64_t first = frame_of(start);
        const std::int64_t last = frame_of(start + length + 0.1 * scale);
        // The bound is fixed and does not depend on rate, so rate has to be well above 12 kHz to
        // keep the top partials from folding back.
        for (int k = 1; k * hz < 6000.0; ++k) {
            // Converts dB to an amplitude factor: -20 dB becomes 0.1. Computed once per partial,
            // so the formants stay put while the vibrato moves the pitch.
            const double weight = std::pow(10.0, vowel_envelope_db(k * hz) / 20.0);
            double phase = 0.7 * k * k;
            for (std::int64_t i = first; i < last; ++i) {
                const double t = static_cast<double>(i - first) / rate;
                const double vibrato = 1.0 + 0.006 * std::sin(2.0 * kPi * 5.0 * t) * std::min(t / (0.25 * scale), 1.0);
                phase += 2.0 * kPi * k * hz * vibrato / rate;
                double level = std::min(t / 0.02, 1.0);
                if (t > length) level *= std::exp(-(t - length) / (0.025 * scale));
                add_panned(out, i, amplitude * weight * level * std::sin(phase), pan);
            }
        }
    }

    void kick(double start) {
        const std::int64_t first = frame_of(start);
        double phase = 0.0;
        for (std::int64_t i = first; i < first + frame_of(0.6 * scale); ++i) {
            const double t = static_cast<double>(i - first) / rate;
            // The pitch drops from 125 Hz towards 45 Hz, faster than the level fades, so phase is
            // accumulated here too.
            phase += 2.0 * kPi * (45.0 + 80.0 * std::exp(-t / (0.025 * scale))) / rate;
            const double level = std::min(t / 0.001, 1.0) * std::exp(-t / (0.15 * scale));
            add_panned(out, i, 0.5 * level * std::sin(phase), 0.0);
        }
    }

    void snare(double start, std::uint32_t seed) {
        Noise noise(seed);
        const std::int64_t first = frame_of(start);
        for (std::int64_t i = first; i < first + frame_of(0.4 * scale); ++i) {
            const double t = static_cast<double>(i - first) / rate;
            const double attack = std::min(t / 0.001, 1.0);
            const double body = 0.5 * std::sin(2.0 * kPi * 185.0 * t) * std::exp(-t / (0.05 * scale));
            const double rattle = noise.next() * std::exp(-t / (0.07 * scale));
            add_panned(out, i, 0.25 * attack * (body + rattle), 0.2);
        }
    }

    void tom(double start, double hz) {
        const std::int64_t first = frame_of(start);
        double phase = 0.0;
        for (std::int64_t i = first; i < first + frame_of(0.4 * scale); ++i) {
            const double t = static_cast<double>(i - first) / rate;
            // Starts at one and a half times hz and settles on it: a 140 Hz tom begins at 210 Hz.
            phase += 2.0 * kPi * hz * (1.0 + 0.5 * std::exp(-t / (0.03 * scale))) / rate;
            const double level = std::min(t / 0.001, 1.0) * std::exp(-t / (0.09 * scale));
            add_panned(out, i, 0.3 * level * std::sin(phase), -0.3);
        }
    }

    void hat(double start, std::uint32_t seed) {
        Noise noise(seed);
        double previous = 0.0;
        const std::int64_t first = frame_of(start);
        for (std::int64_t i = first; i < first + frame_of(0.2 * scale); ++i) {
            const double t = static_cast<double>(i - first) / rate;
            const double white = noise.next();
            const double level = std::min(t / 0.0005, 1.0) * std::exp(-t / (0.03 * scale));
            // The difference of neighbouring noise samples suppresses low frequencies and leaves
            // the bright part.
            add_panned(out, i, 0.06 * level * (white - previous), 0.5);
            previous = white;
        }
    }
};

}  // namespace

double vowel_envelope_db(double hz) {
    const double formants[4][2] = {{700, 250}, {1200, 300}, {2600, 350}, {3500, 400}};
    double db = 0.0;
    for (const auto& formant : formants) {
        // Second-order resonance, unity at 0 Hz.
        const double f2 = formant[0] * formant[0];
        // Adding dB multiplies the resonances. Each one's gain at its own centre is centre /
        // width: for 700 Hz and 250 Hz that is 2.8, or +8.9 dB.
        db += 20.0 * std::log10(f2 / std::hypot(f2 - hz * hz, hz * formant[1]));
    }
    return db;
}

std::vector<float> tone(double hz, double seconds, double rate, double amplitude) {
    std::vector<float> x(static_cast<std::size_t>(std::llround(seconds * rate)));
    for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = static_cast<float>(amplitude * std::sin(2.0 * kPi * hz * static_cast<double>(i) / rate));
    }
    return x;
}

Audio phrase(const PhraseOptions& options, double rate) {
    const double scale = 1.0 / options.tempo;
    const double beat = kBeatSeconds * scale;
    const int beats = options.bars * 4;
    Audio out;
    out.rate = rate;
    // The extra beat leaves room for the last tails. Four bars at tempo 1 and 44.1 kHz give 17 *
    // 0.5 * 44100 = 374850 frames. The tempo must be positive.
    const auto frames = static_cast<std::size_t>(std::llround((beats + 1) * beat * rate));
    out.channels.assign(2, std::vector<float>(frames, 0.0f));
    Renderer renderer{out, rate, scale};

    for (int pattern = 0; options.tonal && pattern * 16 < beats; ++pattern) {
        const double offset = pattern * 16.0;
        for (const Note& note : kLead) {
            // Cuts the pattern when bars is not a multiple of four: with 2 bars, lead notes from
            // beat 8 on are skipped.
            if (offset + note.beat >= beats) continue;
            renderer.note((offset + note.beat) * beat, note.beats * beat, midi_hz(note.midi), 0.12,
                          12, 0.6 * scale, -0.35);
        }
    }
    // Each noisy hit takes the next seed, in beat order and independent of tempo, so a given hit
    // starts with the same noise at every tempo. The factor keeps the runs of neighbouring
    // noise_seed values apart for up to 100000 hits.
    std::uint32_t hit = options.noise_seed * 100000u;
    for (int b = 0; b < beats; ++b) {
        const double start = b * beat;
        if (options.tonal) {
            renderer.note(start, 0.9 * beat, midi_hz(kBassRoots[(b / 4) % 4]), 0.25, 4, 0.8 * scale, 0.0);
        }
        if (!options.drums) continue;
        if (b % 2 == 0) renderer.kick(start);
        if (b % 2 == 1) renderer.snare(start, ++hit);
        // An extra kick between beats 6 and 7 of every eight; hit_seconds lists it as well.
        if (b % 8 == 6) renderer.kick(start + 0.5 * beat);
        renderer.hat(start, ++hit);
        renderer.hat(start + 0.5 * beat, ++hit);
    }
    return out;
}

Audio dense_mix(double tempo, double rate, unsigned noise_seed) {
    const double scale = 1.0 / tempo;
    const double beat = kBeatSeconds * scale;
    // The tables below hold exactly four bars and are indexed without wrapping, so a larger value
    // would read past their ends.
    constexpr int kBeats = 16;
    Audio out;
    out.rate = rate;
    const auto frames = static_cast<std::size_t>(std::llround((kBeats + 1) * beat * rate));
    out.channels.assign(2, std::vector<float>(frames, 0.0f));
    Renderer renderer{out, rate, scale};
    const int chords[4][3] = {{57, 60, 64}, {53, 57, 60}, {48, 52, 55}, {55, 59, 62}};  // Am F C G
    const int sung[8] = {69, 72, 71, 69, 67, 69, 72, 74};
    std::uint32_t hit = noise_seed * 100000u;
    for (int bar = 0; bar < kBeats / 4; ++bar) {
        const double bar_start = bar * 4 * beat;
        for (int voice = 0; voice < 3; ++voice) {
            renderer.bowed(bar_start, 3.8 * beat, midi_hz(chords[bar][voice]), 0.05, -0.6 + 0.6 * voice);
        }
        renderer.voice(bar_start + 0.5 * beat, 1.4 * beat, midi_hz(sung[2 * bar]), 0.05, 0.1);
        renderer.voice(bar_start + 2.0 * beat, 1.8 * beat, midi_hz(sung[2 * bar + 1]), 0.05, 0.1);
        // Plucked arpeggio in eighths: 1 ms attack, quick decay, bright.
        for (int eighth = 0; eighth < 8; ++eighth) {
            // Climbs the chord, then repeats it an octave higher for eighths 3 to 5: 57, 60, 64
            // gives 57 60 64 69 72 76 57 60.
            const int midi = chords[bar][eighth % 3] + 12 * (eighth / 3 % 2);
            renderer.note(bar_start + 0.5 * eighth * beat, 0.45 * beat, midi_hz(midi), 0.09, 16,
                          0.25 * scale, 0.45);
        }
    }
    for (int b = 0; b < kBeats; ++b) {
        const double start = b * beat;
        const int bass_roots[4] = {45, 41, 36, 43};
        renderer.note(start, 0.9 * beat, midi_hz(bass_roots[b / 4]), 0.22, 4, 0.8 * scale, 0.0);
        if (b % 2 == 0) renderer.kick(start);
        if (b % 2 == 1) renderer.snare(start, ++hit);
        if (b % 4 == 3) renderer.kick(start + 0.75 * beat);
        if (b % 8 == 7) {
            renderer.tom(start + 0.5 * beat, 140.0);
            renderer.tom(start + 0.75 * beat, 100.0);
        }
        for (int sixteenth = 0; sixteenth < 4; ++sixteenth) renderer.hat(start + 0.25 * sixteenth * beat, ++hit);
    }
    return out;
}

std::vector<double> hit_seconds(const PhraseOptions& options) {
    std::vector<double> hits;
    const double beat = kBeatSeconds / options.tempo;
    for (int b = 0; b < options.bars * 4; ++b) {
        hits.push_back(b * beat);
        // Pushed before the next beat, so the list stays ascending: at tempo 1, beat 6 yields 3.0
        // and 3.25, then beat 7 yields 3.5.
        if (b % 8 == 6) hits.push_back((b + 0.5) * beat);
    }
    return hits;
}

std::vector<float> vowel(double f0_hz, double seconds, double rate) {
    std::vector<float> x(static_cast<std::size_t>(std::llround(seconds * rate)), 0.0f);
    // f0_hz must be positive, or the bound is never reached. At 8000 Hz or more no partial is
    // added and the result is silence.
    for (int k = 1; k * f0_hz < 8000.0; ++k) {
        const double f = k * f0_hz;
        const double amplitude = std::pow(10.0, vowel_envelope_db(f) / 20.0);
        const double phase = 0.7 * k * k;
        for (std::size_t i = 0; i < x.size(); ++i) {
            x[i] += static_cast<float>(amplitude * std::sin(2.0 * kPi * f * static_cast<double>(i) / rate + phase));
        }
    }
    float peak = 0.0f;
    for (float sample : x) peak = std::max(peak, std::fabs(sample));
    // A silent or empty buffer has no peak to scale by, so it is returned as it is instead of
    // dividing by zero.
    if (peak > 0.0f) {
        for (float& sample : x) sample *= 0.5f / peak;
    }
    return x;
}

}  // namespace stretch_compare
