/*
 * Renders a small band arrangement from constant tables, sample by sample. An id picks a preset,
 * its tempo becomes sample offsets, and a loop over the bars adds chord, bass, melody and drum
 * events to one canvas of four stereo stems. Overlapping events sum, and each is cut at the end of
 * the canvas. Hi-hat and snare draw from one noise stream, so the order of the drum calls is part
 * of the sound, and the same id and rate repeat the same noise.
 */
#include "tracks/grooves.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ovrin {
namespace {

constexpr double kTwoPi = 6.283185307179586;
// This and the next constant are two and three times kTwoPi, for the second and third harmonics of
// a note.
constexpr double kFourPi = 12.566370614359172;
constexpr double kSixPi = 18.84955592153876;
constexpr double kFifthRatio = 1.4983070768766815;  // 2^(7/12)
constexpr double kVibratoRadPerSec = 32.67256359733385;  // 5.2 Hz
constexpr double kSnareRadPerSec = 1193.8052083641214;   // 190 Hz
// Must not be zero: xorshift maps zero to zero, and the noise would become a constant.
constexpr std::uint32_t kNoiseSeed = 0x12345678u;

using C = GrooveChord;

// Distinct bars of the two blues forms, named as in their letter sequences.
constexpr C kBluesA{{55, 57, 61, 64}, 45, {72, 73, 76, 69}};
// One entry describes one bar: the notes of the held chord, a bass note and four melody notes, all
// as MIDI numbers.
constexpr C kBluesB{{57, 60, 62, 66}, 38, {74, 77, 78, 74}};
constexpr C kBluesC{{56, 59, 62, 64}, 40, {76, 79, 80, 76}};
constexpr std::array<C, 12> kBlues{kBluesA, kBluesB, kBluesA, kBluesA, kBluesB, kBluesB,
                                   kBluesA, kBluesA, kBluesC, kBluesB, kBluesA, kBluesC};

// Two entries serve eight bars because the bar index wraps: bars 0, 2, 4 and 6 take the first, the
// odd bars the second.
constexpr std::array<C, 2> kFunk{{
    {{59, 62, 66, 67}, 40, {76, 74, 71, 74}},
    {{55, 61, 66, 69}, 45, {76, 73, 71, 69}},
}};

constexpr std::array<C, 8> kJazz{{
    {{60, 63, 67, 70}, 36, {72, 75, 74, 70}},
    {{57, 60, 63, 65}, 41, {72, 70, 69, 65}},
    {{58, 62, 65, 69}, 46, {74, 72, 70, 65}},
    {{58, 62, 63, 67}, 39, {75, 74, 70, 67}},
    {{57, 60, 63, 67}, 45, {72, 70, 67, 63}},
    {{54, 60, 63, 68}, 38, {74, 70, 68, 66}},
    {{58, 62, 65, 67}, 43, {74, 72, 70, 67}},
    {{59, 63, 65, 68}, 43, {71, 74, 75, 72}},
}};

constexpr std::array<C, 4> kJRock{{
    {{59, 62, 66, 67}, 40, {76, 74, 71, 74}},
    {{55, 59, 60, 64}, 36, {72, 76, 79, 76}},
    {{55, 59, 62, 67}, 43, {74, 79, 78, 74}},
    {{57, 62, 66, 69}, 42, {74, 76, 78, 81}},
}};

constexpr std::array<C, 4> kBossa{{
    {{57, 60, 64, 65}, 38, {76, 74, 72, 69}},
    {{59, 64, 65, 69}, 43, {76, 74, 71, 67}},
    {{55, 59, 60, 64}, 36, {72, 76, 79, 76}},
    {{55, 61, 65, 69}, 45, {76, 72, 69, 67}},
}};

constexpr std::array<C, 4> kCityPop{{
    {{57, 60, 64, 65}, 41, {76, 74, 72, 69}},
    {{56, 59, 62, 64}, 40, {76, 79, 80, 76}},
    {{57, 60, 64, 67}, 45, {72, 76, 79, 76}},
    {{57, 59, 62, 65}, 43, {74, 72, 71, 69}},
}};

constexpr C kSlowA{{58, 62, 65, 67}, 43, {74, 72, 70, 67}};
constexpr C kSlowB{{60, 63, 67, 70}, 36, {72, 75, 74, 70}};
constexpr C kSlowC{{58, 62, 63, 67}, 39, {75, 74, 70, 67}};
constexpr C kSlowD{{54, 60, 62, 65}, 38, {74, 77, 74, 72}};
constexpr std::array<C, 12> kSlowBlues{kSlowA, kSlowA, kSlowA, kSlowA, kSlowB, kSlowB,
                                       kSlowA, kSlowA, kSlowC, kSlowD, kSlowA, kSlowD};

constexpr std::array<C, 4> kNeoSoul{{
    {{60, 63, 67, 70}, 36, {72, 74, 75, 79}},
    {{56, 60, 63, 67}, 41, {75, 72, 70, 68}},
    {{58, 62, 68, 72}, 46, {74, 72, 70, 67}},
    {{59, 63, 65, 68}, 43, {71, 74, 75, 72}},
}};

// The progressions differ in length, so a preset views its table instead of holding it, and the
// tables must live as long as the presets. Each bar count is a multiple of its progression's
// length, so a groove ends on a whole pass.
constexpr std::array<GroovePreset, 7> kPresets{{
    {"blues-a-108", "Texas Blues Shuffle in A", 108.0, 12, kBlues},
    {"funk-em-106", "Velvet Pocket Funk", 106.0, 8, kFunk},
    {"jazz-bb-132", "Autumn Corner Swing", 132.0, 8, kJazz},
    {"jrock-em-148", "Shimokitazawa J-Rock Riff", 148.0, 8, kJRock},
    {"bossa-dm-124", "Rio Coast Bossa Practice", 124.0, 8, kBossa},
    {"citypop-am-114", "Tokyo City Pop Funk", 114.0, 8, kCityPop},
    {"slowblues-gm-68", "Late Hour Minor Blues", 68.0, 12, kSlowBlues},
}};

// Kept out of kPresets, so it is not offered among the selectable grooves, yet any id that is not
// found there gets it.
constexpr GroovePreset kFallbackPreset{"", "Midnight Neo-Soul Groove", 88.0, 8, kNeoSoul};

// Equal temperament around note 69 at 440 Hz. Twelve notes down halve the frequency: 57 gives 220
// Hz and 45 gives 110 Hz.
double midi_hz(std::int32_t note) {
    return std::pow(2.0, (static_cast<double>(note) - 69.0) / 12.0) * 440.0;
}

// One 32-bit xorshift stream for the whole render.
class Noise {
public:
    // Advances the stream and maps the state to -1 to 1; a state of 2^31 gives 0. The order and
    // sizes of the shifts fix the sequence, so a change to them alters every hi-hat and snare.
    float next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        const float unit = static_cast<float>(state_) * 2.3283064365386963e-10f;  // 2^-32
        return unit * 2.0f - 1.0f;
    }

private:
    std::uint32_t state_ = kNoiseSeed;
};

