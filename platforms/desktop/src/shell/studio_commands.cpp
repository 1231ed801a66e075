#include "shell/studio_commands.h"

#include "shell/engine_commands.h"

namespace ovrin {

const std::array<std::string_view, 35> kStudioCommandNames = {
    "cmd_get_runtime_info",      "cmd_set_playing",
    "cmd_seek",                  "cmd_set_speed",
    "cmd_set_pitch",             "cmd_set_formant",
    "cmd_set_stem_gain",         "cmd_set_stem_mute",
    "cmd_set_stem_solo",         "cmd_set_stem_pan",
    "cmd_set_click",             "cmd_set_ab_loop",
    "cmd_set_speed_trainer",     "cmd_get_telemetry",
    "cmd_cancel_ai_separation",  "cmd_load_bundled_track",
    "cmd_load_remote_stem_urls", "cmd_load_builtin_groove",
    "cmd_pick_and_load_audio",   "cmd_export_wav",
    "cmd_list_ai_models",        "cmd_ai_model_status",
    "cmd_predownload_ai_model",  "cmd_clear_ai_model",
    "cmd_separate_active_track_ai", "cmd_transpose_chord",
    "cmd_key_name",              "cmd_tuning_hint",
    "cmd_suggest_capo",          "cmd_open_external_url",
    "cmd_get_local_stereo_for_ai", "cmd_commit_ai_stems",
    "cmd_check_app_update",      "cmd_install_app_update",
    "cmd_record_review_delivery",
};

void register_studio_commands(Dispatcher& d) {
    // Every name first answers as unknown; the lines below replace the ones
    // whose bodies this build has.
    for (const auto name : kStudioCommandNames) {
        add_unwired(d, std::string(name));
    }
    add_engine_commands(d);
}

}  // namespace ovrin
