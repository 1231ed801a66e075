/*
 * These tests pin down which stem URLs are accepted and where the downloaded stems are kept on
 * disk. A URL is matched against a content base, which comes from the caller or from the
 * environment, and is split into a track id and a file name. Those two parts then form the cache
 * path, so the same limits on ids are checked on both sides. The last test writes real files in a
 * temporary folder, while the path tests only compare names. Tests that depend on environment
 * variables set them through a scoped helper.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "net/content_settings.h"
#include "tracks/demo_tracks.h"
#include "tracks/remote_stems.h"
#include "tracks/stem_cache.h"
#include "test_support.h"

namespace ovrin {
namespace {

using test::ScopedEnv;

// Passed explicitly to the parser and the allow-list check, so those tests do not depend on the
// environment. It has no trailing slash; the separator is part of the match.
constexpr std::string_view kBase = "https://cdn.example.net";

// The expected pair is track id, then file name; nullopt means the URL must be refused.
struct ParseCase {
    std::string url;
    std::optional<std::pair<std::string, std::string>> expected;
};

// The query is cut off at '?' before the path is examined, so "vocals.m4a?x=/../../" is accepted
// while the same dots in the path are not. A fragment is not cut and spoils the file name. Percent
// escapes are never decoded: '%' is simply not allowed in an id, which turns away "%2e%2e" and
// "a%2Fb" alike.
TEST(ParseTrackStemUrl, AcceptsOnlyTheTrackStemShape) {
    using P = std::pair<std::string, std::string>;
    const std::string tracks = std::string(kBase) + "/tracks/";
    // 96 characters is the longest id accepted; the case that appends one more 'a' makes 97 and is
    // refused.
    const std::string long_id(96, 'a');
    const ParseCase cases[] = {
        {tracks + "blues-a-108/vocals.m4a", P{"blues-a-108", "vocals.m4a"}},
        {tracks + "Track_01/drums.m4a", P{"Track_01", "drums.m4a"}},
        {tracks + "blues-a-108/bass.m4a?v=2&sig=x/y", P{"blues-a-108", "bass.m4a"}},
        {tracks + "abc/other.m4a?", P{"abc", "other.m4a"}},
        {tracks + long_id + "/other.m4a", P{long_id, "other.m4a"}},
        // Track id rule.
        {tracks + long_id + "a/other.m4a", std::nullopt},
        {tracks + "/vocals.m4a", std::nullopt},
        {tracks + "a.b/vocals.m4a", std::nullopt},
        {tracks + "../vocals.m4a", std::nullopt},
        {tracks + "%2e%2e/vocals.m4a", std::nullopt},
        {tracks + "a%2Fb/vocals.m4a", std::nullopt},
        {tracks + "caf\xc3\xa9/vocals.m4a", std::nullopt},
        {tracks + "a b/vocals.m4a", std::nullopt},
        // Path shape: exactly one '/' after /tracks/.
        {tracks + "abc/def/vocals.m4a", std::nullopt},
        {tracks + "abc/../../models/vocals.m4a", std::nullopt},
        {tracks + "abc", std::nullopt},
        {tracks + "abc/", std::nullopt},
        {tracks + "abc/vocals.m4a/", std::nullopt},
        {tracks + "abc/vocals.m4a?x=/../../", P{"abc", "vocals.m4a"}},
        // Stem file names, case-sensitive, no encoded or extra parts.
        {tracks + "abc/Vocals.m4a", std::nullopt},
        {tracks + "abc/vocals.M4A", std::nullopt},
        {tracks + "abc/vocals.mp3", std::nullopt},
        {tracks + "abc/piano.m4a", std::nullopt},
        {tracks + "abc/..", std::nullopt},
        {tracks + "abc/vocals%2em4a", std::nullopt},
        {tracks + "abc/vocals.m4a#frag", std::nullopt},
        // Host, scheme and prefix.
        {"http://cdn.example.net/tracks/abc/vocals.m4a", std::nullopt},
        {"https://CDN.example.net/tracks/abc/vocals.m4a", std::nullopt},
        {"https://cdn.example.net.evil.org/tracks/abc/vocals.m4a", std::nullopt},
        {"https://evil.org/tracks/abc/vocals.m4a", std::nullopt},
        {"https://cdn.example.net/Tracks/abc/vocals.m4a", std::nullopt},
        {"https://cdn.example.net/models/abc/vocals.m4a", std::nullopt},
        {"https://cdn.example.net//tracks/abc/vocals.m4a", std::nullopt},
        {"https://cdn.example.net/tracks", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_track_stem_url(c.url, kBase);
        // Fatal on purpose: once both sides agree on having a value, c.expected can be
        // dereferenced below.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.url;
        if (parsed) {
            EXPECT_EQ(parsed->track_id, c.expected->first) << c.url;
            EXPECT_EQ(parsed->file_name, c.expected->second) << c.url;
        }
    }
}

TEST(StemUrlAllowList, PrefixIsBaseAndSlashByteForByte) {
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://cdn.example.net/tracks/a/vocals.m4a", true},
        {"https://cdn.example.net/anything/else.bin", true},
        {"https://cdn.example.net/", true},
        {"https://cdn.example.net", false},
        {"https://cdn.example.ne", false},
        {"https://CDN.example.net/tracks/a/vocals.m4a", false},
        {"HTTPS://cdn.example.net/tracks/a/vocals.m4a", false},
        {"http://cdn.example.net/tracks/a/vocals.m4a", false},
        {"https://cdn.example.net.evil.org/x", false},
        {"https://cdn.example.net@evil.org/x", false},
        {"https://cdn.example.net:8443/x", false},
        {" https://cdn.example.net/x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_allowlisted_stem_url(c.url, kBase), c.allowed) << c.url;
    }
}

// The hint is whatever follows the last dot once the query is gone, in lower case, so the ".mp3"
// in the query has no effect. The search covers the whole URL, not just the file name: with no
// extension, the dot in "h.net" is found and the hint is "net/x/stem". Callers must therefore
// expect values that are not formats.
TEST(StemFormatHint, LastDotOfThePathWithoutQuery) {
    EXPECT_EQ(stem_format_hint("https://h.net/tracks/a/vocals.m4a?x=1.mp3"), "m4a");
    EXPECT_EQ(stem_format_hint("https://h.net/x/Song.FLAC"), "flac");
    EXPECT_EQ(stem_format_hint("https://h.net/x/stem"), "net/x/stem");
    EXPECT_EQ(stem_format_hint("https://localhost/x"), std::nullopt);
}

// A base is scheme, host and optional port, nothing more. A trailing slash or a path is refused
// because the matching code adds its own slash. Ports 0 and 65536 sit just outside the valid
// range, and a host may not begin or end with a dot.
TEST(ContentSettings, BaseValidation) {
    for (const char* good : {"https://cdn.ovrin.app", "https://127.0.0.1:8443", "https://a-b.c"}) {
        EXPECT_TRUE(is_valid_content_base(good)) << good;
    }
    for (const char* bad :
         {"http://cdn.ovrin.app", "https://cdn.ovrin.app/", "https://cdn.ovrin.app/x",
          "https://", "https://a.b:0", "https://a.b:65536", "https://a.b:", "https://user@a.b",
          "https://a.b?x", "cdn.ovrin.app", "https://.a.b", "https://a.b."}) {
        EXPECT_FALSE(is_valid_content_base(bad)) << bad;
    }
    // The built-in default has to pass the same check that overrides go through.
    EXPECT_TRUE(is_valid_content_base(kDefaultContentBase));
}

// The base changes from block to block within one process, so the variable has to be read at each
// call; caching the first answer would break the later blocks.
TEST(ContentSettings, EnvironmentOverride) {
    {
        ScopedEnv env(kContentBaseEnv, std::nullopt);
        EXPECT_EQ(content_base_url(), kDefaultContentBase);
    }
    {
        ScopedEnv env(kContentBaseEnv, "https://127.0.0.1:9443");
        EXPECT_EQ(content_base_url(), "https://127.0.0.1:9443");
        // With no base argument the parser uses the current override, so this URL is accepted only
        // while the variable is set.
        EXPECT_TRUE(parse_track_stem_url("https://127.0.0.1:9443/tracks/a/drums.m4a"));
    }
    {
        // An override that would widen the allow-list is ignored.
        ScopedEnv env(kContentBaseEnv, "https://");
        EXPECT_EQ(content_base_url(), kDefaultContentBase);
    }
    {
        ScopedEnv env(kExtraCaFileEnv, "");
        EXPECT_EQ(extra_ca_file(), std::nullopt);
    }
    {
        ScopedEnv env(kExtraCaFileEnv, "/tmp/ca.pem");
        EXPECT_EQ(extra_ca_file(), std::filesystem::path("/tmp/ca.pem"));
    }
}

// The id becomes a folder name unchanged, so it is checked again here, whatever the caller did
// before. Since dots and slashes are refused, an id such as ".." cannot lead out of the stems
// folder, and the file name is restricted for the same reason. The length limit of 96 matches the
// one in the URL parser.
TEST(StemCachePath, UnderTheApplicationDataFolder) {
    ScopedEnv xdg("XDG_DATA_HOME", "/data/home");
    EXPECT_EQ(stem_cache_path("blues-a-108", "drums.m4a"),
              std::filesystem::path("/data/home/com.tarnwick.ovrin/stems/blues-a-108/drums.m4a"));
    EXPECT_EQ(stem_cache_path(std::string(96, 'x'), "bass.m4a")->parent_path().filename(),
              std::string(96, 'x'));
    for (const std::string& id : {std::string(97, 'x'), std::string(), std::string("a.b"),
                                 std::string(".."), std::string("a/b")}) {
        EXPECT_EQ(stem_cache_path(id, "vocals.m4a"), std::nullopt) << id;
    }
    EXPECT_EQ(stem_cache_path("abc", "../../x.m4a"), std::nullopt);
}

// A temporary name is a dot, the stem's file name, a dot, 16 hex digits in either case and ".tmp",
// in the same folder as the stem. The near misses have 15 digits, a 'g' in the last place, another
// stem's name or another folder. A looser match would take in files belonging to a different stem.
TEST(StemCachePath, TemporaryNamesAreHiddenBesideTheStem) {
    const std::filesystem::path stem = "/c/stems/a/vocals.m4a";
    const struct {
        const char* candidate;
        bool is_temp;
    } cases[] = {
        {"/c/stems/a/.vocals.m4a.0123456789abcdef.tmp", true},
        {"/c/stems/a/.vocals.m4a.0123456789ABCDEF.tmp", true},
        {"/c/stems/a/vocals.m4a.tmp", false},
        {"/c/stems/a/.vocals.m4a.tmp", false},
        {"/c/stems/a/.vocals.m4a.0123456789abcde.tmp", false},
        {"/c/stems/a/.vocals.m4a.0123456789abcdeg.tmp", false},
        {"/c/stems/a/.bass.m4a.0123456789abcdef.tmp", false},
        {"/c/stems/b/.vocals.m4a.0123456789abcdef.tmp", false},
        {"/c/stems/a/vocals.m4a", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_stem_cache_temp_file(stem, c.candidate), c.is_temp) << c.candidate;
    }
}

// A relative XDG_DATA_HOME is ignored, as if it were not set, so the data folder never depends on
// the working directory.
TEST(StemCachePath, FallsBackToTheHomeFolder) {
    ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    ScopedEnv home("HOME", "/home/player");
    EXPECT_EQ(app_local_data_dir(),
              std::filesystem::path("/home/player/.local/share/com.tarnwick.ovrin"));
}

TEST(StemCacheStore, WritesWholeFilesIntoPrivateFolders) {
    // The process id keeps runs at the same time apart, and remove_all clears what an earlier run
    // with the same id may have left.
    const auto root = std::filesystem::temp_directory_path() /
                      ("ovrin-stem-cache-" + std::to_string(::getpid()));
    std::filesystem::remove_all(root);
    const auto target = root / "stems" / "abc" / "vocals.m4a";
    const std::vector<std::uint8_t> first{1, 2, 3, 4};
    ASSERT_TRUE(store_cached_stem(target, first));
    // Shorter than the first content on purpose: writing over the old file in place without
    // truncating it would leave 3 and 4 at the end, and the comparison below would fail.
    const std::vector<std::uint8_t> second{9, 8};
    ASSERT_TRUE(store_cached_stem(target, second));

    std::ifstream in(target, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(content, std::string("\x09\x08"));
    // After two successful stores no temporary file may remain beside the stem.
    for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
        EXPECT_FALSE(is_stem_cache_temp_file(target, entry.path())) << entry.path();
    }
    // Masking with perms::all drops the set-id and sticky bits, leaving read, write and execute
    // for the owner and nothing for group or others.
    const auto perms = std::filesystem::status(target.parent_path()).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_all);

    // A folder standing where the file belongs: the store fails, nothing is half-written.
    const auto blocked = root / "stems" / "abc" / "bass.m4a";
    std::filesystem::create_directories(blocked / "inside");
    EXPECT_FALSE(store_cached_stem(blocked, first));
    EXPECT_TRUE(std::filesystem::is_directory(blocked));
    std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace ovrin
