/*
 * Runs the track loaders for the page and turns both returned errors and exceptions into rejection
 * texts. Three commands pass their loader as a callable to one shared template, which also
 * serializes the loaded track. The dialog command has its own try block, since it passes the
 * loader's answer on unchanged.
 */
#include "shell/track_commands.h"

#include <exception>
#include <utility>

#include "text/failure_text.h"
#include "tracks/groove_loading.h"
#include "tracks/local_files.h"
#include "tracks/remote_stems.h"
#include "tracks/track_loading.h"

namespace ovrin::commands {
namespace {

// Runs a load and answers its track's JSON text; an escaping failure becomes
// `failure_prefix` and its description.
template <typename Load>
std::expected<std::string, std::string> answer_load(const char* failure_prefix, Load&& load) {
    // The callable runs inside this call, so the commands' lambdas can capture their arguments by
    // reference. Serializing also happens inside the try block, so a throw there gets the same
    // prefix as a failed load.
    try {
        auto info = load();
        if (!info) {
            // An error the loader returns itself is passed on without the prefix, which marks
            // exceptions only.
            return std::unexpected(std::move(info.error()));
        }
        return serialize_loaded_track_info(*info);
    } catch (...) {
        return std::unexpected(failure_prefix + failure_text(std::current_exception()));
    }
}

}  // namespace

std::expected<std::string, std::string> cmd_load_bundled_track(AppAudioState& state,
                                                               const DemoTrackRoots& roots,
                                                               LoadBundledTrackArgs args) {
    return answer_load("Bundled track loader panicked: ", [&] {
        return load_bundled_track_command(state, roots, args.track_id, std::move(args.title));
    });
}

std::expected<std::string, std::string> cmd_load_remote_stem_urls(AppAudioState& state,
                                                                  const DemoTrackRoots& roots,
                                                                  LoadRemoteStemUrlsArgs args) {
    return answer_load("Remote stem loader panicked: ", [&] {
        return load_remote_stem_urls_command(state, roots, args.urls, std::move(args.title));
    });
}

std::expected<std::string, std::string> cmd_load_builtin_groove(AppAudioState& state,
                                                                LoadBuiltinGrooveArgs args) {
    return answer_load("Built-in groove synthesis failed: ",
                       [&] { return load_builtin_groove_command(state, args.track_id); });
}

std::expected<std::string, std::string> cmd_pick_and_load_audio(AppAudioState& state,
                                                                Dialogs& dialogs) {
    try {
        // The qualifier is required: without it the name would resolve to this very function,
        // which would call itself without end.
        return ovrin::cmd_pick_and_load_audio(state, dialogs);
    } catch (...) {
        return std::unexpected("Audio decode worker failed: " +
                               failure_text(std::current_exception()));
    }
}

}  // namespace ovrin::commands
