/*
 * Exports the loaded track as a WAV file, using the speed, pitch and mixer settings of a JSON
 * request. parse_export_wav_request turns the text into a typed request. cmd_export_wav then takes
 * the current snapshot, asks for a target path and passes both to export_wav_task, which renders
 * on an engine of its own and writes the file. Failures travel as strings in std::expected, and
 * exceptions from the dialog or the export step are turned into the same kind of text. A cancelled
 * dialog is returned as a result, not as an error.
 */
#include "export/export_wav.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <exception>
#include <limits>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "export/wav_writer.h"
#include "bridge/core_bridge.h"
#include "text/failure_text.h"
#include "text/json_text.h"
#include "text/json_value_text.h"
#include "text/path_text.h"

namespace ovrin {
namespace {

using Json = nlohmann::json;

// Shortest range to render, in track frames; only a track that ends sooner after the start gives
// less.
constexpr std::int64_t kMinimumRenderFrames = 128;
constexpr const char* kNoAudioForExport = "No audio loaded for export";
constexpr int kStemSlots = 4;

// The order matters: read_request picks values by these positions, requests in array form follow
// it, and the first kRequiredKeys entries are the ones an object must contain. A change here must
// be matched by the indices and array sizes further down, and by the error text that says 11
// elements.
constexpr std::array<const char*, 11> kRequestKeys = {
    "speed", "semitones", "cents", "formant", "gains", "mutes",
    "solos", "pans", "startFrame", "endFrame", "suggestedName"};
constexpr std::size_t kRequiredKeys = 7;  // speed .. solos

bool is_request_key(const std::string& key) {
    for (const char* known : kRequestKeys) {
        if (key == known) {
            return true;
        }
    }
    return false;
}

// Parses one JSON value and refuses a request object that names one of its
// keys twice; any other key, repeated or not, is ignored.
std::expected<Json, std::string> parse_without_duplicates(std::string_view text) {
    std::set<std::string> seen;
    std::optional<std::string> duplicate;
    // The finished object holds one value per key, so a repeat can only be noticed while parsing.
    // Depth 1 means the keys of the outermost object: in {"speed":1,"x":{"speed":2}} the inner
    // speed is not a duplicate. Only the first repeated key is kept for the message.
    const Json::parser_callback_t note_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::key && depth == 1 && !duplicate) {
            const auto key = parsed.get<std::string>();
            if (is_request_key(key) && !seen.insert(key).second) {
                duplicate = key;
            }
        }
        // Returning false would drop the value from the result; the callback only watches.
        return true;
    };
    // The last argument turns exceptions off, so malformed text comes back as a discarded value.
    // That is tested before the duplicate, so broken text reports invalid JSON even if a key was
    // already repeated.
    Json value = Json::parse(text.begin(), text.end(), note_keys, false);
    if (value.is_discarded()) {
        return std::unexpected(std::string("invalid JSON"));
    }
    if (duplicate) {
        return std::unexpected("duplicate field `" + *duplicate + "`");
    }
    return value;
}

// Each value as the JSON reader reads it, with its standard texts.
std::expected<double, std::string> read_f64(const Json& value) {
    // Integers count as numbers too, so 1 is accepted as well as 1.0.
    if (!value.is_number()) return std::unexpected(invalid_type_text(value, "f64"));
    return value.get<double>();
}

std::expected<bool, std::string> read_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(invalid_type_text(value, "a boolean"));
    return value.get<bool>();
}

std::expected<std::vector<float>, std::string> read_f32_list(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type_text(value, "a sequence"));
    std::vector<float> out;
    for (const Json& item : value) {
        if (!item.is_number()) return std::unexpected(invalid_type_text(item, "f32"));
        out.push_back(static_cast<float>(item.get<double>()));
    }
    return out;
}

std::expected<std::vector<bool>, std::string> read_bool_list(const Json& value) {
    if (!value.is_array()) return std::unexpected(invalid_type_text(value, "a sequence"));
    std::vector<bool> out;
    for (const Json& item : value) {
        auto flag = read_bool(item);
        if (!flag) return std::unexpected(flag.error());
        out.push_back(*flag);
    }
    return out;
}

