/*
 * Checks how a manifest is judged by a program running 1.0.4, and which version a signature's
 * trusted comment names. read_update_manifest has three outcomes: an error, a success without an
 * update, and a success holding a PendingUpdate, so the tests look at the outer result before the
 * inner optional. The manifest helper supplies valid defaults, which lets a case spoil one part at
 * a time.
 */
#include <gtest/gtest.h>

#include "update/app_update.h"
#include "update/update_manifest.h"

namespace ovrin {
namespace {

const SemanticVersion kRunning = *parse_semantic_version("1.0.4");

// Both `extra` and `platforms` are pasted in as raw JSON, so `extra` must bring its own leading
// comma. For example, manifest("1.0.5", R"(,"notes":7)") gives
// {"version":"1.0.5","notes":7,"platforms":{...}}.
std::string manifest(const std::string& version, const std::string& extra = "",
                     const std::string& platforms =
                         R"({"linux-x86_64":{"url":"https://cdn.example/r.tar.gz","signature":"c2ln"}})") {
    return R"({"version":")" + version + "\"" + extra + R"(,"platforms":)" + platforms + "}";
}

TEST(UpdateManifest, ANewerReleaseIsDescribed) {
    const auto found = read_update_manifest(
        manifest("1.0.5", R"(,"notes":"Faster loops ✓","pubDate":"2025-03-05T12:00:00Z")"), kRunning);
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    const PendingUpdate& update = **found;
    EXPECT_EQ(update.version.text(), "1.0.5");
    EXPECT_EQ(update.notes, "Faster loops ✓");
    // The date is rewritten, not copied: the "Z" of the input becomes a numeric offset with
    // seconds, and the seconds gain a fraction digit.
    EXPECT_EQ(update.pub_date, "2025-03-05 12:00:00.0 +00:00:00");
    EXPECT_EQ(update.url, "https://cdn.example/r.tar.gz");
    EXPECT_EQ(update.signature, "c2ln");
}

TEST(UpdateManifest, NotesAndDateMayBeMissingOrNull) {
    for (const char* extra : {"", R"(,"notes":null,"pubDate":null)"}) {
        const auto found = read_update_manifest(manifest("2.0.0", extra), kRunning);
        ASSERT_TRUE(found && found->has_value()) << extra;
        EXPECT_FALSE((*found)->notes.has_value());
        EXPECT_FALSE((*found)->pub_date.has_value());
    }
}

TEST(UpdateManifest, NoNewerVersionIsNoUpdateWhateverTheRest) {
    for (const char* version : {"1.0.4", "1.0.3", "1.0.4-rc.1", "0.9.9", "1.0.4+rebuild"}) {
        // The platforms value "[]" is an error for a newer version, as the next test shows.
        // Success here proves that the version is compared first. By semantic versioning
        // 1.0.4-rc.1 comes before 1.0.4, and the build part "+rebuild" does not count.
        const auto found = read_update_manifest(manifest(version, "", "[]"), kRunning);
        ASSERT_TRUE(found) << version << ": " << found.error();
        EXPECT_FALSE(found->has_value()) << version;
    }
}

TEST(UpdateManifest, BrokenManifestsFailTheCheck) {
    // The rows with 1.0.5 are newer than the running version, so reading goes on to the field that
    // is broken.
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"not json", "the manifest is not valid JSON"},
        {"[]", "the manifest is not a JSON object"},
        {R"({"platforms":{}})", "the manifest has no \"version\""},
        {R"({"version":105})", "the manifest's \"version\" is not a string"},
        {manifest("1.0"), "invalid version \"1.0\": expected MAJOR.MINOR.PATCH"},
        {manifest("1.0.5", R"(,"notes":7)"), "the manifest's \"notes\" is not a string"},
        {manifest("1.0.5", R"(,"pubDate":"yesterday")"), "invalid release date \"yesterday\": expected YYYY-MM-DD"},
        {manifest("1.0.5", "", "{}"), "the manifest offers no release for linux-x86_64"},
        {manifest("1.0.5", "", "[]"), "the manifest has no \"platforms\" object"},
        {manifest("1.0.5", "", R"({"linux-x86_64":{"signature":"c2ln"}})"),
         "the linux-x86_64 entry has no \"url\""},
        {manifest("1.0.5", "", R"({"linux-x86_64":{"url":"https://x/y","signature":""}})"),
         "the linux-x86_64 entry has no \"signature\""},
    };
    for (const auto& c : cases) {
        const auto found = read_update_manifest(c.text, kRunning);
        ASSERT_FALSE(found) << c.text;
        EXPECT_EQ(found.error(), c.error) << c.text;
    }
}

TEST(SignedReleaseVersion, TheTrustedCommentNamesOneVersion) {
    // Fields may be parted by tabs or spaces, and one must begin with "version:". A version inside
    // a file name or after "myversion:" does not count, and two version fields are refused rather
    // than one being chosen.
    const struct {
        const char* comment;
        const char* version;  // null: refused
    } cases[] = {
        {"version:1.0.5", "1.0.5"},
        {"timestamp:1741176000\tversion:1.0.5-rc.1 file:ovrin.tar.gz", "1.0.5-rc.1"},
        {"timestamp:1741176000 file:ovrin-1.0.5.tar.gz", nullptr},
        {"version:1.0.5 version:1.0.6", nullptr},
        {"version:", nullptr},
        {"version:1.0", nullptr},
        {"", nullptr},
        {"myversion:1.0.5", nullptr},
    };
    for (const auto& c : cases) {
        const auto version = signed_release_version(c.comment);
        EXPECT_EQ(version.has_value(), c.version != nullptr) << c.comment;
        // A mismatch in presence was reported above; the text is compared only when both sides
        // have one.
        if (version && c.version) {
            EXPECT_EQ(version->text(), c.version);
        }
    }
}

}  // namespace
}  // namespace ovrin
