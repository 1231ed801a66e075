#pragma once

// The list of separation models the page shows: the catalogue joined with
// what lies on disk.

#include <optional>
#include <string>
#include <vector>

#include "separation/model_catalog.h"

namespace ovrin {

struct AiModelListEntry {
    AiModelCatalogEntry entry;
    bool cached = false;
    std::optional<std::string> installed_version;
    std::optional<std::string> installed_sha256;
    bool update_available = false;
};

// Never fails; blocks for the catalogue fetch.
std::vector<AiModelListEntry> list_model_status(bool force_refresh);

// The compact JSON array the page reads.
std::string serialize_model_list(const std::vector<AiModelListEntry>& list);

}  // namespace ovrin
