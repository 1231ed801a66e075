/*
 * Reads the update manifest and produces the release it offers, or none when that release is not
 * newer than the running one. The version is read and compared first, and the remaining fields are
 * looked at only for a newer release. An error therefore means a manifest that cannot be used,
 * while an empty optional means there is nothing to install.
 */
#include "update/update_manifest.h"

#include <nlohmann/json.hpp>

#include "update/release_date.h"

namespace ovrin {
namespace {

using nlohmann::json;

std::expected<std::optional<std::string>, std::string> optional_text(const json& object,
                                                                     const char* key) {
    const auto found = object.find(key);
    // Missing and null are the same to callers, but an empty string is kept as a value.
    if (found == object.end() || found->is_null()) {
        return std::optional<std::string>();
    }
    // Checked first because get<std::string>() throws on any other JSON type, while this code
    // reports errors by return value.
    if (!found->is_string()) {
        return std::unexpected(std::string("the manifest's \"") + key + "\" is not a string");
    }
    return std::optional<std::string>(found->get<std::string>());
}

std::expected<std::string, std::string> required_text(const json& object, const char* key,
                                                      std::string_view where) {
    auto text = optional_text(object, key);
    if (!text) return std::unexpected(text.error());
    // The outer value is the expected, the inner one the optional. An empty string counts as
    // missing here, unlike in optional_text.
    if (!*text || (*text)->empty()) {
        return std::unexpected(std::string(where) + " has no \"" + key + "\"");
    }
    return **text;
}

}  // namespace

std::expected<std::optional<PendingUpdate>, std::string> read_update_manifest(
    std::string_view json_text, const SemanticVersion& running) {
    const json doc = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
    // With exceptions turned off, a syntax error comes back as a discarded value.
    if (doc.is_discarded()) {
        return std::unexpected("the manifest is not valid JSON");
    }
    if (!doc.is_object()) {
        return std::unexpected("the manifest is not a JSON object");
    }
    auto version_text = required_text(doc, "version", "the manifest");
    if (!version_text) return std::unexpected(version_text.error());
    auto version = parse_semantic_version(*version_text);
    if (!version) return std::unexpected(version.error());
    // Equal precedence offers nothing either: 1.0.5+b is no update for 1.0.5. Returning here also
    // means that a bad date or a missing platform entry is no error for a release that is not
    // newer.
    if (compare_precedence(*version, running) <= 0) {
        return std::optional<PendingUpdate>();
    }

    PendingUpdate update;
    update.version = std::move(*version);
    auto notes = optional_text(doc, "notes");
    if (!notes) return std::unexpected(notes.error());
    update.notes = std::move(*notes);
    auto date = optional_text(doc, "pubDate");
    if (!date) return std::unexpected(date.error());
    // A date that is present has to be readable: one that release_date_text rejects fails the
    // whole manifest, and an empty string is passed to it too.
    if (*date) {
        auto text = release_date_text(**date);
        if (!text) return std::unexpected(text.error());
        update.pub_date = std::move(*text);
    }

    const auto platforms = doc.find("platforms");
    if (platforms == doc.end() || !platforms->is_object()) {
        return std::unexpected("the manifest has no \"platforms\" object");
    }
    const auto entry = platforms->find(std::string(kUpdatePlatform));
    if (entry == platforms->end() || !entry->is_object()) {
        return std::unexpected("the manifest offers no release for " + std::string(kUpdatePlatform));
    }
    // Used in messages such as: the linux-x86_64 entry has no "url".
    const std::string where = "the " + std::string(kUpdatePlatform) + " entry";
    auto url = required_text(*entry, "url", where);
    if (!url) return std::unexpected(url.error());
    auto signature = required_text(*entry, "signature", where);
    if (!signature) return std::unexpected(signature.error());
    update.url = std::move(*url);
    update.signature = std::move(*signature);
    return std::optional<PendingUpdate>(std::move(update));
}

}  // namespace ovrin
