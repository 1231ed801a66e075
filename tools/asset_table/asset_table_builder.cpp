#include "asset_table_builder.h"

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <numeric>
#include <sstream>

namespace ovrin::tools {
namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::expected<std::string, std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::unexpected("cannot read " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::expected<std::string, std::string> brotli(std::string_view bytes) {
    const int quality = bytes.size() > (2u << 20) ? 9 : BROTLI_MAX_QUALITY;
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::unexpected(std::string("Brotli compression failed"));
    }
    out.resize(size);
    return out;
}

// Whether the opening tag's attributes name `src` as an attribute.
bool has_src_attribute(std::string_view tag) {
    std::size_t i = 0;
    while (i < tag.size()) {
        while (i < tag.size() && (std::isspace(static_cast<unsigned char>(tag[i])) || tag[i] == '/')) {
            ++i;
        }
        const std::size_t name_start = i;
        while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i])) && tag[i] != '=' &&
               tag[i] != '/') {
            ++i;
        }
        const std::string name = lower(tag.substr(name_start, i - name_start));
        if (name == "src") {
            return true;
        }
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) {
            ++i;
        }
        if (i < tag.size() && tag[i] == '=') {
            ++i;
            while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) {
                ++i;
            }
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                const char quote = tag[i++];
                while (i < tag.size() && tag[i] != quote) {
                    ++i;
                }
                ++i;
            } else {
                while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i]))) {
                    ++i;
                }
            }
        }
        if (name.empty() && i == name_start) {
            ++i;
        }
    }
    return false;
}

std::string cpp_string(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte >= 0x7F || c == '?') {
            char octal[8];
            std::snprintf(octal, sizeof octal, "\\%03o", byte);
            out += octal;
        } else {
            out += c;
        }
    }
    out += '"';
    return out;
}

// Seeds such that every key gets a slot of its own (hash and displace).
std::expected<std::vector<std::uint32_t>, std::string> place_keys(
    const std::vector<std::string>& keys, std::vector<std::size_t>& slot_of_key) {
    const std::size_t n = keys.size();
    const std::size_t bucket_count = std::max<std::size_t>(1, (n + 2) / 3);
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t k = 0; k < n; ++k) {
        buckets[asset_key_hash(keys[k], 0) % bucket_count].push_back(k);
    }
    std::vector<std::size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });
    std::vector<std::uint32_t> seeds(bucket_count, 1);
    std::vector<bool> taken(n, false);
    slot_of_key.assign(n, 0);
    for (const std::size_t b : order) {
        if (buckets[b].empty()) {
            continue;
        }
        bool placed = false;
        for (std::uint32_t seed = 1; seed < 10'000'000 && !placed; ++seed) {
            std::vector<std::size_t> slots;
            bool fits = true;
            for (const std::size_t k : buckets[b]) {
                const std::size_t slot = asset_key_hash(keys[k], seed) % n;
                if (taken[slot] || std::find(slots.begin(), slots.end(), slot) != slots.end()) {
                    fits = false;
                    break;
                }
                slots.push_back(slot);
            }
            if (!fits) {
                continue;
            }
            for (std::size_t i = 0; i < slots.size(); ++i) {
                taken[slots[i]] = true;
                slot_of_key[buckets[b][i]] = slots[i];
            }
            seeds[b] = seed;
            placed = true;
        }
        if (!placed) {
            return std::unexpected(std::string("no perfect hash found for the asset keys"));
        }
    }
    return seeds;
}

}  // namespace

std::string script_hash(std::string_view text) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char encoded[64];
    const int encoded_length = EVP_EncodeBlock(encoded, digest, static_cast<int>(length));
    return "'sha256-" + std::string(reinterpret_cast<char*>(encoded), encoded_length) + "'";
}

