/*
 * Passes audio to the core's analysers and turns the JSON they write into an AudioAnalysisDto, and
 * writes such a result back out as JSON. Both analyze functions hand the core a fixed-size text
 * buffer and read it through parse_core_text, which relies on parse_audio_analysis for checking.
 * That parser gathers pointers to twelve values in kFieldNames order, whether they came by name or
 * by position, and read_fields converts them. The analyze functions report failure only as an
 * empty optional, while the parser returns a message.
 */
#include "bridge/analysis_bridge.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <limits>
#include <new>
#include <set>

#include "bridge/core_bridge.h"
#include "text/json_text.h"
#include "ovrin_core.h"

namespace ovrin {
namespace {

using nlohmann::json;

// Serves as both the buffer's size and the capacity told to the core, so the two must change
// together.
constexpr std::int32_t kAnalysisTextCapacity = 65536;
constexpr std::size_t kAnalysisFieldCount = 12;

// The order is part of the format: array input is matched to it by position, and read_fields picks
// each value by its index here. A new field must be added in both places and in
// serialize_analysis_field.
constexpr const char* kFieldNames[kAnalysisFieldCount] = {
    "bpm",    "confidence", "beats_per_bar", "downbeat_sec", "tuning_offset_cents",
    "chord_confidence", "analysis_source", "key_pc", "is_minor", "key_name", "bars", "chords",
};

// Returns a bare std::unexpected, which converts to the std::expected type of whichever reader
// calls it.
std::unexpected<std::string> field_error(std::string_view field, std::string_view expected) {
    return std::unexpected("invalid type for `" + std::string(field) + "`: expected " +
                           std::string(expected));
}

std::expected<double, std::string> read_number(const json& value, std::string_view field) {
    if (!value.is_number()) {
        return field_error(field, "a number");
    }
    return value.get<double>();
}

// Accepts only integers that fit: 4 passes, while 4.0 is stored as a float and 3000000000 is too
// large, so both are refused. The unsigned test has to come first because is_number_integer is
// also true for unsigned values, and reading a huge one as int64 would wrap it.
std::expected<std::int32_t, std::string> read_i32(const json& value, std::string_view field) {
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(kMax)) {
            return static_cast<std::int32_t>(v);
        }
    } else if (value.is_number_integer()) {
        const auto v = value.get<std::int64_t>();
        if (v >= kMin && v <= kMax) {
            return static_cast<std::int32_t>(v);
        }
    }
    return field_error(field, "an integer within the i32 range");
}

std::expected<std::string, std::string> read_string(const json& value, std::string_view field) {
    if (!value.is_string()) {
        return field_error(field, "a string");
    }
    return value.get<std::string>();
}

std::expected<std::vector<std::string>, std::string> read_chords(const json& value,
                                                                 std::string_view field) {
    if (!value.is_array()) {
        return field_error(field, "an array of strings");
    }
    std::vector<std::string> chords;
    chords.reserve(value.size());
    for (const json& chord : value) {
        if (!chord.is_string()) {
            return field_error(field, "an array of strings");
        }
        chords.push_back(chord.get<std::string>());
    }
    return chords;
}

// Reads the twelve values in field order.
std::expected<AudioAnalysisDto, std::string> read_fields(const json* const (&values)[12]) {
    AudioAnalysisDto dto;
    std::string error;
    // Keeps the first error and ignores later results, so the message names the earliest bad field
    // in field order. An empty error string means no failure so far, which works because
    // field_error never returns an empty text. The arguments are evaluated before the call, so
    // later fields are still read after a failure.
    const auto take = [&](auto result, auto& target) {
        if (!error.empty()) {
            return;
        }
        if (result) {
            target = std::move(*result);
        } else {
            error = std::move(result.error());
        }
    };
    take(read_number(*values[0], kFieldNames[0]), dto.bpm);
    take(read_number(*values[1], kFieldNames[1]), dto.confidence);
    take(read_i32(*values[2], kFieldNames[2]), dto.beats_per_bar);
    take(read_number(*values[3], kFieldNames[3]), dto.downbeat_sec);
    take(read_number(*values[4], kFieldNames[4]), dto.tuning_offset_cents);
    take(read_number(*values[5], kFieldNames[5]), dto.chord_confidence);
    take(read_string(*values[6], kFieldNames[6]), dto.analysis_source);
    take(read_i32(*values[7], kFieldNames[7]), dto.key_pc);
    take(read_i32(*values[8], kFieldNames[8]), dto.is_minor);
    take(read_string(*values[9], kFieldNames[9]), dto.key_name);
    take(read_i32(*values[10], kFieldNames[10]), dto.bars);
    take(read_chords(*values[11], kFieldNames[11]), dto.chords);
    if (!error.empty()) {
        return std::unexpected(std::move(error));
    }
    return dto;
}

