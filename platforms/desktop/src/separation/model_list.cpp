/*
 * Joins the catalogue with what is installed and writes the result as JSON. list_model_status
 * makes a row for each entry whose id gives a path, using the cheap cache check so that listing
 * hashes no model file. serialize_model_list then writes the rows in the same order, with fixed
 * keys.
 */
#include "separation/model_list.h"

#include "separation/catalog_fetch.h"
#include "separation/model_files.h"
#include "text/json_text.h"

namespace ovrin {
namespace {

// Keeps an absent value apart from an empty one: null against "".
void append_optional_string(std::string& out, const std::optional<std::string>& text) {
    if (text) {
        append_json_string(out, *text);
    } else {
        out += "null";
    }
}

}  // namespace

std::vector<AiModelListEntry> list_model_status(bool force_refresh) {
    std::vector<AiModelListEntry> out;
    for (auto& entry : fetch_model_catalog(force_refresh)) {
        const auto path = model_file_path(entry.id);
        // An id that cannot become a path costs only its own row, not the whole list.
        if (!path) continue;
        AiModelListEntry row;
        row.cached = is_model_cached(entry.id);
        if (row.cached) {
            const ModelSidecars installed = read_model_sidecars(*path, entry.id);
            row.installed_sha256 = installed.digest;
            row.installed_version = installed.version;
            // Compares digests, not versions, so a rebuilt file under the same version counts as
            // an update. Without an installed digest no update is claimed.
            row.update_available = installed.digest && *installed.digest != entry.onnx.sha256;
        }
        // Moved last, because the lines above still read the id and digest from entry.
        row.entry = std::move(entry);
        out.push_back(std::move(row));
    }
    return out;
}

std::string serialize_model_list(const std::vector<AiModelListEntry>& list) {
    std::string out = "[";
    for (std::size_t i = 0; i < list.size(); ++i) {
        const auto& row = list[i];
        const auto& e = row.entry;
        // The comma goes before each row but the first, so an empty list gives "[]".
        if (i > 0) out += ',';
        out += "{\"id\":";
        append_json_string(out, e.id);
        out += ",\"tier\":";
        append_json_string(out, e.tier);
        out += ",\"version\":";
        append_json_string(out, e.version);
        out += ",\"priority\":" + std::to_string(e.priority);
        serialize_localized_text_field(out, true, "displayName", e.display_name);
        serialize_localized_text_field(out, true, "summary", e.summary);
        out += ",\"bytes\":" + std::to_string(e.onnx.bytes);
        out += std::string(",\"cached\":") + (row.cached ? "true" : "false");
        out += ",\"installedVersion\":";
        append_optional_string(out, row.installed_version);
        out += ",\"installedSha256\":";
        append_optional_string(out, row.installed_sha256);
        out += ",\"remoteSha256\":";
        append_json_string(out, e.onnx.sha256);
        out += std::string(",\"updateAvailable\":") + (row.update_available ? "true" : "false");
        out += '}';
    }
    out += ']';
    return out;
}

}  // namespace ovrin
