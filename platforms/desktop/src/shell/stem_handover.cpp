/*
 * Carries the current track's mix to the page as text and installs the four stems the page sends
 * back. On the way out, get_local_stereo_for_ai takes the current snapshot, encodes both channels
 * and adds the track's generation. On the way back a request arrives as JSON text, read by
 * CommitRequestReader, or as a parsed value, and both forms end in commit_ai_stems. The generation
 * must return unchanged: it is compared before any decoding and handed on to the install, so that
 * stems cannot land on another track. The state shared by both directions is AppAudioState; the
 * codec comes from the caller.
 */
#include "shell/stem_handover.h"

#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "bridge/core_bridge.h"
#include "shell/command_args.h"
#include "text/failure_text.h"
#include "text/json_text.h"
#include "text/unicode_text.h"
#include "tracks/track_loading.h"

namespace ovrin {
namespace {

// The count check, the stem vector and the decode loop all use this number, which is what keeps
// the indexing of the text lists in range.
constexpr int kHandoverStems = 4;

// Reads the commit request in one pass. The stem texts are tens of megabytes
// each, so a string is scanned eight bytes at a time and copied in one piece
// when it holds no escape. Strict JSON; the refusals are the dispatcher's
// argument texts, reported at the first fault in document order.
class CommitRequestReader {
public:
    explicit CommitRequestReader(std::string_view text) : text_(text) {}

    // Meant for one call per reader, because the result or the error text is moved out of the
    // members. After a failure request_ may be half filled; it is then dropped with the reader.
    std::expected<CommitAiStemsRequest, std::string> read() {
        if (!read_request()) {
            return std::unexpected(std::move(error_));
        }
        return std::move(request_);
    }

private:
    // Bounds the recursion of skip_value, and so the stack that nested brackets can use. The value
    // of an unknown key starts at depth 1: 128 arrays inside one another pass if the innermost is
    // empty, but a number in the innermost would be at depth 129 and is refused.
    static constexpr int kMaxDepth = 128;
    // The index is the field number in read_request: 0 goes to read_generation, 1 to the left
    // list, 2 to the right list. Missing fields are reported in this order too.
    static constexpr const char* kFieldNames[3] = {"generation", "leftB64", "rightB64"};

    // A scalar as the refusal texts describe it.
    struct Scalar {
        std::string described;
        // Set for an integer that fits u64, "-0" included, and empty for every other scalar.
        std::optional<std::uint64_t> unsigned_value;
        // Tells a wrong sign, refused as an invalid value, from a wrong type. It stays false for
        // integers below the int64 range, which are described as floating point.
        bool negative_integer = false;
    };

    // Always returns false, so a caller can store the text and give up in one return statement. A
    // second call would overwrite the first text.
    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }
    bool syntax() { return fail("invalid JSON"); }
    bool wrong_type(const std::string& described, const char* expected) {
        return fail("invalid type: " + described + ", expected " + expected);
    }

    bool at_end() const { return at_ >= text_.size(); }
    // The '\0' at the end equals none of the characters the callers look for, so running out of
    // input ends in their ordinary refusals without a separate test.
    char peek() const { return at_end() ? '\0' : text_[at_]; }
    void skip_space() {
        while (!at_end() && (text_[at_] == ' ' || text_[at_] == '\n' || text_[at_] == '\r' ||
                             text_[at_] == '\t')) {
            ++at_;
        }
    }
    // Skips white space before the character but not after it, so callers that go on to a value
    // call skip_space themselves. White space stays consumed even when the answer is false.
    bool take(char c) {
        skip_space();
        if (peek() != c) {
            return false;
        }
        ++at_;
        return true;
    }

