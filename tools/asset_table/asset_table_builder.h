#pragma once

// Builds the page's asset table from its output folder: every file keyed by
// its path with a leading slash, compressed with Brotli, the SHA-256 script
// hashes of JavaScript files and inline scripts, and the perfect-hash slots.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.h"

namespace ovrin::tools {

struct BuiltAsset {
    std::string key;
    std::string mime;
    std::string compressed;
    std::uint64_t size = 0;
    std::vector<std::string> page_hashes;  // HTML only, in document order
};

struct BuiltAssetTable {
    std::vector<BuiltAsset> slots;  // in slot order
    std::vector<std::uint32_t> seeds;
    std::vector<std::string> global_hashes;  // JavaScript files, by key order
};

// "'sha256-<base64>'" of the exact bytes.
std::string script_hash(std::string_view text);
// The text of each inline script element (no src attribute), in document order.
std::vector<std::string> inline_script_texts(std::string_view html);
// The content type served for a key, by its extension.
std::string mime_for_key(std::string_view key);

// Files of `folder` (regular files, links not followed), or why not.
std::expected<BuiltAssetTable, std::string> build_asset_table(const std::filesystem::path& folder);

// The generated C++ source of the table whose blob file is `blob_path`
// (linked in with .incbin), and the blob's bytes.
std::string table_source(const BuiltAssetTable& table, const std::filesystem::path& blob_path);
std::string table_blob(const BuiltAssetTable& table);

// A table in memory that the runtime's AssetTable can view (tests).
class OwnedAssetTable {
public:
    explicit OwnedAssetTable(BuiltAssetTable built);
    const AssetTable& table() const { return view_; }
    BuiltAssetTable& built() { return built_; }
    // Rebuilds the view after `built()` was changed in place.
    void refresh();

private:
    BuiltAssetTable built_;
    std::string blob_;
    std::vector<AssetRecord> records_;
    std::vector<std::string_view> hashes_;
    AssetTable view_;
};

}  // namespace ovrin::tools
