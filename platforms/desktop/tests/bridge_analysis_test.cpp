/*
 * Checks the JSON reader and writer for analysis records, then the analysis itself on generated
 * audio. The reading and writing tests share one JSON text and the record it must give, and the
 * refusal table is made by editing that text one member at a time. A round-trip test joins the two
 * sides by feeding written output back to the reader. The audio tests build noise, clicks and sine
 * tones, so the expected tempo follows from how the signal was made.
 */
#include "bridge/analysis_bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "text/json_text.h"

namespace ovrin {
namespace {

// Must stay equal, field by field, to expected_record(). The helpers that edit this text also rely
// on its form: no spaces after colons, no escaped quotes in strings, and no nested arrays.
constexpr const char* kObjectText =
    R"({"bpm":120.5,"confidence":0.8,"beats_per_bar":4,"downbeat_sec":0.25,)"
    R"("tuning_offset_cents":-3.5,"chord_confidence":0.6,"analysis_source":"mix",)"
    R"("key_pc":9,"is_minor":1,"key_name":"A Minor","bars":3,"chords":["Am","N.C.","E7"]})";

// The reading tests compare the whole record with this one, doubles included and without
// tolerance, so a changed literal here needs the same change in the object text and in the array
// and reordered texts below.
AudioAnalysisDto expected_record() {
    AudioAnalysisDto dto;
    dto.bpm = 120.5;
    dto.confidence = 0.8;
    dto.beats_per_bar = 4;
    dto.downbeat_sec = 0.25;
    dto.tuning_offset_cents = -3.5;
    dto.chord_confidence = 0.6;
    dto.analysis_source = "mix";
    dto.key_pc = 9;
    dto.is_minor = 1;
    dto.key_name = "A Minor";
    dto.bars = 3;
    dto.chords = {"Am", "N.C.", "E7"};
    return dto;
}

// The object text with one member's value text replaced.
std::string with_member(const std::string& key, const std::string& value) {
    std::string text = kObjectText;
    const std::string marker = "\"" + key + "\":";
    // The key must be present, since a failed find would give a meaningless offset. For "bpm" the
    // marker is found at 1 and is 6 long, so the value starts at 7; the next comma is at 12, and
    // the five characters of 120.5 are what gets replaced.
    const std::size_t start = text.find(marker) + marker.size();
    std::size_t end = start;
    if (text[start] == '[') {
        // Stops at the first closing bracket, which is enough because the chord list holds plain
        // strings without brackets.
        end = text.find(']', start) + 1;
    } else if (text[start] == '"') {
        // The search starts one past the opening quote, or it would find that same quote and cut
        // nothing but it.
        end = text.find('"', start + 1) + 1;
    } else {
        // A number ends at a comma or at the closing brace, so this works for a last member too.
        end = text.find_first_of(",}", start);
    }
    return text.substr(0, start) + value + text.substr(end);
}

// ---- Reading ------------------------------------------------------------------

TEST(BaseAnalysisParseTest, ObjectForm) {
    const auto parsed = parse_audio_analysis(kObjectText);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, expected_record());
}

TEST(BaseAnalysisParseTest, ArrayFormInFieldOrder) {
    // Without keys, position alone decides which field a value goes to, so the twelve values
    // follow the member order of the object text.
    const auto parsed = parse_audio_analysis(
        R"([120.5,0.8,4,0.25,-3.5,0.6,"mix",9,1,"A Minor",3,["Am","N.C.","E7"]])");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, expected_record());
}

TEST(BaseAnalysisParseTest, KeysInAnyOrderAndSurroundingWhitespace) {
    // The members come in exactly the reverse order, and the white space around the object covers
    // space, newline, tab and carriage return.
    const auto parsed = parse_audio_analysis(
        " \n\t{\"chords\":[\"Am\",\"N.C.\",\"E7\"],\"bars\":3,\"key_name\":\"A Minor\","
        "\"is_minor\":1,\"key_pc\":9,\"analysis_source\":\"mix\",\"chord_confidence\":0.6,"
        "\"tuning_offset_cents\":-3.5,\"downbeat_sec\":0.25,\"beats_per_bar\":4,"
        "\"confidence\":0.8,\"bpm\":120.5}\r\n ");
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, expected_record());
}

