// The model catalogue reader: document rules, entry rules in their order, and
// the text forms written back.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "separation/catalog_fetch.h"
#include "separation/model_catalog.h"

namespace ovrin {
namespace {

// Given to the parser as the host to accept: a model URL must begin with this text followed by
// /models/.
constexpr const char* kBase = "https://cdn.example.test";
const std::string kDigest(64, 'a');

// One entry as JSON text, with fields replaced where given.
struct EntryText {
    // Each field holds raw JSON, quotes included, so a test can also put a number, null or an
    // array where a string belongs. The defaults together form a valid entry.
    std::string id = R"("custom-a")";
    std::string tier = R"("lite")";
    std::string version = R"("1.0.0")";
    std::string priority;  // absent when empty
    std::string display_name = R"({"en":"A","ja":"エー","zh":"甲"})";
    // The empty ja text is part of the valid entry, so an empty translation does not cause a
    // rejection.
    std::string summary = R"({"en":"s","ja":"","zh":"z"})";
    std::string stft = R"({"sampleRate":44100,"nFft":2048,"hopLength":512,"chunkFrames":256,"chunkStride":128,"normalized":true,"stemOrder":["vocals","drums","bass","other"]})";
    std::string url = std::string("\"") + kBase + "/models/custom/a.onnx\"";
    // The smallest size accepted; 4999999 is rejected in EntryRules.
    std::string bytes = "5000000";
    std::string sha = "\"" + kDigest + "\"";
    // Inserted after the onnx object and before the closing brace, so a value needs its own
    // leading comma.
    std::string extra;

