// Pitch classes, note names and key-aware spelling shared by the theory texts.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ovrin::theory {

// v mod 12 in 0..11 (0 = C); any integer is accepted.
int pitch_class(int64_t v);

// Note names by pitch class: "C C# D ..." and "C Db D ...".
const char* sharp_name(int pc);
const char* flat_name(int pc);

// Root of a chord or note text: a letter A-G (also a-g unless upper_only),
// then at most one accidental ('#', 'b', or the Unicode sharp / flat sign).
// Returns the pitch class and stores the bytes read in *consumed, or -1 when
// the text does not start with a note.
int parse_chord_root(const char* text, size_t length, bool upper_only, size_t* consumed);

// Whether transposed chords in this key are written with flats.
bool key_prefers_flats(int key_pc, bool key_minor);

// Name of a pitch class as it reads in the given key.
const char* spell_note_in_key(int pc, bool prefer_flats, int key_pc, bool key_minor);

}  // namespace ovrin::theory