// The eight channels of a render and its length.
class GrooveCanvas {
public:
    // The channels start at zero because the renderers add to what is there.
    GrooveCanvas(std::uint64_t frames, double rate) : frames_(frames), rate_(rate) {
        for (auto& stem : stems_) {
            stem.left.assign(frames, 0.0f);
            stem.right.assign(frames, 0.0f);
        }
    }

    // Samples an event starting at `start` with nominal `length` may write.
    std::uint64_t span_of(std::uint64_t start, std::uint64_t length) const {
        // Testing the start first keeps the subtraction from wrapping around. On 1000 frames, an
        // event at 900 with length 300 gets 100 samples, and one at 1000 gets none.
        return start >= frames_ ? 0 : std::min(length, frames_ - start);
    }

    // The index counts from the event's own start, so every envelope and oscillator begins at time
    // zero.
    double seconds(std::uint64_t k) const { return static_cast<double>(k) / rate_; }
    StereoStem& stem(int index) { return stems_[static_cast<std::size_t>(index)]; }
    // Moves the stems out and leaves the canvas without its samples, so nothing may be rendered
    // after it.
    std::vector<StereoStem> take() { return {std::make_move_iterator(stems_.begin()),
                                             std::make_move_iterator(stems_.end())}; }

private:
    std::uint64_t frames_;
    double rate_;
    std::array<StereoStem, 4> stems_;
};