    bool read_request() {
        skip_space();
        if (peek() != '{') {
            // A request of [1] gives "invalid type: sequence, expected struct
            // CommitAiStemsRequest". An empty text holds no scalar either and ends as "invalid
            // JSON".
            return refuse_value("struct CommitAiStemsRequest");
        }
        ++at_;
        bool seen[3] = {false, false, false};
        if (!take('}')) {
            do {
                skip_space();
                std::string key;
                // A key must follow every comma, so the trailing comma in {"a":1,} leads to a
                // closing brace here and is refused.
                if (peek() != '"' || !read_string(&key) || !take(':')) {
                    return syntax();
                }
                skip_space();
                int field = -1;
                for (int i = 0; i < 3; ++i) {
                    if (key == kFieldNames[i]) field = i;
                }
                if (field < 0) {
                    if (!skip_value(1)) return false;
                    // Jumps to the take(',') in the loop condition, just as after a known field.
                    // Unknown keys may repeat, since they are never marked as seen.
                    continue;
                }
                if (seen[field]) {
                    // Decided before the second value is read, so the repeated key is what gets
                    // reported even if that value is of the wrong type.
                    return fail("duplicate field `" + key + "`");
                }
                seen[field] = true;
                const bool read = field == 0 ? read_generation()
                                             : read_list(field == 1 ? request_.left_b64
                                                                    : request_.right_b64);
                if (!read) return false;
            } while (take(','));
            if (!take('}')) {
                return syntax();
            }
        }
        // Runs before the check for trailing text: "{} x" is refused for its missing generation,
        // not as invalid JSON.
        for (int i = 0; i < 3; ++i) {
            if (!seen[i]) {
                return fail(std::string("missing field `") + kFieldNames[i] + "`");
            }
        }
        skip_space();
        return at_end() || syntax();
    }

    // Refuses the value here as not being `expected`; a malformed one is a syntax error.
    bool refuse_value(const char* expected) {
        // The opening bracket alone decides: a map or sequence is refused without reading its
        // contents, even if they are malformed.
        if (peek() == '{') return wrong_type("map", expected);
        if (peek() == '[') return wrong_type("sequence", expected);
        Scalar scalar;
        if (!read_scalar(scalar)) return false;
        return wrong_type(scalar.described, expected);
    }

    bool read_generation() {
        if (peek() == '{' || peek() == '[') {
            return refuse_value("u64");
        }
        Scalar scalar;
        if (!read_scalar(scalar)) return false;
        if (scalar.unsigned_value) {
            request_.generation = *scalar.unsigned_value;
            return true;
        }
        if (scalar.negative_integer) {
            // For -5 the text is "invalid value: integer `-5`, expected u64", while a fraction or
            // a string takes the wrong-type text below.
            return fail("invalid value: " + scalar.described + ", expected u64");
        }
        return wrong_type(scalar.described, "u64");
    }

    bool read_list(std::vector<std::string>& out) {
        if (peek() != '[') {
            return refuse_value("a sequence");
        }
        ++at_;
        if (take(']')) {
            return true;
        }
        do {
            skip_space();
            // A closing bracket after a comma also gets here. It starts no scalar, so ["a",] ends
            // as a syntax error rather than as a type text.
            if (peek() != '"') {
                return refuse_value("a string");
            }
            // Unescapes straight into the new list element, so a text of many megabytes is not
            // built in one string and then copied to another.
            if (!read_string(&out.emplace_back())) return false;
        } while (take(','));
        return take(']') || syntax();
    }

    // Skipped values are held to the same strict JSON as the rest, so a malformed one refuses the
    // whole request. Expects at_ on the first character of the value; object keys are checked
    // without being stored.
    bool skip_value(int depth) {
        if (depth > kMaxDepth) {
            return syntax();
        }
        const char open = peek();
        if (open != '{' && open != '[') {
            Scalar ignored;
            return read_scalar(ignored);
        }
        const char close = open == '{' ? '}' : ']';
        ++at_;
        if (take(close)) {
            return true;
        }
        do {
            skip_space();
            if (open == '{' && (peek() != '"' || !read_string(nullptr) || !take(':'))) {
                return syntax();
            }
            skip_space();
            if (!skip_value(depth + 1)) return false;
        } while (take(','));
        return take(close) || syntax();
    }

