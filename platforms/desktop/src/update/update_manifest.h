#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "update/semantic_version.h"

namespace ovrin {

// The platform key of this program's releases in the manifest.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// One release as the manifest describes it.
struct PendingUpdate {
    SemanticVersion version;
    std::optional<std::string> notes;
    // Already in the page's form (see release_date_text); none without a date.
    std::optional<std::string> pub_date;
    std::string url;
    // Base64 text of the installer's minisign signature file.
    std::string signature;
};

// A release as the content host publishes it: the release archive (see
// release_archive.h), signed with minisign under a trusted comment that names
// the version ("version:1.0.5 file:ovrin-1.0.5-linux-x86_64.tar.gz"), and the
// manifest below. The manifest itself is not signed; the signed version is
// what keeps an older release from being offered as new.
//
// Reads the update manifest and returns the release it offers when that is
// newer than `running`, or none. The manifest:
//   {"version": "1.0.5", "notes": "...", "pubDate": "2025-03-05T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<Base64>"}}}
// "notes" and "pubDate" may be missing or null; the platform entry is needed
// only when the version is newer.
std::expected<std::optional<PendingUpdate>, std::string> read_update_manifest(
    std::string_view json_text, const SemanticVersion& running);

}  // namespace ovrin
