// What a listener hears, in numbers: sustained tones keep pitch and level, clicks stay single
// and sharp, chords stay clean, noise keeps its level, stereo keeps its image, and the formant
// factor moves the spectral envelope while the harmonics stay in place.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>
#include <vector>

#include "stretch/time_stretcher.h"
#include "stretch_test_support.h"

namespace ovrin {
namespace {

using namespace stretch_test;

Stereo stretch_with(const Stereo& input, double rate, bool split, float formant_factor = 1.0f) {
    TimeStretcher stretcher(kSeed);
    EXPECT_EQ(stretcher.configure(2, kBlock, kInterval, split), 0);
    stretcher.set_formant_base(200.0f / kRate);
    stretcher.set_formant_factor(formant_factor);
    return stream(stretcher, input, rate, 512);
}

class SustainedSine : public ::testing::TestWithParam<std::tuple<double, bool>> {};

// A sustained sine keeps its frequency and a steady amplitude.
TEST_P(SustainedSine, KeepsPitchAndLevel) {
    const auto [rate, split] = GetParam();
    const double hz = 440.0;
    const int input_frames = static_cast<int>(std::max(30000.0, 60000.0 * rate));
    const Stereo out = stretch_with(mono_to_stereo(sine(input_frames, hz, 0.5)), rate, split);
    // Past the onset at the start of the input.
    const std::int64_t begin = static_cast<std::int64_t>(kBlock / rate) + 2048;
    const std::int64_t end = out.frames() - 2048;
    ASSERT_GT(end - begin, 20000);
    EXPECT_NEAR(zero_crossing_hz(out.left, begin, end), hz, 0.3);
    double lowest = 1.0;
    double highest = 0.0;
    for (std::int64_t w = begin; w + 2205 <= end; w += 2205) {  // 50 ms windows
        const double amplitude = tone_amplitude(out.left, w, 2205, hz);
        lowest = std::min(lowest, amplitude);
        highest = std::max(highest, amplitude);
    }
    EXPECT_GT(lowest, 0.5 * 0.98);
    EXPECT_LT(highest, 0.5 * 1.02);
}

INSTANTIATE_TEST_SUITE_P(Rates, SustainedSine,
                         ::testing::Combine(::testing::Values(0.25, 0.5, 1.5, 2.0), ::testing::Bool()));

class ClickTrain : public ::testing::TestWithParam<double> {};

// Each click comes out once, at its stretched time, with its energy within 1.5 ms.
TEST_P(ClickTrain, OnsetsStaySharp) {
    const double rate = GetParam();
    const int period = 5512;  // 8 clicks per second
    const int input_frames = static_cast<int>(std::max(50000.0, 80000.0 * rate));
    std::vector<float> x(static_cast<std::size_t>(input_frames), 0.0f);
    for (int p = 3000; p < input_frames; p += period) x[static_cast<std::size_t>(p)] = 0.9f;
    const Stereo out = stretch_with(mono_to_stereo(x), rate, true);
    int clicks = 0;
    for (int p = 3000; (p + period) / rate < out.frames(); p += period) {
        const std::int64_t predicted = std::llround(p / rate);
        const std::int64_t half = static_cast<std::int64_t>(period / rate / 2);
        double total = 0.0;
        double near = 0.0;
        for (std::int64_t i = std::max<std::int64_t>(0, predicted - half); i < predicted + half; ++i) {
            const double e = double(out.left[i]) * out.left[i];
            total += e;
            if (std::llabs(i - predicted) <= 66) near += e;
        }
        ASSERT_GT(total, 0.0);
        EXPECT_GT(near / total, 0.95) << "click at " << p;
        EXPECT_GT(total, 0.9 * 0.9 * 0.5) << "click at " << p;
        EXPECT_LT(total, 0.9 * 0.9 * 1.5) << "click at " << p;
        ++clicks;
    }
    EXPECT_GE(clicks, 6);
}

INSTANTIATE_TEST_SUITE_P(Rates, ClickTrain, ::testing::Values(0.25, 0.5, 1.5, 2.0));

// A hit that rings on, in the middle of the stream after silence, keeps its attack at its
// stretched time: the first 15 ms of it carry the energy of the stretched input, and the 100 ms
// before it stay clear of it. A snare (noise and a short tone) and a kick (a pitch-falling sine
// that rings on for long after its attack), at three places against the frames' grid.
struct RingingHit {
    const char* name;
    std::vector<float> (*make)(int frames, int at);
    std::vector<double> rates;
};

TEST(HitQuality, RingingHitKeepsItsAttackInPlace) {
    const RingingHit hits[] = {{"snare", snare_hit, {0.5, 0.7, 1.5, 2.0}}, {"kick", kick_hit, {0.5, 0.7, 1.5, 2.0}}};
    for (const RingingHit& c : hits) {
        for (double rate : c.rates) {
            for (const int at : {40000, 40300, 40700}) {
                const int frames = at + static_cast<int>(rate * 40000) + 30000;
                const std::vector<float> hit = c.make(frames, at);
                const Stereo out = stretch_with(mono_to_stereo(hit), rate, true);
                const std::int64_t placed = std::llround(at / rate);
                ASSERT_GT(out.frames(), placed + 10000);
                EXPECT_NEAR(stretched_energy_db(out.left, placed, hit, at, rate, 15.0), 0.0, 3.0)
                    << c.name << " at rate " << rate << ", frame " << at;
                const std::int64_t tenth = kRate / 10;
                const double before = energy(out.left, placed - tenth, placed - 66);
                const double after = energy(out.left, placed, placed + tenth);
                EXPECT_LT(10.0 * std::log10(before / after), -15.0) << c.name << " at rate " << rate;
            }
        }
    }
}

// A kick's body rings on through the frames that take over from its copied attack: over the
// first 150 ms its level never falls more than 3 dB below the input's at the same time after
// the hit (a slower stretch only lengthens its decay), and it never drops by more than 3 dB
// from one 25 ms stretch to the next.
TEST(HitQuality, KickBodyRingsOnWithoutAHole) {
    const std::int64_t window = kRate / 40;
    const auto level_db = [&](const std::vector<float>& x, std::int64_t from) {
        return 10.0 * std::log10(energy(x, from, from + window) / static_cast<double>(window));
    };
    for (double rate : {0.6, 0.7, 0.8}) {
        for (const int at : {40000, 40300, 40700, 41000}) {
            const int frames = at + static_cast<int>(rate * 40000) + 30000;
            const std::vector<float> hit = kick_hit(frames, at);
            const Stereo out = stretch_with(mono_to_stereo(hit), rate, true);
            const std::int64_t placed = std::llround(at / rate);
            ASSERT_GT(out.frames(), placed + kRate / 2);
            std::vector<double> made;
            for (std::int64_t ms = 0; ms <= 150; ms += 5) {
                const std::int64_t offset = ms * kRate / 1000;
                made.push_back(level_db(out.left, placed + offset));
                const double source = level_db(hit, at + offset);
                EXPECT_GT(made.back(), source - 3.0) << "rate " << rate << ", frame " << at << ", " << ms << " ms in";
                if (ms >= 25) {
                    EXPECT_GT(made.back(), made[made.size() - 6] - 3.0)
                        << "rate " << rate << ", frame " << at << ", " << ms << " ms in";
                }
            }
        }
    }
}

// Mean power of the second difference of x over [begin, end): the top of the spectrum, where a
// hit's noise lies.
double treble_power(const std::vector<float>& x, std::int64_t begin, std::int64_t end) {
    double sum = 0.0;
    for (std::int64_t i = begin; i < end; ++i) {
        const double d = double(x[i + 1]) - 2.0 * double(x[i]) + double(x[i - 1]);
        sum += d * d;
    }
    return sum / static_cast<double>(end - begin);
}

// A snare's noise does not reach ahead of its attack, at any speed and wherever it falls against
// the frames' grid: over the 11 ms before it, the top of the spectrum stays 60 dB below its first
// 10 ms at slower speeds and 30 dB at faster ones. (A copy moved by a fraction of a sample would
// ring ahead of the attack, and noise re-windowed bin by bin would spread over the window.)
TEST(HitQuality, SnareNoiseDoesNotRingAheadOfItsAttack) {
    const std::int64_t ms = kRate / 1000;
    for (double rate : {0.5, 0.7, 1.3, 1.5, 2.0}) {
        const double bound = rate < 1.0 ? -60.0 : -30.0;
        for (const int at : {40000, 40300, 40700, 41000}) {
            const int frames = at + static_cast<int>(rate * 40000) + 30000;
            const Stereo out = stretch_with(mono_to_stereo(snare_hit(frames, at)), rate, true);
            const std::int64_t placed = std::llround(at / rate);
            const double ahead = treble_power(out.left, placed - 12 * ms, placed - ms);
            const double attack = treble_power(out.left, placed, placed + 10 * ms);
            EXPECT_LT(10.0 * std::log10(ahead / attack), bound) << "rate " << rate << ", frame " << at;
        }
    }
}

// A quiet tone held under loud hits keeps its level through them: every 50 ms of it stays within
// 3 dB below and 2 dB above its level. Its partial shares the hits' bands but was there before
// them, so it goes on with the frames around instead of moving with each hit. Snares (noise and
// a 185 Hz body) four times a second over a 1 kHz tone, and short hats (noise from 1 kHz up)
// eight times a second over a 3 kHz one.
TEST(HitQuality, HeldToneKeepsItsLevelUnderHits) {
    const auto hat = [](std::vector<float>& x, int at) {
        std::uint32_t state = 99u + static_cast<std::uint32_t>(at);
        float last = 0.0f;
        for (int i = at; i < at + kRate / 20 && i < static_cast<int>(x.size()); ++i) {
            state = state * 1664525u + 1013904223u;
            const float noise = static_cast<float>(static_cast<double>(state >> 8) / 8388608.0 - 1.0);
            const double t = static_cast<double>(i - at) / kRate;
            x[static_cast<std::size_t>(i)] += static_cast<float>(0.3 * std::exp(-t / 0.01)) * (noise - last);
            last = noise;
        }
    };
    const int frames = 200000;
    for (double rate : {0.5, 0.7, 1.3, 2.0}) {
        for (const bool snares : {true, false}) {
            // At half speed hats this close leave no frame between them that shows the tone alone.
            if (!snares && rate < 0.6) continue;
            const double hz = snares ? 1000.0 : 3000.0;
            const double level = snares ? 0.05 : 0.02;
            std::vector<float> x = sine(frames, hz, level);
            for (int at = 20000; at + 20000 < frames; at += snares ? kRate / 4 : kRate / 8) {
                if (snares) {
                    const std::vector<float> hit = snare_hit(frames, at);
                    for (int i = at; i < frames; ++i) x[static_cast<std::size_t>(i)] += hit[static_cast<std::size_t>(i)];
                } else {
                    hat(x, at);
                }
            }
            const Stereo out = stretch_with(mono_to_stereo(x), rate, true);
            double lowest = 1e9;
            double highest = 0.0;
            for (std::int64_t from = 40000; from + kRate / 20 < out.frames() - 10000; from += kRate / 100) {
                const double a = tone_amplitude(out.left, from, kRate / 20, hz);
                lowest = std::min(lowest, a);
                highest = std::max(highest, a);
            }
            const char* under = snares ? "snares" : "hats";
            EXPECT_GT(20.0 * std::log10(lowest / level), -3.0) << hz << " Hz under " << under << " at rate " << rate;
            EXPECT_LT(20.0 * std::log10(highest / level), 2.0) << hz << " Hz under " << under << " at rate " << rate;
        }
    }
}

// A hit's attack comes out as the input's own waveform, moved to its stretched time: its noise is
// not smeared by gains that follow each bin's local time, and a snare that falls on the ring of an
// earlier kick sits on it as in the input (a ring at another phase would add to the attack
// differently and change its shape). Over the first 3 ms of the snare, what is left after taking
// away the best-aligned input stays 45 dB down at slow speeds; at faster ones, where frames that
// see the hit far out in their windows leave it to the others, 20 dB.
TEST(HitQuality, StretchKeepsTheAttackWaveform) {
    struct Case {
        const char* name;
        int kick_before;  // frames from an earlier kick to the snare, 0: none
        std::vector<double> rates;
        double bound_db;
    };
    const Case cases[] = {{"snare", 0, {0.25, 0.5}, -45.0},
                          {"snare on a kick's ring", kRate / 2, {0.5, 0.7, 0.9}, -45.0},
                          {"snare on a kick's ring", kRate / 2, {1.2, 1.5}, -20.0}};
    for (const Case& c : cases) {
        for (double rate : c.rates) {
            for (const int at : {40000, 40300, 40700}) {
                const int frames = at + static_cast<int>(rate * 40000) + 30000;
                std::vector<float> hit = snare_hit(frames, at);
                if (c.kick_before > 0) {
                    const std::vector<float> kick = kick_hit(frames, at - c.kick_before);
                    for (int i = 0; i < frames; ++i) hit[static_cast<std::size_t>(i)] += kick[static_cast<std::size_t>(i)];
                }
                const Stereo out = stretch_with(mono_to_stereo(hit), rate, true);
                const std::int64_t placed = std::llround(at / rate);
                const std::int64_t length = 3 * kRate / 1000;
                ASSERT_GT(out.frames(), placed + 2000);
                double source = 0.0;
                for (std::int64_t i = 0; i < length; ++i) source += double(hit[at + i]) * hit[at + i];
                double least = source;
                for (std::int64_t lag = -200; lag <= 200; ++lag) {
                    double residual = 0.0;
                    for (std::int64_t i = 0; i < length; ++i) {
                        const double d = double(out.left[placed + lag + i]) - hit[at + i];
                        residual += d * d;
                    }
                    least = std::min(least, residual);
                }
                EXPECT_LT(10.0 * std::log10(least / source), c.bound_db) << c.name << ", rate " << rate << ", frame " << at;
            }
        }
    }
}

// Below 15 kHz, where a 64-tap fractional delay is exact to well under -60 dB: the copy of a
// hit that lands between two output frames is compared there.
std::vector<double> below_15khz(const std::vector<float>& x, std::int64_t begin, std::int64_t end) {
    constexpr int kHalf = 64;
    const double cut = 15000.0 / kRate;
    std::vector<double> taps(2 * kHalf + 1);
    for (int k = -kHalf; k <= kHalf; ++k) {
        const double ideal = k == 0 ? 2.0 * cut : std::sin(2.0 * kPi * cut * k) / (kPi * k);
        taps[k + kHalf] = ideal * (0.5 + 0.5 * std::cos(kPi * k / (kHalf + 1)));
    }
    std::vector<double> y(static_cast<std::size_t>(end - begin), 0.0);
    for (std::int64_t i = begin; i < end; ++i) {
        double sum = 0.0;
        for (int k = -kHalf; k <= kHalf; ++k) sum += taps[k + kHalf] * x[static_cast<std::size_t>(i + k)];
        y[static_cast<std::size_t>(i - begin)] = sum;
    }
    return y;
}

// x (from below_15khz) delayed by `fraction` of a frame, at index i.
double delayed(const std::vector<double>& x, std::int64_t i, double fraction) {
    constexpr int kTaps = 32;
    double sum = 0.0;
    for (int k = -kTaps + 1; k <= kTaps; ++k) {
        const double t = static_cast<double>(k) - fraction;
        const double sinc = std::fabs(t) < 1e-12 ? 1.0 : std::sin(kPi * t) / (kPi * t);
        sum += x[static_cast<std::size_t>(i - k)] * sinc * (0.5 + 0.5 * std::cos(kPi * t / kTaps));
    }
    return sum;
}

// A live stream brings whole input frames per call (358 or 359 at speed 0.7), so the hop between
// frames wanders. Every frame that holds a hit must still put it at the same output time, or
// their copies of the rattle add out of phase and the attack is no longer the source's.
TEST(HitQuality, UnevenCallsKeepTheAttackWaveform) {
    for (double rate : {0.7, 0.9}) {
        for (const int at : {40000, 40300, 40700}) {
            const int frames = at + 40000;
            const std::vector<float> hit = snare_hit(frames, at);
            const Stereo out = stretch_with(mono_to_stereo(hit), rate, true);
            const std::int64_t placed = std::llround(at / rate);
            const std::int64_t length = 3 * kRate / 1000;
            constexpr std::int64_t kReach = 300;
            ASSERT_GT(out.frames(), placed + 2000);
            const std::vector<double> source = below_15khz(hit, at - 100, at + length + 100);
            const std::vector<double> made = below_15khz(out.left, placed - kReach, placed + length + kReach);
            double energy_in = 0.0;
            for (std::int64_t i = 0; i < length; ++i) energy_in += source[100 + i] * source[100 + i];
            const auto residual = [&](std::int64_t lag, double fraction) {
                double sum = 0.0;
                for (std::int64_t i = 0; i < length; ++i) {
                    const double d = made[kReach + lag + i] - delayed(source, 100 + i, fraction);
                    sum += d * d;
                }
                return sum;
            };
            std::int64_t lag = 0;
            double least = energy_in;
            for (std::int64_t l = -200; l <= 200; ++l) {
                const double r = residual(l, 0.0);
                if (r < least) {
                    least = r;
                    lag = l;
                }
            }
            // The copy may lie between frames: sixteenths of a frame, then finer around the best.
            double fraction = 0.0;
            for (int step = -16; step <= 16; ++step) {
                const double r = residual(lag, step / 16.0);
                if (r < least) {
                    least = r;
                    fraction = step / 16.0;
                }
            }
            for (int step = -32; step <= 32; ++step) least = std::min(least, residual(lag, fraction + step / 512.0));
            EXPECT_LT(10.0 * std::log10(least / energy_in), -50.0) << "rate " << rate << ", frame " << at;
        }
    }
}

// A C major triad at half speed: each note keeps its level and the spectrum between the notes
// stays empty (no smearing or intermodulation).
TEST(ChordQuality, TriadDoesNotSmear) {
    const double notes[] = {261.63, 329.63, 392.0};
    std::vector<float> x(60000, 0.0f);
    for (double hz : notes) {
        const std::vector<float> s = sine(60000, hz, 0.2, hz);
        for (std::size_t i = 0; i < x.size(); ++i) x[i] += s[i];
    }
    for (double rate : {0.25, 0.5}) {
        const Stereo out = stretch_with(mono_to_stereo(x), rate, true);
        const std::int64_t begin = 10000;
        const std::int64_t frames = 32768;
        ASSERT_GT(out.frames(), begin + frames);
        double partial_energy = 0.0;
        for (double hz : notes) {
            const double amplitude = tone_amplitude(out.left, begin, frames, hz);
            EXPECT_NEAR(amplitude, 0.2, 0.006) << hz << " Hz at rate " << rate;
            partial_energy += amplitude * amplitude / 2.0;
        }
        // Energy between the notes, sampled at quarter-tone offsets.
        double between = 0.0;
        for (double hz : {246.9, 277.2, 293.7, 311.1, 349.2, 370.0, 415.3, 440.0}) {
            const double amplitude = tone_amplitude(out.left, begin, frames, hz);
            between = std::max(between, amplitude * amplitude / 2.0);
        }
        EXPECT_LT(10.0 * std::log10(between / partial_energy), -60.0) << "rate " << rate;
    }
}

// White noise keeps its level within 1.5 dB.
TEST(NoiseQuality, KeepsLevel) {
    std::mt19937 random(11);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    std::vector<float> x(50000);
    for (float& v : x) v = noise(random);
    for (double rate : {0.25, 0.5, 1.0, 1.5}) {
        const Stereo out = stretch_with(mono_to_stereo(x), rate, true);
        const double level = rms(out.left, 8192, out.frames() - 4096) / 0.1;
        EXPECT_GT(20.0 * std::log10(level), -1.5) << "rate " << rate;
        EXPECT_LT(20.0 * std::log10(level), 1.5) << "rate " << rate;
    }
}

// Left and right keep their level ratio and their timing relation.
TEST(StereoQuality, KeepsChannelRelation) {
    const Stereo input{sine(60000, 300.0, 0.5), sine(60000, 300.0, 0.25, -0.6)};
    const Stereo out = stretch_with(input, 0.5, true);
    const std::int64_t begin = 10000;
    const std::int64_t frames = 16384;
    EXPECT_NEAR(tone_amplitude(out.left, begin, frames, 300.0), 0.5, 0.01);
    EXPECT_NEAR(tone_amplitude(out.right, begin, frames, 300.0), 0.25, 0.005);
    // The right channel lags by 0.6 rad: compare it against the left shifted by that phase.
    const int lag = static_cast<int>(std::lround(0.6 / (2.0 * kPi * 300.0) * kRate));
    double error = 0.0;
    double energy = 0.0;
    for (std::int64_t i = begin; i < begin + frames; ++i) {
        const double expected = 0.5 * out.left[i - lag];
        error += (out.right[i] - expected) * (out.right[i] - expected);
        energy += expected * expected;
    }
    EXPECT_LT(error / energy, 0.01);
}

// Content that cancels in the channel sum (the two channels in anti-phase) keeps its level.
TEST(StereoQuality, KeepsAntiPhaseContent) {
    std::vector<float> left = sine(60000, 440.0, 0.5);
    std::vector<float> right = sine(60000, 440.0, -0.5);
    const std::vector<float> shared = sine(60000, 660.0, 0.3);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] += shared[i];
        right[i] += shared[i];
    }
    const Stereo out = stretch_with(Stereo{left, right}, 0.5, true);
    for (std::int64_t w = 12000; w + 2205 <= out.frames() - 2048; w += 2205) {
        ASSERT_NEAR(tone_amplitude(out.left, w, 2205, 440.0), 0.5, 0.01) << "frame " << w;
        ASSERT_NEAR(tone_amplitude(out.right, w, 2205, 440.0), 0.5, 0.01) << "frame " << w;
    }
    // Still in anti-phase: the sum holds only the shared tone.
    std::vector<float> sum(out.left.size());
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] = out.left[i] + out.right[i];
    EXPECT_LT(tone_amplitude(sum, 20000, 16384, 440.0), 0.01);
    EXPECT_NEAR(tone_amplitude(sum, 20000, 16384, 660.0), 0.6, 0.01);
}

