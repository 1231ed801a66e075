#pragma once

// Answers the page's requests under its own origin from the asset table.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/asset_table.h"

namespace ovrin {

struct AssetResponse {
    int status = 200;
    std::string mime;
    // Only for HTML: the policy with the global and the page's script hashes.
    std::optional<std::string> content_security_policy;
    std::string body;
};

// The lookup path of a request address: cut at "?" or "#", without scheme and
// host, one trailing slash dropped, percent-escapes decoded (invalid UTF-8
// repaired), with one leading slash; "/index.html" for an empty path.
std::string asset_path_for_uri(std::string_view uri, std::string_view origin);

// The first of: the path, path + ".html", path + "/index.html", "/index.html".
const AssetRecord* resolve_asset(const AssetTable& table, std::string_view path);

// The whole answer for a request address; an error only when not even the
// entry page is in the table or its bytes are corrupt.
std::expected<AssetResponse, std::string> serve_asset(const AssetTable& table,
                                                      std::string_view policy,
                                                      std::string_view origin,
                                                      std::string_view uri);

}  // namespace ovrin
