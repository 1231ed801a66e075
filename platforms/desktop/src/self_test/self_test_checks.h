#pragma once

// The ten checks of the self-test, in run order. A check answers with its
// measurement (passed or not); an operational failure (a fixture that cannot
// be written, an engine call that fails) is an error text that ends the run.

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "decode/decoded_audio.h"
#include "state/track_snapshot.h"
#include "self_test/self_test_report.h"

namespace ovrin {

using CheckOutcome = std::expected<SelfTestCheck, std::string>;

// 1: a long-prefixed drive path with a non-ASCII folder displays without the prefix.
SelfTestCheck check_strip_verbatim_prefix();

// 2: a 440 Hz tone written by the export writer into the non-ASCII folder
// decodes back at 44,100 Hz with every frame.
struct DecoderRoundtrip {
    SelfTestCheck check;
    DecodedAudio decoded;
};
std::expected<DecoderRoundtrip, std::string> check_non_ascii_decoder_roundtrip(
    const std::filesystem::path& wav_path);

// 3: the four band-split stems of the decoded tone add up to it again.
struct BandSplit {
    SelfTestCheck check;
    std::vector<StereoStem> stems;
};
BandSplit check_stem_split_sum_conservation(const DecodedAudio& decoded);

// 4: 120 real-time blocks at 0.75 times speed over a short A-B loop stay
// finite, sound and wrap the loop.
CheckOutcome check_realtime_process_ab_loop(std::span<const StereoStem> stems);

// 5 and 6: offline renders of the split stems, slowed with pitch kept and
// raised two semitones, written as WAV files.
CheckOutcome check_offline_export_070x_pitchlock(std::span<const StereoStem> stems,
                                                 const std::filesystem::path& wav_path);
CheckOutcome check_offline_export_plus2st(std::span<const StereoStem> stems,
                                          const std::filesystem::path& wav_path);

// 7: an offline render with the bass stem soloed, written as a WAV file.
CheckOutcome check_offline_export_solo_bass_sentinel(const std::filesystem::path& wav_path);

// 8: the core's music-theory texts give their known answers.
SelfTestCheck check_core_music_theory();

// 9: the built-in slow-blues groove synthesises in time.
SelfTestCheck check_offline_builtin_groove_synth();

// 10: a file of 35 text bytes named as a WAV file is refused by the decoder.
CheckOutcome check_negative_control_corrupted_audio_rejected(
    const std::filesystem::path& garbage_path);

}  // namespace ovrin
