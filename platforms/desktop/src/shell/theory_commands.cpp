/*
 * Turns the answers of the core bridge into JSON text for the page. Plain texts go through one
 * quoting helper, and the capo answer is built by hand as an object.
 */
#include "shell/theory_commands.h"

#include <utility>

#include "bridge/core_bridge.h"
#include "text/json_text.h"

namespace ovrin::commands {
namespace {

std::string json_string(std::string_view text) {
    std::string out;
    append_json_string(out, text);
    return out;
}

}  // namespace

std::string cmd_transpose_chord(TransposeChordArgs args) {
    return json_string(transpose_chord_request(std::move(args.symbol), args.semitones,
                                               args.target_key_pc, args.target_is_minor));
}

std::string cmd_key_name(const KeyNameArgs& args) {
    return json_string(key_name_text(args.key_pc, args.is_minor));
}

std::string cmd_tuning_hint(const TuningHintArgs& args) {
    return json_string(tuning_hint_text(args.semitones));
}

std::string cmd_suggest_capo(const SuggestCapoArgs& args) {
    const CapoShape capo = suggest_capo_shape(args.target_key_pc, args.target_is_minor);
    // Only the shape needs JSON quoting, as the fret is a number: fret 3 with shape G gives
    // {"fret":3,"shape":"G"}.
    std::string out = "{\"fret\":";
    out += std::to_string(capo.fret);
    out += ",\"shape\":";
    append_json_string(out, capo.shape);
    out += '}';
    return out;
}

}  // namespace ovrin::commands
