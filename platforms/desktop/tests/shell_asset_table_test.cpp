/*
 * Checks the path from a folder of page files to a served response. build_asset_table() turns a
 * folder into compressed records plus script hashes, OwnedAssetTable holds that data and exposes
 * it as an AssetTable, and serve_asset() maps a URI to a record, its bytes, a MIME type and, for
 * HTML, a security policy. Most tests build from the fixture folder; the last one checks the
 * embedded table against the page folder. Expected bytes and hashes are recomputed from the files
 * on disk where possible.
 */
#include "asset_table_builder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "shell/asset_server.h"
#include "shell/asset_table.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using tools::build_asset_table;
using tools::inline_script_texts;
using tools::OwnedAssetTable;
using tools::script_hash;

constexpr std::string_view kOrigin = "ovrin://localhost";
// script-src stands between two other directives, so a test can tell hashes inserted into it from
// hashes appended at the end of the policy.
constexpr std::string_view kPolicy = "default-src 'self'; script-src 'self'; worker-src 'self' blob:";

std::string read_bytes(const fs::path& path) {
    // Binary mode prevents newline translation, which would alter both the byte comparison and the
    // hashes.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

OwnedAssetTable fixture_table() {
    auto built = build_asset_table(OVRIN_SHELL_FIXTURES);
    // The error is streamed only when the expectation fails, so a good result never has its error
    // read.
    EXPECT_TRUE(built.has_value()) << built.error();
    return OwnedAssetTable(std::move(*built));
}

TEST(ScriptHashTest, IsTheQuotedBase64Sha256) {
    EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    // The length does not depend on the input: 8 characters for the opening quote and sha256-, 44
    // for the base64 of a 32-byte digest, and 1 for the closing quote.
    EXPECT_EQ(script_hash("x").size(), 53u);
}

TEST(InlineScriptTest, FindsEveryInlineScriptInDocumentOrder) {
    // The cases fix what counts as inline. A real src attribute excludes a script but data-src
    // does not, tag names match in either case but must be complete, and a quoted > does not end
    // the tag. Commented-out scripts are ignored, and an unclosed one runs to the end of the
    // input. Whitespace is kept because a policy hash covers the exact script text.
    const struct {
        const char* html;
        std::vector<std::string> scripts;
    } cases[] = {
        {"<script>a()</script>", {"a()"}},
        {"<script src=\"x.js\"></script><script>b</script>", {"b"}},
        {"<script type=module src=/x.js></script>", {}},
        {"<SCRIPT>Up</SCRIPT>", {"Up"}},
        {"<script type=\"application/ld+json\">{\"a\":1}</script>", {"{\"a\":1}"}},
        {"<!-- <script>hidden</script> --><script> kept\n</script>", {" kept\n"}},
        {"<scripts>no</scripts><script-x>no</script-x>", {}},
        {"<script data-x=\"a>b\">q</script>", {"q"}},
        {"<script data-src=\"y\">r</script>", {"r"}},
        {"<script\n>nl</script >", {"nl"}},
        {"<script>unclosed", {"unclosed"}},
        {"<p>none</p>", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(inline_script_texts(c.html), c.scripts) << c.html;
    }
}

TEST(AssetTableTest, EveryFixtureFileIsFoundAndDecompressesToItsBytes) {
    const auto owned = fixture_table();
    const AssetTable& table = owned.table();
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(OVRIN_SHELL_FIXTURES)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        // Keys are paths relative to the folder with a leading slash, and generic_string() gives
        // forward slashes on any platform.
        const std::string key =
            "/" + fs::relative(entry.path(), OVRIN_SHELL_FIXTURES).generic_string();
        const AssetRecord* record = table.find(key);
        ASSERT_NE(record, nullptr) << key;
        EXPECT_GT(record->compressed_size, 0u) << key;
        const auto bytes = decompress_asset(table, *record);
        ASSERT_TRUE(bytes.has_value()) << key;
        EXPECT_EQ(*bytes, read_bytes(entry.path())) << key;
    }
    // The loop shows that no file is missing; the equal count shows that the table holds nothing
    // extra.
    EXPECT_EQ(table.slots.size(), files);
    // find() is an exact, case-sensitive lookup. Falling back to an entry page is the job of
    // resolve_asset(), so even "/" is absent here.
    for (const char* absent : {"/", "/nothing", "/index.htm", "/INDEX.HTML", "index.html", ""}) {
        EXPECT_EQ(table.find(absent), nullptr) << absent;
    }
}

TEST(AssetTableTest, ScriptHashesOfFilesAndPages) {
    const auto owned = fixture_table();
    const AssetTable& table = owned.table();
    const fs::path root = OVRIN_SHELL_FIXTURES;
    // Global hashes cover the script files, here in path order, while page hashes belong to one
    // HTML record and cover its inline scripts.
    ASSERT_EQ(table.global_hashes().size(), 2u);
    EXPECT_EQ(table.global_hashes()[0], script_hash(read_bytes(root / "assets/app-Ab12Cd34.js")));
    EXPECT_EQ(table.global_hashes()[1], script_hash(read_bytes(root / "wasm/core.js")));
    const auto home = table.page_hashes(*table.find("/index.html"));
    ASSERT_EQ(home.size(), 2u);
    EXPECT_EQ(home[0], script_hash("document.documentElement.dataset.theme = \"dayStudio\";"));
    // The JSON data block gets a hash too, since the extraction does not look at the script type.
    EXPECT_EQ(home[1], script_hash("{\"@type\":\"WebApplication\"}"));
    EXPECT_EQ(table.page_hashes(*table.find("/studio/index.html")).size(), 1u);
    EXPECT_EQ(table.page_hashes(*table.find("/privacy/index.html")).size(), 0u);
}

TEST(AssetServerTest, RequestPathsAndTheirFallbacks) {
    const auto owned = fixture_table();
    const AssetTable& table = owned.table();
    // Query and fragment are dropped and percent escapes decoded before the lookup, so st%75dio
    // becomes studio. A folder path then finds its own index.html, and a path with no match, such
    // as /jam/loop, ends at the root page.
    const struct {
        const char* uri;
        const char* key;
    } cases[] = {
        {"ovrin://localhost/", "/index.html"},
        {"ovrin://localhost", "/index.html"},
        {"ovrin://localhost/index.html", "/index.html"},
        {"ovrin://localhost/studio", "/studio/index.html"},
        {"ovrin://localhost/studio/", "/studio/index.html"},
        {"ovrin://localhost/studio?x=1#y", "/studio/index.html"},
        {"ovrin://localhost/st%75dio", "/studio/index.html"},
        {"ovrin://localhost/jam/loop", "/index.html"},
        {"ovrin://localhost/%FF%FE", "/index.html"},
        {"ovrin://localhost/wasm/core.wasm?v=1.0.4-countin", "/wasm/core.wasm"},
        {"ovrin://localhost/privacy", "/privacy/index.html"},
    };
    for (const auto& c : cases) {
        const AssetRecord* record = resolve_asset(table, asset_path_for_uri(c.uri, kOrigin));
        ASSERT_NE(record, nullptr) << c.uri;
        EXPECT_EQ(record->key, c.key) << c.uri;
    }
    // A trailing slash is removed after the path. A byte that is not valid UTF-8 becomes the
    // replacement character U+FFFD, and an incomplete escape such as %4 stays as literal text.
    EXPECT_EQ(asset_path_for_uri("ovrin://localhost/a%20b/", kOrigin), "/a b");
    EXPECT_EQ(asset_path_for_uri("ovrin://localhost/%FF", kOrigin), "/\xEF\xBF\xBD");
    EXPECT_EQ(asset_path_for_uri("ovrin://localhost/%4", kOrigin), "/%4");
}

TEST(AssetServerTest, PolicyOnlyOnHtmlWithGlobalAndPageHashes) {
    const auto owned = fixture_table();
    const AssetTable& table = owned.table();
    const auto root = serve_asset(table, kPolicy, kOrigin, "ovrin://localhost/");
    const auto index = serve_asset(table, kPolicy, kOrigin, "ovrin://localhost/index.html");
    // Stopping here matters because both results are dereferenced below.
    ASSERT_TRUE(root && index);
    EXPECT_EQ(root->body, index->body);
    EXPECT_EQ(root->status, 200);
    EXPECT_EQ(root->mime, "text/html; charset=utf-8");
    ASSERT_TRUE(root->content_security_policy.has_value());
    const auto g = table.global_hashes();
    const auto p = table.page_hashes(*table.find("/index.html"));
    // The order is fixed: the existing 'self' source, then the global hashes, then those of the
    // page. The directives on either side stay unchanged.
    EXPECT_EQ(*root->content_security_policy,
              "default-src 'self'; script-src 'self' " + std::string(g[0]) + " " +
                  std::string(g[1]) + " " + std::string(p[0]) + " " + std::string(p[1]) +
                  "; worker-src 'self' blob:");

    const auto privacy = serve_asset(table, kPolicy, kOrigin, "ovrin://localhost/privacy/index.html");
    // This page has no inline script, so its policy carries the two global hashes alone and none
    // from the home page.
    EXPECT_EQ(*privacy->content_security_policy,
              "default-src 'self'; script-src 'self' " + std::string(g[0]) + " " +
                  std::string(g[1]) + "; worker-src 'self' blob:");

    // None of these are HTML, so they must come without a policy. _redirects has no extension and
    // is served as plain text.
    const struct {
        const char* uri;
        const char* mime;
    } files[] = {
        {"ovrin://localhost/assets/app-Ab12Cd34.js", "text/javascript; charset=utf-8"},
        {"ovrin://localhost/assets/app-Ef56Gh78.css", "text/css; charset=utf-8"},
        {"ovrin://localhost/wasm/core.wasm", "application/wasm"},
        {"ovrin://localhost/_redirects", "text/plain; charset=utf-8"},
    };
    for (const auto& f : files) {
        const auto served = serve_asset(table, kPolicy, kOrigin, f.uri);
        ASSERT_TRUE(served.has_value()) << f.uri;
        EXPECT_EQ(served->mime, f.mime) << f.uri;
        EXPECT_FALSE(served->content_security_policy.has_value()) << f.uri;
    }
}

TEST(AssetServerTest, ATableWithoutEntryPageAnswersNotFound) {
    // Building from the subfolder makes keys relative to it, so the script becomes
    // /app-Ab12Cd34.js and there is no /index.html for the fallback to reach.
    auto built = build_asset_table(fs::path(OVRIN_SHELL_FIXTURES) / "assets");
    ASSERT_TRUE(built.has_value());
    OwnedAssetTable owned(std::move(*built));
    const auto missing = serve_asset(owned.table(), kPolicy, kOrigin, "ovrin://localhost/x");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "asset not found");
    EXPECT_TRUE(serve_asset(owned.table(), kPolicy, kOrigin, "ovrin://localhost/app-Ab12Cd34.js"));
}