std::vector<std::string> inline_script_texts(std::string_view html) {
    const std::string folded = lower(html);
    std::vector<std::string> scripts;
    std::size_t at = 0;
    while (at < folded.size()) {
        const std::size_t comment = folded.find("<!--", at);
        const std::size_t open = folded.find("<script", at);
        if (open == std::string::npos) {
            break;
        }
        if (comment != std::string::npos && comment < open) {
            const std::size_t comment_end = folded.find("-->", comment + 4);
            at = comment_end == std::string::npos ? folded.size() : comment_end + 3;
            continue;
        }
        const std::size_t after_name = open + 7;
        if (after_name < folded.size() && !std::isspace(static_cast<unsigned char>(folded[after_name])) &&
            folded[after_name] != '>' && folded[after_name] != '/') {
            at = after_name;  // <scripts>, <script-x>: not a script element
            continue;
        }
        // The opening tag ends at the first '>' outside quotes.
        std::size_t i = after_name;
        char quote = 0;
        for (; i < folded.size(); ++i) {
            if (quote != 0) {
                if (folded[i] == quote) {
                    quote = 0;
                }
            } else if (folded[i] == '"' || folded[i] == '\'') {
                quote = folded[i];
            } else if (folded[i] == '>') {
                break;
            }
        }
        if (i >= folded.size()) {
            break;
        }
        const std::string_view attributes = std::string_view(html).substr(after_name, i - after_name);
        const std::size_t body_start = i + 1;
        const std::size_t close = folded.find("</script", body_start);
        const std::size_t body_end = close == std::string::npos ? folded.size() : close;
        if (!has_src_attribute(attributes)) {
            scripts.emplace_back(html.substr(body_start, body_end - body_start));
        }
        at = close == std::string::npos ? folded.size() : close + 8;
    }
    return scripts;
}

std::string mime_for_key(std::string_view key) {
    const std::string name = lower(key);
    static const std::pair<std::string_view, std::string_view> kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".wasm", "application/wasm"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".webp", "image/webp"},
        {".m4a", "audio/mp4"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".xml", "application/xml"},
        {".json", "application/json"},
        {".webmanifest", "application/manifest+json"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".onnx", "application/octet-stream"},
    };
    for (const auto& [extension, type] : kTypes) {
        if (ends_with(name, extension)) {
            return std::string(type);
        }
    }
    return "text/plain; charset=utf-8";
}

std::expected<BuiltAssetTable, std::string> build_asset_table(const std::filesystem::path& folder) {
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error)) {
        return std::unexpected("not a folder: " + folder.string());
    }
    std::vector<std::filesystem::path> files;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
        if (it->is_regular_file() && !it->is_symlink()) {
            files.push_back(it->path());
        }
    }
    if (error) {
        return std::unexpected("cannot walk " + folder.string() + ": " + error.message());
    }
    std::vector<BuiltAsset> assets;
    for (const auto& file : files) {
        BuiltAsset asset;
        asset.key = "/" + std::filesystem::relative(file, folder).generic_string();
        auto bytes = read_file(file);
        if (!bytes) {
            return std::unexpected(bytes.error());
        }
        asset.mime = mime_for_key(asset.key);
        asset.size = bytes->size();
        if (ends_with(asset.key, ".html")) {
            for (const auto& script : inline_script_texts(*bytes)) {
                asset.page_hashes.push_back(script_hash(script));
            }
        }
        auto compressed = brotli(*bytes);
        if (!compressed) {
            return std::unexpected(compressed.error());
        }
        asset.compressed = std::move(*compressed);
        assets.push_back(std::move(asset));
    }
    if (assets.empty()) {
        return std::unexpected("no files in " + folder.string());
    }
    std::sort(assets.begin(), assets.end(),
              [](const BuiltAsset& a, const BuiltAsset& b) { return a.key < b.key; });

    BuiltAssetTable table;
    for (const auto& asset : assets) {
        if (ends_with(asset.key, ".js") || ends_with(asset.key, ".mjs")) {
            auto bytes = read_file(folder / asset.key.substr(1));
            table.global_hashes.push_back(script_hash(*bytes));
        }
    }
    std::vector<std::string> keys;
    for (const auto& asset : assets) {
        keys.push_back(asset.key);
    }
    std::vector<std::size_t> slot_of_key;
    auto seeds = place_keys(keys, slot_of_key);
    if (!seeds) {
        return std::unexpected(seeds.error());
    }
    table.seeds = std::move(*seeds);
    table.slots.resize(assets.size());
    for (std::size_t k = 0; k < assets.size(); ++k) {
        table.slots[slot_of_key[k]] = std::move(assets[k]);
    }
    return table;
}

