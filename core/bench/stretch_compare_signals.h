// Test signals of the comparison: pure tones, a short band phrase that can be rendered at
// any tempo (the oracle for time stretching), and a vowel-like harmonic sound.
#pragma once

#include <vector>

#include "stretch_compare_audio.h"

namespace stretch_compare {

std::vector<float> tone(double hz, double seconds, double rate, double amplitude = 0.5);

struct PhraseOptions {
    double tempo = 1.0;       // 0.7 places every note at its time / 0.7
    int bars = 4;             // of 4/4 at 120 bpm (at tempo 1); a four-bar pattern repeats
    unsigned noise_seed = 1;  // drum noise; another seed gives another noise realisation
    bool tonal = true;        // lead and bass
    bool drums = true;
};

// A stereo phrase of lead notes with attacks, bass and drums. Onsets fall at their beat time
// divided by the tempo; note lengths and every decay scale with it too, while attacks keep
// their length: what an ideal time stretch of the tempo-1 render would give. Lasts one beat
// longer than the bars.
Audio phrase(const PhraseOptions& options, double rate);

// The start of every kick and snare of phrase(options), in seconds.
std::vector<double> hit_seconds(const PhraseOptions& options);

// Four bars of a dense band at 120 bpm x tempo: drums (kick, snare, toms, sixteenth hats),
// a plucked arpeggio, bowed string chords with vibrato, a sung vowel line and bass, timed and
// decaying like phrase(); one beat longer than the bars.
Audio dense_mix(double tempo, double rate, unsigned noise_seed = 1);

// The vowel's spectral envelope in dB: a cascade of four second-order formant resonances
// (700, 1200, 2600 and 3500 Hz, 250 to 400 Hz wide), 0 dB at 0 Hz.
double vowel_envelope_db(double hz);

// Fundamental `f0_hz` with partials up to 8 kHz weighted by vowel_envelope_db, 0.5 peak.
std::vector<float> vowel(double f0_hz, double seconds, double rate);

}  // namespace stretch_compare