TEST(BaseAnalysisParseTest, IntegersAreAcceptedForNumberFields) {
    // A double field takes a number without a fraction. The reverse does not hold: the refusal
    // table has 4.0 for the integer field beats_per_bar.
    const auto parsed = parse_audio_analysis(with_member("bpm", "120"));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->bpm, 120.0);
}

TEST(BaseAnalysisParseTest, Int32Limits) {
    // Both ends of the 32-bit range are still accepted. The refusal table holds the next value
    // beyond each of them, so together they fix the limit exactly.
    auto parsed = parse_audio_analysis(with_member("key_pc", "-2147483648"));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->key_pc, std::numeric_limits<std::int32_t>::min());
    parsed = parse_audio_analysis(with_member("bars", "2147483647"));
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(parsed->bars, std::numeric_limits<std::int32_t>::max());
}

TEST(BaseAnalysisParseTest, UnknownKeysAreSkipped) {
    std::string text = kObjectText;
    // Position 1 is just behind the opening brace. The unknown value is an array with commas of
    // its own, so the reader has to skip a complete value and not merely run to the next comma.
    text.insert(1, "\"tempo_map\":[1,2,3],");
    const auto parsed = parse_audio_analysis(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, expected_record());
}

// The text is a std::string because some cases contain NUL bytes, at which a plain C string would
// end.
struct RejectCase {
    const char* what;
    std::string text;
};

class BaseAnalysisRejectTest : public ::testing::TestWithParam<RejectCase> {};

// A refusal must also carry a message. The error is read only when there is no value, as a
// successful result holds none.
TEST_P(BaseAnalysisRejectTest, Refuses) {
    const auto parsed = parse_audio_analysis(GetParam().text);
    EXPECT_FALSE(parsed.has_value()) << GetParam().what;
    if (!parsed) {
        EXPECT_FALSE(parsed.error().empty());
    }
}

std::string without_member(const std::string& key) {
    // Setting the value to 0 first gives the member a known, short text, whatever kind of value it
    // had, so it can be found and erased whole.
    std::string text = with_member(key, "0");
    const std::string member = "\"" + key + "\":0";
    const std::size_t at = text.find(member);
    // Remove the member and one neighbouring comma.
    if (text[at + member.size()] == ',') {
        return text.erase(at, member.size() + 1);
    }
    // Reached for the last member, chords, which is followed by the closing brace. Here the comma
    // in front goes with it, because leaving it would make the text invalid JSON and the case
    // would no longer test a missing key.
    return text.erase(at - 1, member.size() + 1);
}