    bool read_scalar(Scalar& scalar) {
        const char c = peek();
        if (c == '"') {
            std::string value;
            if (!read_string(&value)) return false;
            scalar.described = "string ";
            append_json_string(scalar.described, value);
            return true;
        }
        for (const std::string_view word : {"true", "false", "null"}) {
            // Takes just the letters of the word. In a skipped value "trueish" the "ish" is left
            // over and fails where the caller expects a comma or a closing bracket.
            if (text_.substr(at_).starts_with(word)) {
                at_ += word.size();
                scalar.described = word == "null" ? "null" : "boolean `" + std::string(word) + "`";
                return true;
            }
        }
        if (c == '-' || (c >= '0' && c <= '9')) {
            return read_number(scalar);
        }
        return syntax();
    }

    bool read_number(Scalar& scalar) {
        const std::size_t start = at_;
        const auto digits = [&] {
            const std::size_t from = at_;
            while (!at_end() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
            return at_ - from;
        };
        const bool negative = peek() == '-';
        if (negative) ++at_;
        // A leading zero must stand alone: of 012 only the 0 is taken, and the 1 behind it fails
        // where a comma or a closing brace is expected.
        if (peek() == '0') {
            ++at_;
        } else if (digits() == 0) {
            return syntax();
        }
        bool integer = true;
        if (peek() == '.') {
            ++at_;
            integer = false;
            if (digits() == 0) return syntax();
        }
        if (peek() == 'e' || peek() == 'E') {
            ++at_;
            integer = false;
            if (peek() == '+' || peek() == '-') ++at_;
            if (digits() == 0) return syntax();
        }
        const std::string_view token = text_.substr(start, at_ - start);
        if (integer) {
            if (negative) {
                std::int64_t value = 0;
                if (std::from_chars(token.begin(), token.end(), value).ec == std::errc()) {
                    scalar.described = "integer `" + std::string(token) + "`";
                    scalar.negative_integer = value < 0;
                    if (value == 0) scalar.unsigned_value = 0;  // "-0"
                    return true;
                }
            } else {
                // 18446744073709551615 still fits. One more makes from_chars report a range error,
                // the number falls through to the floating-point description, and read_generation
                // refuses it as a wrong type.
                std::uint64_t value = 0;
                if (std::from_chars(token.begin(), token.end(), value).ec == std::errc()) {
                    scalar.described = "integer `" + std::string(token) + "`";
                    scalar.unsigned_value = value;
                    return true;
                }
            }
        }
        // Fractions, exponents and integers beyond 64 bits read as floating point.
        double value = 0.0;
        std::from_chars(token.begin(), token.end(), value);
        scalar.described = "floating point `";
        append_json_double(scalar.described, value);
        scalar.described += '`';
        return true;
    }

    // True when one of the eight bytes needs a closer look: it ends the
    // string, escapes, is a control character or begins a non-ASCII letter.
    static bool needs_care(std::uint64_t word) {
        // The mask catches bytes of 0x80 and above. A true answer only costs speed, since
        // read_string then judges the next byte by itself.
        return (word & 0x8080808080808080ull) != 0 || json_word_needs_escape(word);
    }

    // The string at the quote here, unescaped into `out` (or only checked).
    bool read_string(std::string* out) {
        ++at_;
        // Start of the plain text not yet copied. The piece from here to at_ goes out in one
        // append, at an escape or at the closing quote, so flush must run before at_ moves past
        // either, and run must restart behind an escape.
        std::size_t run = at_;
        const auto flush = [&] {
            if (out != nullptr) out->append(text_.data() + run, at_ - run);
        };
        for (;;) {
            // Relies on at_ never passing the end of the text, or the subtraction would wrap to a
            // huge number. When a word needs care, one character or escape is handled below and
            // the next eight bytes are tried again from there.
            while (text_.size() - at_ >= 8) {
                std::uint64_t word;
                // Copied instead of read through a pointer cast, because at_ may point to an
                // address that is not aligned for eight bytes.
                std::memcpy(&word, text_.data() + at_, 8);
                if (needs_care(word)) break;
                at_ += 8;
            }
            if (at_end()) return syntax();
            const auto byte = static_cast<unsigned char>(text_[at_]);
            if (byte == '"') {
                flush();
                ++at_;
                return true;
            }
            if (byte < 0x20) {
                return syntax();
            }
            if (byte >= 0x80) {
                // Moves at_ past the whole character, so the loop goes on behind it. The bytes
                // stay part of the run and are copied unchanged with it.
                if (!next_code_point(text_, at_)) return syntax();
                continue;
            }
            if (byte != '\\') {
                ++at_;
                continue;
            }
            flush();
            if (!read_escape(out)) return false;
            run = at_;
        }
    }

    std::optional<char32_t> read_hex4() {
        if (text_.size() - at_ < 4) return std::nullopt;
        std::uint32_t value = 0;
        const auto parsed = std::from_chars(text_.data() + at_, text_.data() + at_ + 4, value, 16);
        // Both tests are needed: for 12G4 the parse succeeds after two digits, and only the end
        // pointer shows that the other two characters were not used.
        if (parsed.ec != std::errc() || parsed.ptr != text_.data() + at_ + 4) return std::nullopt;
        at_ += 4;
        return static_cast<char32_t>(value);
    }

    // The escape at the backslash here; surrogate pairs must be complete.
    bool read_escape(std::string* out) {
        ++at_;
        if (at_end()) return syntax();
        const char c = text_[at_++];
        char plain = 0;
        switch (c) {
            case '"': plain = '"'; break;
            case '\\': plain = '\\'; break;
            case '/': plain = '/'; break;
            case 'b': plain = '\b'; break;
            case 'f': plain = '\f'; break;
            case 'n': plain = '\n'; break;
            case 'r': plain = '\r'; break;
            case 't': plain = '\t'; break;
            case 'u': break;
            default: return syntax();
        }
        if (plain != 0) {
            if (out != nullptr) out->push_back(plain);
            return true;
        }
        auto unit = read_hex4();
        if (!unit || (*unit >= 0xDC00 && *unit <= 0xDFFF)) return syntax();
        char32_t code = *unit;
        if (code >= 0xD800 && code <= 0xDBFF) {
            if (!text_.substr(at_).starts_with("\\u")) return syntax();
            at_ += 2;
            const auto low = read_hex4();
            if (!low || *low < 0xDC00 || *low > 0xDFFF) return syntax();
            code = 0x10000 + ((code - 0xD800) << 10) + (*low - 0xDC00);
        }
        if (out != nullptr) append_utf8(*out, code);
        return true;
    }

    // Expects a code point that is no surrogate and at most 0x10FFFF, which read_escape ensures.
    // 0xE9 becomes the two bytes C3 A9, and 0x1F600 the four bytes F0 9F 98 80.
    static void append_utf8(std::string& out, char32_t code) {
        if (code < 0x80) {
            out.push_back(static_cast<char>(code));
        } else if (code < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (code >> 6)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else if (code < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (code >> 12)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (code >> 18)));
            out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
        }
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::string error_;
    CommitAiStemsRequest request_;
};

// Copies the shared pointer while the read guard is held, so callers can work on the track for
// long without the lock and it stays alive even if it is replaced. Success may still carry a null
// pointer, meaning no track; callers test for both.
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
    // Comes before the encoding, so a refused call costs no Base64 work. A change during the
    // encoding goes unnoticed here; the generation sent along lets commit_ai_stems refuse the
    // stems later.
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
    // The keys, quotes and braces take 56 characters and the two numbers at most 10 and 20, 86 in
    // all. So 96 covers them and the large texts are not moved by a regrowth, given that Base64
    // needs no escapes.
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
    return CommitRequestReader(json).read();
}

std::expected<void, std::string> commit_ai_stems(AppAudioState& state, const StemCodec& codec,
                                                 CommitAiStemsRequest request) {
    const std::uint64_t generation = request.generation;
    // The cheapest test goes first: a request overtaken by a newer load is turned away before any
    // of its texts is decoded.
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
    // Holds the track for the rest of the call, since track_with_stems reads from it after the
    // long decoding, when another load may already have replaced it in the state.
    const std::shared_ptr<const TrackSnapshot> old = std::move(*track);
    // The page's copy must come from this very track, not from one that was
    // on its way out when the copy was taken.
    if (old->generation != generation) {
        return std::unexpected(std::string(kTrackChangedDuringAiSeparation));
    }

    // Filled completely before anything is installed, so a bad text in the last stem leaves
    // nothing half replaced.
    std::vector<StereoStem> stems(kHandoverStems);
    for (int i = 0; i < kHandoverStems; ++i) {
        for (auto [texts, channel] : {std::pair{&request.left_b64, &stems[i].left},
                                      std::pair{&request.right_b64, &stems[i].right}}) {
            // Moved into a local that dies at the end of this round, so each large text is
            // released before the next one is decoded. This is why the request is taken by value.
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

    // Decoding takes time, and a newer load may have started meanwhile. The generation goes along
    // to be compared again, and a mismatch gives the same refusal text as the checks above.
    return install_track_for_generation(state, generation, track_with_stems(*old, std::move(stems)),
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

namespace {

// An empty list passes; the number of texts is left to commit_ai_stems, so a wrong count gets its
// own refusal there.
bool is_text_list(const nlohmann::json& value) {
    if (!value.is_array()) return false;
    for (const auto& item : value) {
        if (!item.is_string()) return false;
    }
    return true;
}

std::expected<std::string, std::string> commit_answer(AppAudioState& state, const StemCodec& codec,
                                                      CommitAiStemsRequest request) {
    if (auto committed = commit_ai_stems(state, codec, std::move(request)); !committed) {
        return std::unexpected(std::move(committed.error()));
    }
    // The JSON text of an empty answer, as the command has nothing to return on success.
    return std::string("null");
}

}  // namespace

std::expected<std::string, std::string> cmd_commit_ai_stems_value(AppAudioState& state,
                                                                  const StemCodec& codec,
                                                                  nlohmann::json req) {
    // find gives end() for a value that is no object, so the lookups may come before the is_object
    // test. The three iterators stay valid because req is not changed until the texts are moved
    // out.
    const auto generation = req.find("generation");
    const auto left = req.find("leftB64");
    const auto right = req.find("rightB64");
    if (!req.is_object() || generation == req.end() || !generation->is_number_unsigned() ||
        left == req.end() || !is_text_list(*left) || right == req.end() || !is_text_list(*right)) {
        // Goes the long way only to get the reader's exact refusal text: a generation of -1 is
        // written back as text and refused there as an invalid value.
        return cmd_commit_ai_stems(state, codec, req.dump());
    }
    CommitAiStemsRequest request;
    request.generation = generation->get<std::uint64_t>();
    // Empties the strings inside req, which is this function's own copy. get_ref would throw on an
    // item that is no string, and is_text_list has ruled that out for both lists.
    for (auto [list, out] : {std::pair{&*left, &request.left_b64}, std::pair{&*right, &request.right_b64}}) {
        for (auto& text : *list) {
            out->push_back(std::move(text.get_ref<std::string&>()));
        }
    }
    return commit_answer(state, codec, std::move(request));
}

std::expected<std::string, std::string> cmd_commit_ai_stems(AppAudioState& state,
                                                            const StemCodec& codec,
                                                            std::string_view req_json) {
    auto request = parse_commit_ai_stems_request(req_json);
    if (!request) {
        // Only faults in reading the request get this wrapping; refusals from commit_ai_stems
        // reach the page as they are.
        return std::unexpected(invalid_args_text("cmd_commit_ai_stems", "req", request.error()));
    }
    return commit_answer(state, codec, std::move(*request));
}

}  // namespace commands
}  // namespace ovrin