std::expected<std::optional<std::int64_t>, std::string> read_frame(const Json& value) {
    // This is a success holding an empty optional, unlike the error below; export_wav_task later
    // fills in its own default.
    if (value.is_null()) return std::optional<std::int64_t>();
    auto frame = read_json_integer<std::int64_t>(value, "i64");
    if (!frame) return std::unexpected(frame.error());
    return std::optional<std::int64_t>(*frame);
}

// Reads the eleven values, in request order; absent optional values are null.
std::expected<ExportWavRequest, std::string> read_request(const std::array<const Json*, 11>& v) {
    // Each value is checked before the next is read, so the first bad one in request order decides
    // the error text. The pointers must not be null: an absent optional value points to a JSON
    // null instead.
    ExportWavRequest request;
    auto speed = read_f64(*v[0]);
    if (!speed) return std::unexpected(speed.error());
    auto semitones = read_f64(*v[1]);
    if (!semitones) return std::unexpected(semitones.error());
    auto cents = read_f64(*v[2]);
    if (!cents) return std::unexpected(cents.error());
    auto formant = read_bool(*v[3]);
    if (!formant) return std::unexpected(formant.error());
    auto gains = read_f32_list(*v[4]);
    if (!gains) return std::unexpected(gains.error());
    auto mutes = read_bool_list(*v[5]);
    if (!mutes) return std::unexpected(mutes.error());
    auto solos = read_bool_list(*v[6]);
    if (!solos) return std::unexpected(solos.error());
    // A null leaves pans unset, which configure treats like an empty list: each slot gets 0.0.
    if (!v[7]->is_null()) {
        auto pans = read_f32_list(*v[7]);
        if (!pans) return std::unexpected(pans.error());
        request.pans = std::move(*pans);
    }
    auto start = read_frame(*v[8]);
    if (!start) return std::unexpected(start.error());
    auto end = read_frame(*v[9]);
    if (!end) return std::unexpected(end.error());
    if (!v[10]->is_null()) {
        if (!v[10]->is_string()) return std::unexpected(invalid_type_text(*v[10], "a string"));
        request.suggested_name = v[10]->get<std::string>();
    }
    request.speed = *speed;
    request.semitones = *semitones;
    request.cents = *cents;
    request.formant = *formant;
    request.gains = std::move(*gains);
    request.mutes = std::move(*mutes);
    request.solos = std::move(*solos);
    request.start_frame = *start;
    request.end_frame = *end;
    return request;
}

// Destroys the engine on each way out of the scope that holds it, early error returns and
// exceptions included. Do not copy it, since two guards would destroy the same engine twice.
struct OwnedEngineGuard {
    StemEngine* engine;
    ~OwnedEngineGuard() { ovrin_engine_destroy(engine); }
};

// Zero is success; any other code becomes text, so -2 from set_stem_gain reads "set_stem_gain
// failed rc=-2".
std::expected<void, std::string> check_rc(std::int32_t rc, const char* operation) {
    if (rc != 0) {
        return std::unexpected(std::string(operation) + " failed rc=" + std::to_string(rc));
    }
    return {};
}

// Speed, pitch, formant and the four stem slots, in this order.
std::expected<void, std::string> configure(StemEngine* engine, const ExportWavRequest& r,
                                           double speed) {
    // Uses the speed parameter and not r.speed, which is the raw request value before clamping.
    // The first setter that fails ends the function and leaves the engine partly configured, so
    // the caller has to give it up.
    if (auto done = engine_set_speed(engine, speed); !done) return done;
    if (auto done = engine_set_pitch(engine, r.semitones, r.cents); !done) return done;
    if (auto done = check_rc(ovrin_engine_set_formant_preserve(engine, r.formant ? 1 : 0),
                             "set_formant_preserve");
        !done) {
        return done;
    }
    // The lists need not have four entries. A missing entry means gain 1.0, not muted, not soloed
    // and pan 0.0, and entries past the fourth are ignored. Gains of [0.5] set slot 0 to 0.5 and
    // slots 1 to 3 to 1.0.
    for (int stem = 0; stem < kStemSlots; ++stem) {
        const auto i = static_cast<std::size_t>(stem);
        const float gain = i < r.gains.size() ? r.gains[i] : 1.0f;
        const bool muted = i < r.mutes.size() && r.mutes[i];
        const bool soloed = i < r.solos.size() && r.solos[i];
        const float pan = r.pans && i < r.pans->size() ? (*r.pans)[i] : 0.0f;
        if (auto done = check_rc(ovrin_engine_set_stem_gain(engine, stem, gain), "set_stem_gain");
            !done) {
            return done;
        }
        if (auto done = check_rc(ovrin_engine_set_stem_mute(engine, stem, muted ? 1 : 0),
                                 "set_stem_mute");
            !done) {
            return done;
        }
        if (auto done = engine_set_stem_solo(engine, stem, soloed); !done) return done;
        if (auto done = engine_set_stem_pan(engine, stem, pan); !done) return done;
    }
    return {};
}

}  // namespace

