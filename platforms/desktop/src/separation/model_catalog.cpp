/*
 * Reads the catalogue document into validated, normalised entries. The small readers take one JSON
 * value each and throw Invalid on a wrong type or range; parse_model_catalog catches that per
 * element, so one bad record costs only itself. Entries that can be read are then trimmed and
 * lowercased before the id, duplicate, URL, size, digest and STFT checks, and an entry must pass
 * them all to be kept. The text helpers used for this also serve the manifest reader.
 */
#include "separation/model_catalog.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <set>

#include "text/json_text.h"
#include "text/path_text.h"

namespace ovrin {
namespace {

using nlohmann::json;

// Any failure to read a record drops the entry that holds it.
struct Invalid {};

const json& member(const json& value, const char* key) {
    const auto found = value.find(key);
    if (found == value.end()) throw Invalid{};
    return *found;
}

// The fields of a record that may be an object or a positional array.
class Fields {
public:
    // The key list does double duty: it names an object's members and fixes the order of the array
    // form. An array must have exactly that many elements, so two strings for en, ja and zh are
    // refused, while extra object members are ignored.
    Fields(const json& value, std::initializer_list<const char*> keys) : value_(value), keys_(keys) {
        if (value.is_array()) {
            if (value.size() != keys_.size()) throw Invalid{};
        } else if (!value.is_object()) {
            throw Invalid{};
        }
    }
    const json& operator[](std::size_t index) const {
        return value_.is_array() ? value_[index] : member(value_, keys_[index]);
    }

private:
    // Only a reference, so the JSON value must outlive this object.
    const json& value_;
    std::vector<const char*> keys_;
};

std::string read_string(const json& value) {
    if (!value.is_string()) throw Invalid{};
    return value.get<std::string>();
}

// Values above max are refused before a caller narrows the result, so the cast to 32 bits for the
// sample rate cannot truncate. Fractions, even 5.0, and negative numbers throw.
std::uint64_t read_unsigned(const json& value, std::uint64_t max = std::numeric_limits<std::uint64_t>::max()) {
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > max) throw Invalid{};
        return v;
    }
    if (value.is_number_integer() && value.get<std::int64_t>() == 0) return 0;  // "-0"
    throw Invalid{};
}

std::int32_t read_int32(const json& value) {
    // The unsigned test must come first because is_number_integer is also true for unsigned
    // values. Read as int64, 18446744073709551615 would turn into -1 and pass the range check.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) throw Invalid{};
        return static_cast<std::int32_t>(v);
    }
    if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
            throw Invalid{};
        }
        return static_cast<std::int32_t>(v);
    }
    throw Invalid{};
}

bool read_bool(const json& value) {
    if (!value.is_boolean()) throw Invalid{};
    return value.get<bool>();
}

LocalizedText3 read_localized_text3(const json& value) {
    const Fields f(value, {"en", "ja", "zh"});
    return {read_string(f[0]), read_string(f[1]), read_string(f[2])};
}

// Checks types only; parse_model_catalog compares the values. The indexes below follow the order
// of this key list.
CatalogStftSpec read_catalog_stft_spec(const json& value) {
    const Fields f(value, {"sampleRate", "nFft", "hopLength", "chunkFrames", "chunkStride", "normalized", "stemOrder"});
    CatalogStftSpec spec;
    spec.sample_rate = static_cast<std::uint32_t>(read_unsigned(f[0], std::numeric_limits<std::uint32_t>::max()));
    spec.n_fft = read_unsigned(f[1]);
    spec.hop_length = read_unsigned(f[2]);
    spec.chunk_frames = read_unsigned(f[3]);
    spec.chunk_stride = read_unsigned(f[4]);
    spec.normalized = read_bool(f[5]);
    const json& order = f[6];
    if (!order.is_array()) throw Invalid{};
    for (const auto& stem : order) spec.stem_order.push_back(read_string(stem));
    return spec;
}