std::string table_blob(const BuiltAssetTable& table) {
    std::string blob;
    for (const auto& asset : table.slots) {
        blob += asset.compressed;
    }
    return blob;
}

std::string table_source(const BuiltAssetTable& table, const std::filesystem::path& blob_path) {
    std::ostringstream out;
    out << "// Generated from the page's output folder; do not edit.\n"
        << "#include \"shell/asset_table.h\"\n\n"
        << "__asm__(\".section .rodata\\n\"\n"
        << "        \".global ovrin_embedded_asset_blob\\n\"\n"
        << "        \".type ovrin_embedded_asset_blob, @object\\n\"\n"
        << "        \".balign 16\\n\"\n"
        << "        \"ovrin_embedded_asset_blob:\\n\"\n"
        << "        \".incbin \\\"" << blob_path.string() << "\\\"\\n\"\n"
        << "        \".byte 0\\n\"\n"
        << "        \".previous\\n\");\n\n"
        << "extern \"C\" const unsigned char ovrin_embedded_asset_blob[];\n\n"
        << "namespace ovrin {\nnamespace {\n\n"
        << "constexpr AssetRecord kSlots[] = {\n";
    std::uint64_t offset = 0;
    std::uint32_t hash_index = static_cast<std::uint32_t>(table.global_hashes.size());
    for (const auto& asset : table.slots) {
        out << "    {" << cpp_string(asset.key) << ", " << cpp_string(asset.mime) << ", " << offset
            << "u, " << asset.compressed.size() << "u, " << asset.size << "u, " << hash_index
            << "u, " << asset.page_hashes.size() << "u},\n";
        offset += asset.compressed.size();
        hash_index += static_cast<std::uint32_t>(asset.page_hashes.size());
    }
    out << "};\n\nconstexpr std::uint32_t kSeeds[] = {";
    for (const auto seed : table.seeds) {
        out << seed << "u, ";
    }
    out << "};\n\nconstexpr std::string_view kHashes[] = {\n";
    for (const auto& hash : table.global_hashes) {
        out << "    " << cpp_string(hash) << ",\n";
    }
    for (const auto& asset : table.slots) {
        for (const auto& hash : asset.page_hashes) {
            out << "    " << cpp_string(hash) << ",\n";
        }
    }
    if (hash_index == 0) {
        out << "    \"\",\n";
    }
    out << "};\n\n}  // namespace\n\n"
        << "const AssetTable& embedded_asset_table() {\n"
        << "    static const AssetTable table{kSlots, kSeeds, ovrin_embedded_asset_blob,\n"
        << "                                  std::span<const std::string_view>(kHashes, "
        << hash_index << "), " << table.global_hashes.size() << "u};\n"
        << "    return table;\n}\n\n}  // namespace ovrin\n";
    return out.str();
}

OwnedAssetTable::OwnedAssetTable(BuiltAssetTable built) : built_(std::move(built)) { refresh(); }

void OwnedAssetTable::refresh() {
    blob_ = table_blob(built_);
    records_.clear();
    hashes_.clear();
    for (const auto& hash : built_.global_hashes) {
        hashes_.push_back(hash);
    }
    std::uint64_t offset = 0;
    for (const auto& asset : built_.slots) {
        AssetRecord record;
        record.key = asset.key;
        record.mime = asset.mime;
        record.offset = offset;
        record.compressed_size = asset.compressed.size();
        record.size = asset.size;
        record.first_page_hash = static_cast<std::uint32_t>(hashes_.size());
        record.page_hash_count = static_cast<std::uint32_t>(asset.page_hashes.size());
        for (const auto& hash : asset.page_hashes) {
            hashes_.push_back(hash);
        }
        records_.push_back(record);
        offset += asset.compressed.size();
    }
    view_ = AssetTable{records_, built_.seeds,
                       reinterpret_cast<const unsigned char*>(blob_.data()), hashes_,
                       static_cast<std::uint32_t>(built_.global_hashes.size())};
}

}  // namespace ovrin::tools