std::optional<AudioAnalysisDto> parse_core_text(const std::vector<char>& buffer) {
    // The whole buffer goes in, zero padding included. parse_audio_analysis refuses a NUL byte, so
    // the padding must be gone from the returned text.
    const std::string text = text_from_core_buffer(std::string_view(buffer.data(), buffer.size()));
    auto parsed = parse_audio_analysis(text);
    if (!parsed) {
        return std::nullopt;
    }
    return std::move(*parsed);
}

}  // namespace

// Channels of unequal length are cut to the shorter one. An empty channel, a nonzero code from the
// core, unreadable text and a failed allocation all give an empty result.
std::optional<AudioAnalysisDto> analyze_stereo_mix(std::span<const float> left,
                                                   std::span<const float> right,
                                                   double sample_rate) {
    const std::size_t frames = std::min(left.size(), right.size());
    if (frames == 0) {
        return std::nullopt;
    }
    try {
        std::vector<char> buffer(kAnalysisTextCapacity, '\0');
        const std::int32_t rc =
            ovrin_analyze_audio(left.data(), right.data(), static_cast<std::int64_t>(frames),
                                sample_rate, buffer.data(), kAnalysisTextCapacity);
        if (rc != 0) {
            return std::nullopt;
        }
        return parse_core_text(buffer);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::optional<AudioAnalysisDto> analyze_stem_mix(std::span<const StereoStem> stems,
                                                 double sample_rate) {
    // The stems are picked by position, with 1, 2 and 3 being other, bass and drums. The entry at
    // 0 is not used but must be present.
    if (stems.size() < 4 || sample_rate <= 0.0) {
        return std::nullopt;
    }
    const StereoStem& other = stems[1];
    const StereoStem& bass = stems[2];
    const StereoStem& drums = stems[3];
    // Starting from the largest value lets the shortest of the six channels decide the length; a
    // single empty one makes it zero.
    std::size_t frames = std::numeric_limits<std::size_t>::max();
    for (const StereoStem* stem : {&other, &bass, &drums}) {
        frames = std::min({frames, stem->left.size(), stem->right.size()});
    }
    if (frames == 0) {
        return std::nullopt;
    }
    try {
        std::vector<float> onset_left(frames, 0.0f);
        std::vector<float> onset_right(frames, 0.0f);
        std::vector<float> harmonic_left(frames, 0.0f);
        std::vector<float> harmonic_right(frames, 0.0f);
        for (std::size_t i = 0; i < frames; ++i) {
            // The core gets two stereo mixes: drums with some bass for onsets, and the other stem
            // with more bass for harmony. Sums are not limited, so bass 1.0 with drums 0.8 gives
            // 1.45.
            onset_left[i] = 0.65f * bass.left[i] + drums.left[i];
            onset_right[i] = 0.65f * bass.right[i] + drums.right[i];
            harmonic_left[i] = 0.85f * bass.left[i] + other.left[i];
            harmonic_right[i] = 0.85f * bass.right[i] + other.right[i];
        }
        std::vector<char> buffer(kAnalysisTextCapacity, '\0');
        const std::int32_t rc = ovrin_analyze_stems(
            onset_left.data(), onset_right.data(), harmonic_left.data(), harmonic_right.data(),
            static_cast<std::int64_t>(frames), sample_rate, buffer.data(), kAnalysisTextCapacity);
        if (rc != 0) {
            return std::nullopt;
        }
        return parse_core_text(buffer);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
}

std::expected<AudioAnalysisDto, std::string> parse_audio_analysis(std::string_view text) {
    // The reader keeps the last of repeated keys; the callback sees each one.
    std::set<std::string> top_level_keys;
    std::string repeated_key;
    const json::parser_callback_t watch_keys = [&](int depth, json::parse_event_t event,
                                                   json& parsed) {
        // Depth 1 means the keys of the outermost object; keys of nested objects are deeper and
        // may repeat. Only the first repeat is remembered.
        if (event == json::parse_event_t::key && depth == 1 && repeated_key.empty()) {
            std::string key = parsed.get<std::string>();
            if (!top_level_keys.insert(key).second) {
                repeated_key = std::move(key);
            }
        }
        // Returning true keeps the value; false would make the reader discard it.
        return true;
    };

    // The reader would take a NUL byte for the end of the text and skip a
    // leading byte-order mark; neither is white space, so both are refused.
    if (text.find('\0') != std::string_view::npos) {
        return std::unexpected(std::string("invalid analysis JSON: NUL byte in the text"));
    }
    if (text.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected(
            std::string("invalid analysis JSON: byte-order mark before the value"));
    }

    json document;
    try {
        document = json::parse(text.begin(), text.end(), watch_keys);
    } catch (const json::exception& e) {
        return std::unexpected("invalid analysis JSON: " + std::string(e.what()));
    }

    const json* values[kAnalysisFieldCount] = {};
    if (document.is_object()) {
        // Unknown keys are otherwise ignored, but a repeated one is refused too, since the
        // callback records every top-level key.
        if (!repeated_key.empty()) {
            return std::unexpected("duplicate field `" + repeated_key + "`");
        }
        for (std::size_t i = 0; i < kAnalysisFieldCount; ++i) {
            const auto found = document.find(kFieldNames[i]);
            if (found == document.end()) {
                return std::unexpected("missing field `" + std::string(kFieldNames[i]) + "`");
            }
            // The pointers refer into document, which has to stay alive and unchanged until
            // read_fields returns.
            values[i] = &*found;
        }
    } else if (document.is_array()) {
        // Without names, position alone tells the fields apart, so the length must match exactly.
        if (document.size() != kAnalysisFieldCount) {
            return std::unexpected("invalid length " + std::to_string(document.size()) +
                                   ", expected an array of 12 elements");
        }
        for (std::size_t i = 0; i < kAnalysisFieldCount; ++i) {
            values[i] = &document[i];
        }
    } else {
        return std::unexpected(std::string("invalid type: expected struct AudioAnalysisDto"));
    }
    return read_fields(values);
}

// Appends one object member without braces or a trailing comma; an empty list gives "chords":[].
// The caller places the separators.
void serialize_chords_field(std::string& out, const std::vector<std::string>& chords) {
    out += "\"chords\":[";
    for (std::size_t i = 0; i < chords.size(); ++i) {
        if (i > 0) {
            out += ',';
        }
        append_json_string(out, chords[i]);
    }
    out += ']';
}

// Appends a single member, with null for a missing analysis, and leaves the enclosing braces and
// commas to the caller.
void serialize_analysis_field(std::string& out, const std::optional<AudioAnalysisDto>& analysis) {
    out += "\"analysis\":";
    if (!analysis) {
        out += "null";
        return;
    }
    const AudioAnalysisDto& a = *analysis;
    // This helper and the two after it end with a comma, so something must always follow them.
    const auto number = [&](const char* key, double value) {
        out += '"';
        out += key;
        out += "\":";
        append_json_double(out, value);
        out += ',';
    };
    const auto integer = [&](const char* key, std::int32_t value) {
        out += '"';
        out += key;
        out += "\":";
        out += std::to_string(value);
        out += ',';
    };
    const auto text = [&](const char* key, const std::string& value) {
        out += '"';
        out += key;
        out += "\":";
        append_json_string(out, value);
        out += ',';
    };
    out += '{';
    number("bpm", a.bpm);
    number("confidence", a.confidence);
    integer("beats_per_bar", a.beats_per_bar);
    number("downbeat_sec", a.downbeat_sec);
    number("tuning_offset_cents", a.tuning_offset_cents);
    number("chord_confidence", a.chord_confidence);
    text("analysis_source", a.analysis_source);
    integer("key_pc", a.key_pc);
    integer("is_minor", a.is_minor);
    text("key_name", a.key_name);
    integer("bars", a.bars);
    // Has to come last, as it is the only field written without a trailing comma.
    serialize_chords_field(out, a.chords);
    out += '}';
}

}  // namespace ovrin