// The right channel's share of each chord note; the left gets the rest. The first note is 0.8 left
// and 0.2 right, the last the reverse.
constexpr std::array<double, 4> kPadPan{0.2, 0.4, 0.6, 0.8};

// Adds four notes to stem 1, each a sine with a quieter octave above that dies away sooner than
// the note itself.
void render_chord(GrooveCanvas& canvas, std::uint64_t start, std::uint64_t length,
                  const std::array<std::int32_t, 4>& notes) {
    const std::uint64_t n = canvas.span_of(start, length);
    if (n == 0) {
        return;
    }
    std::array<double, 4> omega{};
    std::array<double, 4> omega2{};
    std::array<double, 4> left_share{};
    for (std::size_t q = 0; q < 4; ++q) {
        const double f = midi_hz(notes[q]);
        omega[q] = f * kTwoPi;
        omega2[q] = f * kFourPi;
        left_share[q] = 1.0 - kPadPan[q];
    }
    // Formed only once the span is known not to be empty, so the offset lies inside the channel.
    // The other renderers keep the same order.
    float* left = canvas.stem(1).left.data() + start;
    float* right = canvas.stem(1).right.data() + start;
    for (std::uint64_t k = 0; k < n; ++k) {
        const double t = canvas.seconds(k);
        const double overtone = 0.25 * std::exp(-5.0 * t);
        double sum_left = 0.0;
        double sum_right = 0.0;
        for (std::size_t q = 0; q < 4; ++q) {
            const double tone = std::sin(omega[q] * t) + overtone * std::sin(omega2[q] * t);
            sum_left += left_share[q] * tone;
            sum_right += kPadPan[q] * tone;
        }
        // A linear rise over 15 ms starts the note from silence and so avoids a click; the
        // exponential then falls to about 37 % every 1.45 s.
        const double env = std::exp(-t / 1.45) * std::min(t / 0.015, 1.0) * 0.11;
        left[k] += static_cast<float>(env * sum_left);
        right[k] += static_cast<float>(env * sum_right);
    }
}

// Takes a frequency rather than a note number because the bar's last bass note is a ratio of the
// root. Both channels of stem 2 get the same sample, which keeps the bass in the centre.
void render_bass(GrooveCanvas& canvas, std::uint64_t start, std::uint64_t length, double hz) {
    const std::uint64_t n = canvas.span_of(start, length);
    if (n == 0) {
        return;
    }
    const double omega = hz * kTwoPi;
    const double omega2 = hz * kFourPi;
    float* left = canvas.stem(2).left.data() + start;
    float* right = canvas.stem(2).right.data() + start;
    for (std::uint64_t k = 0; k < n; ++k) {
        const double t = canvas.seconds(k);
        const double x = std::exp(-t / 0.26) * std::min(t / 0.008, 1.0) * 0.34 *
                         (std::sin(omega * t) + 0.32 * std::exp(-8.0 * t) * std::sin(omega2 * t));
        const float sample = static_cast<float>(x);
        left[k] += sample;
        right[k] += sample;
    }
}

// Adds one note to stem 0 from three harmonics, slightly stronger on the right.
void render_melody(GrooveCanvas& canvas, std::uint64_t start, std::uint64_t length,
                   std::int32_t note) {
    const std::uint64_t n = canvas.span_of(start, length);
    if (n == 0) {
        return;
    }
    const double hz = midi_hz(note);
    const double omega = hz * kTwoPi;
    const double omega2 = hz * kFourPi;
    const double omega3 = hz * kSixPi;
    float* left = canvas.stem(0).left.data() + start;
    float* right = canvas.stem(0).right.data() + start;
    for (std::uint64_t k = 0; k < n; ++k) {
        const double t = canvas.seconds(k);
        // The vibrato scales the phase, not the momentary frequency, so the pitch swing widens the
        // longer the note rings.
        const double v = 1.0 + 0.004 * std::sin(kVibratoRadPerSec * t);
        const double x = std::exp(-t / 0.32) * std::min(t / 0.025, 1.0) * 0.22 *
                         (std::sin(omega * v * t) + 0.28 * std::sin(omega2 * v * t) +
                          0.1 * std::sin(omega3 * v * t));
        const float sample = static_cast<float>(x);
        left[k] += sample * 0.95f;
        right[k] += sample * 1.0f;
    }
}

