#pragma once

// The page's export command: its `req` argument read into an ExportWavRequest
// and the export of export/ run with it. Blocks (save dialog, rendering): the
// dispatcher runs it on a blocking worker.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "state/app_audio_state.h"
#include "state/dialogs.h"

namespace ovrin {

// The save dialog's default file name for a suggested one: its last path
// component, so the page can name a file but not choose a folder; an empty
// name stays empty; "ovrin-practice.wav" without a suggestion or when nothing
// of it names a file ("..", "/").
std::string export_default_file_name(const std::optional<std::string>& suggested_name);

namespace commands {

// Body of cmd_export_wav from the JSON text of `req`: the ExportWavResult JSON
// text. A request that cannot be read is refused with the dispatcher's
// invalid-argument text, "invalid args `req` for command `cmd_export_wav`: "
// and the reader's cause.
std::expected<std::string, std::string> cmd_export_wav(AppAudioState& state, Dialogs& dialogs,
                                                       std::string_view req_json);

}  // namespace commands
}  // namespace ovrin
