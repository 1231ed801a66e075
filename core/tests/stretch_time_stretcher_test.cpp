// Guarantees of TimeStretcher's interface: configuration, latencies, output seek, exact frame
// counts, whole-clip stretching and repeatable renders.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "stretch/time_stretcher.h"
#include "stretch_test_support.h"

namespace ovrin {
namespace {

using namespace stretch_test;

TEST(TimeStretcherConfigure, RejectsBadArguments) {
    struct Case { int channels, block, interval; };
    const Case cases[] = {{0, 5292, 1323}, {9, 5292, 1323}, {2, 63, 16}, {2, (1 << 18) + 1, 1323},
                          {2, 5292, 0}, {2, 5292, 2647}, {-1, 5292, 1323}};
    for (const Case& c : cases) {
        TimeStretcher stretcher(kSeed);
        EXPECT_EQ(stretcher.configure(c.channels, c.block, c.interval, true), -1)
            << c.channels << " " << c.block << " " << c.interval;
    }
    TimeStretcher stretcher(kSeed);
    EXPECT_EQ(stretcher.configure(2, 5292, 2646, false), 0);
    EXPECT_EQ(stretcher.configure(1, 64, 1, true), 0);
}

TEST(TimeStretcherConfigure, UnconfiguredCallsAreHarmless) {
    TimeStretcher stretcher(kSeed);
    std::vector<float> buffer(64, 0.25f);
    const float* in[2] = {buffer.data(), buffer.data()};
    float* out[2] = {buffer.data(), buffer.data()};
    stretcher.process(in, 64, out, 64);
    stretcher.output_seek(in, 64);
    EXPECT_FALSE(stretcher.exact(in, 64, out, 64));
    EXPECT_EQ(buffer[0], 0.25f);
}

// Latencies are whole frames fixed by the configuration: the same for every seed, rate,
// formant setting and history, and one interval longer at the output with split computation.
TEST(TimeStretcherLatency, DependsOnlyOnConfiguration) {
    const std::tuple<int, int, int> configs[] = {{2, 5292, 1323}, {2, 5760, 1440}, {1, 2646, 661},
                                                 {2, 960, 240}, {2, 23040, 5760}, {1, 1024, 512}};
    for (const auto& [channels, block, interval] : configs) {
        TimeStretcher plain(kSeed);
        TimeStretcher split(12345);
        ASSERT_EQ(plain.configure(channels, block, interval, false), 0);
        ASSERT_EQ(split.configure(channels, block, interval, true), 0);
        EXPECT_GT(plain.input_latency(), 0);
        EXPECT_GT(plain.output_latency(), 0);
        EXPECT_EQ(split.input_latency(), plain.input_latency());
        EXPECT_EQ(split.output_latency(), plain.output_latency() + interval);

        const int input_latency = split.input_latency();
        const int output_latency = split.output_latency();
        std::vector<float> x = sine(block * 3, 440.0, 0.5);
        std::vector<float> y(static_cast<std::size_t>(block * 3));
        std::vector<const float*> in(channels, x.data());
        std::vector<float*> out(channels, y.data());
        split.set_formant_base(200.0f / kRate);
        split.set_formant_factor(1.3f);
        split.output_seek(in.data(), block);
        split.process(in.data(), block, out.data(), block / 3);
        EXPECT_EQ(split.input_latency(), input_latency);
        EXPECT_EQ(split.output_latency(), output_latency);
        split.reset();
        EXPECT_EQ(split.input_latency(), input_latency);
        EXPECT_EQ(split.output_latency(), output_latency);
    }
}

class OutputSeekAlignment : public ::testing::TestWithParam<std::tuple<double, bool>> {};

// An impulse at input frame p comes out at output frame p / rate, whether it lies inside the
// seek's input or after it.
TEST_P(OutputSeekAlignment, ImpulseLandsAtPredictedFrame) {
    const auto [rate, split] = GetParam();
    TimeStretcher stretcher(kSeed);
    ASSERT_EQ(stretcher.configure(2, kBlock, kInterval, split), 0);
    const std::int64_t seek = static_cast<std::int64_t>(stretcher.input_latency() + rate * stretcher.output_latency());
    const std::int64_t impulses[] = {seek / 2, seek + 9000};
    std::vector<float> x(static_cast<std::size_t>(seek + 30000), 0.0f);
    for (std::int64_t p : impulses) x[static_cast<std::size_t>(p)] = 1.0f;
    Stereo out = stream(stretcher, mono_to_stereo(x), rate, 512);
    for (std::int64_t p : impulses) {
        const std::int64_t predicted = std::llround(p / rate);
        ASSERT_LT(predicted + 2000, out.frames());
        const std::int64_t found = peak_index(out.left, std::max<std::int64_t>(0, predicted - 2000), predicted + 2000);
        EXPECT_NEAR(static_cast<double>(found), static_cast<double>(predicted), 4.0) << "impulse at " << p;
        EXPECT_GT(std::fabs(out.left[found]), 0.3f);
    }
}

// Right after a seek the output carries the sound at its level: the frames the seek builds,
// and the share of the one it leaves out, add up to the whole.
TEST(OutputSeekLevel, SteadySoundStartsAtFullLevel) {
    for (bool split : {false, true}) {
        TimeStretcher stretcher(kSeed);
        ASSERT_EQ(stretcher.configure(2, kBlock, kInterval, split), 0);
        const Stereo out = stream(stretcher, mono_to_stereo(sine(30000, 440.0, 0.5)), 1.0, 512);
        for (int w = 0; w < 8; ++w) {
            EXPECT_NEAR(tone_amplitude(out.left, w * 441, 882, 440.0), 0.5, 0.01) << "window " << w << " split " << split;
        }
    }
}

// Streams `input` from a fresh (or reset) stretcher at a steady rate, without an output seek:
// after the latency, output frame j corresponds to input frame j x rate - (input latency + rate x
// output latency).
Stereo stream_from_reset(TimeStretcher& stretcher, const Stereo& input, double rate, int call_frames,
                         std::int64_t output_frames) {
    Stereo out;
    std::vector<float> left(static_cast<std::size_t>(call_frames)), right(static_cast<std::size_t>(call_frames));
    std::int64_t position = 0;
    double carry = 0.0;
    while (out.frames() < output_frames) {
        const double wanted = rate * call_frames + carry;
        const auto m = static_cast<std::int64_t>(wanted);
        carry = wanted - static_cast<double>(m);
        EXPECT_LE(position + m, input.frames());
        const float* in[2] = {input.left.data() + position, input.right.data() + position};
        float* to[2] = {left.data(), right.data()};
        stretcher.process(in, static_cast<int>(m), to, call_frames);
        position += m;
        out.left.insert(out.left.end(), left.begin(), left.end());
        out.right.insert(out.right.end(), right.begin(), right.end());
    }
    return out;
}

class StreamStartLevel : public ::testing::TestWithParam<std::tuple<double, bool, bool>> {};

// Playback starts from silence at every seek: the first output after the start of the stream
// carries a steady tone at its steady level (within 1 dB from 2 ms on, over the first 20 ms),
// with nothing before it, whether the stream starts with an output seek or a plain reset.
TEST_P(StreamStartLevel, SteadyToneStartsAtItsLevel) {
    const auto [rate, split, seek] = GetParam();
    for (double hz : {220.0, 1000.0}) {
        TimeStretcher stretcher(kSeed);
        ASSERT_EQ(stretcher.configure(2, kBlock, kInterval, split), 0);
        stretcher.reset();
        const Stereo input = mono_to_stereo(sine(static_cast<int>(rate * 40000) + 40000, hz, 0.5, 0.3));
        Stereo out;
        std::int64_t start = 0;
        if (seek) {
            out = stream(stretcher, input, rate, 512);
        } else {
            start = std::llround((stretcher.input_latency() + rate * stretcher.output_latency()) / rate);
            out = stream_from_reset(stretcher, input, rate, 512, start + 30000);
            EXPECT_LT(rms(out.left, 0, start - 88), 1e-3) << "sound before the start, " << hz << " Hz";
        }
        ASSERT_GT(out.frames(), start + 30000);
        const double steady = sine_level(out.left, start + 20000, 4410, hz);
        EXPECT_NEAR(steady, 0.5, 0.5 * 0.03) << hz << " Hz";
        for (int ms = 2; ms + 4 <= 20; ms += 2) {
            const double level = sine_level(out.left, start + ms * kRate / 1000, 4 * kRate / 1000, hz);
            EXPECT_NEAR(20.0 * std::log10(level / steady), 0.0, 1.0) << hz << " Hz, " << ms << " ms in";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, StreamStartLevel,
                         ::testing::Combine(::testing::Values(0.25, 0.5, 1.0, 2.0), ::testing::Bool(),
                                            ::testing::Bool()));

// A drum hit right at the seek point (a loop start on the beat) comes out at once and whole:
// its energy over the first 15 ms and 100 ms of output is that of the input stretched.
TEST(StreamStartLevel, HitAtTheStartKeepsItsEnergy) {
    struct Case { const char* name; double rate; };
    const Case cases[] = {{"snare", 0.25}, {"snare", 0.5}, {"snare", 1.0}, {"snare", 2.0},
                          {"kick", 0.25}, {"kick", 0.5}, {"kick", 1.0}};
    for (const Case& c : cases) {
        const int frames = static_cast<int>(c.rate * 30000) + 30000;
        const std::vector<float> hit = std::string(c.name) == "kick" ? kick_hit(frames, 0) : snare_hit(frames, 0);
        TimeStretcher stretcher(kSeed);
        ASSERT_EQ(stretcher.configure(2, kBlock, kInterval, true), 0);
        const Stereo out = stream(stretcher, mono_to_stereo(hit), c.rate, 512);
        ASSERT_GT(out.frames(), 5000);
        for (double ms : {15.0, 100.0}) {
            EXPECT_NEAR(stretched_energy_db(out.left, 0, hit, 0, c.rate, ms), 0.0, 1.5)
                << c.name << " at rate " << c.rate << ", first " << ms << " ms";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, OutputSeekAlignment,
                         ::testing::Combine(::testing::Values(0.25, 0.5, 1.0, 1.5, 2.0),
                                            ::testing::Bool()));

// Every call writes exactly n frames, whatever m and n are, and nothing beyond them.
TEST(TimeStretcherProcess, WritesExactlyTheRequestedFrames) {
    TimeStretcher stretcher(kSeed);
    ASSERT_EQ(stretcher.configure(2, kBlock, kInterval, true), 0);
    std::vector<float> x = sine(20000, 330.0, 0.5);
    const float* in[2] = {x.data(), x.data()};
    const std::pair<int, int> calls[] = {{0, 0}, {512, 0}, {0, 512}, {1, 1}, {1024, 512},
                                         {256, 512}, {7, 3000}, {5000, 17}, {1323, 1323}, {4096, 4096}};
    const float sentinel = 12345.0f;
    for (const auto& [m, n] : calls) {
        std::vector<float> left(static_cast<std::size_t>(n + 64), sentinel);
        std::vector<float> right(static_cast<std::size_t>(n + 64), sentinel);
        float* out[2] = {left.data(), right.data()};
        stretcher.process(in, m, out, n);
        for (int i = 0; i < n; ++i) {
            ASSERT_NE(left[i], sentinel) << m << "->" << n << " frame " << i;
            ASSERT_TRUE(std::isfinite(left[i]) && std::isfinite(right[i]));
        }
        for (int i = n; i < n + 64; ++i) {
            ASSERT_EQ(left[i], sentinel) << m << "->" << n << " wrote past the end";
            ASSERT_EQ(right[i], sentinel);
        }
    }
}

// The same input split into irregular calls at a steady time ratio gives the same signal,
// continuing seamlessly: a sine stays smooth across call boundaries.
TEST(TimeStretcherProcess, ContinuesSeamlesslyAcrossIrregularCalls) {
    TimeStretcher stretcher(kSeed);
    ASSERT_EQ(stretcher.configure(2, kBlock, kInterval, true), 0);
    const double rate = 0.5;
    const double hz = 220.0;
    std::vector<float> x = sine(80000, hz, 0.5);
    const std::int64_t seek = static_cast<std::int64_t>(stretcher.input_latency() + rate * stretcher.output_latency());
    const float* seek_in[2] = {x.data(), x.data()};
    stretcher.output_seek(seek_in, static_cast<int>(seek));
    std::mt19937 random(7);
    std::vector<float> out;
    std::int64_t position = seek;
    std::vector<float> left(4096), right(4096);
    while (position + 2048 < static_cast<std::int64_t>(x.size())) {
        const int n = 1 + static_cast<int>(random() % 1500);
        const int m = n / 2 + static_cast<int>(random() % 2);
        const float* in[2] = {x.data() + position, x.data() + position};
        float* to[2] = {left.data(), right.data()};
        stretcher.process(in, m, to, n);
        position += m;
        out.insert(out.end(), left.begin(), left.begin() + n);
    }
    // A 220 Hz sine of amplitude 0.5 changes by at most 2 pi f A / rate per frame.
    const double max_step = 2.0 * kPi * hz * 0.5 / kRate;
    double worst = 0.0;
    for (std::size_t i = 8192; i < out.size(); ++i) worst = std::max(worst, double(std::fabs(out[i] - out[i - 1])));
    EXPECT_LT(worst, max_step * 1.15);
    const double amplitude = rms(out, 8192, static_cast<std::int64_t>(out.size())) * std::sqrt(2.0);
    EXPECT_NEAR(amplitude, 0.5, 0.02);
}

TEST(TimeStretcherExact, TooShortGivesFalseAndZeros) {
    TimeStretcher stretcher(kSeed);
    ASSERT_EQ(stretcher.configure(2, kBlock, kInterval, false), 0);
    const struct { std::int64_t m, n; } cases[] = {{0, 100}, {100, 1000}, {2000, 2000}, {3000, 1500}};
    for (const auto& c : cases) {
        ASSERT_LT(static_cast<double>(c.m),
                  stretcher.input_latency() + double(c.m) / double(c.n) * stretcher.output_latency());
        std::vector<float> x(static_cast<std::size_t>(std::max<std::int64_t>(c.m, 1)), 0.5f);
        std::vector<float> left(static_cast<std::size_t>(c.n), 1.0f), right(static_cast<std::size_t>(c.n), 1.0f);
        const float* in[2] = {x.data(), x.data()};
        float* out[2] = {left.data(), right.data()};
        EXPECT_FALSE(stretcher.exact(in, c.m, out, c.n)) << c.m << "->" << c.n;
        for (std::int64_t i = 0; i < c.n; ++i) {
            ASSERT_EQ(left[i], 0.0f);
            ASSERT_EQ(right[i], 0.0f);
        }
    }
}

class ExactAlignment : public ::testing::TestWithParam<double> {};

// A clip of m frames stretched to n: exactly n frames, an impulse at p lands at p x n / m,
// and a sine keeps its level through the middle of the clip.
TEST_P(ExactAlignment, ImpulsesLandAtScaledPositions) {
    const double stretch = GetParam();  // output frames per input frame
    TimeStretcher stretcher(kSeed);
    ASSERT_EQ(stretcher.configure(2, kBlock, kInterval, false), 0);
    const std::int64_t m = 30000;
    const std::int64_t n = std::llround(m * stretch);
    std::vector<float> x(static_cast<std::size_t>(m), 0.0f);
    // Impulses more than a block apart, including both ends of the clip.
    const std::int64_t impulses[] = {0, 8000, 15000, 22000, m - 1};
    for (std::int64_t p : impulses) x[static_cast<std::size_t>(p)] = 1.0f;
    std::vector<float> left(static_cast<std::size_t>(n + 16), 7.0f), right(static_cast<std::size_t>(n + 16), 7.0f);
    const float* in[2] = {x.data(), x.data()};
    float* out[2] = {left.data(), right.data()};
    ASSERT_TRUE(stretcher.exact(in, m, out, n));
    for (std::int64_t i = n; i < n + 16; ++i) ASSERT_EQ(left[i], 7.0f);
    for (std::int64_t p : impulses) {
        const std::int64_t predicted = std::min<std::int64_t>(n - 1, std::llround(p * stretch));
        const std::int64_t found = peak_index(left, std::max<std::int64_t>(0, predicted - 2000),
                                              std::min<std::int64_t>(n, predicted + 2000));
        EXPECT_NEAR(static_cast<double>(found), static_cast<double>(predicted), 4.0) << "impulse at " << p;
    }

    std::vector<float> tone = sine(static_cast<int>(m), 500.0, 0.4);
    const float* tone_in[2] = {tone.data(), tone.data()};
    ASSERT_TRUE(stretcher.exact(tone_in, m, out, n));
    EXPECT_NEAR(rms(left, n / 4, 3 * n / 4) * std::sqrt(2.0), 0.4, 0.01);
    EXPECT_NEAR(zero_crossing_hz(left, n / 4, 3 * n / 4), 500.0, 0.5);
}

INSTANTIATE_TEST_SUITE_P(Stretches, ExactAlignment, ::testing::Values(0.5, 1.0, 1.43, 2.0, 4.0));

// Renders depend only on the seed and the input: a reset brings back the very same output,
// another stretcher with the same seed gives it too, another seed does not.
TEST(TimeStretcherRepeatability, SameSeedGivesBitIdenticalRenders) {
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    std::vector<float> x = sine(60000, 440.0, 0.3);
    for (std::size_t i = 30000; i < x.size(); ++i) x[i] += noise(random);
    for (std::size_t i = 20000; i < 25000; ++i) x[i] = 0.0f;
    const Stereo input{x, sine(60000, 660.0, 0.2)};

    auto render = [&](TimeStretcher& stretcher) {
        stretcher.set_formant_base(200.0f / kRate);
        stretcher.set_formant_factor(0.84f);
        return stream(stretcher, input, 0.5, 512);
    };
    TimeStretcher first(kSeed);
    ASSERT_EQ(first.configure(2, kBlock, kInterval, true), 0);
    const Stereo a = render(first);
    first.reset();
    const Stereo b = render(first);
    TimeStretcher second(kSeed);
    ASSERT_EQ(second.configure(2, kBlock, kInterval, true), 0);
    const Stereo c = render(second);
    TimeStretcher other(kSeed + 1);
    ASSERT_EQ(other.configure(2, kBlock, kInterval, true), 0);
    const Stereo d = render(other);

    ASSERT_EQ(a.frames(), b.frames());
    ASSERT_EQ(a.frames(), c.frames());
    ASSERT_GT(a.frames(), 50000);
    const std::size_t bytes = a.left.size() * sizeof(float);
    EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), bytes), 0);
    EXPECT_EQ(std::memcmp(a.right.data(), b.right.data(), bytes), 0);
    EXPECT_EQ(std::memcmp(a.left.data(), c.left.data(), bytes), 0);
    EXPECT_EQ(std::memcmp(a.right.data(), c.right.data(), bytes), 0);
    EXPECT_NE(std::memcmp(a.left.data(), d.left.data(), bytes), 0);
}

// Split computation changes when the work is done, not what is computed: from the same start,
// its output is the plain output one interval later.
TEST(TimeStretcherSplit, EqualsPlainOutputDelayedByOneInterval) {
    std::vector<float> x = sine(40000, 300.0, 0.4);
    for (std::size_t i = 0; i < x.size(); i += 4410) x[i] += 0.5f;
    const float* in[2] = {x.data(), x.data()};
    auto render = [&](bool split) {
        TimeStretcher stretcher(kSeed);
        EXPECT_EQ(stretcher.configure(2, kBlock, kInterval, split), 0);
        std::vector<float> out;
        std::vector<float> left(512), right(512);
        for (std::int64_t position = 0; position + 384 <= static_cast<std::int64_t>(x.size()); position += 384) {
            const float* chunk[2] = {in[0] + position, in[1] + position};
            float* to[2] = {left.data(), right.data()};
            stretcher.process(chunk, 384, to, 512);
            out.insert(out.end(), left.begin(), left.end());
        }
        return out;
    };
    const std::vector<float> plain = render(false);
    const std::vector<float> split = render(true);
    ASSERT_EQ(plain.size(), split.size());
    double worst = 0.0;
    double peak = 0.0;
    for (std::size_t i = 0; i + kInterval < split.size(); ++i) {
        worst = std::max(worst, double(std::fabs(split[i + kInterval] - plain[i])));
        peak = std::max(peak, double(std::fabs(plain[i])));
    }
    EXPECT_GT(peak, 0.3);
    EXPECT_LT(worst, 1e-6);
    for (int i = 0; i < kInterval; ++i) ASSERT_EQ(split[static_cast<std::size_t>(i)], 0.0f);
}

// An output seek spread over calls leaves the stream exactly as one done at once, whatever
// the units per call, with split computation or without; it takes the units it announces.
TEST(TimeStretcherSpreadSeek, EqualsAWholeSeekBitForBit) {
    std::vector<float> x = sine(60000, 220.0, 0.3);
    for (std::size_t i = 0; i < x.size(); i += 3000) x[i] += 0.6f;
    const Stereo input{x, sine(60000, 330.0, 0.2)};
    const double rate = 1.37;
    auto render = [&](bool split, int units_per_call, int* units_taken) {
        TimeStretcher stretcher(kSeed);
        EXPECT_EQ(stretcher.configure(2, kBlock, kInterval, split), 0);
        stretcher.set_formant_base(200.0f / kRate);
        stretcher.set_formant_factor(0.8f);
        const auto seek = static_cast<int>(stretcher.input_latency() + rate * stretcher.output_latency());
        const float* seek_in[2] = {input.left.data(), input.right.data()};
        if (units_per_call == 0) {
            stretcher.output_seek(seek_in, seek);
        } else {
            stretcher.begin_output_seek(seek_in, seek);
            int units = 0;
            while (!stretcher.continue_output_seek(units_per_call)) units += units_per_call;
            *units_taken = units + units_per_call;
        }
        Stereo out;
        std::vector<float> left(512), right(512);
        for (std::int64_t position = seek; position + 700 <= input.frames(); position += 700) {
            const float* in[2] = {input.left.data() + position, input.right.data() + position};
            float* to[2] = {left.data(), right.data()};
            stretcher.process(in, 700, to, 512);
            out.left.insert(out.left.end(), left.begin(), left.end());
            out.right.insert(out.right.end(), right.begin(), right.end());
        }
        return std::make_pair(out, stretcher.output_seek_units());
    };
    for (bool split : {true, false}) {
        const auto whole = render(split, 0, nullptr);
        ASSERT_GT(whole.first.frames(), 30000);
        EXPECT_GT(rms(whole.first.left, 0, 2000), 0.1);
        for (int units_per_call : {1, 3, 7, whole.second}) {
            int taken = 0;
            const auto spread = render(split, units_per_call, &taken);
            ASSERT_EQ(spread.first.frames(), whole.first.frames());
            const std::size_t bytes = whole.first.left.size() * sizeof(float);
            EXPECT_EQ(std::memcmp(spread.first.left.data(), whole.first.left.data(), bytes), 0)
                << "split " << split << ", " << units_per_call << " units per call";
            EXPECT_EQ(std::memcmp(spread.first.right.data(), whole.first.right.data(), bytes), 0);
            // Whole calls of units: the last one may have room to spare, never a call too many.
            EXPECT_GE(taken, whole.second);
            EXPECT_LT(taken - units_per_call, whole.second);
        }
    }
}

// A seek still pending when the stream goes on is finished first.
TEST(TimeStretcherSpreadSeek, ProcessFinishesAPendingSeek) {
    const Stereo input = mono_to_stereo(sine(40000, 440.0, 0.3));
    auto first_call = [&](bool spread) {
        TimeStretcher stretcher(kSeed);
        EXPECT_EQ(stretcher.configure(2, kBlock, kInterval, true), 0);
        const int seek = stretcher.input_latency() + stretcher.output_latency();
        const float* seek_in[2] = {input.left.data(), input.right.data()};
        if (spread) {
            stretcher.begin_output_seek(seek_in, seek);
            EXPECT_FALSE(stretcher.continue_output_seek(5));
        } else {
            stretcher.output_seek(seek_in, seek);
        }
        std::vector<float> left(512), right(512);
        const float* in[2] = {input.left.data() + seek, input.right.data() + seek};
        float* to[2] = {left.data(), right.data()};
        stretcher.process(in, 512, to, 512);
        return left;
    };
    const std::vector<float> whole = first_call(false);
    EXPECT_GT(rms(whole, 0, 512), 0.1);
    EXPECT_EQ(first_call(true), whole);
}

TEST(TimeStretcherParameters, TranspositionStaysAtOne) {
    TimeStretcher stretcher(kSeed);
    ASSERT_EQ(stretcher.configure(2, kBlock, kInterval, true), 0);
    EXPECT_TRUE(stretcher.set_transpose_factor(1.0f, 0.0f));
    EXPECT_FALSE(stretcher.set_transpose_factor(2.0f, 0.0f));
    EXPECT_FALSE(stretcher.set_transpose_factor(std::numeric_limits<float>::quiet_NaN()));
    stretcher.clear_freq_map();
    // A sine keeps its frequency after the refused transposition.
    Stereo out = stream(stretcher, mono_to_stereo(sine(40000, 440.0, 0.5)), 1.0, 512);
    EXPECT_NEAR(zero_crossing_hz(out.left, 8192, out.frames()), 440.0, 0.5);
}

// A formant factor of 1 is no shift at all: the output equals the output without formant calls.
TEST(TimeStretcherParameters, UnitFormantFactorChangesNothing) {
    const Stereo input = mono_to_stereo(sine(40000, 250.0, 0.5));
    TimeStretcher plain(kSeed);
    ASSERT_EQ(plain.configure(2, kBlock, kInterval, true), 0);
    const Stereo a = stream(plain, input, 0.5, 512);
    TimeStretcher shifted(kSeed);
    ASSERT_EQ(shifted.configure(2, kBlock, kInterval, true), 0);
    shifted.set_formant_base(200.0f / kRate);
    shifted.set_formant_factor(1.7f);
    shifted.set_formant_factor(1.0f, false);
    shifted.set_formant_factor(-3.0f);  // refused, keeps 1
    shifted.set_formant_factor(std::numeric_limits<float>::infinity());
    const Stereo b = stream(shifted, input, 0.5, 512);
    ASSERT_EQ(a.frames(), b.frames());
    EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace ovrin
