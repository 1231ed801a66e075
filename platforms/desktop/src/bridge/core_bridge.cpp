/*
 * Turns the core's integer return codes into std::expected values and its fixed character buffers
 * into strings. Setters pass their arguments to one core call and let check_rc build the error
 * text. The app_ functions go through with_engine_read_lock, which supplies the engine pointer,
 * while the engine_ functions use the pointer they are given and take no lock. Loading and offline
 * rendering validate sizes before the core sees a raw pointer. The music-theory functions need no
 * engine and answer a refusal with a fallback instead of an error.
 */
#include "bridge/core_bridge.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <vector>

#include "text/path_text.h"

namespace ovrin {
namespace {

// Spare output frames added to the computed length of an offline render. They never reach the
// caller, because the result is cut to the count the core reports.
constexpr std::int64_t kOfflineRenderSlackFrames = 512;

// The prefix already ends in "rc=", so only the number is appended: code -2 from the speed setter
// reads "set_speed failed rc=-2".
std::unexpected<std::string> rc_error(const char* prefix, std::int32_t rc) {
    return std::unexpected(std::string(prefix) + std::to_string(rc));
}

// Zero is the only success code; any other value, positive or negative, becomes an error.
std::expected<void, std::string> check_rc(const char* prefix, std::int32_t rc) {
    if (rc != 0) {
        return rc_error(prefix, rc);
    }
    return {};
}

std::int32_t flag(bool value) { return value ? 1 : 0; }

// Shortest plain decimal text that reads back to `value`: 44100, not 44100.0,
// and 200000, not 2e+05. The widest finite double needs about 330 characters.
std::string shortest_decimal(double value) {
    // Fixed notation writes every digit of a large value, so the buffer is sized for the longest
    // finite double and the conversion cannot run out of room.
    char text[400];
    const auto result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    // std::to_chars writes no terminating NUL, so the end of the text must come from result.ptr.
    return std::string(text, result.ptr);
}

// ceil(range / ratio) + slack as an unsigned frame count, saturating.
std::uint64_t offline_capacity(std::uint64_t range_frames, double ratio) {
    const double frames = std::ceil(static_cast<double>(range_frames) / ratio);
    // Converting a double of 2^64 or more to a 64-bit unsigned integer is undefined, so the limit
    // is tested before the cast. 2^64 itself is exact as a double, whereas the largest uint64
    // value is not.
    constexpr double kLimit = 18446744073709551616.0;  // 2^64
    std::uint64_t capacity = 0;
    // Written as a negation so that NaN also lands here and gives 0.
    if (!(frames > 0.0)) {
        capacity = 0;
    } else if (frames >= kLimit) {
        capacity = std::numeric_limits<std::uint64_t>::max();
    } else {
        capacity = static_cast<std::uint64_t>(frames);
    }
    const std::uint64_t slack = kOfflineRenderSlackFrames;
    // Compares before adding, since an unsigned sum would wrap round to a tiny capacity.
    return capacity > std::numeric_limits<std::uint64_t>::max() - slack
               ? std::numeric_limits<std::uint64_t>::max()
               : capacity + slack;
}

// Runs the setter on the shared engine and returns its result. The guard is a local, so the read
// lock stays held until the setter has returned; the setter must therefore not keep the engine
// pointer.
template <typename Setter>
std::expected<void, std::string> with_engine_read_lock(const AppAudioState& state,
                                                       Setter&& setter) {
    // With no engine there is nothing to lock. The setter still runs, on a null pointer, so the
    // core's return code decides what the caller sees.
    if (!state.engine) {
        return setter(nullptr);
    }
    const auto live = state.engine->read();
    // A poisoned lock is reported under its own text, and the setter is not run.
    if (live.poisoned()) {
        return std::unexpected(std::string(kEngineLockPoisoned));
    }
    return setter(live->engine);
}

}  // namespace

// On success the caller receives a raw pointer that nothing here will free. A failure names both
// arguments, for example "ovrin_engine_create failed (sr=44100, block=4096)".
std::expected<OwnedEngine, std::string> engine_create(double sample_rate, std::int32_t max_block) {
    StemEngine* engine = ovrin_engine_create(sample_rate, max_block);
    if (engine == nullptr) {
        return std::unexpected("ovrin_engine_create failed (sr=" + shortest_decimal(sample_rate) +
                               ", block=" + std::to_string(max_block) + ")");
    }
    return OwnedEngine{engine, sample_rate};
}

std::expected<void, std::string> engine_set_ab_loop(StemEngine* engine, bool enabled,
                                                    std::int64_t start_frame,
                                                    std::int64_t end_frame,
                                                    std::int32_t count_in_beats,
                                                    float crossfade_ms) {
    return check_rc("set_ab_loop failed rc=",
                    ovrin_engine_set_ab_loop(engine, flag(enabled), start_frame, end_frame,
                                             static_cast<std::uint32_t>(count_in_beats),
                                             crossfade_ms));
}

std::expected<void, std::string> engine_set_playing(StemEngine* engine, bool playing) {
    return check_rc("set_playing failed rc=", ovrin_engine_set_playing(engine, flag(playing)));
}

std::expected<void, std::string> engine_set_stem_solo(StemEngine* engine, std::int32_t stem,
                                                      bool soloed) {
    return check_rc("set_stem_solo failed rc=",
                    ovrin_engine_set_stem_solo(engine, stem, flag(soloed)));
}

// Both values reach the core as given; a refusal comes only from its return code.
std::expected<void, std::string> engine_set_pitch(StemEngine* engine, double semitones,
                                                  double cents) {
    return check_rc("set_pitch failed rc=", ovrin_engine_set_pitch(engine, semitones, cents));
}

std::expected<void, std::string> engine_set_speed(StemEngine* engine, double speed) {
    return check_rc("set_speed failed rc=", ovrin_engine_set_speed(engine, speed));
}

std::expected<void, std::string> engine_set_stem_pan(StemEngine* engine, std::int32_t stem,
                                                     float pan) {
    // This test has to come before the clamp: NaN compares false with both bounds, so std::clamp
    // would hand it on unchanged. Infinities are refused too, not pulled to the edge, while a
    // finite 1.5 becomes 1.0.
    if (!std::isfinite(pan)) {
        return std::unexpected(std::string("Non-finite pan rejected"));
    }
    return check_rc("set_stem_pan failed rc=",
                    ovrin_engine_set_stem_pan(engine, stem, std::clamp(pan, -1.0f, 1.0f)));
}

std::expected<void, std::string> engine_process(StemEngine* engine, std::span<float> left,
                                                std::span<float> right) {
    // The third bound keeps the count within the core's 32-bit parameter, so the cast below loses
    // nothing. Spans of 512 and 480 samples process 480 frames, and the longer span's remaining
    // samples are not part of the request.
    const std::size_t frames = std::min({left.size(), right.size(),
                                         static_cast<std::size_t>(
                                             std::numeric_limits<std::int32_t>::max())});
    return check_rc("ovrin_engine_process failed rc=",
                    ovrin_engine_process(engine, left.data(), right.data(),
                                         static_cast<std::int32_t>(frames)));
}

std::expected<void, std::string> engine_load_stems(StemEngine* engine,
                                                   std::span<const StereoStem> stems) {
    // The upper bound matches the four-slot pointer arrays below; a fifth stem would be written
    // past their end.
    if (stems.empty() || stems.size() > 4) {
        return std::unexpected("Invalid stem count: " + std::to_string(stems.size()));
    }
    // The first stem's left channel sets the length that all other channels must match.
    const std::size_t frames = stems[0].left.size();
    if (frames == 0) {
        return std::unexpected(std::string("Cannot load 0-frame stems"));
    }
    for (std::size_t i = 0; i < stems.size(); ++i) {
        const StereoStem& stem = stems[i];
        // The core gets one frame count for all channels, so each must hold exactly that many
        // samples. The loop checks all stems before the core is called, so a mismatch leaves the
        // engine untouched.
        if (stem.left.size() != frames || stem.right.size() != frames) {
            return std::unexpected("Stem " + std::to_string(i) + " length mismatch (expected " +
                                   std::to_string(frames) + ", got L=" +
                                   std::to_string(stem.left.size()) + ", R=" +
                                   std::to_string(stem.right.size()) + ")");
        }
    }
    // Slots beyond the given stems stay null. The filled ones only borrow the callers' samples,
    // which must stay alive until the core call returns.
    const float* left[4] = {};
    const float* right[4] = {};
    for (std::size_t i = 0; i < stems.size(); ++i) {
        left[i] = stems[i].left.data();
        right[i] = stems[i].right.data();
    }
    const std::int32_t rc =
        ovrin_engine_load_stems(engine, static_cast<std::int32_t>(stems.size()),
                                static_cast<std::int64_t>(frames), left, right);
    return check_rc("ovrin_engine_load_stems failed with rc=", rc);
}

// Works in three stages: compute a capacity from the range and ratio, let the core fill buffers of
// that size, then shrink them to what was written.
std::expected<StereoStem, std::string> engine_render_offline(StemEngine* engine,
                                                             std::int64_t start_frame,
                                                             std::int64_t end_frame,
                                                             double speed_ratio) {
    if (start_frame >= end_frame) {
        return std::unexpected("Invalid offline range: start=" + std::to_string(start_frame) +
                               " end=" + std::to_string(end_frame));
    }
    if (!std::isfinite(speed_ratio)) {
        return std::unexpected(std::string("Invalid non-finite speed_ratio for offline render"));
    }
    // Bounds the divisor used for sizing, so a ratio of 0 or below counts as 0.25 and the buffer
    // is at most four times the range plus the slack.
    const double ratio = std::clamp(speed_ratio, 0.25, 2.0);
    // end > start, so the unsigned difference is exact.
    const std::uint64_t range =
        static_cast<std::uint64_t>(end_frame) - static_cast<std::uint64_t>(start_frame);
    const std::uint64_t capacity = offline_capacity(range, ratio);
    // The capacity is handed to the core as a signed 64-bit number, so a larger value must stop
    // here.
    if (capacity > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected("Offline render buffer too large: " + std::to_string(capacity) +
                               " frames");
    }

    StereoStem out;
    // A vector throws length_error for a size beyond its maximum and bad_alloc when memory runs
    // out. Both become the same error text, so neither exception leaves this function.
    try {
        out.left.assign(capacity, 0.0f);
        out.right.assign(capacity, 0.0f);
    } catch (const std::bad_alloc&) {
        return std::unexpected("Offline render buffer too large: " + std::to_string(capacity) +
                               " frames");
    } catch (const std::length_error&) {
        return std::unexpected("Offline render buffer too large: " + std::to_string(capacity) +
                               " frames");
    }

    // Starts at 0 so that a successful return code without a reported count is rejected below.
    std::int64_t written = 0;
    const std::int32_t rc = ovrin_engine_render_offline(
        engine, start_frame, end_frame, out.left.data(), out.right.data(),
        static_cast<std::int64_t>(capacity), &written);
    if (rc != 0) {
        return rc_error("ovrin_engine_render_offline failed rc=", rc);
    }
    // The sign is tested first, which makes the cast to unsigned exact. A count above the capacity
    // would make the resize below add silent frames instead of trimming.
    if (written <= 0 || static_cast<std::uint64_t>(written) > capacity) {
        return std::unexpected("Unexpected offline rendered frame count: " +
                               std::to_string(written));
    }
    out.left.resize(static_cast<std::size_t>(written));
    out.right.resize(static_cast<std::size_t>(written));
    return out;
}

// The return code is dropped, so callers cannot tell a refused call from a record of zeros.
EngineTelemetry engine_get_telemetry(StemEngine* engine) {
    EngineTelemetry record;
    std::memset(&record, 0, sizeof record);
    (void)ovrin_engine_get_telemetry(engine, &record);
    return record;
}

std::expected<void, std::string> app_set_click_track(const AppAudioState& state, bool enabled,
                                                     float gain, double bpm,
                                                     std::int32_t beats_per_bar,
                                                     std::int64_t downbeat_offset_frames) {
    // Capturing by reference is sound because the lambda runs before with_engine_read_lock
    // returns.
    return with_engine_read_lock(state, [&](StemEngine* engine) {
        return check_rc("set_click_track failed rc=",
                        ovrin_engine_set_click_track(engine, flag(enabled), gain, bpm,
                                                     beats_per_bar, downbeat_offset_frames));
    });
}

std::expected<void, std::string> app_set_ab_loop(const AppAudioState& state, bool enabled,
                                                 std::int64_t start_frame,
                                                 std::int64_t end_frame,
                                                 std::int32_t count_in_beats,
                                                 float crossfade_ms) {
    // Goes through the engine_ wrapper, so both entry points report the same error text.
    return with_engine_read_lock(state, [&](StemEngine* engine) {
        return engine_set_ab_loop(engine, enabled, start_frame, end_frame, count_in_beats,
                                  crossfade_ms);
    });
}

std::expected<void, std::string> app_set_speed_trainer(const AppAudioState& state, bool enabled,
                                                       double step_ratio,
                                                       std::int32_t loops_per_step,
                                                       double max_speed) {
    return with_engine_read_lock(state, [&](StemEngine* engine) {
        return check_rc("set_speed_trainer failed rc=",
                        ovrin_engine_set_speed_trainer(engine, flag(enabled), step_ratio,
                                                       loops_per_step, max_speed));
    });
}

std::string tuning_hint_text(std::int32_t semitones) {
    char buffer[64] = {};
    // The buffer is read only after a zero return code; otherwise the fixed text is used.
    if (ovrin_tuning_hint(semitones, buffer, sizeof buffer) != 0) {
        return "Standard (E)";
    }
    return text_from_core_buffer(std::string_view(buffer, sizeof buffer));
}

// The fret and shape are taken together or not at all: on a refusal, anything already written to
// either is ignored.
CapoShape suggest_capo_shape(std::int32_t key_pc, bool is_minor) {
    char buffer[32] = {};
    std::int32_t fret = 0;
    if (ovrin_suggest_capo(key_pc, flag(is_minor), &fret, buffer, sizeof buffer) != 0) {
        return CapoShape{0, "C"};
    }
    return CapoShape{fret, text_from_core_buffer(std::string_view(buffer, sizeof buffer))};
}

std::string key_name_text(std::int32_t key_pc, bool is_minor) {
    char buffer[64] = {};
    if (ovrin_key_name(key_pc, flag(is_minor), buffer, sizeof buffer) != 0) {
        return std::string();
    }
    return text_from_core_buffer(std::string_view(buffer, sizeof buffer));
}

std::string transpose_chord_symbol(std::string_view symbol, std::int32_t semitones,
                                   std::int32_t target_key_pc, bool target_is_minor) {
    // The core reads a C string and would see only the part before the NUL.
    if (symbol.find('\0') != std::string_view::npos) {
        return std::string(symbol);
    }
    // A string_view need not end in a NUL, so the core gets a terminated copy, which also serves
    // as the unchanged answer on refusal.
    const std::string terminated(symbol);
    char buffer[64] = {};
    if (ovrin_transpose_chord(terminated.c_str(), semitones, target_key_pc,
                              flag(target_is_minor), buffer, sizeof buffer) != 0) {
        return terminated;
    }
    return text_from_core_buffer(std::string_view(buffer, sizeof buffer));
}

std::string transpose_chord_request(std::string symbol, std::int32_t semitones,
                                    std::int32_t key_pc, bool is_minor) {
    // Keeps the text alive for the whole call, as the next line passes only a view of it.
    const std::string owned = std::move(symbol);
    return transpose_chord_symbol(owned, semitones, key_pc, is_minor);
}

std::string text_from_core_buffer(std::string_view buffer) {
    // Without a NUL, find gives npos and substr then takes the whole buffer. A buffer holding "Am"
    // followed by zeros gives "Am".
    const std::size_t end = buffer.find('\0');
    return to_display_text(buffer.substr(0, end));
}

}  // namespace ovrin