CatalogOnnxArtifact read_catalog_onnx_artifact(const json& value) {
    const Fields f(value, {"url", "bytes", "sha256"});
    return {read_string(f[0]), read_unsigned(f[1]), read_string(f[2])};
}

AiModelCatalogEntry read_entry(const json& value) {
    // The entry itself must be an object; only its nested records may use the positional form.
    if (!value.is_object()) throw Invalid{};
    AiModelCatalogEntry entry;
    entry.id = read_string(member(value, "id"));
    entry.tier = read_string(member(value, "tier"));
    entry.version = read_string(member(value, "version"));
    // An absent priority stays 0 and gets the tier's default later, but a present one of the wrong
    // type or range drops the entry.
    if (const auto p = value.find("priority"); p != value.end()) entry.priority = read_int32(*p);
    entry.display_name = read_localized_text3(member(value, "displayName"));
    entry.summary = read_localized_text3(member(value, "summary"));
    entry.stft = read_catalog_stft_spec(member(value, "stft"));
    entry.onnx = read_catalog_onnx_artifact(member(value, "onnx"));
    return entry;
}

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Length of the White_Space character that begins (or, backwards, ends) `text` at `at`; 0 if none.
std::size_t space_length_at(std::string_view text, std::size_t at) {
    // Needs at to lie inside the text. The longer forms check that enough bytes remain, so a
    // character cut off by the end counts as no space.
    const auto b = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char c = b(at);
    if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
    if (c == 0xC2 && at + 1 < text.size() && (b(at + 1) == 0x85 || b(at + 1) == 0xA0)) return 2;
    if (at + 2 < text.size()) {
        const unsigned c1 = b(at + 1), c2 = b(at + 2);
        if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
        if (c == 0xE2 && c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
            return 3;  // U+2000..200A, U+2028, U+2029, U+202F
        }
        if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
        if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
    }
    return 0;
}


}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
    while (!text.empty()) {
        const std::size_t n = space_length_at(text, 0);
        if (n == 0) break;
        text.remove_prefix(n);
    }
    // UTF-8 is matched from a character's first byte, so the end is trimmed by trying the last 1,
    // 2 and 3 bytes and requiring the match to fill them exactly. For U+3000 (E3 80 80) the first
    // two tries start on 80 and give 0; the third gives 3 and removes the whole character.
    while (!text.empty()) {
        std::size_t n = 0;
        for (std::size_t len = 1; len <= 3 && len <= text.size(); ++len) {
            if (space_length_at(text, text.size() - len) == len) {
                n = len;
                break;
            }
        }
        if (n == 0) break;
        text.remove_suffix(n);
    }
    return text;
}

bool is_safe_model_id(std::string_view id) {
    if (id.empty() || id.size() > 48 || id.find("..") != std::string_view::npos) return false;
    const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    // Reading the first character relies on the empty test above.
    if (!alnum(id[0])) return false;
    for (char c : id) {
        if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
    }
    return true;
}