// Independent noise in the two channels stays independent and keeps its level.
TEST(StereoQuality, UncorrelatedNoiseStaysUncorrelated) {
    std::mt19937 random(5);
    std::normal_distribution<float> noise(0.0f, 0.1f);
    Stereo input{std::vector<float>(45000), std::vector<float>(45000)};
    for (float& v : input.left) v = noise(random);
    for (float& v : input.right) v = noise(random);
    for (double rate : {0.25, 0.5}) {
        const Stereo out = stretch_with(input, rate, true);
        const std::int64_t begin = 8192;
        const std::int64_t end = out.frames() - 4096;
        double left = 0.0, right = 0.0, cross = 0.0;
        for (std::int64_t i = begin; i < end; ++i) {
            left += double(out.left[i]) * out.left[i];
            right += double(out.right[i]) * out.right[i];
            cross += double(out.left[i]) * out.right[i];
        }
        EXPECT_LT(std::fabs(cross / std::sqrt(left * right)), 0.05) << "rate " << rate;
        const double frames = static_cast<double>(end - begin);
        EXPECT_GT(20.0 * std::log10(std::sqrt(left / frames) / 0.1), -1.5) << "rate " << rate;
        EXPECT_GT(20.0 * std::log10(std::sqrt(right / frames) / 0.1), -1.5) << "rate " << rate;
    }
}

