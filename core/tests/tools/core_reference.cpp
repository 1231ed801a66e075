// The native build's answers for a fixed set of inputs, so that the WebAssembly build
// can be held to the same bytes.
//
//   core_reference <folder>
//
// Writes every analysis input into <folder> as raw little-endian 32-bit float
// samples and prints one JSON object per line on standard output: the call, its
// arguments (input files by name), its return code and the text found in the output
// buffer afterwards. Texts are written byte for byte: every byte outside printable
// ASCII appears as \u00XX, so a reader that maps code units to bytes (latin1) gets
// the exact bytes back.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "analysis_test_signals.h"
#include "ovrin_core.h"

namespace {

using analysis_test::add_chords;
using analysis_test::add_clicks;
using analysis_test::midi_hz;
using analysis_test::sine;

// Output buffers are pre-filled with this byte and end in one NUL past the
// capacity, so that what a call leaves untouched shows in the text as well.
constexpr char kUntouched = '~';

std::string json_text(const std::string& bytes) {
    std::string out = "\"";
    for (const unsigned char c : bytes) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

struct OutputBuffer {
    explicit OutputBuffer(int32_t capacity)
        : bytes(static_cast<size_t>(capacity > 0 ? capacity : 0) + 1, kUntouched) {
        bytes.back() = '\0';
    }
    char* data() { return bytes.data(); }
    std::string text() const { return std::string(bytes.data()); }
    std::vector<char> bytes;
};

// ---- Music theory -------------------------------------------------------------------

void key_name_calls() {
    for (int32_t pc = -14; pc <= 25; ++pc) {
        for (int32_t minor : {0, 1, -1, 7}) {
            OutputBuffer out(32);
            const int32_t rc = ovrin_key_name(pc, minor, out.data(), 32);
            std::printf("{\"call\":\"key_name\",\"args\":[%d,%d],\"capacity\":32,\"rc\":%d,\"text\":%s}\n",
                        pc, minor, rc, json_text(out.text()).c_str());
        }
    }
    for (int32_t capacity : {9, 8, 7, 1, 0, -5}) {
        OutputBuffer out(capacity);
        const int32_t rc = ovrin_key_name(0, 0, out.data(), capacity);
        std::printf("{\"call\":\"key_name\",\"args\":[0,0],\"capacity\":%d,\"rc\":%d,\"text\":%s}\n",
                    capacity, rc, json_text(out.text()).c_str());
    }
    for (int32_t pc : {INT_MIN, INT_MAX}) {
        OutputBuffer out(32);
        const int32_t rc = ovrin_key_name(pc, 1, out.data(), 32);
        std::printf("{\"call\":\"key_name\",\"args\":[%d,1],\"capacity\":32,\"rc\":%d,\"text\":%s}\n",
                    pc, rc, json_text(out.text()).c_str());
    }
}

void suggest_capo_calls() {
    const auto call = [](int32_t pc, int32_t minor, int32_t capacity) {
        OutputBuffer out(capacity);
        int32_t fret = -99;
        const int32_t rc = ovrin_suggest_capo(pc, minor, &fret, out.data(), capacity);
        std::printf("{\"call\":\"suggest_capo\",\"args\":[%d,%d],\"capacity\":%d,\"rc\":%d,"
                    "\"fret\":%d,\"text\":%s}\n",
                    pc, minor, capacity, rc, fret, json_text(out.text()).c_str());
    };
    for (int32_t pc = -13; pc <= 25; ++pc) {
        for (int32_t minor : {0, 1, 3}) call(pc, minor, 32);
    }
    for (int32_t capacity : {3, 2, 1, 0}) call(9, 1, capacity);  // "Am" needs 3 bytes
    call(INT_MIN, 0, 32);
    call(INT_MAX, 1, 32);
}

void transpose_chord_calls() {
    const char* const symbols[] = {
        "C", "Am7", "D/F#", "C/E", "Bb", "A#", "F#", "C#m", "Ebmaj7", "Gsus4", "E7",
        "Cb", "B#", "am", "C/e", "C/G/B", "Cdim/E", "C6/9", "Cm/Eb", "Cmaj7/E", "F#7/A#",
        "G#m7b5", "Db/F", "N.C.", "NC", "N.C", "", "H", "x", "C/", "/E", "Bb/",
        "E\xE2\x99\xAD" "m", "F\xE2\x99\xAF" "7", "C/E\xE2\x99\xAD", "E\xE2\x99", "\xC3\xA9",
        "Cmaj9#11/G", "D-7", "Bbm/Db",
    };
    const int32_t shifts[] = {0, 1, 2, 5, 7, 11, 12, -1, -2, -7, -13, INT_MAX, INT_MIN};
    for (const char* symbol : symbols) {
        for (int32_t semitones : shifts) {
            for (int32_t key = 0; key < 12; ++key) {
                for (int32_t minor : {0, 1}) {
                    OutputBuffer out(32);
                    const int32_t rc = ovrin_transpose_chord(symbol, semitones, key, minor, out.data(), 32);
                    std::printf("{\"call\":\"transpose_chord\",\"symbol\":%s,\"args\":[%d,%d,%d],"
                                "\"capacity\":32,\"rc\":%d,\"text\":%s}\n",
                                json_text(symbol).c_str(), semitones, key, minor, rc,
                                json_text(out.text()).c_str());
                }
            }
        }
    }
    // Capacities around the length of "Cmaj7/E" moved to "Fmaj7/A" (8 bytes with NUL).
    for (int32_t capacity : {9, 8, 7, 1}) {
        OutputBuffer out(capacity);
        const int32_t rc = ovrin_transpose_chord("Cmaj7/E", 5, 5, 0, out.data(), capacity);
        std::printf("{\"call\":\"transpose_chord\",\"symbol\":\"Cmaj7/E\",\"args\":[5,5,0],"
                    "\"capacity\":%d,\"rc\":%d,\"text\":%s}\n",
                    capacity, rc, json_text(out.text()).c_str());
    }
    // Key arguments far outside 0..11 are reduced like any pitch class.
    for (int32_t key : {-1, -12, 13, 100, INT_MIN, INT_MAX}) {
        OutputBuffer out(32);
        const int32_t rc = ovrin_transpose_chord("A#m", 0, key, 1, out.data(), 32);
        std::printf("{\"call\":\"transpose_chord\",\"symbol\":\"A#m\",\"args\":[0,%d,1],"
                    "\"capacity\":32,\"rc\":%d,\"text\":%s}\n",
                    key, rc, json_text(out.text()).c_str());
    }
}

void tuning_hint_calls() {
    const auto call = [](int32_t semitones, int32_t capacity) {
        OutputBuffer out(capacity);
        const int32_t rc = ovrin_tuning_hint(semitones, out.data(), capacity);
        std::printf("{\"call\":\"tuning_hint\",\"args\":[%d],\"capacity\":%d,\"rc\":%d,\"text\":%s}\n",
                    semitones, capacity, rc, json_text(out.text()).c_str());
    };
    for (int32_t semitones = -24; semitones <= 24; ++semitones) call(semitones, 64);
    call(INT_MIN, 64);
    call(INT_MAX, 64);
    for (int32_t capacity : {13, 12, 11, 0}) call(0, capacity);  // "Standard (E)" is 12 bytes
}

// ---- Analysis -----------------------------------------------------------------------

struct Channel {
    std::string file;  // empty: passed as a null pointer
    std::vector<float> samples;
};

struct AnalysisCase {
    std::string name;
    bool stems = false;
    double rate = 44100.0;
    int64_t frames = 0;  // as passed, which need not be the channel length
    int32_t capacity = 65536;
    Channel onset_left, onset_right, harmonic_left, harmonic_right;
};

// Deterministic white noise in -1..1.
struct Noise {
    uint32_t state;
    float next() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(static_cast<double>(state >> 8) / 8388608.0 - 1.0);
    }
};

std::vector<float> scaled(std::vector<float> samples, float gain) {
    for (float& s : samples) s *= gain;
    return samples;
}

const std::vector<std::vector<int>> kMajorCadence = {
    {48, 60, 64, 67}, {53, 60, 65, 69}, {55, 59, 62, 67}, {48, 60, 64, 67}};  // C F G C
const std::vector<std::vector<int>> kMinorCadence = {
    {45, 57, 60, 64}, {50, 57, 62, 65}, {52, 56, 59, 64}, {45, 57, 60, 64}};  // Am Dm E Am

std::vector<AnalysisCase> analysis_cases() {
    std::vector<AnalysisCase> cases;
    const auto mix = [&](const std::string& name, double rate, std::vector<float> left,
                         std::vector<float> right) {
        AnalysisCase c;
        c.name = name;
        c.rate = rate;
        c.frames = static_cast<int64_t>(left.size());
        c.onset_left = {name + ".left.f32", std::move(left)};
        if (!right.empty()) c.onset_right = {name + ".right.f32", std::move(right)};
        cases.push_back(std::move(c));
        return &cases.back();
    };

    {  // A click at 120 BPM, a little louder on the left.
        std::vector<float> click(static_cast<size_t>(12 * 44100.0), 0.0f);
        add_clicks(click, 44100.0, 120.0, 0.5);
        mix("click_120", 44100.0, click, scaled(click, 0.8f));
    }
    {  // I-IV-V-I in C major over a 100 BPM click.
        const double rate = 44100.0;
        std::vector<float> music(static_cast<size_t>(20 * rate), 0.0f);
        add_chords(music, rate, 4 * 60.0 / 100.0, kMajorCadence, 0.3);
        add_clicks(music, rate, 100.0, 0.3);
        std::vector<float> right = music;
        Noise noise{7u};
        for (float& s : right) s += 0.002f * noise.next();
        mix("chords_c_major", rate, music, right);
    }
    {  // i-iv-V-i in A minor at 48 kHz, 132 BPM.
        const double rate = 48000.0;
        std::vector<float> music(static_cast<size_t>(16 * rate), 0.0f);
        add_chords(music, rate, 4 * 60.0 / 132.0, kMinorCadence, 0.3);
        add_clicks(music, rate, 132.0, 0.25);
        mix("chords_a_minor", rate, music, music);
    }
    {  // A waltz: one chord per bar of three beats with strong first beats.
        const double rate = 22050.0;
        std::vector<float> music(static_cast<size_t>(24 * rate), 0.0f);
        add_chords(music, rate, 3 * 60.0 / 96.0, kMajorCadence, 0.3);
        add_clicks(music, rate, 96.0, 0.4, 3);
        mix("waltz_96", rate, music, {});
    }
    mix("silence", 44100.0, std::vector<float>(static_cast<size_t>(10 * 44100.0), 0.0f), {});
    {  // Half a second of noise inside three seconds of silence.
        std::vector<float> burst(static_cast<size_t>(3 * 44100.0), 0.0f);
        Noise noise{12345u};
        for (size_t i = 44100; i < 44100 + 22050; ++i) burst[i] = 0.6f * noise.next();
        mix("noise_burst", 44100.0, burst, {});
    }
    {  // Under the 1.5 s minimum: the neutral text.
        std::vector<float> brief(static_cast<size_t>(1.4 * 44100.0), 0.0f);
        Noise noise{99u};
        for (float& s : brief) s = 0.5f * noise.next();
        mix("short_noise", 44100.0, brief, {});
    }
    {  // A 446 Hz tone: about 23 cents sharp.
        const std::vector<float> tone = sine(446.0, 6.0, 44100.0, 0.5);
        mix("tone_446", 44100.0, tone, tone);
    }
    {  // Non-finite samples count as 0; the right channel is missing.
        std::vector<float> music(static_cast<size_t>(8 * 44100.0), 0.0f);
        add_chords(music, 44100.0, 2.0, kMajorCadence, 0.3);
        add_clicks(music, 44100.0, 120.0, 0.3);
        for (size_t i = 1000; i < music.size(); i += 977) {
            music[i] = (i / 977) % 3 == 0 ? NAN : ((i / 977) % 3 == 1 ? INFINITY : -INFINITY);
        }
        mix("non_finite_mono", 44100.0, music, {});
    }
    {  // Over 180 s: the long-track hop, at 8 kHz to stay small.
        const double rate = 8000.0;
        std::vector<float> music(static_cast<size_t>(190 * rate), 0.0f);
        add_chords(music, rate, 2.0, kMinorCadence, 0.3);
        add_clicks(music, rate, 120.0, 0.3);
        mix("long_190s", rate, music, {});
    }
    {  // Stems: tempo from a click, harmony from a separate pad.
        const double rate = 44100.0;
        std::vector<float> drums(static_cast<size_t>(16 * rate), 0.0f);
        add_clicks(drums, rate, 110.0, 0.5);
        std::vector<float> pad(drums.size(), 0.0f);
        add_chords(pad, rate, 4 * 60.0 / 110.0, kMinorCadence, 0.3);
        AnalysisCase c;
        c.name = "stems_dual";
        c.stems = true;
        c.rate = rate;
        c.frames = static_cast<int64_t>(drums.size());
        c.onset_left = {"stems_dual.onset_left.f32", drums};
        c.onset_right = {"stems_dual.onset_right.f32", scaled(drums, 0.9f)};
        c.harmonic_left = {"stems_dual.harmonic_left.f32", pad};
        c.harmonic_right = {"stems_dual.harmonic_right.f32", scaled(pad, 1.1f)};
        cases.push_back(std::move(c));

        // The same pair twice: one mix serves both roles, still written "stems".
        AnalysisCase same;
        same.name = "stems_same_pair";
        same.stems = true;
        same.rate = rate;
        same.frames = static_cast<int64_t>(pad.size());
        same.onset_left = {"stems_same_pair.left.f32", pad};
        same.harmonic_left = same.onset_left;  // the same file: the same pointer
        cases.push_back(std::move(same));
    }
    {  // Return codes: a text that does not fit, and arguments refused.
        std::vector<float> click(static_cast<size_t>(4 * 44100.0), 0.0f);
        add_clicks(click, 44100.0, 120.0, 0.5);
        mix("click_capacity_64", 44100.0, click, {})->capacity = 64;
        mix("click_capacity_31", 44100.0, click, {})->capacity = 31;
        mix("click_rate_7999", 7999.0, click, {})->capacity = 64;
        mix("click_frames_0", 44100.0, click, {})->frames = 0;
        cases.back().capacity = 64;
    }
    return cases;
}

bool write_samples(const std::string& folder, const Channel& channel) {
    if (channel.file.empty()) return true;
    const std::string path = folder + "/" + channel.file;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        std::fprintf(stderr, "core_reference: cannot write %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    const size_t written = std::fwrite(channel.samples.data(), sizeof(float), channel.samples.size(), file);
    const bool closed = std::fclose(file) == 0;
    if (written != channel.samples.size() || !closed) {
        std::fprintf(stderr, "core_reference: short write to %s\n", path.c_str());
        return false;
    }
    return true;
}

const float* pointer(const Channel& channel) {
    return channel.file.empty() ? nullptr : channel.samples.data();
}

std::string file_name(const Channel& channel) {
    return channel.file.empty() ? "null" : json_text(channel.file);
}

bool analysis_calls(const std::string& folder) {
    for (const AnalysisCase& c : analysis_cases()) {
        for (const Channel* channel : {&c.onset_left, &c.onset_right, &c.harmonic_left, &c.harmonic_right}) {
            if (!write_samples(folder, *channel)) return false;
        }
        OutputBuffer out(c.capacity);
        // The same-pair case must pass one pointer twice, as a caller with one mix does.
        const float* harmonic_left =
            c.harmonic_left.file == c.onset_left.file ? pointer(c.onset_left) : pointer(c.harmonic_left);
        const int32_t rc =
            c.stems ? ovrin_analyze_stems(pointer(c.onset_left), pointer(c.onset_right), harmonic_left,
                                          pointer(c.harmonic_right), c.frames, c.rate, out.data(),
                                          c.capacity)
                    : ovrin_analyze_audio(pointer(c.onset_left), pointer(c.onset_right), c.frames,
                                          c.rate, out.data(), c.capacity);
        std::printf("{\"call\":\"%s\",\"name\":%s,\"rate\":%.17g,\"frames\":%lld,"
                    "\"onset\":[%s,%s],\"harmonic\":[%s,%s],\"capacity\":%d,\"rc\":%d,\"text\":%s}\n",
                    c.stems ? "analyze_stems" : "analyze_audio", json_text(c.name).c_str(), c.rate,
                    static_cast<long long>(c.frames), file_name(c.onset_left).c_str(),
                    file_name(c.onset_right).c_str(), file_name(c.harmonic_left).c_str(),
                    file_name(c.harmonic_right).c_str(), c.capacity, rc, json_text(out.text()).c_str());
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: core_reference <folder for the input samples>\n");
        return 2;
    }
    static_assert(sizeof(float) == 4, "samples are written as 32-bit floats");
    key_name_calls();
    suggest_capo_calls();
    transpose_chord_calls();
    tuning_hint_calls();
    if (!analysis_calls(argv[1])) return 1;
    return std::fflush(stdout) == 0 ? 0 : 1;
}
