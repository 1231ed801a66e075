#include "shell/stem_handover.h"

#include <memory>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "bridge/core_bridge.h"
#include "text/failure_text.h"
#include "text/json_text.h"
#include "tracks/track_loading.h"

namespace ovrin {
namespace {

using Json = nlohmann::json;

constexpr int kHandoverStems = 4;

// Reads the request event by event, so that the stem texts are moved out of
// the parser instead of being built into a document first.
class CommitRequestReader final : public nlohmann::json_sax<Json> {
public:
    CommitAiStemsRequest request;
    std::optional<std::string> error;

    bool null() override { return scalar("null", nullptr); }
    bool boolean(bool value) override {
        return scalar(std::string("boolean `") + (value ? "true" : "false") + "`", nullptr);
    }
    bool number_integer(number_integer_t value) override {
        if (value >= 0) {
            return number_unsigned(static_cast<number_unsigned_t>(value));
        }
        return scalar("integer `" + std::to_string(value) + "`", nullptr, /*negative=*/true);
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (depth_ == 1 && field_ == Field::kGeneration) {
            request.generation = value;
            field_ = Field::kNone;
            return true;
        }
        return scalar("integer `" + std::to_string(value) + "`", nullptr);
    }
    bool number_float(number_float_t value, const string_t&) override {
        std::string described = "floating point `";
        append_json_double(described, value);
        return scalar(described + "`", nullptr);
    }
    bool string(string_t& value) override {
        if (depth_ == 2 && in_list()) {
            list().push_back(std::move(value));
            return true;
        }
        if (!in_checked_position()) {
            return true;
        }
        std::string described = "string ";
        append_json_string(described, value);
        return scalar(described, &value);
    }
    bool binary(binary_t&) override { return scalar("bytes", nullptr); }

    bool start_object(std::size_t) override { return start_container("map"); }
    bool start_array(std::size_t) override {
        if (depth_ == 1 && (field_ == Field::kLeft || field_ == Field::kRight)) {
            ++depth_;
            return true;
        }
        return start_container("sequence");
    }
    bool end_object() override { return end_container(); }
    bool end_array() override { return end_container(); }