void render_hihat(GrooveCanvas& canvas, Noise& noise, std::uint64_t start, std::uint64_t length,
                  float accent) {
    const std::uint64_t n = canvas.span_of(start, length);
    if (n == 0) {
        return;
    }
    float* left = canvas.stem(3).left.data() + start;
    float* right = canvas.stem(3).right.data() + start;
    float previous = 0.0f;
    for (std::uint64_t k = 0; k < n; ++k) {
        const double t = canvas.seconds(k);
        const float env = static_cast<float>(std::exp(-t / 0.012));
        const float current = noise.next();
        // Subtracting most of the previous noise value thins out the low frequencies and leaves a
        // bright hiss. The history starts at zero for each hit.
        const float sample = env * accent * (current - 0.85f * previous);
        previous = current;
        left[k] += sample * 0.7f;
        right[k] += sample * 1.1f;
    }
}

// The factor multiplying time in the sine falls from 162 at the start towards 52 and is about 92
// after 22 ms, which gives the drop in pitch.
void render_kick(GrooveCanvas& canvas, std::uint64_t start, std::uint64_t length) {
    const std::uint64_t n = canvas.span_of(start, length);
    if (n == 0) {
        return;
    }
    float* left = canvas.stem(3).left.data() + start;
    float* right = canvas.stem(3).right.data() + start;
    for (std::uint64_t k = 0; k < n; ++k) {
        const double t = canvas.seconds(k);
        // The sweep frequency times t, not its integral: the kick's own click.
        const double phase = ((52.0 + 110.0 * std::exp(-t / 0.022)) * kTwoPi) * t;
        const float sample = static_cast<float>(0.55 * std::exp(-t / 0.065) * std::sin(phase));
        left[k] += sample;
        right[k] += sample;
    }
}

// Mixes a short 190 Hz tone with noise that fades more slowly, so the tail is mostly noise. Like
// the hi-hat, it draws one noise value per sample written, so a changed length shifts all later
// noise.
void render_snare(GrooveCanvas& canvas, Noise& noise, std::uint64_t start, std::uint64_t length) {
    const std::uint64_t n = canvas.span_of(start, length);
    if (n == 0) {
        return;
    }
    float* left = canvas.stem(3).left.data() + start;
    float* right = canvas.stem(3).right.data() + start;
    for (std::uint64_t k = 0; k < n; ++k) {
        const double t = canvas.seconds(k);
        const float grain = noise.next();
        const double x = 0.32 * std::exp(-t / 0.03) * std::sin(kSnareRadPerSec * t) +
                         0.28 * std::exp(-t / 0.045) * static_cast<double>(grain);
        const float sample = static_cast<float>(x);
        left[k] += sample * 1.0f;
        right[k] += sample * 0.96f;
    }
}

}  // namespace

std::uint64_t to_sample_count(double samples) {
    // Written as a negation so that NaN also gives 0, along with zero and negative values.
    if (!(samples > 0.0)) {
        return 0;
    }
    const double rounded = std::round(samples);
    // Converting a double of 2^64 or more to this type is undefined in C++, so such values,
    // infinity included, become the largest count.
    if (rounded >= 18446744073709551616.0) {  // 2^64
        return std::numeric_limits<std::uint64_t>::max();
    }
    return static_cast<std::uint64_t>(rounded);
}

// The id must match exactly. The result refers to a constant either way, so the reference stays
// valid for the whole run.
const GroovePreset& groove_preset(std::string_view id) {
    for (const auto& preset : kPresets) {
        if (preset.id == id) {
            return preset;
        }
    }
    return kFallbackPreset;
}

std::span<const GroovePreset> selectable_groove_presets() { return kPresets; }

