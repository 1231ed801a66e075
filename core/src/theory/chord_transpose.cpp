// ovrin_transpose_chord: moves a chord symbol by semitones and respells its
// root and slash bass for the key it lands in.
#include <cstring>
#include <string>

#include "ovrin_core.h"
#include "theory/note_spelling.h"
#include "theory/text_copy.h"

namespace {

using ovrin::theory::pitch_class;

bool starts_with(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// A quality that keeps a major third, so a bass a major third up is that third.
bool is_major_like(const std::string& quality) {
    if (quality.empty() || starts_with(quality, "maj")) return true;
    return !starts_with(quality, "-") && !starts_with(quality, "m") && !starts_with(quality, "dim");
}

// The major third above a root, or null for the roots (C#, F#) whose third is
// better spelled by the key.
const char* major_third_of(int root_pc) {
    static const char* const kThirds[12] = {"E",  nullptr, "F#", "G", "G#", "A",
                                            nullptr, "B", "C",  "C#", "D", "D#"};
    return kThirds[pitch_class(root_pc)];
}

}  // namespace

extern "C" int32_t ovrin_transpose_chord(const char* symbol, int32_t semitones,
                                         int32_t target_key_pc, int32_t target_is_minor,
                                         char* out, int32_t capacity) {
    if (symbol == nullptr || out == nullptr || capacity <= 0) return -1;
    const std::string text(symbol);
    if (text == "N.C." || text == "NC") return ovrin::theory::copy_text_out(text, out, capacity);

    size_t root_length = 0;
    const int root = ovrin::theory::parse_chord_root(text.c_str(), text.size(), false, &root_length);
    if (root < 0) return -1;

    const int key = pitch_class(target_key_pc);
    const bool minor = target_is_minor != 0;
    const bool flats = ovrin::theory::key_prefers_flats(key, minor);
    const int new_root = pitch_class(static_cast<int64_t>(root) + semitones);
    std::string result = ovrin::theory::spell_note_in_key(new_root, flats, key, minor);

    const std::string rest = text.substr(root_length);
    const size_t slash = rest.rfind('/');
    if (slash != std::string::npos) {
        const std::string bass_text = rest.substr(slash + 1);
        size_t bass_length = 0;
        const int bass = ovrin::theory::parse_chord_root(bass_text.c_str(), bass_text.size(), true,
                                                         &bass_length);
        if (bass >= 0 && bass_length == bass_text.size()) {
            const std::string quality = rest.substr(0, slash);
            const int new_bass = pitch_class(static_cast<int64_t>(bass) + semitones);
            const char* bass_name = nullptr;
            if (is_major_like(quality) && pitch_class(new_bass - new_root) == 4) {
                bass_name = major_third_of(new_root);
            }
            if (bass_name == nullptr) {
                bass_name = ovrin::theory::spell_note_in_key(new_bass, flats, key, minor);
            }
            result += quality;
            result += '/';
            result += bass_name;
            return ovrin::theory::copy_text_out(result, out, capacity);
        }
    }
    result += rest;
    return ovrin::theory::copy_text_out(result, out, capacity);
}
