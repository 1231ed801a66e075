/*
 * The flat interface of the Ovrin audio core.
 *
 * Every function returns an int code unless stated otherwise:
 *    0  success
 *   -1  bad argument (null handle or pointer, non-finite number, value outside a
 *       range that is refused rather than clamped)
 *   -2  no stems loaded where stems are required
 *   -3  caller's output buffer or capacity too small
 *
 * Frames are signed 64-bit counts at the engine's sample rate; audio is planar
 * 32-bit float, one array per channel. Flags are ints: any non-zero value is on.
 * Text results are written NUL-terminated into a caller buffer of given capacity.
 *
 * The core starts no threads, takes no locks and does no file or network I/O.
 */
#ifndef OVRIN_CORE_H
#define OVRIN_CORE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct StemEngine StemEngine;

/* Transport state as reported in EngineTelemetry.phase. */
enum {
    OVRIN_PHASE_STOPPED = 0,
    OVRIN_PHASE_PLAYING = 1,
    OVRIN_PHASE_COUNT_IN = 2
};

/* The 52-byte little-endian telemetry record. Callers reserve 64 bytes. */
#pragma pack(push, 4)
typedef struct EngineTelemetry {
    int64_t playheadFrame;    /* read position clamped to 0..total, nearest frame */
    int64_t totalFrames;      /* length of the loaded stems, 0 before a load */
    double effectiveSpeed;    /* current speed ratio */
    double totalSemitones;    /* cents / 100 + semitones */
    int32_t phase;            /* 0 stopped, 1 playing, 2 count-in */
    int32_t countInBeatsLeft; /* count-in clicks still to come */
    int32_t completedLoops;   /* loop passes since the loop was set or stems loaded */
    int32_t currentBarIndex;  /* bar of the click grid at the playhead */
    int32_t currentBeatInBar; /* beat within that bar */
} EngineTelemetry;
#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(EngineTelemetry) == 52, "EngineTelemetry is 52 bytes");
static_assert(offsetof(EngineTelemetry, totalFrames) == 8, "totalFrames at 8");
static_assert(offsetof(EngineTelemetry, effectiveSpeed) == 16, "effectiveSpeed at 16");
static_assert(offsetof(EngineTelemetry, totalSemitones) == 24, "totalSemitones at 24");
static_assert(offsetof(EngineTelemetry, phase) == 32, "phase at 32");
static_assert(offsetof(EngineTelemetry, countInBeatsLeft) == 36, "countInBeatsLeft at 36");
static_assert(offsetof(EngineTelemetry, completedLoops) == 40, "completedLoops at 40");
static_assert(offsetof(EngineTelemetry, currentBarIndex) == 44, "currentBarIndex at 44");
static_assert(offsetof(EngineTelemetry, currentBeatInBar) == 48, "currentBeatInBar at 48");
#endif

/* ---- Engine ---------------------------------------------------------------- */

/* Rate 8000..192000 Hz, block 1..65536 frames; null on rejection. */
StemEngine* ovrin_engine_create(double sample_rate, int32_t max_block);
/* Accepts null. */
void ovrin_engine_destroy(StemEngine* engine);

int32_t ovrin_engine_get_telemetry(StemEngine* engine, EngineTelemetry* out);

/* Copies 1..4 stems of 1..1,382,400,000 frames; non-finite samples become 0. */
int32_t ovrin_engine_load_stems(StemEngine* engine, int32_t stem_count, int64_t frames,
                                const float* const* left, const float* const* right);

/* Real-time render: writes exactly `frames` frames to both outputs. */
int32_t ovrin_engine_process(StemEngine* engine, float* out_left, float* out_right,
                             int32_t frames);

/* Renders source range [start, end) at the current speed, pitch and mix. */
int32_t ovrin_engine_render_offline(StemEngine* engine, int64_t start, int64_t end,
                                    float* out_left, float* out_right, int64_t capacity,
                                    int64_t* frames_written);

int32_t ovrin_engine_seek(StemEngine* engine, int64_t frame);
int32_t ovrin_engine_set_ab_loop(StemEngine* engine, int32_t enabled, int64_t start,
                                 int64_t end, uint32_t count_in_beats, float crossfade_ms);
int32_t ovrin_engine_set_click_track(StemEngine* engine, int32_t enabled, float gain,
                                     double bpm, int32_t beats_per_bar,
                                     int64_t downbeat_offset_frames);
int32_t ovrin_engine_set_formant_preserve(StemEngine* engine, int32_t enabled);
int32_t ovrin_engine_set_pitch(StemEngine* engine, double semitones, double cents);
int32_t ovrin_engine_set_playing(StemEngine* engine, int32_t playing);
int32_t ovrin_engine_set_speed(StemEngine* engine, double speed);
int32_t ovrin_engine_set_speed_trainer(StemEngine* engine, int32_t enabled, double step,
                                       int32_t loops_per_step, double max_speed);
int32_t ovrin_engine_set_stem_gain(StemEngine* engine, int32_t stem, float gain);
int32_t ovrin_engine_set_stem_mute(StemEngine* engine, int32_t stem, int32_t muted);
int32_t ovrin_engine_set_stem_pan(StemEngine* engine, int32_t stem, float pan);
int32_t ovrin_engine_set_stem_solo(StemEngine* engine, int32_t stem, int32_t soloed);

#ifdef __EMSCRIPTEN__
/* Browser build only: stop, rewind to 0 and clear render state; stems and
 * parameters stay. Null does nothing. */
void ovrin_engine_reset(StemEngine* engine);
#endif

/* ---- Analysis ---------------------------------------------------------------- */

/* AudioAnalysisDto JSON of a stereo mix ("analysis_source": "mix"). */
int32_t ovrin_analyze_audio(const float* left, const float* right, int64_t frames,
                            double sample_rate, char* out, int32_t capacity);
/* Tempo, meter and downbeat from the onset pair; tuning, key and chords from the
 * harmonic pair ("analysis_source": "stems"). */
int32_t ovrin_analyze_stems(const float* onset_left, const float* onset_right,
                            const float* harmonic_left, const float* harmonic_right,
                            int64_t frames, double sample_rate, char* out,
                            int32_t capacity);

/* ---- Music theory ---------------------------------------------------------------- */

int32_t ovrin_key_name(int32_t key_pc, int32_t is_minor, char* out, int32_t capacity);
int32_t ovrin_suggest_capo(int32_t key_pc, int32_t is_minor, int32_t* capo_fret, char* out,
                           int32_t capacity);
int32_t ovrin_transpose_chord(const char* symbol, int32_t semitones, int32_t target_key_pc,
                              int32_t target_is_minor, char* out, int32_t capacity);
int32_t ovrin_tuning_hint(int32_t semitones, char* out, int32_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* OVRIN_CORE_H */
