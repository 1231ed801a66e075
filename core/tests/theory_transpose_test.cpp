// Chord transposition and respelling for a target key.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ovrin_core.h"
#include "theory/note_spelling.h"

namespace {

// Checks chord transposition from the outside, through ovrin_transpose_chord, and then the root
// parser and key-based speller in ovrin::theory directly. Table rows go through a small helper
// that supplies the buffer and hands back text and return code; the refusal and capacity tests
// call the C function themselves, because they need to see whether the buffer was touched.
struct TransposeCase {
    const char* symbol;
    int semitones;
    // The key the result is spelled in, not the key the chord comes from; the shift is not applied
    // to it. D/F# moved by 2 is spelled in 4 (E major) and gives E/G#.
    int key_pc;
    int key_minor;
    const char* expected;
};

std::string transpose(const char* symbol, int semitones, int key_pc, int key_minor, int* rc) {
    // Zeroed so that a call which writes nothing yields an empty string instead of reading
    // indeterminate bytes.
    char out[64] = {};
    *rc = ovrin_transpose_chord(symbol, semitones, key_pc, key_minor, out, sizeof out);
    return out;
}

// Root and bass move by the same shift and wrap at 12. C/E by 8: the root goes 0 to 8 (Ab), the
// bass 4 to 12, so 0 (C).
TEST(TransposeChord, MovesAndRespellsRootsAndSlashBasses) {
    const TransposeCase cases[] = {
        {"Am7", 3, 0, 0, "Cm7"},
        {"D/F#", 2, 4, 0, "E/G#"},
        {"C/E", 1, 1, 0, "Db/F"},       // root C# takes its bass from the key
        {"Bb", -2, 0, 0, "Ab"},         // borrowed bVI of C major
        {"A#", 0, 5, 0, "Bb"},
        {"F#", 0, 7, 1, "F#"},          // leading tone of G minor
        {"C#", 0, 2, 1, "C#"},          // leading tone of D minor
        {"A#", 0, 9, 1, "Bb"},          // A minor writes Bb
        {"D#", 0, 0, 0, "Eb"},
        {"am", 0, 0, 0, "Am"},          // lower-case root
        {"C/e", 0, 0, 0, "C/e"},        // lower-case bass is not a note
        {"C/E", 4, 0, 0, "E/G#"},
        {"Cmaj7/E", 5, 5, 0, "Fmaj7/A"},
        {"Cm/Eb", 2, 2, 1, "Dm/F"},     // minor quality: bass spelled by the key
        {"C/E", 6, 6, 0, "Gb/Bb"},      // root F# spelled Gb; bass from the key
        {"C/E", 8, 8, 0, "Ab/C"},       // G# root: its table third is C
        {"Cdim/E", 0, 0, 0, "Cdim/E"},
        {"C6/9", 2, 2, 0, "D6/9"},      // "9" is no bass note: rest kept
        {"Gsus4", 12, 7, 0, "Gsus4"},
        {"E7", -13, 3, 0, "Eb7"},
        {"Dbmaj7", 1, 2, 0, "Dmaj7"},
        {"Cb", 0, 4, 0, "B"},
        {"B#", 0, 0, 0, "C"},
        {"C/G/B", 0, 0, 0, "C/G/B"},    // only the last slash names the bass
        {"E\xE2\x99\xAD" "m", 0, 3, 1, "Ebm"},   // Unicode flat sign
        {"F\xE2\x99\xAF", 0, 6, 1, "F#"},          // Unicode sharp sign
        {"G", 2147483647, 0, 0, "D"},   // no overflow: 7 + 2^31-1 = 2^31+6 -> 2
    };
    for (const auto& c : cases) {
        int rc = 99;
        const std::string got = transpose(c.symbol, c.semitones, c.key_pc, c.key_minor, &rc);
        EXPECT_EQ(rc, 0) << c.symbol;
        EXPECT_EQ(got, c.expected) << c.symbol << " by " << c.semitones << " in key "
                                   << c.key_pc << (c.key_minor ? " minor" : " major");
    }
}

TEST(TransposeChord, NoChordComesBackUnchanged) {
    for (const char* symbol : {"N.C.", "NC"}) {
        for (int semitones : {0, 5, -7}) {
            int rc = 99;
            // The shift and the key must both be ignored here, since neither marker has a root to
            // move.
            EXPECT_EQ(transpose(symbol, semitones, 3, 1, &rc), symbol);
            EXPECT_EQ(rc, 0);
        }
    }
}

TEST(TransposeChord, RefusesUnparsableRoots) {
    // The no-chord markers match exactly: "N.C" lacks the final dot and "nc" is lower case, so
    // both are parsed as roots and fail.
    for (const char* symbol : {"N.C", "", "H7", "#C", "x", "nc"}) {
        char out[16];
        std::memset(out, 'x', sizeof out);
        EXPECT_EQ(ovrin_transpose_chord(symbol, 0, 0, 0, out, sizeof out), -1) << symbol;
        EXPECT_EQ(out[0], 'x');
    }
}

TEST(TransposeChord, ArgumentAndCapacityChecks) {
    char out[8];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(ovrin_transpose_chord(nullptr, 0, 0, 0, out, 8), -1);
    EXPECT_EQ(ovrin_transpose_chord("C", 0, 0, 0, nullptr, 8), -1);
    EXPECT_EQ(ovrin_transpose_chord("C", 0, 0, 0, out, 0), -1);
    EXPECT_EQ(ovrin_transpose_chord("Cm7", 0, 0, 0, out, 3), -3);
    // The unchanged copy obeys the capacity rule too: four characters need five bytes.
    EXPECT_EQ(ovrin_transpose_chord("N.C.", 0, 0, 0, out, 4), -3);
    // One fill serves all the refusals above, so the first successful call has to come after this
    // loop.
    for (char c : out) EXPECT_EQ(c, 'x');
    EXPECT_EQ(ovrin_transpose_chord("Cm7", 0, 0, 0, out, 4), 0);
    EXPECT_STREQ(out, "Cm7");
}

TEST(NoteSpelling, ParsesRootsAndCountsTheirBytes) {
    struct Case {
        const char* text;
        bool upper_only;
        int pc;
        // Counts bytes, not characters: B with the Unicode flat sign is 1 + 3 = 4.
        size_t consumed;
    };
    const Case cases[] = {
        {"C", true, 0, 1},   {"Db", true, 1, 2},  {"F#m", true, 6, 2},
        {"Cb", true, 11, 2}, {"B#", true, 0, 2},  {"g", false, 7, 1},
        {"g", true, -1, 0},  {"Ab7", false, 8, 2}, {"B\xE2\x99\xAD", true, 10, 4},
        {"C\xE2\x99", true, 0, 1},  // cut-off sign: just the letter
    };
    for (const auto& c : cases) {
        size_t consumed = 0;
        EXPECT_EQ(ovrin::theory::parse_chord_root(c.text, std::strlen(c.text), c.upper_only,
                                                  &consumed),
                  c.pc)
            << c.text;
        // For a failed parse only the -1 is checked, so the consumed value in such a row is not
        // compared.
        if (c.pc >= 0) {
            EXPECT_EQ(consumed, c.consumed) << c.text;
        }
    }
}

TEST(NoteSpelling, KeyPreferencesAndExceptions) {
    using ovrin::theory::key_prefers_flats;
    using ovrin::theory::spell_note_in_key;
    const int major_flat_keys[] = {1, 3, 5, 6, 8, 10};
    const int minor_flat_keys[] = {0, 2, 3, 5, 7, 10};
    int major_flats = 0, minor_flats = 0;
    for (int k = 0; k < 12; ++k) {
        // Each bool adds 0 or 1. Six hits in total, together with the six listed keys each being
        // true, prove that no unlisted key prefers flats.
        major_flats += key_prefers_flats(k, false);
        minor_flats += key_prefers_flats(k, true);
    }
    EXPECT_EQ(major_flats, 6);
    EXPECT_EQ(minor_flats, 6);
    for (int k : major_flat_keys) EXPECT_TRUE(key_prefers_flats(k, false)) << k;
    for (int k : minor_flat_keys) EXPECT_TRUE(key_prefers_flats(k, true)) << k;

    // In these calls the second argument equals the flat preference expected above for the key
    // given by the third and fourth. G minor prefers flats, yet pitch class 6 must come out as F#,
    // so the exception has to win over the preference.
    EXPECT_STREQ(spell_note_in_key(6, true, 7, true), "F#");
    EXPECT_STREQ(spell_note_in_key(1, true, 2, true), "C#");
    EXPECT_STREQ(spell_note_in_key(10, false, 9, true), "Bb");
    EXPECT_STREQ(spell_note_in_key(8, false, 0, false), "Ab");
    // Same key as the line before, yet a sharp: in C major 8 is written Ab while 6 stays F#.
    EXPECT_STREQ(spell_note_in_key(6, false, 0, false), "F#");
    EXPECT_STREQ(spell_note_in_key(6, true, 5, false), "Gb");
    EXPECT_STREQ(spell_note_in_key(10, false, 9, false), "A#");  // A major: no exception
}

}  // namespace