    bool key(string_t& name) override {
        if (depth_ != 1) {
            return true;
        }
        field_ = Field::kSkip;
        for (int i = 0; i < 3; ++i) {
            if (name == kFieldNames[i]) {
                if (seen_[i]) {
                    return fail("duplicate field `" + name + "`");
                }
                seen_[i] = true;
                field_ = static_cast<Field>(i);
            }
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        if (!error) {
            error = "invalid JSON";
        }
        return false;
    }

private:
    enum class Field { kGeneration = 0, kLeft = 1, kRight = 2, kSkip, kNone };
    static constexpr const char* kFieldNames[3] = {"generation", "leftB64", "rightB64"};

    bool fail(std::string text) {
        error = std::move(text);
        return false;
    }
    bool in_list() const { return field_ == Field::kLeft || field_ == Field::kRight; }
    std::vector<std::string>& list() {
        return field_ == Field::kLeft ? request.left_b64 : request.right_b64;
    }
    // Outside skipped values: the request itself, a field's value or a list element.
    bool in_checked_position() const {
        return depth_ == 0 || (depth_ == 1 && field_ != Field::kSkip) || (depth_ == 2 && in_list());
    }
    std::string expected_here() const {
        if (depth_ == 0) return "struct CommitAiStemsRequest";
        if (depth_ == 2) return "a string";
        return field_ == Field::kGeneration ? "u64" : "a sequence";
    }

    // A value that is not what its place wants, unless it lies in a skipped value.
    bool scalar(const std::string& described, const std::string*, bool negative = false) {
        if (!in_checked_position()) {
            return true;
        }
        if (depth_ == 1 && field_ == Field::kNone) {
            return true;
        }
        const bool wrong_value = negative && depth_ == 1 && field_ == Field::kGeneration;
        return fail((wrong_value ? "invalid value: " : "invalid type: ") + described +
                    ", expected " + expected_here());
    }

    bool start_container(const char* kind) {
        if (depth_ == 0 && std::string_view(kind) == "map") {
            depth_ = 1;
            return true;
        }
        if (in_checked_position()) {
            return fail(std::string("invalid type: ") + kind + ", expected " + expected_here());
        }
        ++depth_;
        return true;
    }

    bool end_container() {
        --depth_;
        if (depth_ == 1) {
            field_ = Field::kNone;
        }
        if (depth_ == 0) {
            for (int i = 0; i < 3; ++i) {
                if (!seen_[i]) {
                    return fail(std::string("missing field `") + kFieldNames[i] + "`");
                }
            }
        }
        return true;
    }

    int depth_ = 0;
    Field field_ = Field::kNone;
    bool seen_[3] = {false, false, false};
};

std::expected<std::shared_ptr<const TrackSnapshot>, std::string> current_track(
    const AppAudioState& state) {
    auto current = state.snapshot.read();
    if (current.poisoned()) {
        return std::unexpected(std::string(kSnapshotLockPoisoned));
    }
    return *current;
}

}  // namespace

std::expected<LocalStereoSnapshot, std::string> get_local_stereo_for_ai(const AppAudioState& state,
                                                                        const StemCodec& codec) {
    auto track = current_track(state);
    if (!track) {
        return std::unexpected(std::move(track.error()));
    }
    if (!*track) {
        return std::unexpected(std::string(kNoLocalAudioLoaded));
    }
    const TrackSnapshot& snapshot = **track;
    if (!snapshot.local_stereo || snapshot.local_stereo->left.empty()) {
        return std::unexpected(std::string(kAlreadyStudioStemTrack));
    }
    if (!is_current_track(state, snapshot)) {
        return std::unexpected(std::string(kTrackChangedDuringAiSeparation));
    }
    LocalStereoSnapshot out;
    out.left_b64 = codec.encode(snapshot.local_stereo->left);
    out.right_b64 = codec.encode(snapshot.local_stereo->right);
    out.sample_rate = snapshot.sample_rate;
    out.generation = snapshot.generation;
    return out;
}

std::string serialize_local_stereo_snapshot(const LocalStereoSnapshot& snapshot) {
    std::string out;
    out.reserve(snapshot.left_b64.size() + snapshot.right_b64.size() + 96);
    out += "{\"leftB64\":";
    append_json_string(out, snapshot.left_b64);
    out += ",\"rightB64\":";
    append_json_string(out, snapshot.right_b64);
    out += ",\"sampleRate\":";
    out += std::to_string(snapshot.sample_rate);
    out += ",\"generation\":";
    out += std::to_string(snapshot.generation);
    out += '}';
    return out;
}

std::expected<CommitAiStemsRequest, std::string> parse_commit_ai_stems_request(std::string_view json) {
    CommitRequestReader reader;
    const bool parsed = Json::sax_parse(json.begin(), json.end(), &reader);
    if (reader.error) {
        return std::unexpected(std::move(*reader.error));
    }
    if (!parsed) {
        return std::unexpected(std::string("invalid JSON"));
    }
    return std::move(reader.request);
}

std::expected<void, std::string> commit_ai_stems(AppAudioState& state, const StemCodec& codec,
                                                 CommitAiStemsRequest request) {
    const std::uint64_t generation = request.generation;
    if (!is_current_load(state, generation)) {
        return std::unexpected(std::string(kTrackChangedDuringAiSeparation));
    }
    if (request.left_b64.size() != kHandoverStems || request.right_b64.size() != kHandoverStems) {
        return std::unexpected(std::string(kExpectedFourStereoStems));
    }
    auto track = current_track(state);
    if (!track) {
        return std::unexpected(std::move(track.error()));
    }
    if (!*track) {
        return std::unexpected(std::string(kNoActiveTrack));
    }
    const std::shared_ptr<const TrackSnapshot> old = std::move(*track);
    // The page's copy must come from this very track, not from one that was
    // on its way out when the copy was taken.
    if (old->generation != generation) {
        return std::unexpected(std::string(kTrackChangedDuringAiSeparation));
    }

    std::vector<StereoStem> stems(kHandoverStems);
    for (int i = 0; i < kHandoverStems; ++i) {
        for (auto [texts, channel] : {std::pair{&request.left_b64, &stems[i].left},
                                      std::pair{&request.right_b64, &stems[i].right}}) {
            std::string text = std::move((*texts)[i]);
            auto samples = codec.decode(text);
            if (!samples) {
                return std::unexpected(std::move(samples.error()));
            }
            *channel = std::move(*samples);
        }
        if (stems[i].left.empty() || stems[i].left.size() != stems[i].right.size()) {
            return std::unexpected(std::string(kInvalidStemChannelLength));
        }
    }

    auto replacement = std::make_shared<TrackSnapshot>();
    replacement->total_frames = stems[0].left.size();
    replacement->stems = std::move(stems);
    replacement->title = old->title;
    replacement->local_stereo = old->local_stereo;
    replacement->sample_rate = old->sample_rate;
    replacement->generation = generation;

    return install_track_for_generation(state, generation, std::move(replacement),
                                        kTrackChangedDuringAiSeparation, false);
}

namespace commands {

std::expected<std::string, std::string> cmd_get_local_stereo_for_ai(const AppAudioState& state,
                                                                    const StemCodec& codec) {
    auto snapshot = get_local_stereo_for_ai(state, codec);
    if (!snapshot) {
        return std::unexpected(std::move(snapshot.error()));
    }
    return serialize_local_stereo_snapshot(*snapshot);
}

std::expected<std::string, std::string> cmd_commit_ai_stems(AppAudioState& state,
                                                            const StemCodec& codec,
                                                            std::string_view req_json) {
    auto request = parse_commit_ai_stems_request(req_json);
    if (!request) {
        return std::unexpected(invalid_args_text("req", "cmd_commit_ai_stems", request.error()));
    }
    if (auto committed = commit_ai_stems(state, codec, std::move(*request)); !committed) {
        return std::unexpected(std::move(committed.error()));
    }
    return std::string("null");
}

}  // namespace commands
}  // namespace ovrin
