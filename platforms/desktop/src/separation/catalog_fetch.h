#pragma once

// The catalogue the rest of the program offers: the content server's when it
// can be had (kept as catalog.cache.json), else the last good copy, else the
// two built-in entries; with the manifest fallback allowed, the HD model's
// manifest may correct the HD entry's file. Never fails, never empty.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "separation/model_catalog.h"

namespace ovrin {

struct RemoteModelManifest {
    std::optional<std::string> onnx_url;
    std::optional<std::uint64_t> onnx_bytes;
    std::optional<std::string> onnx_sha256;
};

inline constexpr std::uint64_t kHdModelBytes = 228'852'417;

std::vector<AiModelCatalogEntry> builtin_model_catalog();
std::string default_v4_model_url();
const AiModelCatalogEntry* find_v4_hd_entry(const std::vector<AiModelCatalogEntry>& entries);

// None when the manifest is unusable (a duplicate key, a wrong type, a
// fraction, trailing text).
std::optional<RemoteModelManifest> parse_model_manifest(std::string_view text);

// Blocks for up to two requests: worker threads only.
std::vector<AiModelCatalogEntry> fetch_model_catalog(bool allow_manifest);

// Invalid UTF-8 sequences replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace ovrin
