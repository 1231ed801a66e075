/*
 * Checks the composed vocal line that the demo tracks use in place of the groove's melody stem.
 * The first test inspects the notes of each selectable preset, the second the rendered audio,
 * which must match the groove in length but not in content.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "tracks/grooves.h"
#include "vocal_line.h"

namespace ovrin {
namespace {

TEST(DemoVocalLine, SingsChordTonesOfEachBarWithinTheVoiceRange) {
    for (const GroovePreset& preset : selectable_groove_presets()) {
        const auto notes = tools::compose_vocal_line(preset);
        ASSERT_FALSE(notes.empty()) << preset.id;
        for (std::size_t i = 0; i < notes.size(); ++i) {
            const auto& note = notes[i];
            EXPECT_GE(note.midi_note, 62) << preset.id;
            EXPECT_LE(note.midi_note, 79) << preset.id;
            // Bars have four beats and the progression repeats: beat 5.5 lies in bar 1, and bar 13
            // of a 12-chord progression uses chord 1.
            const auto bar = static_cast<std::size_t>(note.start_beat / 4.0);
            const auto& chord = preset.progression[bar % preset.progression.size()].chord;
            const bool chord_tone = std::any_of(chord.begin(), chord.end(), [&](int tone) {
                // Any octave of a chord tone counts. The remainder is also 0 for negative
                // multiples of 12, so notes below the chord pass too.
                return (note.midi_note - tone) % 12 == 0;
            });
            EXPECT_TRUE(chord_tone) << preset.id << " note " << i;
            if (i + 1 < notes.size()) {
                // Notes may touch but not overlap; the tiny slack absorbs rounding in the summed
                // beats.
                EXPECT_LE(note.start_beat + note.length_beats, notes[i + 1].start_beat + 1e-9);
            }
        }
        EXPECT_LE(notes.back().start_beat + notes.back().length_beats, preset.bars * 4.0);
        EXPECT_GE(notes.back().start_beat, (preset.bars - 1) * 4.0) << preset.id;
    }
}

TEST(DemoVocalLine, RenderIsRepeatableAndNotTheGrooveMelody) {
    const GroovePreset& preset = groove_preset("funk-em-106");
    const SynthesizedGroove groove = synthesize_builtin_groove(preset.id, 22050);
    const StereoStem a = tools::render_vocal_line(preset, 22050, groove.frames);
    const StereoStem b = tools::render_vocal_line(preset, 22050, groove.frames);
    ASSERT_EQ(a.left.size(), groove.frames);
    ASSERT_EQ(a.right.size(), groove.frames);
    EXPECT_EQ(std::memcmp(a.left.data(), b.left.data(), a.left.size() * sizeof(float)), 0);

    float peak = 0.0f;
    for (float s : a.left) {
        // Must come before std::max, which would keep the old peak when given a NaN and so hide
        // it.
        ASSERT_TRUE(std::isfinite(s));
        peak = std::max(peak, std::fabs(s));
    }
    EXPECT_GT(peak, 0.1f);
    EXPECT_LT(peak, 1.0f);
    EXPECT_NE(a.left, groove.stems[0].left);
}

}  // namespace
}  // namespace ovrin
