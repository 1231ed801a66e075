/*
 * Runs fixed strings through the path and UTF-8 helpers and compares the returned text, without
 * creating a file. Windows verbatim, UNC and POSIX paths are all handled as bytes, so lengths here
 * count bytes and not characters. The two Japanese constants supply multi-byte characters to the
 * prefix, length and UTF-8 tests.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/path_text.h"

namespace ovrin {
namespace {

// 日本語 and 曲.wav in UTF-8.
const std::string kJapaneseFolder = "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E";
const std::string kJapaneseFile = "\xE6\x9B\xB2.wav";

TEST(StripVerbatimPrefix, TableOfPaths) {
    struct Case {
        std::string input;
        std::string expected;
    };
    const Case cases[] = {
        {"C:\\Music\\a.wav", "C:\\Music\\a.wav"},
        {"\\\\?\\C:\\Music\\a.wav", "C:\\Music\\a.wav"},
        {"\\\\?\\UNC\\server\\share\\a.wav", "\\\\server\\share\\a.wav"},
        {"\\\\server\\share\\a.wav", "\\\\server\\share\\a.wav"},
        {"\\\\?\\C:\\" + kJapaneseFolder + "\\" + kJapaneseFile,
         "C:\\" + kJapaneseFolder + "\\" + kJapaneseFile},
        {"/home/user/Music/a.wav", "/home/user/Music/a.wav"},
        {"", ""},
        // Bytes that are not UTF-8 are kept as they are.
        {"/music/\xFF\xFE.wav", "/music/\xFF\xFE.wav"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(strip_verbatim_prefix(c.input), c.expected) << c.input;
    }
}

// Both sides of the limit: 4 prefix bytes, 3 base bytes and 241 letters make 248, which loses the
// prefix and leaves 244. One more letter makes 249, and the prefix stays. The length that counts
// includes the prefix.
TEST(NormalizeIoPath, KeepsPrefixFrom249Bytes) {
    const std::string prefix = "\\\\?\\";
    const std::string base = "C:\\";
    const std::string short_path = prefix + base + std::string(248 - prefix.size() - base.size(), 'a');
    const std::string long_path = short_path + "a";
    ASSERT_EQ(short_path.size(), 248u);
    ASSERT_EQ(long_path.size(), 249u);
    EXPECT_EQ(normalize_io_path(short_path), short_path.substr(prefix.size()));
    EXPECT_EQ(normalize_io_path(long_path), long_path);

    // Three bytes per character: 249 bytes are reached with fewer characters.
    std::string wide = prefix + base;
    // Starting from 7 bytes, 80 characters of 3 bytes reach 247. Another would overshoot, so the
    // next loop adds two single bytes to land on exactly 249.
    while (wide.size() + 3 <= 249) {
        wide += kJapaneseFolder.substr(0, 3);
    }
    while (wide.size() < 249) {
        wide += "b";
    }
    EXPECT_EQ(normalize_io_path(wide), wide);
    EXPECT_EQ(normalize_io_path("/tmp/x.wav"), "/tmp/x.wav");
    // A long path without the prefix is used as it is.
    const std::string long_plain(300, 'c');
    EXPECT_EQ(normalize_io_path(long_plain), long_plain);
}

// An absent extension and an empty one differ: "noext" gives nullopt, "ends." gives an empty
// string. A leading dot belongs to the stem, and trailing slashes or "/." are passed over to reach
// the last real name.
TEST(PathComponents, ExtensionAndStem) {
    struct Case {
        std::string path;
        std::optional<std::string> extension;
        std::optional<std::string> stem;
    };
    const Case cases[] = {
        {"/music/Song.MP3", "MP3", "Song"},
        {"/music/mix.final.FLAC", "FLAC", "mix.final"},
        {"/music/My Song.final.mp3", "mp3", "My Song.final"},
        {"/music/.wav", std::nullopt, ".wav"},
        {"/music/noext", std::nullopt, "noext"},
        {"/music/ends.", "", "ends"},
        {"/music/album/", std::nullopt, "album"},
        {"/music/./a.ogg", "ogg", "a"},
        {"/music/a.ogg/.", "ogg", "a"},
        {"/music/..", std::nullopt, std::nullopt},
        {"/", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
        {"a.b.c", "c", "a.b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(path_extension(c.path), c.extension) << c.path;
        EXPECT_EQ(path_file_stem(c.path), c.stem) << c.path;
    }
}

TEST(Utf8, ValidationAndDisplayReplacement) {
    EXPECT_TRUE(is_valid_utf8(kJapaneseFolder));
    EXPECT_TRUE(is_valid_utf8("plain"));
    EXPECT_FALSE(is_valid_utf8("\xFF"));
    EXPECT_FALSE(is_valid_utf8("\xE6\x97"));          // cut short
    EXPECT_FALSE(is_valid_utf8("\xED\xA0\x80"));      // a UTF-16 surrogate
    EXPECT_FALSE(is_valid_utf8("\xC0\xAF"));          // overlong
    EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // beyond U+10FFFF

    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(to_display_text(kJapaneseFolder), kJapaneseFolder);
    // The literal is split because a hex escape takes every hex digit that follows, so an unsplit
    // "\xFFb" would swallow the b.
    EXPECT_EQ(to_display_text("a\xFF" "b"), "a" + replacement + "b");
    // A cut-short sequence is one replacement, then the next character.
    EXPECT_EQ(to_display_text("\xE6\x97" "x"), replacement + "x");
    // ED cannot be followed by A0, so no two of these bytes form the start of a valid sequence and
    // each gets its own replacement.
    EXPECT_EQ(to_display_text("\xED\xA0\x80"), replacement + replacement + replacement);
    EXPECT_EQ(ascii_lower("Song.MP3 \xC3\x84"), "song.mp3 \xC3\x84");
}

}  // namespace
}  // namespace ovrin