// Most cases spoil one thing in an otherwise good text, so that the refusal can be put down to it.
// Repeated keys are inserted ahead of the complete record, which leaves no key missing, and are
// refused even when both values agree. The key_pc cases lie one past each 32-bit limit, and 1e999
// is too large for a double. The wrongly ordered array also swaps "mix" with 9, because swapping
// only the first two numbers would still fit the field types.
INSTANTIATE_TEST_SUITE_P(
    Table, BaseAnalysisRejectTest,
    ::testing::Values(
        RejectCase{"empty text", ""},
        RejectCase{"only whitespace", "  \n"},
        RejectCase{"not JSON", "bpm=120"},
        RejectCase{"trailing characters", std::string(kObjectText) + " x"},
        RejectCase{"a NUL byte, then trailing characters",
                   std::string(kObjectText) + std::string("\0x", 2)},
        RejectCase{"a trailing NUL byte", std::string(kObjectText) + std::string(1, '\0')},
        RejectCase{"a byte-order mark before the value",
                   "\xEF\xBB\xBF" + std::string(kObjectText)},
        RejectCase{"a byte-order mark after white space",
                   " \xEF\xBB\xBF" + std::string(kObjectText)},
        RejectCase{"two values", std::string(kObjectText) + std::string(kObjectText)},
        RejectCase{"a number", "5"},
        RejectCase{"null", "null"},
        RejectCase{"missing bpm", without_member("bpm")},
        RejectCase{"missing chords", without_member("chords")},
        RejectCase{"repeated key", "{\"bpm\":1," + std::string(kObjectText).substr(1)},
        RejectCase{"repeated key with the same value",
                   "{\"bars\":3," + std::string(kObjectText).substr(1)},
        RejectCase{"eleven elements", R"([120.5,0.8,4,0.25,-3.5,0.6,"mix",9,1,"A Minor",3])"},
        RejectCase{"thirteen elements",
                   R"([120.5,0.8,4,0.25,-3.5,0.6,"mix",9,1,"A Minor",3,[],0])"},
        RejectCase{"array in the wrong order",
                   R"([0.8,120.5,4,0.25,-3.5,0.6,9,"mix",1,"A Minor",3,[]])"},
        RejectCase{"beats_per_bar written as 4.0", with_member("beats_per_bar", "4.0")},
        RejectCase{"bars in exponent form", with_member("bars", "1e2")},
        RejectCase{"key_pc beyond i32", with_member("key_pc", "2147483648")},
        RejectCase{"key_pc below i32", with_member("key_pc", "-2147483649")},
        RejectCase{"is_minor as a boolean", with_member("is_minor", "true")},
        RejectCase{"bpm as a string", with_member("bpm", "\"120\"")},
        RejectCase{"bpm null", with_member("bpm", "null")},
        RejectCase{"number overflow", with_member("confidence", "1e999")},
        RejectCase{"analysis_source as a number", with_member("analysis_source", "1")},
        RejectCase{"key_name null", with_member("key_name", "null")},
        RejectCase{"chords not an array", with_member("chords", "\"Am\"")},
        RejectCase{"chords with a number", with_member("chords", "[\"Am\",7]")},
        RejectCase{"chords with a nested array", with_member("chords", "[[\"Am\"]]")}),
    [](const ::testing::TestParamInfo<RejectCase>& info) {
        // Test names may not contain spaces or punctuation, so the index is used and the
        // description appears in the failure message instead.
        return "Case" + std::to_string(info.index);
    });

// ---- Writing ------------------------------------------------------------------

TEST(BaseAnalysisWriteTest, ObjectInFieldOrderCompact) {
    AudioAnalysisDto dto = expected_record();
    // A whole number shows that the writer keeps a fraction part on doubles: 120.0 stays 120.0,
    // while the integer 4 is written bare.
    dto.bpm = 120.0;
    std::string out;
    serialize_analysis_field(out, dto);
    EXPECT_EQ(out,
              R"("analysis":{"bpm":120.0,"confidence":0.8,"beats_per_bar":4,"downbeat_sec":0.25,)"
              R"("tuning_offset_cents":-3.5,"chord_confidence":0.6,"analysis_source":"mix",)"
              R"("key_pc":9,"is_minor":1,"key_name":"A Minor","bars":3,)"
              R"("chords":["Am","N.C.","E7"]})");
}

TEST(BaseAnalysisWriteTest, NoAnalysisIsNull) {
    // The field is appended to text already in the buffer. The comma before it and the brace that
    // closes the outer object are left to the caller.
    std::string out = "{\"title\":\"x\",";
    serialize_analysis_field(out, std::nullopt);
    EXPECT_EQ(out, "{\"title\":\"x\",\"analysis\":null");
}

TEST(BaseAnalysisWriteTest, NonFiniteNumbersAreNull) {
    AudioAnalysisDto dto = expected_record();
    // JSON has no form for NaN or infinity, so both become null. Such a record does not read back,
    // as the reader refuses null for bpm.
    dto.bpm = std::numeric_limits<double>::quiet_NaN();
    dto.tuning_offset_cents = std::numeric_limits<double>::infinity();
    dto.chords.clear();
    std::string out;
    serialize_analysis_field(out, dto);
    EXPECT_NE(out.find(R"("bpm":null,)"), std::string::npos) << out;
    EXPECT_NE(out.find(R"("tuning_offset_cents":null,)"), std::string::npos) << out;
    // The closing brace in the search text also shows that an empty chord list is still written,
    // as the last member.
    EXPECT_NE(out.find(R"("chords":[]})"), std::string::npos) << out;
}

TEST(BaseAnalysisWriteTest, StringsAreEscapedAndKeepUtf8) {
    std::string out;
    serialize_chords_field(out, {"C\xE2\x99\xAF", "a\"b\\c", "tab\there", std::string("\x01", 1)});
    EXPECT_EQ(out, "\"chords\":[\"C\xE2\x99\xAF\",\"a\\\"b\\\\c\",\"tab\\there\",\"\\u0001\"]");
}

