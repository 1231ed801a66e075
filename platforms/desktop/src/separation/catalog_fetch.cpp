/*
 * Produces the list of models on offer by falling back through several sources. A base list comes
 * from the cache file, or from the built-in entries when the cache gives none; a usable catalogue
 * from the content server then replaces it and refreshes the cache. Only when that fails, and the
 * caller allows it, is the HD manifest fetched to overwrite the url, size and digest of the HD
 * entry in the base list. Server bytes pass through the lossy UTF-8 decoder before the JSON
 * readers see them.
 */
#include "separation/catalog_fetch.h"

#include <fcntl.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>

#include "net/content_settings.h"
#include "separation/model_files.h"
#include "separation/model_http.h"
#include "text/path_text.h"
#include "text/write_all.h"

namespace ovrin {
namespace {

using nlohmann::json;

constexpr ModelHttpLimits kCatalogLimits{std::chrono::seconds(6), std::chrono::seconds(8), 4 * 1024 * 1024};

// These entries do not pass through parse_model_catalog, so the STFT values here must be kept
// equal to the ones it demands. The URL is built on each call and so follows the current content
// base.
AiModelCatalogEntry builtin_entry(std::string id, std::string tier, std::string version, std::int32_t priority,
                                  LocalizedText3 name, LocalizedText3 summary, std::string path, std::uint64_t bytes,
                                  std::string_view sha256) {
    return AiModelCatalogEntry{std::move(id),
                               std::move(tier),
                               std::move(version),
                               priority,
                               std::move(name),
                               std::move(summary),
                               CatalogStftSpec{44100, 2048, 512, 256, 128, true, {"vocals", "drums", "bass", "other"}},
                               CatalogOnnxArtifact{content_base_url() + path, bytes, std::string(sha256)}};
}

// Replaces the cache file whole: a unique temporary name, then one rename.
void store_catalog_cache(const std::filesystem::path& path, const std::string& text) {
    // Failure at any step just returns and leaves the previous cache file in place; the catalogue
    // is still usable without it.
    if (!create_private_dirs(path.parent_path())) return;
    std::random_device random;
    const std::filesystem::path temp =
        path.parent_path() / (".catalog." + std::to_string(random()) + std::to_string(::getpid()) + ".tmp");
    // O_EXCL refuses a name that already exists, so two writers cannot share a temporary file, and
    // mode 0600 keeps it to the owner.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const bool written = write_all(fd, text.data(), text.size()) == 0;
    // close comes first in the condition so the descriptor is released even after a failed write.
    // The temporary file sits in the target's own directory, which keeps the rename within one
    // file system and therefore atomic: a reader sees the old text or the new, not a part.
    if (::close(fd) != 0 || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
    }
}

std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(in), {}};
    if (in.bad()) return std::nullopt;
    return text;
}

}  // namespace

// Walks the input one sequence at a time, copying well-formed ones and writing one U+FFFD for each
// malformed run. For example E2 82 41 has a valid two-byte start of a three-byte sequence, so it
// becomes one U+FFFD followed by "A".
std::string decode_utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned char c = at(i);
        std::size_t len = 0;
        // Bounds for the second byte only. The narrowed cases below reject overlong forms (E0,
        // F0), surrogates (ED) and values above U+10FFFF (F4); later bytes use the full 80 to BF
        // range.
        unsigned lo = 0x80, hi = 0xBF;
        if (c < 0x80) len = 1;
        else if (c >= 0xC2 && c <= 0xDF) len = 2;
        else if (c >= 0xE0 && c <= 0xEF) { len = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
        else if (c >= 0xF0 && c <= 0xF4) { len = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
        std::size_t good = len == 0 ? 0 : 1;
        for (std::size_t k = 1; k < len && i + k < bytes.size(); ++k) {
            const unsigned char b = at(i + k);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) break;
            ++good;
        }
        if (len != 0 && good == len) {
            out.append(bytes.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            // Skips just the bytes that fitted, so the byte that broke the sequence is examined
            // again as a possible start. A byte that cannot start a sequence has good at 0, and
            // the minimum of 1 keeps the loop moving.
            i += std::max<std::size_t>(good, 1);
        }
    }
    return out;
}

// The priorities 10 and 20 equal the defaults that parse_model_catalog gives the lite and hd
// tiers.
std::vector<AiModelCatalogEntry> builtin_model_catalog() {
    return {
        builtin_entry("v3.1", "lite", "3.1.0", 10, {"Standard v3.1", "標準 v3.1", "标准版 v3.1"},
                      {"Fast, compact 16.1M CC BY 4.0 4-stem model. Works on every device.",
                       "高速・軽量な 16.1M 4 ステム分離モデル（CC BY 4.0）。どの端末でも動作します。",
                       "快速、轻量的 16.1M 四轨分离模型（CC BY 4.0），适用于所有设备。"},
                      "/models/v3/ovrin_4stem_v3.onnx", kStandardModelBytes, kStandardModelSha256),
        builtin_entry("v4-hd", "hd", "4.0.0", 20, {"Flagship HD v4", "フラッグシップ HD v4", "旗舰高清 HD v4"},
                      {"57.1M Band-Split studio flagship (100% CC BY 4.0) for cleaner vocals, guitar, bass & drums.",
                       "57.1M 高精細フラッグシップ分離モデル（CC BY 4.0 独自学習）。",
                       "57.1M 录音室旗舰高清模型（100% CC BY 4.0），人声、失真吉他与鼓分离更干净。"},
                      "/models/v4/ovrin_4stem_v4_hd.onnx", kHdModelBytes, kHdModelSha256),
    };
}

// The path repeats the one in the built-in HD entry; change both together.
std::string default_v4_model_url() { return content_base_url() + "/models/v4/ovrin_4stem_v4_hd.onnx"; }