// Accepts an object with named keys or an array in kRequestKeys order. Both are reduced to one
// array of pointers, so read_request does the type checks for either form.
std::expected<ExportWavRequest, std::string> parse_export_wav_request(std::string_view json) {
    auto value = parse_without_duplicates(json);
    if (!value) {
        return std::unexpected(std::move(value.error()));
    }
    static const Json kNull;
    // These point into value or at kNull, so value has to stay alive and unchanged until
    // read_request has copied out what it needs.
    std::array<const Json*, 11> values{};
    if (value->is_object()) {
        for (std::size_t i = 0; i < kRequestKeys.size(); ++i) {
            const auto found = value->find(kRequestKeys[i]);
            if (found == value->end()) {
                // Presence is settled for all keys before any type is checked. If speed is a
                // string and gains is absent, the error names gains.
                if (i < kRequiredKeys) {
                    return std::unexpected(missing_field_text(kRequestKeys[i]));
                }
                values[i] = &kNull;
            } else {
                values[i] = &*found;
            }
        }
    } else if (value->is_array()) {
        // In array form nothing can be left out: optional values still take their place, written
        // as null.
        if (value->size() < kRequestKeys.size()) {
            return std::unexpected("invalid length " + std::to_string(value->size()) +
                                   ", expected struct ExportWavRequest with 11 elements");
        }
        if (value->size() > kRequestKeys.size()) {
            return std::unexpected("invalid length " + std::to_string(value->size()) +
                                   ", expected fewer elements in array");
        }
        for (std::size_t i = 0; i < kRequestKeys.size(); ++i) {
            values[i] = &(*value)[i];
        }
    } else {
        return std::unexpected(invalid_type_text(*value, "struct ExportWavRequest"));
    }
    return read_request(values);
}

// Builds the text by hand with a fixed key order. The path goes through append_json_string because
// it may hold characters that JSON must escape, such as backslashes.
std::string serialize_export_wav_result(const ExportWavResult& result) {
    std::string out = "{\"saved\":";
    out += result.saved ? "true" : "false";
    out += ",\"path\":";
    if (result.path) {
        append_json_string(out, *result.path);
    } else {
        out += "null";
    }
    out += ",\"frames\":";
    out += std::to_string(result.frames);
    out += ",\"sampleRate\":";
    out += std::to_string(result.sample_rate);
    out += '}';
    return out;
}

