#pragma once

// The model catalogue: the records of the document the content server
// publishes at /models/catalog.json, and its strict reader. A document that
// cannot be read yields no entries; a bad entry is dropped on its own.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin {

struct LocalizedText3 {
    std::string en;
    std::string ja;
    std::string zh;
    friend bool operator==(const LocalizedText3&, const LocalizedText3&) = default;
};

struct CatalogStftSpec {
    std::uint32_t sample_rate = 0;  // Hz
    std::uint64_t n_fft = 0;
    std::uint64_t hop_length = 0;
    std::uint64_t chunk_frames = 0;
    std::uint64_t chunk_stride = 0;
    bool normalized = false;
    std::vector<std::string> stem_order;
    friend bool operator==(const CatalogStftSpec&, const CatalogStftSpec&) = default;
};

struct CatalogOnnxArtifact {
    std::string url;
    std::uint64_t bytes = 0;
    std::string sha256;
    friend bool operator==(const CatalogOnnxArtifact&, const CatalogOnnxArtifact&) = default;
};

struct AiModelCatalogEntry {
    std::string id;
    std::string tier;  // "lite" or "hd"
    std::string version;
    std::int32_t priority = 0;
    LocalizedText3 display_name;
    LocalizedText3 summary;
    CatalogStftSpec stft;
    CatalogOnnxArtifact onnx;
    friend bool operator==(const AiModelCatalogEntry&, const AiModelCatalogEntry&) = default;
};

inline constexpr std::uint64_t kMinModelBytes = 5'000'000;

// The entries of a UTF-8 JSON document that pass validation, normalised, in
// document order. Never fails. `content_base` is the content server's base URL
// that model URLs must lie under.
std::vector<AiModelCatalogEntry> parse_model_catalog(std::span<const std::uint8_t> document,
                                                     std::string_view content_base);
std::vector<AiModelCatalogEntry> parse_model_catalog(std::string_view document, std::string_view content_base);

// Appends `"key":{"en":…,"ja":…,"zh":…}`, with a comma first when `has_member`.
void serialize_localized_text_field(std::string& out, bool has_member, std::string_view key,
                                    const LocalizedText3& text);

// Leading and trailing Unicode White_Space removed from UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

// 1 to 48 bytes of a-z, 0-9, ".", "_", "-", beginning with a letter or digit, without "..".
bool is_safe_model_id(std::string_view id);
// Exactly 64 characters of 0-9 and a-f.
bool is_sha256_hex(std::string_view digest);

}  // namespace ovrin