// At a time ratio of 1 the stretcher is transparent: tones, noise and clicks come out as they went in.
TEST(UnitRate, OutputEqualsInput) {
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    Stereo input{sine(60000, 330.0, 0.3), sine(60000, 550.0, 0.2)};
    for (std::size_t i = 0; i < input.left.size(); ++i) {
        input.left[i] += noise(random);
        if (i % 7000 == 100) input.right[i] += 0.8f;
    }
    for (bool split : {false, true}) {
        const Stereo out = stretch_with(input, 1.0, split);
        double error = 0.0;
        double energy = 0.0;
        for (std::int64_t i = 10000; i < out.frames(); ++i) {
            const double dl = out.left[i] - input.left[i];
            const double dr = out.right[i] - input.right[i];
            error += dl * dl + dr * dr;
            energy += double(input.left[i]) * input.left[i] + double(input.right[i]) * input.right[i];
        }
        EXPECT_LT(10.0 * std::log10(error / energy), -50.0) << "split " << split;
    }
}

// A vowel-like tone: harmonics of 150 Hz shaped by formants at 700, 1200 and 2600 Hz.
std::vector<float> vowel(int frames, double f0) {
    auto envelope = [](double hz) {
        auto resonance = [hz](double centre, double width, double gain) {
            return gain / (1.0 + ((hz - centre) / width) * ((hz - centre) / width));
        };
        return 0.02 + resonance(700, 90, 1.0) + resonance(1200, 110, 0.5) + resonance(2600, 160, 0.25);
    };
    std::vector<float> x(static_cast<std::size_t>(frames), 0.0f);
    for (int h = 1; h * f0 < 6000.0; ++h) {
        const double amplitude = 0.05 * envelope(h * f0);
        for (int i = 0; i < frames; ++i) {
            x[i] += static_cast<float>(amplitude * std::sin(2.0 * kPi * h * f0 * i / kRate + 0.7 * h));
        }
    }
    return x;
}