TEST(AssetTableTest, CorruptBytesAreAnErrorNotACrash) {
    auto owned = fixture_table();
    for (auto& asset : owned.built().slots) {
        if (asset.key == "/index.html") {
            // Replacing the compressed bytes leaves the key intact, so the lookup still succeeds
            // and the failure comes from decompression.
            asset.compressed = "not brotli at all";
        }
    }
    // The edit above changes the owned data, so the table is refreshed before it is read again.
    owned.refresh();
    const auto served = serve_asset(owned.table(), kPolicy, kOrigin, "ovrin://localhost/");
    ASSERT_FALSE(served.has_value());
    // The message names the resolved key, not the requested URI, which was just the root.
    EXPECT_EQ(served.error(), "Corrupt embedded asset: /index.html");
}

TEST(AssetTableTest, FolderErrors) {
    // A missing folder comes back as an error value, not an exception.
    EXPECT_FALSE(build_asset_table("/nonexistent-ovrin-folder").has_value());
}

TEST(EmbeddedAssetTableTest, CarriesEveryFileOfThePageFolder) {
    // This table comes from the program itself rather than a builder call, so the test compares it
    // with the page folder as it is now: a file added, removed or changed on one side alone makes
    // it fail.
    const AssetTable& table = embedded_asset_table();
    std::size_t files = 0;
    for (const auto& entry : fs::recursive_directory_iterator(OVRIN_PAGE_DIR)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        const std::string key = "/" + fs::relative(entry.path(), OVRIN_PAGE_DIR).generic_string();
        const AssetRecord* record = table.find(key);
        ASSERT_NE(record, nullptr) << key;
        EXPECT_EQ(*decompress_asset(table, *record), read_bytes(entry.path())) << key;
    }
    EXPECT_EQ(table.slots.size(), files);
    // The entry page is checked by name because an empty folder and an empty table would satisfy
    // the count above.
    ASSERT_NE(table.find("/index.html"), nullptr);
}

}  // namespace
}  // namespace ovrin