GrooveTimings groove_timings(const GroovePreset& preset, std::uint32_t sample_rate) {
    const double r = static_cast<double>(sample_rate);
    // At 108 beats per minute and 48,000 Hz a beat is 26,666.67 samples, so twelve bars come to
    // 1,280,000 frames and a chord to 106,667. The beat itself stays unrounded, and only finished
    // products are rounded.
    const double spb = (60.0 / preset.tempo_bpm) * r;
    GrooveTimings timings;
    timings.samples_per_beat = spb;
    timings.frames = to_sample_count(static_cast<double>(preset.bars * 4) * spb);
    timings.chord_length = to_sample_count(4.0 * spb);
    timings.bass_length = to_sample_count(0.85 * spb);
    timings.melody_length = to_sample_count(0.65 * spb);
    // Drum lengths follow the clock, not the tempo: at 48,000 Hz a hi-hat is 2,160 samples in
    // every groove.
    timings.hihat_length = to_sample_count(0.045 * r);
    timings.kick_length = to_sample_count(0.18 * r);
    timings.snare_length = to_sample_count(0.14 * r);
    // Notes fall on beats 0, 1.5, 2 and 3.5 and last 0.85 of a beat, so the second rings into the
    // third and the last into the next bar.
    timings.bass_onsets = {to_sample_count(0.0 * spb), to_sample_count(1.5 * spb),
                           to_sample_count(spb + spb), to_sample_count(3.5 * spb)};
    timings.melody_onsets = {to_sample_count(0.25 * spb), to_sample_count(1.25 * spb),
                             to_sample_count(2.25 * spb), to_sample_count(3.25 * spb)};
    // Eight evenly spaced half beats; the drum pattern picks its hits by this index.
    for (std::size_t j = 0; j < timings.drum_onsets.size(); ++j) {
        timings.drum_onsets[j] = to_sample_count((static_cast<double>(j) * 0.5) * spb);
    }
    return timings;
}

SynthesizedGroove synthesize_builtin_groove(std::string_view id, std::uint32_t sample_rate) {
    const GroovePreset& preset = groove_preset(id);
    const GrooveTimings timings = groove_timings(preset, sample_rate);
    const double spb = timings.samples_per_beat;
    GrooveCanvas canvas(timings.frames, static_cast<double>(sample_rate));

    Noise noise;
    const std::size_t entries = preset.progression.size();
    for (std::uint32_t i = 0; i < preset.bars; ++i) {
        const GrooveChord& entry = preset.progression[i % entries];
        // Worked out from the first bar each time, so rounding does not pile up: in the example at
        // 48,000 Hz, bar 3 starts at 320,000, while three rounded bars would give 320,001.
        const std::uint64_t bar_start = to_sample_count(static_cast<double>(i * 4) * spb);

        render_chord(canvas, bar_start, timings.chord_length, entry.chord);
        const double root_hz = midi_hz(entry.bass);
        for (std::size_t q = 0; q < timings.bass_onsets.size(); ++q) {
            // The last note of the bar walks up a fifth.
            const double hz = q == 3 ? root_hz * kFifthRatio : root_hz;
            render_bass(canvas, bar_start + timings.bass_onsets[q], timings.bass_length, hz);
        }
        for (std::size_t q = 0; q < timings.melody_onsets.size(); ++q) {
            render_melody(canvas, bar_start + timings.melody_onsets[q], timings.melody_length,
                          entry.melody[q]);
        }
        for (std::size_t j = 0; j < timings.drum_onsets.size(); ++j) {
            const std::uint64_t at = bar_start + timings.drum_onsets[j];
            // Louder on the beat than between beats. It must stay ahead of the snare, since both
            // take their noise from the same stream.
            render_hihat(canvas, noise, at, timings.hihat_length, j % 2 == 0 ? 0.14f : 0.08f);
            // Kicks land on beats 0, 1.5 and 2 of the bar, and the snare below on beats 1 and 3,
            // counted from zero.
            if (j == 0 || j == 3 || j == 4) {
                render_kick(canvas, at, timings.kick_length);
            }
            if (j == 2 || j == 6) {
                render_snare(canvas, noise, at, timings.snare_length);
            }
        }
    }

    return SynthesizedGroove{canvas.take(), timings.frames, std::string(preset.title)};
}

}  // namespace ovrin