// Runs the export without any dialog: settle the range, then create, load, configure, render and
// write. The file is written last, so a failed engine step returns before the target is touched.
std::expected<ExportWavResult, std::string> export_wav_task(const ExportWavJob& job) {
    // An empty track has to be refused here, because the start clamp below uses total - 1 as the
    // last valid frame.
    if (!job.snapshot || job.snapshot->total_frames == 0) {
        return std::unexpected(std::string(kNoAudioForExport));
    }
    const ExportWavRequest& request = job.settings;
    const TrackSnapshot& track = *job.snapshot;

    double speed = request.speed;
    // NaN would slip through both comparisons of the clamp below, so it is replaced first.
    // Infinity also becomes 1.0 here, not 2.0.
    if (!std::isfinite(speed)) {
        speed = 1.0;
    }
    speed = speed < 0.25 ? 0.25 : (speed > 2.0 ? 2.0 : speed);

    const auto total = static_cast<std::int64_t>(track.total_frames);
    std::int64_t start = request.start_frame.value_or(0);
    start = start < 0 ? 0 : (start > total - 1 ? total - 1 : start);
    std::int64_t end = request.end_frame.value_or(total);
    // With total 48000, a request for 1000 to 1010 is stretched to end at 1128. For 47950 to 47960
    // the end first becomes 48078 and is then cut to 48000, which leaves 50 frames. An end before
    // the start is repaired the same way.
    const std::int64_t shortest_end = std::min(start + kMinimumRenderFrames, total);
    if (end < shortest_end) {
        end = start + kMinimumRenderFrames;
    }
    end = std::min(end, total);

    auto created = engine_create(static_cast<double>(track.sample_rate), kExportEngineBlock);
    if (!created) {
        return std::unexpected(std::move(created.error()));
    }
    // Set up before the first step that can fail, so no return below leaks the engine.
    const OwnedEngineGuard owned{created->engine};

    if (auto loaded = engine_load_stems(owned.engine, track.stems); !loaded) {
        return std::unexpected(std::move(loaded.error()));
    }
    if (auto configured = configure(owned.engine, request, speed); !configured) {
        return std::unexpected(std::move(configured.error()));
    }
    // Gets the same clamped speed that configure gave the engine.
    auto rendered = engine_render_offline(owned.engine, start, end, speed);
    if (!rendered) {
        return std::unexpected(std::move(rendered.error()));
    }
    if (auto written = write_export_wav(job.target, track.sample_rate, rendered->left, rendered->right);
        !written) {
        return std::unexpected(std::move(written.error()));
    }
    ExportWavResult result;
    result.saved = true;
    result.path = to_display_text(strip_verbatim_prefix(job.target.native()));
    // Counts the frames that were rendered, which need not equal end - start.
    result.frames = rendered->left.size();
    result.sample_rate = track.sample_rate;
    return result;
}

std::expected<std::string, std::string> cmd_export_wav(AppAudioState& state, Dialogs& dialogs,
                                                       const ExportWavRequest& request) {
    std::shared_ptr<const TrackSnapshot> snapshot;
    {
        // The read access lasts only for this block. The copied shared_ptr keeps the track alive
        // afterwards, so the dialog and the render do not hold up a writer, and a track loaded
        // meanwhile does not change this export.
        auto current = state.snapshot.read();
        if (current.poisoned()) {
            return std::unexpected(std::string(kSnapshotLockPoisoned));
        }
        snapshot = *current;
    }
    // Checked before the dialog, so nobody is asked for a file name when there is nothing to
    // export.
    if (!snapshot || snapshot->total_frames == 0) {
        return std::unexpected(std::string(kNoAudioForExport));
    }

    const std::string default_name = request.suggested_name.value_or(kDefaultExportName);
    DialogAnswer answer;
    try {
        answer = dialogs.pick_save_file(default_name, FileFilter{"WAV Audio", {"wav"}});
    } catch (...) {
        return std::unexpected("Save dialog wait failed: " + failure_text(std::current_exception()));
    }
    // The answer has two layers: an error means the chosen path was unusable, while a good answer
    // without a value means the user cancelled.
    if (!answer) {
        return std::unexpected("Invalid save path: " + answer.error());
    }
    if (!answer->has_value()) {
        ExportWavResult cancelled;
        cancelled.sample_rate = snapshot->sample_rate;
        return serialize_export_wav_result(cancelled);
    }

    // The job takes over the snapshot, so the local pointer is empty from here on and must not be
    // read below.
    const ExportWavJob job{request, **answer, std::move(snapshot)};
    std::expected<ExportWavResult, std::string> exported;
    // Ordinary failures come back in the expected value; the catch is for what still throws, such
    // as a failed allocation.
    try {
        exported = export_wav_task(job);
    } catch (...) {
        return std::unexpected("WAV export worker panicked: " + failure_text(std::current_exception()));
    }
    if (!exported) {
        return std::unexpected(std::move(exported.error()));
    }
    return serialize_export_wav_result(*exported);
}

}  // namespace ovrin
