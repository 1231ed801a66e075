#pragma once

// Guarded wrappers around the core's flat interface. Wrappers that take an
// engine pointer expect the caller to hold the engine lock in the right mode
// (read for setters, rendering and telemetry; write for loading stems); the
// app_ wrappers take the read lock themselves for the one core call.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "state/app_audio_state.h"
#include "state/track_snapshot.h"
#include "ovrin_core.h"

namespace ovrin {

inline constexpr std::int32_t kLiveEngineMaxBlock = 4096;

// A private engine (export, self-test). Its owner calls ovrin_engine_destroy
// itself on every path.
struct OwnedEngine {
    StemEngine* engine = nullptr;
    double sample_rate = 0.0;
};

std::expected<OwnedEngine, std::string> engine_create(double sample_rate, std::int32_t max_block);

std::expected<void, std::string> engine_set_ab_loop(StemEngine* engine, bool enabled,
                                                    std::int64_t start_frame,
                                                    std::int64_t end_frame,
                                                    std::int32_t count_in_beats,
                                                    float crossfade_ms);
std::expected<void, std::string> engine_set_playing(StemEngine* engine, bool playing);
std::expected<void, std::string> engine_set_stem_solo(StemEngine* engine, std::int32_t stem,
                                                      bool soloed);
std::expected<void, std::string> engine_set_pitch(StemEngine* engine, double semitones,
                                                  double cents);
std::expected<void, std::string> engine_set_speed(StemEngine* engine, double speed);
// Refuses a non-finite pan, clamps the rest to -1..1.
std::expected<void, std::string> engine_set_stem_pan(StemEngine* engine, std::int32_t stem,
                                                     float pan);
// Renders min(left.size(), right.size()) frames in real time.
std::expected<void, std::string> engine_process(StemEngine* engine, std::span<float> left,
                                                std::span<float> right);

// Checks count (1..4) and equal channel lengths, then copies the stems into
// the engine. Needs the engine write lock.
std::expected<void, std::string> engine_load_stems(StemEngine* engine,
                                                   std::span<const StereoStem> stems);

// Renders source frames [start_frame, end_frame) at the speed already set in
// the engine; speed_ratio only sizes the output, so set the engine's speed first.
std::expected<StereoStem, std::string> engine_render_offline(StemEngine* engine,
                                                             std::int64_t start_frame,
                                                             std::int64_t end_frame,
                                                             double speed_ratio);

// A zeroed record filled by the core; stays zero for a null engine.
EngineTelemetry engine_get_telemetry(StemEngine* engine);

std::expected<void, std::string> app_set_click_track(const AppAudioState& state, bool enabled,
                                                     float gain, double bpm,
                                                     std::int32_t beats_per_bar,
                                                     std::int64_t downbeat_offset_frames);
std::expected<void, std::string> app_set_ab_loop(const AppAudioState& state, bool enabled,
                                                 std::int64_t start_frame,
                                                 std::int64_t end_frame,
                                                 std::int32_t count_in_beats,
                                                 float crossfade_ms);
std::expected<void, std::string> app_set_speed_trainer(const AppAudioState& state, bool enabled,
                                                       double step_ratio,
                                                       std::int32_t loops_per_step,
                                                       double max_speed);

// Music-theory texts, each with a fixed fallback when the core refuses.
struct CapoShape {
    std::int32_t fret = 0;
    std::string shape;
};

std::string tuning_hint_text(std::int32_t semitones);            // fallback "Standard (E)"
CapoShape suggest_capo_shape(std::int32_t key_pc, bool is_minor);  // fallback {0, "C"}
std::string key_name_text(std::int32_t key_pc, bool is_minor);     // fallback ""
// The symbol comes back unchanged when the core refuses or it holds a NUL byte.
std::string transpose_chord_symbol(std::string_view symbol, std::int32_t semitones,
                                   std::int32_t target_key_pc, bool target_is_minor);
// Body of the chord transposition command; takes the symbol over.
std::string transpose_chord_request(std::string symbol, std::int32_t semitones,
                                    std::int32_t key_pc, bool is_minor);

// The bytes before the first NUL, as UTF-8 with every invalid sequence
// replaced by U+FFFD.
std::string text_from_core_buffer(std::string_view buffer);

}  // namespace ovrin
