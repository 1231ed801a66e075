/*
 * Binds command names to the functions that carry them out, so that a Dispatcher can answer the
 * page's calls. Each registration gives the argument types, the argument names and a small handler
 * that unpacks them and calls the command body with what it needs from CommandServices. Quick
 * commands use add_sync, long ones add_async, and the two updater commands go through
 * add_update_command, since they answer by callback. Where a host has no dialogs, emitter or URL
 * opener, the helpers at the top supply a fallback object.
 */
#include "shell/studio_commands.h"

#include <stdexcept>
#include <utility>

#include "separation/ai_commands.h"
#include "separation/stem_base64.h"
#include "shell/engine_commands.h"
#include "shell/export_commands.h"
#include "shell/link_opening.h"
#include "shell/review_ledger.h"
#include "shell/stem_handover.h"
#include "shell/theory_commands.h"
#include "shell/track_commands.h"
#include "update/app_update.h"

namespace ovrin {

// The registration code below does not read this table, so a new command needs an entry here as
// well as its add call. The size is written out: too many names fail to compile, while too few
// would leave empty ones at the end.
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

namespace {

// Named arrays, because a string literal cannot be a template argument itself, while an array with
// static storage can.
constexpr char kExportWavRequestName[] = "ExportWavRequest";
constexpr char kCommitAiStemsRequestName[] = "CommitAiStemsRequest";
using ExportWavRequestArg = RecordArg<kExportWavRequestName>;
using CommitAiStemsRequestArg = RecordArg<kCommitAiStemsRequestName>;

// Encoder and decoder must be a matching pair, since both directions of the stem hand-over take
// their codec from here.
StemCodec stem_codec() { return StemCodec{encode_stem_base64, decode_stem_base64}; }

// A host without file dialogs: each call fails as a lost dialog answer.
class MissingDialogs final : public Dialogs {
public:
    // Throws instead of returning, so no DialogAnswer comes back that a command could take for the
    // user's choice.
    DialogAnswer pick_open_file(const FileFilter&) override { throw missing(); }
    DialogAnswer pick_save_file(const std::string&, const FileFilter&) override { throw missing(); }

private:
    static std::runtime_error missing() { return std::runtime_error("this host has no file dialogs"); }
};

Dialogs& dialogs_of(const CommandServices& s) {
    // Created on the first call and kept until the program ends, so the returned reference stays
    // valid. It has no state, so commands running at the same time can share it.
    static MissingDialogs missing;
    return s.dialogs != nullptr ? *s.dialogs : missing;
}

// Progress of a host without web views goes nowhere.
class SilentEmitter final : public Emitter {
public:
    void emit(std::string_view, const std::string&) override {}
};

// Used where a command wants a reference, as install_app_update does. The model commands are given
// s.emitter itself instead.
Emitter& emitter_of(const CommandServices& s) {
    static SilentEmitter silent;
    return s.emitter != nullptr ? *s.emitter : silent;
}

UrlOpener& url_opener(const CommandServices& s) {
    static DefaultBrowserOpener default_opener;
    return s.url_opener != nullptr ? *s.url_opener : default_opener;
}

// The updater commands answer through a callback: registered with a plain
// handler that hands the call to the pool, so a check waiting for the pending
// release's lock is a queued continuation, not a pool thread.
template <typename Call>
void add_update_command(Dispatcher& d, std::string name, Call call) {
    // The handler outlives this function, so it keeps its own copy of call.
    d.add(std::move(name), [call](const CommandServices& s, RequestBody, Responder respond) {
        // Must come before the hand-over to the pool: the two callers dereference both the pending
        // update and the updater without a test of their own. The refusal is answered at once on
        // the calling thread.
        if (s.pending_update == nullptr || !s.updater) {
            respond(std::unexpected(std::string("Updater unavailable: this host has no updater")));
            return;
        }
        // Captures the services by copy, because the reference s belongs to a handler call that
        // may have returned by the time the pool runs this.
        s.pool->submit([call, s, respond = std::move(respond)]() mutable {
            // Holds its own copy of respond, so the answer can still be given after the pool task
            // itself has ended.
            call(s, [respond](std::expected<std::string, std::string> answer) mutable {
                respond(std::move(answer));
            });
        });
    });
}

// In each registration the argument types, the listed names and the handler's parameters after the
// services run in the same order. For the bundled track, StringArg belongs to "trackId" and
// arrives as id, and OptStringArg belongs to "title". Changing one list means changing all three.
void add_track_commands(Dispatcher& d) {
    add_async<StringArg, OptStringArg>(
        d, "cmd_load_bundled_track", "Bundled track loader panicked: ", {"trackId", "title"},
        [](const CommandServices& s, std::string id, std::optional<std::string> title) {
            return commands::cmd_load_bundled_track(*s.state, s.demo_roots,
                                                    {std::move(id), std::move(title)});
        });
    add_async<StringListArg, OptStringArg>(
        d, "cmd_load_remote_stem_urls", "Remote stem loader panicked: ", {"urls", "title"},
        [](const CommandServices& s, std::vector<std::string> urls,
           std::optional<std::string> title) {
            return commands::cmd_load_remote_stem_urls(*s.state, s.demo_roots,
                                                       {std::move(urls), std::move(title)});
        });
    add_async<StringArg>(d, "cmd_load_builtin_groove", "Built-in groove synthesis failed: ",
                         {"trackId"}, [](const CommandServices& s, std::string id) {
                             return commands::cmd_load_builtin_groove(*s.state, {std::move(id)});
                         });
    add_async<>(d, "cmd_pick_and_load_audio", "File dialog wait failed: ", {},
                [](const CommandServices& s) {
                    return commands::cmd_pick_and_load_audio(*s.state, dialogs_of(s));
                });
    add_async<ExportWavRequestArg>(d, "cmd_export_wav", "Save dialog wait failed: ", {"req"},
                                   [](const CommandServices& s, const nlohmann::json& req) {
                                       // The export command reads its request from text, so the
                                       // parsed value is written out again. The stem commit below
                                       // avoids this step, because its request is far larger.
                                       return commands::cmd_export_wav(
                                           *s.state, dialogs_of(s), req.dump());
                                   });
}

// Listing, downloading and separating go through add_async, while the status query and the
// clearing are registered with add_sync.
void add_model_commands(Dispatcher& d) {
    add_async<OptBoolArg>(d, "cmd_list_ai_models", "Model catalog worker panicked: ",
                          {"forceRefresh"}, [](const CommandServices&, std::optional<bool> force) {
                              return cmd_list_ai_models(ListAiModelsArgs{force});
                          });
    add_sync<OptStringArg, OptStringArg>(
        d, "cmd_ai_model_status", {"tier", "modelId"},
        [](const CommandServices&, std::optional<std::string> tier,
           std::optional<std::string> id) {
            // Tier comes first and model id second. Both are optional strings, so swapping them
            // would still compile, here and in the other commands that take a selection.
            return cmd_ai_model_status(AiModelSelection{std::move(tier), std::move(id)});
        });
    add_async<OptStringArg, OptStringArg, OptBoolArg>(
        d, "cmd_predownload_ai_model", "Pre-download worker panicked: ",
        {"tier", "modelId", "forceUpdate"},
        [](const CommandServices& s, std::optional<std::string> tier,
           std::optional<std::string> id, std::optional<bool> force) {
            return cmd_predownload_ai_model(
                *s.state, s.emitter, PredownloadAiModelArgs{std::move(tier), std::move(id), force});
        });
    add_sync<OptStringArg, OptStringArg>(
        d, "cmd_clear_ai_model", {"tier", "modelId"},
        [](const CommandServices& s, std::optional<std::string> tier,
           std::optional<std::string> id) {
            return cmd_clear_ai_model(*s.state, AiModelSelection{std::move(tier), std::move(id)});
        });
    add_async<OptStringArg, OptStringArg>(
        d, "cmd_separate_active_track_ai", "AI separation worker panicked: ", {"tier", "modelId"},
        [](const CommandServices& s, std::optional<std::string> tier,
           std::optional<std::string> id) {
            return cmd_separate_active_track_ai(
                *s.state, s.emitter, AiModelSelection{std::move(tier), std::move(id)});
        });
}

// These commands work on their arguments alone and leave the services unused, so they need neither
// the pool nor the audio state.
void add_theory_commands(Dispatcher& d) {
    add_sync<StringArg, I32Arg, I32Arg, BoolArg>(
        d, "cmd_transpose_chord", {"symbol", "semitones", "targetKeyPc", "targetIsMinor"},
        [](const CommandServices&, std::string symbol, std::int32_t semitones, std::int32_t key,
           bool minor) -> CommandOutcome {
            // Filled by position: semitones and key are both 32-bit integers, so an exchanged pair
            // would compile and transpose wrongly.
            return commands::cmd_transpose_chord({std::move(symbol), semitones, key, minor});
        });
    add_sync<I32Arg, BoolArg>(d, "cmd_key_name", {"keyPc", "isMinor"},
                              [](const CommandServices&, std::int32_t key, bool minor)
                                  -> CommandOutcome { return commands::cmd_key_name({key, minor}); });
    add_sync<I32Arg>(d, "cmd_tuning_hint", {"semitones"},
                     [](const CommandServices&, std::int32_t semitones) -> CommandOutcome {
                         return commands::cmd_tuning_hint({semitones});
                     });
    add_sync<I32Arg, BoolArg>(d, "cmd_suggest_capo", {"targetKeyPc", "targetIsMinor"},
                              [](const CommandServices&, std::int32_t key, bool minor)
                                  -> CommandOutcome {
                                  return commands::cmd_suggest_capo({key, minor});
                              });
}

void add_page_commands(Dispatcher& d) {
    add_sync<StringArg>(d, "cmd_open_external_url", {"url"},
                        [](const CommandServices& s, std::string url) {
                            return commands::cmd_open_external_url(url_opener(s), url);
                        });
    // Whole tracks as text: encoded and decoded on the pool, so the window
    // keeps answering while they are.
    add_async<>(d, "cmd_get_local_stereo_for_ai", "cmd_get_local_stereo_for_ai failed: ", {},
                [](const CommandServices& s) {
                    return commands::cmd_get_local_stereo_for_ai(*s.state, stem_codec());
                });
    // Takes the request by value and moves it on, so the command can take the large texts out of
    // it. A const reference would force a copy of all eight stem channels.
    add_async<CommitAiStemsRequestArg>(
        d, "cmd_commit_ai_stems", "cmd_commit_ai_stems failed: ", {"req"},
        [](const CommandServices& s, nlohmann::json req) {
            return commands::cmd_commit_ai_stems_value(*s.state, stem_codec(), std::move(req));
        });
    // The command body returns a plain string and never rejects, so the handler names
    // CommandOutcome as its return type to have the string converted.
    add_sync<StringArg, StringArg>(d, "cmd_record_review_delivery", {"exit", "artifactId"},
                                   [](const CommandServices& s, std::string exit,
                                      std::string artifact) -> CommandOutcome {
                                       return commands::cmd_record_review_delivery(*s.state, exit,
                                                                                   artifact);
                                   });
    // The handler is generic in reply because add_update_command passes a lambda, whose type has
    // no name. The check may finish later, so the reply is moved into it rather than called here.
    add_update_command(d, "cmd_check_app_update", [](const CommandServices& s, auto reply) {
        check_app_update(*s.updater, *s.pending_update, std::move(reply));
    });
    add_update_command(d, "cmd_install_app_update", [](const CommandServices& s, auto reply) {
        // Installing also reports progress, hence the emitter; emitter_of supplies the silent one,
        // so a host without web views can still install.
        install_app_update(*s.updater, *s.pending_update, emitter_of(s), std::move(reply));
    });
}

}  // namespace

// Needs only the dispatcher: the handlers registered here receive their services with each call,
// so none have to exist yet at this point.
void register_studio_commands(Dispatcher& d) {
    add_engine_commands(d);
    add_track_commands(d);
    add_model_commands(d);
    add_theory_commands(d);
    add_page_commands(d);
}

}  // namespace ovrin
