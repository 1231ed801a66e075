// Key names, capo suggestions and tuning hints.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ovrin_core.h"

namespace {

// Runs tables of inputs through the C calls that write key names, capo advice and tuning hints
// into a caller's buffer, then compares return code and text. The calls share one convention: 0
// for success, -1 for refused arguments, -3 for text that does not fit together with its NUL. The
// tests share no state, so each can run alone.
struct KeyNameCase {
    // May lie outside 0..11: -3 wraps to 9 (A) and 13 to 1 (Db).
    int key_pc;
    int is_minor;
    const char* name;
};

TEST(KeyName, NamesEveryTonicInBothModes) {
    const KeyNameCase cases[] = {
        {0, 0, "C Major"},   {1, 0, "Db Major"},  {3, 0, "Eb Major"},  {6, 0, "Gb Major"},
        {8, 0, "Ab Major"},  {10, 0, "Bb Major"}, {11, 0, "B Major"},  {1, 1, "C# Minor"},
        {3, 1, "Eb Minor"},  {6, 1, "F# Minor"},  {8, 1, "G# Minor"},  {10, 1, "Bb Minor"},
        {9, 1, "A Minor"},   {-3, 0, "A Major"},  {13, 0, "Db Major"}, {-12, 1, "C Minor"},
        {4, 7, "E Minor"},  // any non-zero flag means minor
    };
    for (const auto& c : cases) {
        // Fresh for each row, so text left by an earlier row cannot satisfy the comparison.
        char out[32] = {};
        EXPECT_EQ(ovrin_key_name(c.key_pc, c.is_minor, out, sizeof out), 0) << c.name;
        EXPECT_STREQ(out, c.name);
    }
}

TEST(KeyName, ExtremePitchClassesAreReduced) {
    char out[32] = {};
    // C++ % alone gives -8 here, so the remainder has to be lifted by 12 to reach 4.
    ASSERT_EQ(ovrin_key_name(INT32_MIN, 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "E Major");  // -2147483648 mod 12 = 4
    ASSERT_EQ(ovrin_key_name(INT32_MAX, 0, out, sizeof out), 0);
    EXPECT_STREQ(out, "G Major");  // 2147483647 mod 12 = 7
}

TEST(KeyName, RefusesTextThatDoesNotFitAndLeavesBufferUntouched) {
    char out[16];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(ovrin_key_name(0, 0, out, 7), -3);  // "C Major" needs 8 bytes
    // Checks the whole array, so a truncated name or a lone NUL written before the refusal would
    // show.
    for (char c : out) EXPECT_EQ(c, 'x');
    EXPECT_EQ(ovrin_key_name(0, 0, out, 8), 0);
    EXPECT_STREQ(out, "C Major");
}

TEST(KeyName, RefusesNullBufferAndNonPositiveCapacity) {
    char out[32] = {};
    EXPECT_EQ(ovrin_key_name(0, 0, nullptr, 32), -1);
    EXPECT_EQ(ovrin_key_name(0, 0, out, 0), -1);
    EXPECT_EQ(ovrin_key_name(0, 0, out, -5), -1);
    EXPECT_EQ(out[0], '\0');
}

struct CapoCase {
    int key_pc;
    int is_minor;
    // Fret plus the shape's own pitch class gives the key, modulo 12: Am (9) at fret 3 reaches 12,
    // which is C minor (0).
    int fret;
    const char* shape;
};

TEST(SuggestCapo, PicksTheShapeWithTheLowestFret) {
    const CapoCase cases[] = {
        {7, 0, 0, "G"},  {5, 0, 1, "E"},  {6, 1, 2, "Em"}, {0, 1, 3, "Am"}, {0, 0, 0, "C"},
        {1, 0, 1, "C"},  {3, 0, 1, "D"},  {10, 0, 1, "A"}, {9, 1, 0, "Am"}, {11, 1, 2, "Am"},
        {3, 1, 1, "Dm"}, {-5, 0, 0, "G"}, {19, 0, 0, "G"},
    };
    for (const auto& c : cases) {
        // No row expects -1, so a fret that is never written fails.
        int fret = -1;
        char out[32] = {};
        EXPECT_EQ(ovrin_suggest_capo(c.key_pc, c.is_minor, &fret, out, sizeof out), 0);
        EXPECT_EQ(fret, c.fret) << "key " << c.key_pc << " minor " << c.is_minor;
        EXPECT_STREQ(out, c.shape) << "key " << c.key_pc << " minor " << c.is_minor;
    }
}

TEST(SuggestCapo, WritesTheFretEvenWhenTheShapeNameDoesNotFit) {
    int fret = -1;
    char out[4] = {'x', 'x', 'x', 'x'};
    EXPECT_EQ(ovrin_suggest_capo(6, 1, &fret, out, 2), -3);  // "Em" needs 3 bytes
    EXPECT_EQ(fret, 2);
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(out[1], 'x');
}

TEST(SuggestCapo, RefusesNullPointersAndNonPositiveCapacity) {
    int fret = -1;
    char out[8] = {};
    EXPECT_EQ(ovrin_suggest_capo(0, 0, nullptr, out, 8), -1);
    EXPECT_EQ(ovrin_suggest_capo(0, 0, &fret, nullptr, 8), -1);
    EXPECT_EQ(ovrin_suggest_capo(0, 0, &fret, out, 0), -1);
    // Unlike the -3 case above, refused arguments leave the fret alone even when its own pointer
    // is valid.
    EXPECT_EQ(fret, -1);
}

// Rows from 0 down to -4 name a tuning; the rows below that, and the positive ones, give a signed
// count instead.
struct HintCase {
    int semitones;
    const char* text;
};

TEST(TuningHint, NamesDropTuningsAndTranspositions) {
    const HintCase cases[] = {
        {0, "Standard (E)"},         {-1, "Eb Standard (-1 ST)"}, {-2, "D Standard (-2 ST)"},
        {-3, "C# Standard (-3 ST)"}, {-4, "C Standard (-4 ST)"},  {-5, "-5 ST Transpose"},
        {3, "+3 ST Transpose"},      {1, "+1 ST Transpose"},      {-12, "-12 ST Transpose"},
        {INT32_MIN, "-2147483648 ST Transpose"},
    };
    for (const auto& c : cases) {
        char out[64] = {};
        EXPECT_EQ(ovrin_tuning_hint(c.semitones, out, sizeof out), 0) << c.semitones;
        EXPECT_STREQ(out, c.text);
    }
}

TEST(TuningHint, CapacityRule) {
    char out[32];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(ovrin_tuning_hint(0, out, 12), -3);  // "Standard (E)" is 12 bytes + NUL
    EXPECT_EQ(out[0], 'x');
    EXPECT_EQ(ovrin_tuning_hint(0, out, 13), 0);
    EXPECT_STREQ(out, "Standard (E)");
    EXPECT_EQ(ovrin_tuning_hint(0, nullptr, 13), -1);
    EXPECT_EQ(ovrin_tuning_hint(0, out, 0), -1);
}

}  // namespace