// Frequency of the first formant: the peak of the harmonic levels between 300 and 1600 Hz,
// interpolated over the harmonics next to it.
double first_formant_hz(const std::vector<float>& x, std::int64_t begin, double f0) {
    std::vector<double> level;
    for (int h = 1; h * f0 < 2000.0; ++h) level.push_back(20.0 * std::log10(tone_amplitude(x, begin, 16384, h * f0) + 1e-12));
    int best = -1;
    for (int i = 1; i + 1 < static_cast<int>(level.size()); ++i) {
        const double hz = (i + 1) * f0;
        if (hz < 300.0 || hz > 1600.0) continue;
        if (best < 0 || level[i] > level[best]) best = i;
    }
    const double curve = level[best - 1] - 2.0 * level[best] + level[best + 1];
    const double offset = curve < 0.0 ? 0.5 * (level[best - 1] - level[best + 1]) / curve : 0.0;
    return (best + 1 + offset) * f0;
}

TEST(FormantShift, MovesTheEnvelopeNotTheHarmonics) {
    const double f0 = 150.0;
    const Stereo input = mono_to_stereo(vowel(40000, f0));
    const double reference = first_formant_hz(stretch_with(input, 0.5, true).left, 30000, f0);
    EXPECT_NEAR(reference, 700.0, 50.0);
    for (float factor : {0.8f, 1.25f, 1.5f}) {
        const Stereo out = stretch_with(input, 0.5, true, factor);
        const double moved = first_formant_hz(out.left, 30000, f0);
        EXPECT_NEAR(moved / reference, factor, 0.1 * factor) << "factor " << factor;
        // The pitch stays: the energy stays on the harmonics of f0.
        double on = 0.0;
        double off = 0.0;
        for (int h = 1; h <= 12; ++h) {
            const double a = tone_amplitude(out.left, 30000, 16384, h * f0);
            const double b = tone_amplitude(out.left, 30000, 16384, (h + 0.5) * f0);
            on += a * a;
            off += b * b;
        }
        EXPECT_LT(10.0 * std::log10(off / on), -40.0) << "factor " << factor;
    }
}

}  // namespace
}  // namespace ovrin