// Uppercase digits are refused, so callers lowercase the digest first.
bool is_sha256_hex(std::string_view digest) {
    if (digest.size() != 64) return false;
    for (char c : digest) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::vector<AiModelCatalogEntry> parse_model_catalog(std::string_view document, std::string_view content_base) {
    std::size_t first = 0;
    while (first < document.size() && is_json_space(document[first])) ++first;
    // A byte-order mark or anything else but an object or array refuses the document.
    if (first == document.size() || (document[first] != '{' && document[first] != '[')) return {};

    // Counted during parsing because the finished document keeps only one value for a repeated
    // key. Depth 1 limits the count to the outermost object, so a "models" key nested deeper does
    // no harm.
    int models_keys = 0;
    const json::parser_callback_t count_top_level_keys = [&](int depth, json::parse_event_t event, json& parsed) {
        if (event == json::parse_event_t::key && depth == 1 && parsed == "models") ++models_keys;
        return true;
    };
    json doc;
    try {
        doc = json::parse(document.begin(), document.end(), count_top_level_keys);
    } catch (const json::exception&) {
        return {};
    }
    const json* models = nullptr;
    if (doc.is_object()) {
        // Refuses a missing key as well as a repeated one; the lookup below would otherwise insert
        // a null member.
        if (models_keys != 1) return {};
        // The outer record has a positional form too: a one-element array holding the list of
        // models.
        models = &doc["models"];
    } else if (doc.is_array() && doc.size() == 1) {
        models = &doc[0];
    } else {
        return {};
    }
    if (!models->is_array()) return {};

    // The closing slash makes the prefix match a whole path segment, so "/models-old/" does not
    // pass.
    const std::string url_prefix = std::string(content_base) + "/models/";
    std::vector<AiModelCatalogEntry> out;
    std::set<std::string> seen;
    for (const auto& element : *models) {
        AiModelCatalogEntry entry;
        // The entry is assigned only if every field was read, so a half-filled record is not
        // carried on.
        try {
            entry = read_entry(element);
        } catch (const Invalid&) {
            continue;
        } catch (const json::exception&) {
            continue;
        }
        // Normalising comes before the checks so that " V3.1 " is accepted as "v3.1" and counts as
        // a duplicate of it.
        entry.id = ascii_lower(trim_unicode_space(entry.id));
        entry.onnx.sha256 = ascii_lower(trim_unicode_space(entry.onnx.sha256));
        entry.onnx.url = std::string(trim_unicode_space(entry.onnx.url));
        if (!is_safe_model_id(entry.id)) continue;
        // The id is claimed here, ahead of the remaining checks, so the first readable entry with
        // a given id decides: if it fails below, a later one with the same id is still skipped.
        if (!seen.insert(entry.id).second) continue;
        if (entry.onnx.url.rfind(url_prefix, 0) != 0 || entry.onnx.url.find("..") != std::string::npos) continue;
        if (entry.onnx.sha256.size() != 64) continue;
        // The limit is inclusive: 5000000 bytes passes and 4999999 does not.
        if (entry.onnx.bytes < kMinModelBytes) continue;
        if (!is_sha256_hex(entry.onnx.sha256)) continue;
        const CatalogStftSpec& s = entry.stft;
        // One signal layout is accepted, stem order included; the same four stems in another order
        // drop the entry.
        if (s.sample_rate != 44100 || s.n_fft != 2048 || s.hop_length != 512 || s.chunk_frames != 256 ||
            s.chunk_stride != 128 || !s.normalized ||
            s.stem_order != std::vector<std::string>{"vocals", "drums", "bass", "other"}) {
            continue;
        }
        // A tier other than "lite" becomes "hd", so the field holds one of two values afterwards.
        // With priority absent or 0, a tier of "pro" ends as "hd" with priority 20.
        entry.tier = entry.tier == "lite" ? "lite" : "hd";
        if (entry.priority == 0) entry.priority = entry.tier == "lite" ? 10 : 20;
        out.push_back(std::move(entry));
    }
    return out;
}

// Views the same bytes as characters without copying; the entries own their strings, so the buffer
// may go once this returns.
std::vector<AiModelCatalogEntry> parse_model_catalog(std::span<const std::uint8_t> document,
                                                     std::string_view content_base) {
    return parse_model_catalog(
        std::string_view(reinterpret_cast<const char*>(document.data()), document.size()), content_base);
}

// Appends one member and no enclosing braces, so the caller must have opened an object and must
// say whether a member precedes this one.
void serialize_localized_text_field(std::string& out, bool has_member, std::string_view key,
                                    const LocalizedText3& text) {
    if (has_member) out += ',';
    append_json_string(out, key);
    out += ":{\"en\":";
    append_json_string(out, text.en);
    out += ",\"ja\":";
    append_json_string(out, text.ja);
    out += ",\"zh\":";
    append_json_string(out, text.zh);
    out += '}';
}

}  // namespace ovrin
