#pragma once

// The page's track commands: their argument records and bodies, which hand the
// work to the loaders of tracks/ and answer the loaded track's JSON text. Each
// body blocks (decoding, downloads, dialogs): the dispatcher runs it on a
// blocking worker.

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "state/app_audio_state.h"
#include "state/dialogs.h"
#include "tracks/demo_tracks.h"

namespace ovrin {

struct LoadBundledTrackArgs {
    std::string track_id;
    std::optional<std::string> title;
};

struct LoadRemoteStemUrlsArgs {
    std::vector<std::string> urls;
    std::optional<std::string> title;
};

struct LoadBuiltinGrooveArgs {
    std::string track_id;
};

namespace commands {

// Each answers the LoadedTrackInfo JSON text or the rejection text; a failure
// that escapes the loader becomes the command's own "… panicked: " (or
// "… failed: ") text with its description.
std::expected<std::string, std::string> cmd_load_bundled_track(AppAudioState& state,
                                                               const DemoTrackRoots& roots,
                                                               LoadBundledTrackArgs args);
std::expected<std::string, std::string> cmd_load_remote_stem_urls(AppAudioState& state,
                                                                  const DemoTrackRoots& roots,
                                                                  LoadRemoteStemUrlsArgs args);
std::expected<std::string, std::string> cmd_load_builtin_groove(AppAudioState& state,
                                                                LoadBuiltinGrooveArgs args);
// "null" when the open dialog was cancelled.
std::expected<std::string, std::string> cmd_pick_and_load_audio(AppAudioState& state,
                                                                Dialogs& dialogs);

}  // namespace commands
}  // namespace ovrin