TEST(BaseAnalysisWriteTest, WrittenRecordReadsBack) {
    AudioAnalysisDto dto = expected_record();
    // One third has no exact decimal form and 1e-7 needs many places or an exponent, so the
    // comparison at the end holds only if the writer puts out enough digits to restore the same
    // double.
    dto.bpm = 1.0 / 3.0;
    dto.downbeat_sec = 1e-7;
    dto.chords = {"F#m7b5/E", "N.C."};
    std::string out;
    serialize_analysis_field(out, dto);
    // The writer puts out a member, key included, but the reader takes a bare value, so the 11
    // characters of the key and colon are cut off.
    const std::string object = out.substr(std::string("\"analysis\":").size());
    const auto parsed = parse_audio_analysis(object);
    ASSERT_TRUE(parsed.has_value()) << parsed.error();
    EXPECT_EQ(*parsed, dto);
}

TEST(BaseAnalysisWriteTest, DoubleForms) {
    // Each text is the shortest that reads back as the same double. Whole values get ".0",
    // negative zero keeps its sign, and exponents have at least two digits, as in 1.5e-07. The
    // smallest positive double, 5e-324, must not turn into zero.
    const std::vector<std::pair<double, std::string>> cases = {
        {120.0, "120.0"},   {0.1, "0.1"},      {-0.0, "-0.0"},   {1e21, "1e+21"},
        {1.5e-7, "1.5e-07"}, {5e-324, "5e-324"}, {123456789.125, "123456789.125"},
        {1.0 / 3.0, "0.3333333333333333"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, text] : cases) {
        std::string out;
        append_json_double(out, value);
        EXPECT_EQ(out, text);
    }
}

// ---- Analysis through the core --------------------------------------------------

std::vector<float> noise(std::size_t frames, unsigned seed, float gain) {
    // A fixed seed gives the same samples on every run; callers pass different seeds where the two
    // channels should differ.
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> dist(-gain, gain);
    std::vector<float> out(frames);
    for (float& x : out) {
        x = dist(random);
    }
    return out;
}

// A click every half second (120 BPM) over a low tone.
StereoStem clicks(std::size_t frames, double rate) {
    StereoStem stem{std::vector<float>(frames, 0.0f), std::vector<float>(frames, 0.0f)};
    // At 44100 the period is 22050 frames, which makes two clicks a second. The rate must be at
    // least 2, or the period would be zero and the loop over the starts would not advance.
    const auto period = static_cast<std::size_t>(rate / 2.0);
    for (std::size_t start = 0; start < frames; start += period) {
        // Each click lasts 400 frames and has decayed to about 0.001 by then, so it ends without a
        // second audible edge. The other bound cuts a click short at the end of the buffer.
        for (std::size_t i = 0; i < 400 && start + i < frames; ++i) {
            const float v = 0.8f * std::exp(-static_cast<float>(i) / 60.0f);
            stem.left[start + i] = v;
            stem.right[start + i] = v;
        }
    }
    return stem;
}

StereoStem tone(std::size_t frames, double rate, double hz, float gain) {
    StereoStem stem{std::vector<float>(frames), std::vector<float>(frames)};
    for (std::size_t i = 0; i < frames; ++i) {
        // The phase is computed from the frame number in double precision, so no rounding error
        // builds up over long tones.
        const float v = gain * static_cast<float>(std::sin(2.0 * M_PI * hz * i / rate));
        stem.left[i] = v;
        stem.right[i] = v;
    }
    return stem;
}

TEST(BaseAnalysisCoreTest, ShortMixGetsTheNeutralAnalysis) {
    // Half a second at 44100. The input is noise, so 120 BPM and C Major are fixed fallback values
    // here and not something measured.
    const std::vector<float> left = noise(22050, 1, 0.3f);
    const std::vector<float> right = noise(22050, 2, 0.3f);
    const auto analysis = analyze_stereo_mix(left, right, 44100.0);
    ASSERT_TRUE(analysis.has_value());
    EXPECT_EQ(analysis->analysis_source, "mix");
    EXPECT_EQ(analysis->bpm, 120.0);
    EXPECT_EQ(analysis->key_name, "C Major");
}