// Returns a pointer into the caller's vector, valid only while that vector is alive and
// unmodified, or null when there is no HD entry.
const AiModelCatalogEntry* find_v4_hd_entry(const std::vector<AiModelCatalogEntry>& entries) {
    for (const auto& entry : entries) {
        if (entry.id == kHdModelId) return &entry;
    }
    return nullptr;
}

std::optional<RemoteModelManifest> parse_model_manifest(std::string_view text) {
    bool duplicate = false;
    // Keys seen so far in the object open at each depth. The parser reports an object's start one
    // level above its keys: the outermost starts at depth 0 and its keys arrive at depth 1, hence
    // the d + 1 below.
    std::vector<std::vector<std::string>> keys_at_depth;
    const json::parser_callback_t find_duplicates = [&](int depth, json::parse_event_t event, json& parsed) {
        const auto d = static_cast<std::size_t>(depth);
        if (event == json::parse_event_t::object_start) {
            if (keys_at_depth.size() <= d + 1) keys_at_depth.resize(d + 2);
            // Cleared for each new object so that siblings at the same depth may use the same
            // keys.
            keys_at_depth[d + 1].clear();
        } else if (event == json::parse_event_t::key) {
            if (keys_at_depth.size() <= d) keys_at_depth.resize(d + 1);
            auto& seen = keys_at_depth[d];
            const std::string key = parsed.get<std::string>();
            if (std::find(seen.begin(), seen.end(), key) != seen.end()) duplicate = true;
            seen.push_back(key);
        }
        return true;
    };
    json doc;
    try {
        doc = json::parse(text.begin(), text.end(), find_duplicates);
    } catch (const json::exception&) {
        return std::nullopt;
    }
    // The JSON library accepts repeated keys silently, so the callback's finding has to be checked
    // separately.
    if (duplicate) return std::nullopt;
    const json* fields[3] = {nullptr, nullptr, nullptr};
    if (doc.is_object()) {
        const char* names[3] = {"onnx_url", "onnx_bytes", "onnx_sha256"};
        for (int i = 0; i < 3; ++i) {
            if (const auto found = doc.find(names[i]); found != doc.end()) fields[i] = &*found;
        }
    } else if (doc.is_array() && doc.size() == 3) {
        // The array form is positional: URL, size, digest, in the order of the names above.
        for (int i = 0; i < 3; ++i) fields[i] = &doc[static_cast<std::size_t>(i)];
    } else {
        return std::nullopt;
    }
    RemoteModelManifest manifest;
    for (int i : {0, 2}) {
        if (fields[i] == nullptr || fields[i]->is_null()) continue;
        if (!fields[i]->is_string()) return std::nullopt;
        (i == 0 ? manifest.onnx_url : manifest.onnx_sha256) = fields[i]->get<std::string>();
    }
    if (fields[1] != nullptr && !fields[1]->is_null()) {
        // A size written as 5000000.0 is a floating-point value to the parser and is refused, as
        // is a negative one; "-0" is read as a signed zero and accepted by the next branch.
        if (fields[1]->is_number_unsigned()) {
            manifest.onnx_bytes = fields[1]->get<std::uint64_t>();
        } else if (fields[1]->is_number_integer() && fields[1]->get<std::int64_t>() == 0) {
            manifest.onnx_bytes = 0;
        } else {
            return std::nullopt;
        }
    }
    return manifest;
}

std::vector<AiModelCatalogEntry> fetch_model_catalog(bool allow_manifest) {
    const std::string base = content_base_url();
    const auto dir = models_dir();
    std::optional<std::filesystem::path> cache_path;
    if (dir) cache_path = *dir / "catalog.cache.json";

    std::vector<AiModelCatalogEntry> base_list;
    if (cache_path) {
        // Cached text is validated again against the current base, so entries stored under a
        // different content base drop out.
        if (const auto cached = read_file(*cache_path)) base_list = parse_model_catalog(*cached, base);
    }
    if (base_list.empty()) base_list = builtin_model_catalog();

    const auto client = ModelHttpClient::create();
    if (!client) return base_list;

    if (auto body = client->get(base + "/models/catalog.json", kCatalogLimits)) {
        const std::string text = decode_utf8_lossy(*body);
        auto remote = parse_model_catalog(text, base);
        // An empty result counts as a failed fetch, so an unusable document does not overwrite a
        // good cache.
        if (!remote.empty()) {
            if (cache_path) store_catalog_cache(*cache_path, text);
            return remote;
        }
    }
    if (!allow_manifest) return base_list;

    const auto body = client->get(base + "/models/v4/manifest.json", kCatalogLimits);
    if (!body) return base_list;
    const auto manifest = parse_model_manifest(decode_utf8_lossy(*body));
    if (!manifest) return base_list;
    const std::string digest = ascii_lower(trim_unicode_space(manifest->onnx_sha256.value_or("")));
    const std::string url = manifest->onnx_url.value_or(default_v4_model_url());
    const std::uint64_t bytes = manifest->onnx_bytes.value_or(kHdModelBytes);
    // The digest has no default: a manifest without one yields empty text here and is ignored. A
    // missing URL or size falls back to the HD model's known values.
    if (!is_sha256_hex(digest) || url.rfind(base + "/models/", 0) != 0 || bytes < kMinModelBytes) return base_list;
    for (auto& entry : base_list) {
        if (entry.id == kHdModelId) {
            // URL, size and digest change together because they describe one file. The correction
            // lives only in the returned list and is not written to the cache.
            entry.onnx.url = url;
            entry.onnx.bytes = bytes;
            entry.onnx.sha256 = digest;
            break;
        }
    }
    return base_list;
}

}  // namespace ovrin
