#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "state/emitter.h"
#include "update/installation.h"
#include "update/pending_update_state.h"
#include "update/update_fetch.h"

namespace ovrin {

// What the updater needs of the host and the running program.
struct UpdaterSettings {
    std::string endpoint;         // https address of the update manifest
    std::string public_key;       // Base64 text of the minisign public-key file
    std::string current_version;  // the running program's version
    std::filesystem::path install_dir = running_installation_dir();
    std::optional<std::filesystem::path> extra_ca_file;
    // What the new program is started with after the switch (none: the studio).
    std::vector<std::string> relaunch_arguments;
    // Ends this process once the new program runs. Empty: exit code 0 at once.
    std::function<void()> end_process;
    UpdateFetchLimits manifest_limits{.max_bytes = 1 << 20, .total_time = std::chrono::seconds(30)};
    UpdateFetchLimits installer_limits{.max_bytes = std::size_t{512} << 20,
                                       .total_time = std::chrono::seconds(30 * 60)};
};

// The settings of the running program: the given endpoint, key and version,
// the folder of this executable and the extra root file of the deployment.
UpdaterSettings updater_settings(std::string endpoint, std::string public_key, std::string current_version);

// The version a signed trusted comment names with its one "version:<semver>"
// field (fields are separated by spaces or tabs).
std::expected<SemanticVersion, std::string> signed_release_version(std::string_view trusted_comment);

// A command's answer: the result's JSON text, or the rejection text.
using UpdateCommandReply = std::move_only_function<void(std::expected<std::string, std::string>)>;

// The update check: fetches the manifest, keeps a newer release in `pending`
// (or empties it) and answers with {"supported", "available", "currentVersion",
// "version", "notes", "pubDate"}; "supported" is false when this installation
// cannot be replaced in place (check_installation_updatable). A failed check
// leaves `pending` alone. Blocks on the network, so it is called on a pool
// worker; when an install holds `pending` the answer waits for it without
// holding a thread.
void check_app_update(const UpdaterSettings& settings, PendingUpdateState& pending, UpdateCommandReply reply);

// The install: takes the pending release (or checks again when there is
// none), downloads it with progress events on `emitter`, verifies signature
// and version, switches the installation and starts the new program, then
// ends this process; it answers only on failure. `pending` and `emitter`
// must outlive the command.
void install_app_update(const UpdaterSettings& settings, PendingUpdateState& pending, Emitter& emitter,
                        UpdateCommandReply reply);

}  // namespace ovrin
