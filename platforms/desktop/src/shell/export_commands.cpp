/*
 * Reads the export request from JSON, reduces its suggested name to a bare file name and runs the
 * export, turning failures into error text.
 */
#include "shell/export_commands.h"

#include <exception>

#include "export/export_wav.h"
#include "shell/command_args.h"
#include "text/failure_text.h"
#include "text/path_text.h"

namespace ovrin {

std::string export_default_file_name(const std::optional<std::string>& suggested_name) {
    if (!suggested_name) {
        return kDefaultExportName;
    }
    if (suggested_name->empty()) {
        return {};
    }
    return last_path_component(*suggested_name).value_or(kDefaultExportName);
}

namespace commands {

std::expected<std::string, std::string> cmd_export_wav(AppAudioState& state, Dialogs& dialogs,
                                                       std::string_view req_json) {
    auto request = parse_export_wav_request(req_json);
    if (!request) {
        return std::unexpected(invalid_args_text("cmd_export_wav", "req", request.error()));
    }
    // Done before the export starts, so the folder part of a suggested name does not reach it.
    request->suggested_name = export_default_file_name(request->suggested_name);
    try {
        return ovrin::cmd_export_wav(state, dialogs, *request);
    } catch (...) {
        // An exception from the export ends here and becomes the command's error text.
        return std::unexpected("WAV export worker panicked: " +
                               failure_text(std::current_exception()));
    }
}

}  // namespace commands
}  // namespace ovrin
