/*
 * Finds, downloads and installs a newer release of the running program. Both commands first turn
 * the settings into an Updater and prefix each failure text with the stage that failed. A check
 * leaves its result in the shared PendingUpdateState; an install takes the release out of there,
 * or checks afresh when the slot is empty. The downloaded bytes must then pass the signature check
 * and two version comparisons before replace_installation receives them. After a successful switch
 * the process normally ends, which is why success sends no reply.
 */
#include "update/app_update.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <nlohmann/json.hpp>

#include "net/content_settings.h"
#include "text/failure_text.h"
#include "update/minisign.h"
#include "update/update_progress.h"

namespace ovrin {
namespace {

constexpr std::string_view kUnavailable = "Updater unavailable: ";
constexpr std::string_view kCheckFailed = "Update check failed: ";
constexpr std::string_view kInstallFailed = "Update install failed: ";
constexpr std::string_view kNoUpdate = "No update available";

// The parsed form of the settings. Holding one means that the key and the running version were
// both readable and the manifest address was accepted.
struct Updater {
    MinisignPublicKey key;
    SemanticVersion current;
};

std::unexpected<std::string> failure(std::string_view prefix, const std::string& cause) {
    return std::unexpected(std::string(prefix) + cause);
}

std::expected<Updater, std::string> obtain_updater(const UpdaterSettings& settings) {
    auto key = parse_minisign_public_key(settings.public_key);
    if (!key) return failure(kUnavailable, key.error());
    auto current = parse_semantic_version(settings.current_version);
    if (!current) return failure(kUnavailable, "the running " + current.error());
    if (!settings.endpoint.starts_with("https://")) {
        return failure(kUnavailable, "the update address is not an https address");
    }
    return Updater{*key, std::move(*current)};
}

// The two layers of the result mean different things: an error says the manifest could not be
// fetched or read, while a value holding an empty optional says it was read and offers nothing to
// install.
std::expected<std::optional<PendingUpdate>, std::string> check_manifest(const UpdaterSettings& settings,
                                                                       const Updater& updater) {
    auto body = fetch_for_update(settings.endpoint, settings.manifest_limits, settings.extra_ca_file);
    if (!body) return failure(kCheckFailed, body.error());
    // The view borrows the bytes of `body` and carries their length, since the downloaded data has
    // no terminating zero to rely on.
    const std::string_view text(reinterpret_cast<const char*>(body->data()), body->size());
    auto found = read_update_manifest(text, updater.current);
    if (!found) return failure(kCheckFailed, found.error());
    return found;
}

// All six keys are present in each answer, in the order of insertion; version, notes and pubDate
// become null when there is no value for them.
std::string app_update_info_json(bool supported, const std::string& current_version,
                                 const std::optional<PendingUpdate>& found) {
    nlohmann::ordered_json info;
    info["supported"] = supported;
    info["available"] = found.has_value();
    info["currentVersion"] = current_version;
    info["version"] = found ? nlohmann::ordered_json(found->version.text()) : nullptr;
    info["notes"] = found && found->notes ? nlohmann::ordered_json(*found->notes) : nullptr;
    info["pubDate"] = found && found->pub_date ? nlohmann::ordered_json(*found->pub_date) : nullptr;
    // The replace handler substitutes invalid UTF-8, for example in release notes, where the
    // default handler would make dump throw and turn a successful check into a failure.
    return info.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

void emit_ignoring_failure(Emitter& emitter, const UpdateProgressEvent& event) {
    try {
        emit_update_progress(emitter, event);
    } catch (...) {
        // A lost progress event never stops the download.
    }
}

// Download, verification and hand-over of one release. Returns only on
// failure, or when a test's end_process returns.
std::expected<void, std::string> download_and_install(const UpdaterSettings& settings, const Updater& updater,
                                                      const PendingUpdate& update, Emitter& emitter) {
    // Asked before the download so that an installation that cannot be replaced fails at once, not
    // after a large transfer. replace_installation asks again, because the folder may change in
    // the meantime.
    if (auto updatable = check_installation_updatable(settings.install_dir); !updatable) {
        return failure(kInstallFailed, updatable.error());
    }
    auto downloaded = std::make_shared<std::atomic<std::uint64_t>>(0);
    auto bytes = fetch_for_update(update.url, settings.installer_limits, settings.extra_ca_file,
                                  [&](std::size_t n, std::optional<std::uint64_t> total) {
                                      // fetch_add returns the sum before this piece, so n is added
                                      // once more: after 1000 bytes, a piece of 500 reports 1500.
                                      const std::uint64_t so_far = downloaded->fetch_add(n) + n;
                                      emit_ignoring_failure(emitter, downloading_event(so_far, total));
                                  });
    if (!bytes) return failure(kInstallFailed, bytes.error());
    emit_ignoring_failure(emitter, installing_event());

    // Nothing of the download is written or run before these checks pass.
    auto trusted = verify_minisign(updater.key, *bytes, update.signature);
    if (!trusted) return failure(kInstallFailed, trusted.error());
    // The version comes from the comment that verify_minisign returned, so the next two
    // comparisons rest on signed text and not on what the manifest claims.
    auto signed_version = signed_release_version(*trusted);
    if (!signed_version) return failure(kInstallFailed, signed_version.error());
    if (!same_version(*signed_version, update.version)) {
        return failure(kInstallFailed, "the signed version " + signed_version->text() +
                                           " differs from the offered version " + update.version.text());
    }
    // Equal versions are refused as well as older ones: with 1.4.0 running, a signed 1.4.0 or
    // 1.3.9 stops here. A genuine signature on an old release is therefore not enough to downgrade
    // the program.
    if (compare_precedence(*signed_version, updater.current) <= 0) {
        return failure(kInstallFailed, "the signed version " + signed_version->text() +
                                           " is not newer than the running version " + updater.current.text());
    }
    if (auto replaced = replace_installation(settings.install_dir, *bytes, *signed_version,
                                             settings.relaunch_arguments);
        !replaced) {
        return failure(kInstallFailed, replaced.error());
    }
    if (settings.end_process) {
        settings.end_process();
    } else {
        // _exit runs no exit handlers or static destructors and does not flush stdio, so buffered
        // output has to be written out first. The new program has already been started at this
        // point.
        std::fflush(nullptr);
        ::_exit(0);
    }
    return {};
}

}  // namespace

// Walks the comment token by token: "file:a version:2.1.0" yields 2.1.0. The field name must open
// the token, so "myversion:2.1.0" does not count.
std::expected<SemanticVersion, std::string> signed_release_version(std::string_view trusted_comment) {
    constexpr std::string_view kField = "version:";
    std::optional<std::string_view> named;
    std::size_t at = 0;
    while (at < trusted_comment.size()) {
        // For the last token find_first_of returns npos, which min cuts to the text's length; `at`
        // then moves past the end and the loop stops. Doubled separators only produce empty
        // tokens, which match nothing.
        const std::size_t end = std::min(trusted_comment.find_first_of(" \t", at), trusted_comment.size());
        const std::string_view token = trusted_comment.substr(at, end - at);
        if (token.starts_with(kField)) {
            // A second field is an error even when it repeats the same version, so there is no
            // question of which one counts.
            if (named) return std::unexpected("the signed trusted comment names more than one version");
            named = token.substr(kField.size());
        }
        at = end + 1;
    }
    if (!named) return std::unexpected("the signed trusted comment names no version");
    auto version = parse_semantic_version(*named);
    if (!version) return std::unexpected("the signed trusted comment has an " + version.error());
    return version;
}

UpdaterSettings updater_settings(std::string endpoint, std::string public_key, std::string current_version) {
    UpdaterSettings settings;
    settings.endpoint = std::move(endpoint);
    settings.public_key = std::move(public_key);
    settings.current_version = std::move(current_version);
    settings.extra_ca_file = extra_ca_file();
    return settings;
}

void check_app_update(const UpdaterSettings& settings, PendingUpdateState& pending, UpdateCommandReply reply) {
    std::optional<PendingUpdate> found;
    bool supported = false;
    try {
        auto updater = obtain_updater(settings);
        if (!updater) return reply(std::unexpected(updater.error()));
        auto checked = check_manifest(settings, *updater);
        if (!checked) return reply(std::unexpected(checked.error()));
        found = std::move(*checked);
        // An installation that cannot be replaced does not fail the check; the release is still
        // stored and reported, with "supported" false.
        supported = check_installation_updatable(settings.install_dir).has_value();
    } catch (...) {
        return reply(std::unexpected(std::string(kCheckFailed) + failure_text(std::current_exception())));
    }
    // The callback may run after this function has returned, so it owns copies of what it needs
    // and does not touch `settings`.
    pending.lock_then([found = std::move(found), supported, current = settings.current_version,
                       reply = std::move(reply)](PendingUpdateState::Lock lock) mutable {
        // Copied, not moved, since the answer below is built from `found`. An empty result
        // overwrites the slot too, dropping a release kept by an earlier check.
        lock.slot() = found;
        lock.release();
        try {
            reply(app_update_info_json(supported, current, found));
        } catch (...) {
            reply(std::unexpected(std::string(kCheckFailed) + failure_text(std::current_exception())));
        }
    });
}

void install_app_update(const UpdaterSettings& settings, PendingUpdateState& pending, Emitter& emitter,
                        UpdateCommandReply reply) {
    // The settings are copied into the callback, whereas the emitter is only referenced.
    pending.lock_then([settings, &emitter, reply = std::move(reply)](PendingUpdateState::Lock lock) mutable {
        try {
            // Taking the release empties the slot for good: after a failed install it is not put
            // back, and the next install command checks the manifest again.
            std::optional<PendingUpdate> update = std::exchange(lock.slot(), std::nullopt);
            auto updater = obtain_updater(settings);
            if (!update) {
                // Nothing pending: a fresh check decides, and its answer is not kept.
                lock.release();
                if (!updater) return reply(std::unexpected(updater.error()));
                auto found = check_manifest(settings, *updater);
                if (!found) return reply(std::unexpected(found.error()));
                if (!*found) return reply(std::unexpected(std::string(kNoUpdate)));
                // On this path the download runs without the lock, so a check finishing meanwhile
                // can fill the slot.
                update = std::move(*found);
            } else if (!updater) {
                return reply(std::unexpected(updater.error()));
            }
            // With a pending release the lock stays held to the end, so a check
            // finishing meanwhile stores its answer only after this install.
            if (auto installed = download_and_install(settings, *updater, *update, emitter); !installed) {
                lock.release();
                return reply(std::unexpected(installed.error()));
            }
        } catch (...) {
            lock.release();
            reply(std::unexpected(std::string(kInstallFailed) + failure_text(std::current_exception())));
        }
    });
}

}  // namespace ovrin
