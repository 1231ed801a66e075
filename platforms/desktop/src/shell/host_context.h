#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "shell/asset_table.h"
#include "shell/host_config.h"

namespace ovrin {

// What the window is built from: the configuration, the page's asset table
// and the host object's script.
struct HostContext {
    HostConfig config;
    const AssetTable* assets = nullptr;
    std::string host_script;
};

inline constexpr std::size_t kHostContextStackBytes = 8u << 20;  // 8 MiB
inline constexpr const char* kHostContextThreadFailure = "unable to create thread with 8MiB stack";

// Builds the context on a thread of its own with an 8 MiB stack and joins it.
std::expected<HostContext, std::string> build_host_context(const AssetTable& assets);

}  // namespace ovrin
