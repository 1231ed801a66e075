/*
 * Reads the pitch class out of chord or note text, and turns a pitch class back into a name that
 * suits a key. Parsing takes one letter and at most one accidental; spelling tries a few
 * exceptions tied to a key first and then falls back to the sharp or flat table. Table indexes go
 * through pitch_class first, so out-of-range integers wrap instead of reading past twelve entries.
 * Returned names are string literals, so callers must not free them.
 */
#include "theory/note_spelling.h"

namespace ovrin::theory {
namespace {

const char* const kSharpNames[12] = {"C",  "C#", "D",  "D#", "E",  "F",
                                     "F#", "G",  "G#", "A",  "A#", "B"};
const char* const kFlatNames[12] = {"C",  "Db", "D",  "Eb", "E",  "F",
                                    "Gb", "G",  "Ab", "A",  "Bb", "B"};

// Tonics whose keys read more naturally with flats.
const bool kMajorPrefersFlats[12] = {false, true,  false, true,  false, true,
                                     true,  false, true,  false, true,  false};
// Indexed by the minor tonic, so it differs from the major table: D (2) is true here but false for
// major.
const bool kMinorPrefersFlats[12] = {true,  false, true,  true,  false, true,
                                     false, true,  false, false, true,  false};

int natural_value(char letter) {
    switch (letter) {
        case 'C': return 0;
        case 'D': return 2;
        case 'E': return 4;
        case 'F': return 5;
        case 'G': return 7;
        case 'A': return 9;
        case 'B': return 11;
        default: return -1;
    }
}

}  // namespace

int pitch_class(int64_t v) {
    // The remainder takes the sign of v: -1 % 12 is -1, and adding 12 gives 11.
    int64_t r = v % 12;
    if (r < 0) r += 12;
    return static_cast<int>(r);
}

const char* sharp_name(int pc) { return kSharpNames[pitch_class(pc)]; }
const char* flat_name(int pc) { return kFlatNames[pitch_class(pc)]; }

int parse_chord_root(const char* text, size_t length, bool upper_only, size_t* consumed) {
    if (text == nullptr || length == 0) return -1;
    char letter = text[0];
    if (!upper_only && letter >= 'a' && letter <= 'g') letter = static_cast<char>(letter - 'a' + 'A');
    const int natural = natural_value(letter);
    if (natural < 0) return -1;

    int value = natural;
    size_t used = 1;
    // Plain char may be signed, in which case 0xE2 would read as negative and never match.
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    if (length >= 2 && text[1] == '#') {
        value += 1;
        used = 2;
    } else if (length >= 2 && text[1] == 'b') {
        value -= 1;
        used = 2;
    } else if (length >= 4 && byte(1) == 0xE2 && byte(2) == 0x99 && byte(3) == 0xAF) {
        value += 1;  // U+266F MUSIC SHARP SIGN
        used = 4;
    } else if (length >= 4 && byte(1) == 0xE2 && byte(2) == 0x99 && byte(3) == 0xAD) {
        value -= 1;  // U+266D MUSIC FLAT SIGN
        used = 4;
    }
    if (consumed != nullptr) *consumed = used;
    // An accidental can step outside the octave: Cb is -1 and folds to 11, B# is 12 and folds to
    // 0.
    return pitch_class(value);
}

bool key_prefers_flats(int key_pc, bool key_minor) {
    const int k = pitch_class(key_pc);
    return key_minor ? kMinorPrefersFlats[k] : kMajorPrefersFlats[k];
}

const char* spell_note_in_key(int pc, bool prefer_flats, int key_pc, bool key_minor) {
    const int p = pitch_class(pc);
    const int k = pitch_class(key_pc);
    // These cases override prefer_flats, so G minor, a flat key, still spells 6 as F#.
    if (key_minor) {
        if (k == 7 && p == 6) return "F#";  // leading tone of G minor
        if (k == 2 && p == 1) return "C#";  // leading tone of D minor
        if (k == 9 && p == 10) return "Bb";  // Neapolitan of A minor
    } else if (k == 0) {
        // Borrowed chords in C major are written flat.
        if (p == 10) return "Bb";
        if (p == 3) return "Eb";
        if (p == 8) return "Ab";
    }
    return prefer_flats ? kFlatNames[p] : kSharpNames[p];
}

}  // namespace ovrin::theory