TEST(BaseAnalysisCoreTest, ChannelsOfDifferentLengthUseTheShorter) {
    const StereoStem beat = clicks(44100 * 8, 44100.0);
    std::vector<float> right = beat.right;
    // Takes one second off the right channel, leaving 308700 of 352800 frames. The result must
    // equal that of two channels cut to this length beforehand, so the surplus on the left has no
    // influence.
    right.resize(right.size() - 44100);
    const auto uneven = analyze_stereo_mix(beat.left, right, 44100.0);
    std::vector<float> left = beat.left;
    left.resize(right.size());
    const auto even = analyze_stereo_mix(left, right, 44100.0);
    ASSERT_TRUE(uneven.has_value());
    ASSERT_TRUE(even.has_value());
    EXPECT_EQ(*uneven, *even);
}

TEST(BaseAnalysisCoreTest, NothingToAnalyse) {
    const std::vector<float> empty;
    const std::vector<float> some(1000, 0.1f);
    EXPECT_FALSE(analyze_stereo_mix(empty, some, 44100.0).has_value());
    EXPECT_FALSE(analyze_stereo_mix(some, some, 0.0).has_value());  // the core refuses

    // Three good stems are refused for their number alone. The four below are of the same kind, so
    // in those calls only the rate or the emptied stem can be the cause.
    const std::vector<StereoStem> three(3, tone(44100, 44100.0, 220.0, 0.3f));
    EXPECT_FALSE(analyze_stem_mix(three, 44100.0).has_value());
    const std::vector<StereoStem> four(4, tone(44100, 44100.0, 220.0, 0.3f));
    EXPECT_FALSE(analyze_stem_mix(four, 0.0).has_value());
    EXPECT_FALSE(analyze_stem_mix(four, -44100.0).has_value());
    EXPECT_FALSE(analyze_stem_mix(four, std::numeric_limits<double>::quiet_NaN()).has_value());
    std::vector<StereoStem> empty_drums = four;
    // Index 3 is the drums. A stem without frames is refused, unlike a silent one of full length,
    // which the next test accepts.
    empty_drums[3] = StereoStem{};
    EXPECT_FALSE(analyze_stem_mix(empty_drums, 44100.0).has_value());
}

TEST(BaseAnalysisCoreTest, StemsWithSilentBassStillAnalyse) {
    const double rate = 44100.0;
    const std::size_t frames = 44100 * 8;
    // The order carries the meaning, as stems are told apart by index only: vocals, other, bass,
    // drums.
    std::vector<StereoStem> stems = {
        tone(frames, rate, 880.0, 0.2f),                                      // vocals
        tone(frames, rate, 220.0, 0.3f),                                      // other
        StereoStem{std::vector<float>(frames), std::vector<float>(frames)},  // silent bass
        clicks(frames, rate),                                                 // drums
    };
    const auto analysis = analyze_stem_mix(stems, rate);
    ASSERT_TRUE(analysis.has_value());
    EXPECT_EQ(analysis->analysis_source, "stems");
    // The drums click every half second.
    EXPECT_NEAR(analysis->bpm, 120.0, 0.5);
}

TEST(BaseAnalysisCoreTest, VocalsTakeNoPart) {
    const double rate = 44100.0;
    const std::size_t frames = 44100 * 6;
    std::vector<StereoStem> stems = {
        tone(frames, rate, 880.0, 0.2f), tone(frames, rate, 220.0, 0.3f),
        tone(frames, rate, 110.0, 0.3f), clicks(frames, rate)};
    const auto with_vocals = analyze_stem_mix(stems, rate);
    // The new vocals are loud noise and only 100 frames long against 264600 in the other stems. An
    // equal result therefore shows that neither the content nor the length of stem 0 counts.
    stems[0] = StereoStem{noise(100, 3, 0.9f), noise(100, 4, 0.9f)};
    const auto other_vocals = analyze_stem_mix(stems, rate);
    ASSERT_TRUE(with_vocals.has_value());
    ASSERT_TRUE(other_vocals.has_value());
    EXPECT_EQ(*with_vocals, *other_vocals);
}

}  // namespace
}  // namespace ovrin
