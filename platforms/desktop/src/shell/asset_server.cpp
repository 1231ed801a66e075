/*
 * Turns a request address into a ready answer from the asset table. serve_asset normalises the
 * address, resolves the resulting path to a record, decompresses its bytes and, for HTML, attaches
 * a security policy extended with script hashes. No state is kept between requests; the record and
 * the hash views point into the table, while the response owns its body and MIME text.
 */
#include "shell/asset_server.h"

#include <vector>

#include "shell/host_config.h"
#include "text/path_text.h"

namespace ovrin {
namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Malformed or cut-off escapes are copied through unchanged: "%41" gives "A", while "%4" and "%zz"
// stay as they are. Decoding is a single pass, so "%2541" gives "%41".
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            const int high = hex_value(text[i + 1]);
            const int low = hex_value(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

}  // namespace

std::string asset_path_for_uri(std::string_view uri, std::string_view origin) {
    const std::size_t cut = uri.find_first_of("?#");
    auto path = uri.substr(0, cut);
    if (path.substr(0, origin.size()) == origin) {
        path.remove_prefix(origin.size());
    }
    if (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    // Decoding comes after the cut and the slash removal, so an escaped "%3F" stays in the path as
    // "?" instead of starting a query.
    std::string decoded = to_display_text(percent_decode(path));
    if (decoded.empty()) {
        return "/index.html";
    }
    if (decoded.front() != '/') {
        decoded.insert(decoded.begin(), '/');
    }
    return decoded;
}

const AssetRecord* resolve_asset(const AssetTable& table, std::string_view path) {
    const std::string key(path);
    // An unknown path falls through to the entry page. The returned pointer refers to the table's
    // own record, not to these temporary strings.
    for (const std::string& candidate :
         {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if (const AssetRecord* record = table.find(candidate)) {
            return record;
        }
    }
    return nullptr;
}

std::expected<AssetResponse, std::string> serve_asset(const AssetTable& table,
                                                      std::string_view policy,
                                                      std::string_view origin,
                                                      std::string_view uri) {
    const AssetRecord* record = resolve_asset(table, asset_path_for_uri(uri, origin));
    if (record == nullptr) {
        return std::unexpected(std::string("asset not found"));
    }
    auto bytes = decompress_asset(table, *record);
    if (!bytes) {
        return std::unexpected(bytes.error());
    }
    AssetResponse response;
    response.mime = std::string(record->mime);
    response.body = std::move(*bytes);
    // Tests the key of the record found, not the requested path: "/settings" may resolve to
    // "/settings.html" or to the entry page, and both need the policy.
    if (ends_with(record->key, ".html")) {
        std::vector<std::string_view> hashes;
        for (const auto hash : table.global_hashes()) {
            hashes.push_back(hash);
        }
        for (const auto hash : table.page_hashes(*record)) {
            hashes.push_back(hash);
        }
        response.content_security_policy = policy_with_script_hashes(policy, hashes);
    }
    return response;
}

}  // namespace ovrin
