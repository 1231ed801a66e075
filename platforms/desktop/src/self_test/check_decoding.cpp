/*
 * Runs two decoder checks, one that must succeed and one that must be refused. The first sends a
 * generated tone through the WAV writer and back through decode_audio_file, then hands the decoded
 * audio on together with its result. The second puts plain text in a file and asks the same
 * decoder to read it. A file that cannot be written gives an error text instead of a failed check.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "decode/decode.h"
#include "export/wav_writer.h"
#include "text/write_all.h"
#include "self_test/fixtures.h"
#include "self_test/self_test_checks.h"

namespace ovrin {
namespace {

constexpr std::string_view kGarbage = "NOT_A_REAL_RIFF_WAV_FILE_1234567890";

// Creates or replaces `path` with `bytes`; a link in its place is not followed.
std::expected<void, std::string> write_fixture(const std::filesystem::path& path,
                                               std::string_view bytes) {
    const auto fail = [](int error) {
        return std::unexpected("Failed writing negative control fixture: " +
                               std::generic_category().message(error));
    };
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(errno);
    }
    // The error comes back as a value, so the close below cannot overwrite it as it could
    // overwrite errno.
    if (const int error = write_all(fd, bytes.data(), bytes.size()); error != 0) {
        ::close(fd);
        return fail(error);
    }
    // Some file systems report a late write error only at close, so its result counts as part of
    // the write.
    if (::close(fd) != 0) {
        return fail(errno);
    }
    return {};
}

}  // namespace

std::expected<DecoderRoundtrip, std::string> check_non_ascii_decoder_roundtrip(
    const std::filesystem::path& wav_path) {
    const std::vector<float> tone = sine_fixture(440.0, 0.45);
    if (auto written = write_export_wav(wav_path, kSelfTestSampleRate, tone, tone); !written) {
        return std::unexpected(written.error());
    }
    auto decoded = decode_audio_file(wav_path, kSelfTestSampleRate);
    if (!decoded) {
        return std::unexpected(decoded.error());
    }
    const std::size_t frames = decoded->left.size();
    // Passes when the left channel holds 132300 frames and the rate is 44100.
    const bool passed = frames == static_cast<std::size_t>(kSelfTestFixtureFrames) &&
                        decoded->sample_rate == kSelfTestSampleRate;
    // Braced initialisers are evaluated left to right, so the detail text reads sample_rate before
    // decoded is moved from.
    return DecoderRoundtrip{
        {"non_ascii_decoder_roundtrip", passed,
         "decoded_frames=" + std::to_string(frames) +
             " sr=" + std::to_string(decoded->sample_rate)},
        std::move(*decoded)};
}

CheckOutcome check_negative_control_corrupted_audio_rejected(
    const std::filesystem::path& garbage_path) {
    if (auto written = write_fixture(garbage_path, kGarbage); !written) {
        return std::unexpected(written.error());
    }
    auto decoded = decode_audio_file(garbage_path, kSelfTestSampleRate);
    // The usual meaning is reversed here: a successful decode fails the check, and the decoder's
    // error is the pass.
    if (decoded) {
        return SelfTestCheck{"negative_control_corrupted_audio_rejected", false,
                             "UNEXPECTEDLY ACCEPTED CORRUPTED FILE"};
    }
    return SelfTestCheck{"negative_control_corrupted_audio_rejected", true,
                         "rejected: " + decoded.error()};
}

}  // namespace ovrin