    std::string text() const {
        std::string out = "{\"id\":" + id + ",\"tier\":" + tier + ",\"version\":" + version;
        // An empty priority leaves the key out altogether. That differs from null: a missing key
        // gets the tier's default, while null makes the parser drop the entry.
        if (!priority.empty()) out += ",\"priority\":" + priority;
        out += ",\"displayName\":" + display_name + ",\"summary\":" + summary + ",\"stft\":" + stft +
               ",\"onnx\":{\"url\":" + url + ",\"bytes\":" + bytes + ",\"sha256\":" + sha + "}" + extra + "}";
        return out;
    }
};

// Joins the texts without checking them, so elements that are not objects can be passed too. Two
// texts a and b give {"models":[a,b]}.
std::string doc(const std::vector<std::string>& entries) {
    std::string out = "{\"models\":[";
    for (std::size_t i = 0; i < entries.size(); ++i) out += (i ? "," : "") + entries[i];
    return out + "]}";
}

// Keeps the order of the entries, so comparing the result checks order as well as content.
std::vector<std::string> ids(const std::vector<AiModelCatalogEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.id);
    return out;
}

// A document that breaks a rule yields an empty list, even when it holds a valid entry. The whole
// text must be valid JSON, including keys that are otherwise skipped, and a byte-order mark is not
// tolerated.
TEST(SeparationCatalog, DocumentRules) {
    const std::string good = EntryText{}.text();
    struct Case { const char* name; std::string text; std::size_t entries; };
    // In the array form the outer array stands for the document by position, with the models list
    // as its single element. A second element, as in the case of two, makes the document unusable.
    const Case cases[] = {
        {"empty", "", 0},
        {"white space", " \n\t ", 0},
        {"byte-order mark", "\xEF\xBB\xBF" + doc({good}), 0},
        {"text after the value", doc({good}) + " x", 0},
        {"white space around", "  " + doc({good}) + "\n", 1},
        {"models is an object", R"({"models":{}})", 0},
        {"no models", R"({"other":[]})", 0},
        {"models twice", R"({"models":[)" + good + R"(],"models":[)" + good + "]}", 0},
        {"empty models", R"({"models":[]})", 0},
        {"syntax error inside models", R"({"models":[)" + good + ",]}", 0},
        {"bad json in another key", R"({"x":[1,,2],"models":[)" + good + "]}", 0},
        {"other keys skipped", R"({"x":{"models":1},"models":[)" + good + "]}", 1},
        {"array form", "[[" + good + "]]", 1},
        {"array form of two", "[[" + good + "],1]", 0},
        {"not JSON", "models", 0},
        {"top-level number", "5", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parse_model_catalog(c.text, kBase).size(), c.entries) << c.name;
    }
}

// An element of the wrong kind is lost alone and its neighbours survive, unlike a syntax error,
// which empties the whole result.
TEST(SeparationCatalog, ElementsThatAreNotObjectsAreDropped) {
    const auto entries = parse_model_catalog(
        doc({"1", "\"x\"", "null", EntryText{}.text(), "[]"}), kBase);
    EXPECT_EQ(ids(entries), std::vector<std::string>{"custom-a"});
}

TEST(SeparationCatalog, EntryRules) {
    struct Case { const char* name; EntryText entry; bool kept; };
    std::vector<Case> cases;
    // Starts from the valid defaults and applies one change, so a rejected case can be traced to
    // the field it altered. New cases should keep to one change for the same reason.
    const auto with = [](auto change) {
        EntryText e;
        change(e);
        return e;
    };
    cases.push_back({"valid", EntryText{}, true});
    // This case and the next fix the upper bound: 48 characters pass and 49 do not.
    cases.push_back({"id of 48", with([](EntryText& e) { e.id = "\"" + std::string(48, 'a') + "\""; }), true});
    cases.push_back({"id of 49", with([](EntryText& e) { e.id = "\"" + std::string(49, 'a') + "\""; }), false});
    cases.push_back({"id with ..", with([](EntryText& e) { e.id = R"("a..b")"; }), false});
    cases.push_back({"id begins with a dot", with([](EntryText& e) { e.id = R"(".ab")"; }), false});
    cases.push_back({"id begins with a hyphen", with([](EntryText& e) { e.id = R"("-ab")"; }), false});
    cases.push_back({"id begins with _", with([](EntryText& e) { e.id = R"("_ab")"; }), false});
    cases.push_back({"id with a space", with([](EntryText& e) { e.id = R"("a b")"; }), false});
    cases.push_back({"id non-ASCII", with([](EntryText& e) { e.id = R"("aé")"; }), false});
    // Dot, underscore and hyphen are allowed inside an id but not at its start, whereas a digit
    // may come first.
    cases.push_back({"id all allowed", with([](EntryText& e) { e.id = R"("9a.b_c-d")"; }), true});
    cases.push_back({"id a number", with([](EntryText& e) { e.id = "5"; }), false});
    cases.push_back({"bytes 4999999", with([](EntryText& e) { e.bytes = "4999999"; }), false});
    // The number must be written as a plain integer. This text and 5e6 below both equal the
    // accepted minimum, yet both are rejected for their form.
    cases.push_back({"bytes with zero fraction", with([](EntryText& e) { e.bytes = "5000000.0"; }), false});
    cases.push_back({"bytes with exponent", with([](EntryText& e) { e.bytes = "5e6"; }), false});
    cases.push_back({"bytes negative", with([](EntryText& e) { e.bytes = "-5000000"; }), false});
    cases.push_back({"bytes null", with([](EntryText& e) { e.bytes = "null"; }), false});
    // This is 2^64, one more than an unsigned 64-bit integer can hold.
    cases.push_back({"bytes too large", with([](EntryText& e) { e.bytes = "18446744073709551616"; }), false});
    cases.push_back({"digest 63", with([](EntryText& e) { e.sha = "\"" + std::string(63, 'a') + "\""; }), false});
    cases.push_back({"digest 65", with([](EntryText& e) { e.sha = "\"" + std::string(65, 'a') + "\""; }), false});
    // 63 letters plus the g make the right length of 64, so only the non-hexadecimal character can
    // cause the rejection.
    cases.push_back({"digest with g", with([](EntryText& e) { e.sha = "\"" + std::string(63, 'a') + "g\""; }), false});
    // The bare prefix is accepted, so the rule asks only how the URL begins and not that a file
    // name follows.
    cases.push_back({"URL is the prefix", with([](EntryText& e) { e.url = std::string("\"") + kBase + "/models/\""; }), true});
    cases.push_back({"URL elsewhere on the host", with([](EntryText& e) { e.url = std::string("\"") + kBase + "/tracks/a\""; }), false});
    cases.push_back({"URL on another host", with([](EntryText& e) { e.url = R"("https://evil.test/models/a")"; }), false});
    cases.push_back({"URL http", with([](EntryText& e) { e.url = R"("http://cdn.example.test/models/a")"; }), false});
    // The URL begins with the accepted prefix, so it is the two dots that must get it rejected.
    cases.push_back({"URL with ..", with([](EntryText& e) { e.url = std::string("\"") + kBase + "/models/../x\""; }), false});
    // The array form gives the stft values by position, in the order of the keys in the default
    // text. Since the same form with correct values is kept below, these rejections come from the
    // values: here bass and drums are swapped.
    cases.push_back({"stem order", with([](EntryText& e) { e.stft = R"([44100,2048,512,256,128,true,["vocals","bass","drums","other"]])"; }), false});
    cases.push_back({"fifth stem", with([](EntryText& e) { e.stft = R"([44100,2048,512,256,128,true,["vocals","drums","bass","other","x"]])"; }), false});
    cases.push_back({"stem in capitals", with([](EntryText& e) { e.stft = R"([44100,2048,512,256,128,true,["Vocals","drums","bass","other"]])"; }), false});
    cases.push_back({"not normalized", with([](EntryText& e) { e.stft = R"([44100,2048,512,256,128,false,["vocals","drums","bass","other"]])"; }), false});
    cases.push_back({"48 kHz", with([](EntryText& e) { e.stft = R"([48000,2048,512,256,128,true,["vocals","drums","bass","other"]])"; }), false});
    cases.push_back({"stft array form", with([](EntryText& e) { e.stft = R"([44100,2048,512,256,128,true,["vocals","drums","bass","other"]])"; }), true});
    // This is 2^32, the first value that no longer fits in 32 unsigned bits.
    cases.push_back({"stft rate beyond 32 bits", with([](EntryText& e) { e.stft = R"([4294967296,2048,512,256,128,true,["vocals","drums","bass","other"]])"; }), false});
    // By position the three texts are en, ja and zh. All three are needed in either form, while an
    // additional key in the object form is ignored.
    cases.push_back({"name as array", with([](EntryText& e) { e.display_name = R"(["A","B","C"])"; }), true});
    cases.push_back({"name array of two", with([](EntryText& e) { e.display_name = R"(["A","B"])"; }), false});
    cases.push_back({"name without zh", with([](EntryText& e) { e.display_name = R"({"en":"A","ja":"B"})"; }), false});
    cases.push_back({"name with one more key", with([](EntryText& e) { e.display_name = R"({"en":"A","ja":"B","zh":"C","fr":"D"})"; }), true});
    cases.push_back({"priority fraction", with([](EntryText& e) { e.priority = "1.5"; }), false});
    cases.push_back({"priority string", with([](EntryText& e) { e.priority = "\"1\""; }), false});
    cases.push_back({"priority null", with([](EntryText& e) { e.priority = "null"; }), false});
    // One above the largest signed 32-bit value; the next case shows that the smallest one,
    // -2147483648, is still accepted.
    cases.push_back({"priority above int32", with([](EntryText& e) { e.priority = "2147483648"; }), false});
    cases.push_back({"priority int32 min", with([](EntryText& e) { e.priority = "-2147483648"; }), true});
    cases.push_back({"version missing", with([](EntryText& e) { e.version = "null"; }), false});
    for (const Case& c : cases) {
        // Each case gets a document of its own. Most of them share the default id, and in one
        // document the later ones would be dropped as duplicates.
        const auto entries = parse_model_catalog(doc({c.entry.text()}), kBase);
        EXPECT_EQ(entries.size(), c.kept ? 1u : 0u) << c.name;
    }
}

// The id and digest are trimmed and lower-cased, while the URL is only trimmed. With no priority
// given, the hd tier supplies 20.
TEST(SeparationCatalog, Normalisation) {
    EntryText e;
    e.id = R"("  V4-HD  ")";
    e.tier = R"("hd")";
    // The doubled backslash puts a JSON \t escape into the text, so the tab exists only after
    // decoding and trimming has to come after that.
    e.sha = "\"  " + std::string(64, 'A') + "\\t\"";
    e.url = std::string("\"  ") + kBase + "/models/v4/x.onnx\"";
    const auto entries = parse_model_catalog(doc({e.text()}), kBase);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].id, "v4-hd");
    EXPECT_EQ(entries[0].onnx.sha256, std::string(64, 'a'));
    EXPECT_EQ(entries[0].onnx.url, std::string(kBase) + "/models/v4/x.onnx");
    EXPECT_EQ(entries[0].priority, 20);
    EXPECT_EQ(entries[0].display_name, (LocalizedText3{"A", "エー", "甲"}));
    // Unicode white space (an ideographic space, a no-break space) is trimmed too.
    e.id = "\"\xE3\x80\x80" "abc\xC2\xA0\"";
    // The id literal above is split after \x80 because a, b and c are hex digits and would
    // otherwise join the escape. If the entry were dropped, at(0) would throw and fail the test
    // instead of reading out of range.
    EXPECT_EQ(parse_model_catalog(doc({e.text()}), kBase).at(0).id, "abc");
}

// Only the exact text "lite" gives the lite tier; other strings, including " lite" with its space
// and "LITE", become hd and do not reject the entry. A missing or zero priority takes the tier
// default, 10 for lite and 20 for hd, while other values, negative ones too, are kept.
TEST(SeparationCatalog, TierAndPriority) {
    struct Case { std::string tier; std::string priority; std::string want_tier; std::int32_t want_priority; };
    const Case cases[] = {
        {R"("lite")", "", "lite", 10},  {R"("lite")", "0", "lite", 10},   {R"("LITE")", "", "hd", 20},
        {R"(" lite")", "", "hd", 20},   {R"("")", "", "hd", 20},          {R"("pro")", "7", "hd", 7},
        {R"("lite")", "-3", "lite", -3},
    };
    for (const Case& c : cases) {
        EntryText e;
        e.tier = c.tier;
        e.priority = c.priority;
        const auto entries = parse_model_catalog(doc({e.text()}), kBase);
        ASSERT_EQ(entries.size(), 1u) << c.tier;
        EXPECT_EQ(entries[0].tier, c.want_tier) << c.tier;
        EXPECT_EQ(entries[0].priority, c.want_priority) << c.tier << c.priority;
    }
}

// Ids are compared after trimming and lower-casing, and the first one in the document wins.
TEST(SeparationCatalog, UniquenessAndOrder) {
    EntryText a, b, c, small, big;
    a.id = R"("first")";
    b.id = R"(" FIRST ")";  // the same id: dropped
    c.id = R"("second")";
    small.id = R"("third")";
    small.bytes = "10";  // breaks the size rule, but occupies its id
    big.id = R"("third")";
    // The last entry is valid by itself but comes after one that already took the id "third", so
    // neither appears. The survivors have equal priority, so the expected result shows document
    // order among equals.
    const auto entries = parse_model_catalog(doc({a.text(), b.text(), c.text(), small.text(), big.text()}), kBase);
    EXPECT_EQ(ids(entries), (std::vector<std::string>{"first", "second"}));
    // A key given twice inside an entry takes its last value.
    const std::string twice = R"({"id":"early",)" + EntryText{}.text().substr(1);
    // Cutting the first character removes the opening brace of the default entry, which leaves
    // "early" followed by "custom-a" in one object. Only a repeated key inside an entry is
    // resolved this way; a repeated models key empties the result.
    EXPECT_EQ(ids(parse_model_catalog(doc({twice}), kBase)), std::vector<std::string>{"custom-a"});
}

// The function appends to the given string and writes no enclosing braces, so the test adds them.
// The flag decides whether a comma comes first: false for the first field, true for a later one.
// Empty texts are still written out with their keys.
TEST(SeparationCatalog, LocalizedTextField) {
    std::string out = "{";
    serialize_localized_text_field(out, false, "displayName", {"A \"q\"", "日本", "中\n"});
    serialize_localized_text_field(out, true, "summary", {"", "", ""});
    out += "}";
    EXPECT_EQ(out, R"({"displayName":{"en":"A \"q\"","ja":"日本","zh":"中\n"},"summary":{"en":"","ja":"","zh":""}})");
}

TEST(SeparationCatalog, BuiltInEntriesPassEveryRule) {
    const auto builtin = builtin_model_catalog();
    // Also guards the indexing below: if the ids differ, the test stops before reading elements 0
    // and 1. The fixed sizes and texts that follow must be changed together with the built-in
    // data.
    ASSERT_EQ(ids(builtin), (std::vector<std::string>{"v3.1", "v4-hd"}));
    EXPECT_EQ(builtin[0].onnx.bytes, 64'565'432u);
    EXPECT_EQ(builtin[1].onnx.bytes, 228'852'417u);
    EXPECT_EQ(builtin[1].onnx.url, default_v4_model_url());
    EXPECT_EQ(builtin[0].display_name.en, "Standard v3.1");
    EXPECT_EQ(builtin[1].summary.en,
              "57.1M Band-Split studio flagship (100% CC BY 4.0) for cleaner vocals, guitar, bass & drums.");
    // A null result must end the test here, because the next line dereferences the pointer.
    ASSERT_NE(find_v4_hd_entry(builtin), nullptr);
    EXPECT_EQ(find_v4_hd_entry(builtin)->id, "v4-hd");
}

// Each key may be missing or null, and unknown ones such as version are ignored. A repeated key
// makes the manifest unusable, even inside a nested object under an unknown key, whereas a
// catalogue entry takes the last value. The array form needs all three values in order.
TEST(SeparationManifest, Rules) {
    struct Case { const char* name; std::string text; bool usable; };
    const std::string digest(64, 'b');
    const Case cases[] = {
        {"all keys", R"({"onnx_url":"u","onnx_bytes":6000000,"onnx_sha256":"d","version":"x"})", true},
        {"nulls", R"({"onnx_url":null,"onnx_bytes":null,"onnx_sha256":null})", true},
        {"array form", R"(["u",6000000,"d"])", true},
        {"array of two", R"(["u",6000000])", false},
        {"key twice", R"({"onnx_url":"u","onnx_url":"v"})", false},
        {"bytes fraction", R"({"onnx_bytes":6000000.0})", false},
        {"bytes negative", R"({"onnx_bytes":-1})", false},
        {"url a number", R"({"onnx_url":5})", false},
        {"trailing text", R"({"onnx_url":"u"} x)", false},
        {"nested key twice is still twice", R"({"x":{"a":1,"a":2}})", false},
    };
    for (const Case& c : cases) EXPECT_EQ(parse_model_manifest(c.text).has_value(), c.usable) << c.name;
    // The digest comes back exactly as written, spaces and capitals included, unlike the
    // catalogue, which trims and lower-cases it. Keys that were not given leave their fields
    // empty.
    const auto m = parse_model_manifest(R"({"onnx_sha256":" AB "})");
    ASSERT_TRUE(m.has_value());
    EXPECT_FALSE(m->onnx_url);
    EXPECT_FALSE(m->onnx_bytes);
    EXPECT_EQ(m->onnx_sha256, " AB ");
}

// One replacement stands for each maximal broken piece, not simply for each byte. E3 80 is the
// proper start of a three-byte character cut short, so it gives one U+FFFD. ED A0 80 encodes a
// surrogate: A0 may not follow ED, so the three bytes are invalid one by one and give three.
TEST(SeparationText, Utf8Repair) {
    EXPECT_EQ(decode_utf8_lossy("abc"), "abc");
    EXPECT_EQ(decode_utf8_lossy("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
    EXPECT_EQ(decode_utf8_lossy("\xE3\x80"), "\xEF\xBF\xBD");
    EXPECT_EQ(decode_utf8_lossy("\xE6\x97\xA5"), "\xE6\x97\xA5");
    EXPECT_EQ(decode_utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace ovrin
