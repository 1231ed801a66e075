/*
 * Exercises the audio decoder from end to end: fixtures are built as bytes in memory or encoded by
 * the ffmpeg tool, decoded from a path, a buffer or a custom byte source, and the result is
 * compared with known samples or with a fixed error text. Small ByteSource subclasses wrap an
 * in-memory source to hide its length, count reads or inject I/O errors, so streaming and failure
 * paths run without special files. An inotify watch shows whether a decode touched a file that was
 * merely named by its input. The tests that need ffmpeg share a fixture that writes one source WAV
 * before each test, from which encoded variants are made.
 */
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "decode/decode.h"
#include "export/wav_writer.h"
#include "audio_file_fixtures.h"

namespace ovrin {
namespace {

using test::ScratchDir;

// Serves both as the rate written into fixtures and as the decode target. When the two agree the
// decoder does not resample, which is what lets samples be compared one by one.
constexpr std::uint32_t kRate = 44100;

// Dividing by 32768, a power of two, is exact in a float, so tests can compare with equality:
// -32768 gives -1 and 16384 gives 0.5. Positive full scale stays just below 1.
float s16_value(std::int16_t s) { return static_cast<float>(s) / 32768.0f; }

// Covers the half-open range from `from` up to but not including `to`. The range must not be
// empty, since the sum is divided by its length, and `to` must not exceed the size of x.
double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

// Normalised correlation of a channel with a sine of the given frequency,
// best over phase; near 1 when the channel is that tone.
double tone_match(const std::vector<float>& x, std::uint32_t rate, double hz) {
    double c = 0.0, s = 0.0, energy = 0.0;
    // Leaves out the first and last eighth, where encoder delay, padding or resampler edges could
    // disturb the tone. For 4411 samples, 551 are dropped at each end and 3309 are used.
    const std::size_t from = x.size() / 8;
    const std::size_t to = x.size() - x.size() / 8;
    // Projects the channel on a cosine and a sine of the same frequency. Combining the squares of
    // both sums later makes the unknown starting phase irrelevant.
    for (std::size_t i = from; i < to; ++i) {
        const double phase = 2 * test::kPi * hz * static_cast<double>(i) / rate;
        c += x[i] * std::cos(phase);
        s += x[i] * std::sin(phase);
        energy += static_cast<double>(x[i]) * x[i];
    }
    const double n = static_cast<double>(to - from);
    return std::sqrt((c * c + s * s) * 2.0 / n) / std::sqrt(energy / n) / std::sqrt(2.0);
}

TEST(DecodeWav, SixteenBitStereoSamplesAndRate) {
    ScratchDir dir;
    const auto interleaved = test::stereo_sine_s16(1000, kRate, 440.0);
    test::write_file(dir / "tone.wav", test::wav_s16(2, kRate, interleaved));

    // A target rate of 0 asks for the file's own rate, so these are the converted source samples
    // with no resampling in between.
    auto decoded = decode_audio_file(dir / "tone.wav", 0);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->sample_rate, kRate);
    // These have to be ASSERT rather than EXPECT, because the loop below indexes both channels up
    // to 1000 and must not run on shorter vectors.
    ASSERT_EQ(decoded->left.size(), 1000u);
    ASSERT_EQ(decoded->right.size(), 1000u);
    for (std::size_t i = 0; i < 1000; ++i) {
        // Stereo samples are interleaved, so frame i has its left sample at 2 * i and its right
        // one at 2 * i + 1. Swapped channels would fail here because the two sides differ.
        ASSERT_EQ(decoded->left[i], s16_value(interleaved[2 * i])) << i;
        ASSERT_EQ(decoded->right[i], s16_value(interleaved[2 * i + 1])) << i;
    }
    // The same rate as target changes nothing.
    auto same = decode_audio_file(dir / "tone.wav", kRate);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->left, decoded->left);
}

TEST(DecodeWav, IntegerConversionAtTheExtremes) {
    ScratchDir dir;
    // Unsigned 8-bit: 0 is -1, 128 is 0, 255 is just below 1.
    test::write_file(dir / "u8.wav", test::wav_bytes(1, 1, 8000, 8, {0, 128, 255, 64}));
    auto u8 = decode_audio_file(dir / "u8.wav", 0);
    ASSERT_TRUE(u8) << u8.error();
    // The conversion is (v - 128) / 128, so 64 becomes -64 / 128 = -0.5 and 255 becomes 127 / 128.
    // These values are exact in a float, hence plain equality.
    EXPECT_EQ(u8->left, (std::vector<float>{-1.0f, 0.0f, 127.0f / 128.0f, -0.5f}));

    // Signed 24-bit: full scale negative is -1, one step is 2^-23.
    std::vector<std::uint8_t> s24;
    for (std::int32_t v : {-8388608, 0, 8388607, 1}) {
        // The mask keeps the low 24 bits of the two's complement value, so -8388608 is stored as
        // 0x800000 and the sign bit lands in the top bit of the three bytes.
        test::put_le(s24, static_cast<std::uint32_t>(v) & 0xFFFFFF, 3);
    }
    test::write_file(dir / "s24.wav", test::wav_bytes(1, 1, 8000, 24, s24));
    auto d24 = decode_audio_file(dir / "s24.wav", 0);
    ASSERT_TRUE(d24) << d24.error();
    // A float has 24 significant bits, enough to hold 8388607 / 8388608 exactly, so even the
    // largest 24-bit sample must come through without rounding.
    EXPECT_EQ(d24->left, (std::vector<float>{-1.0f, 0.0f, 8388607.0f / 8388608.0f,
                                             1.0f / 8388608.0f}));
}

TEST(DecodeWav, FloatSamplesAreClampedAndNanBecomesZero) {
    ScratchDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    test::write_file(dir / "f.wav",
                     test::wav_f32(2, kRate, {1.5f, -3.0f, nan, 0.25f, inf, -inf, 0.5f, -0.5f}));
    auto decoded = decode_audio_file(dir / "f.wav", 0);
    ASSERT_TRUE(decoded) << decoded.error();
    // The input is read in left and right pairs: (1.5, -3), (NaN, 0.25), (inf, -inf), (0.5, -0.5).
    // Finite values beyond full scale are clamped to 1 or -1, but infinities become 0 just as NaN
    // does. A NaN left in the output would also fail, since it equals nothing.
    EXPECT_EQ(decoded->left, (std::vector<float>{1.0f, 0.0f, 0.0f, 0.5f}));
    EXPECT_EQ(decoded->right, (std::vector<float>{-1.0f, 0.25f, 0.0f, -0.5f}));
}

TEST(DecodeWav, MonoIsCopiedAndSixChannelsKeepTheFirstTwo) {
    ScratchDir dir;
    test::write_file(dir / "mono.wav", test::wav_s16(1, kRate, {100, -200, 300}));
    auto mono = decode_audio_file(dir / "mono.wav", 0);
    ASSERT_TRUE(mono) << mono.error();
    // A mono track has to fill both output channels, so callers can rely on two sides of equal
    // length.
    EXPECT_EQ(mono->left, mono->right);
    EXPECT_EQ(mono->left, (std::vector<float>{s16_value(100), s16_value(-200), s16_value(300)}));

    std::vector<std::int16_t> six;
    for (int frame = 0; frame < 4; ++frame) {
        for (int channel = 0; channel < 6; ++channel) {
            // The thousands identify the channel and the units the frame: channel index 1 in frame
            // 2 holds 2002. Any mixing from the other channels would therefore change the expected
            // numbers.
            six.push_back(static_cast<std::int16_t>(1000 * (channel + 1) + frame));
        }
    }
    test::write_file(dir / "six.wav", test::wav_s16(6, kRate, six));
    auto decoded = decode_audio_file(dir / "six.wav", 0);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_EQ(decoded->left.size(), 4u);
    for (int frame = 0; frame < 4; ++frame) {
        // Channel index 0 carries 1000 + frame and index 1 carries 2000 + frame. Exact matches
        // show that the first two channels are taken as they are, not downmixed.
        EXPECT_EQ(decoded->left[frame], s16_value(static_cast<std::int16_t>(1000 + frame)));
        EXPECT_EQ(decoded->right[frame], s16_value(static_cast<std::int16_t>(2000 + frame)));
    }
}

TEST(DecodeWav, ResamplesToTheTargetRate) {
    ScratchDir dir;
    // 4801 frames at 48 kHz: 4801 * 44100 / 48000 = 4410.91875 -> 4411.
    test::write_file(dir / "48k.wav",
                     test::wav_s16(2, 48000, test::stereo_sine_s16(4801, 48000, 1000.0)));
    auto resampled = decode_audio_file(dir / "48k.wav", 44100);
    ASSERT_TRUE(resampled) << resampled.error();
    EXPECT_EQ(resampled->sample_rate, 44100u);
    // The length is rounded to the nearest frame, not cut off, and both sides must agree on it.
    // Truncation would give 4410 here.
    EXPECT_EQ(resampled->left.size(), 4411u);
    EXPECT_EQ(resampled->right.size(), 4411u);
    EXPECT_GT(tone_match(resampled->left, 44100, 1000.0), 0.99);

    // Two ways to ask for no resampling: 0, meaning whatever the file has, and the file's own
    // rate. Both must keep the original 4801 frames.
    for (std::uint32_t keep : {0u, 48000u}) {
        auto untouched = decode_audio_file(dir / "48k.wav", keep);
        ASSERT_TRUE(untouched) << untouched.error();
        EXPECT_EQ(untouched->sample_rate, 48000u);
        EXPECT_EQ(untouched->left.size(), 4801u);
    }
}

TEST(DecodeWav, TinyDeclaredRateThatWouldResampleBeyondAnyTrackIsRefused) {
    // 30,000 frames declared at 1 Hz would become 1.44e9 frames at 48 kHz,
    // more than the engine accepts; refused before anything is allocated.
    const auto bytes = test::wav_s16(2, 1, test::stereo_sine_s16(30000, kRate, 440.0));
    auto refused = decode_audio_bytes(bytes, std::string("wav"), 48000);
    ASSERT_FALSE(refused);
    // The message counts source frames at the source rate, not the 1.44e9 frames that resampling
    // would have produced.
    EXPECT_EQ(refused.error(), "Decoded audio is too long: 30000 frames at 1 Hz");
    // At its own rate the same file is fine.
    auto native = decode_audio_bytes(bytes, std::string("wav"), 0);
    // The limit applies to the length after resampling. With target 0 there are just 30,000
    // frames, so the odd 1 Hz rate alone is no reason to refuse.
    ASSERT_TRUE(native) << native.error();
    EXPECT_EQ(native->left.size(), 30000u);
}

TEST(DecodeWav, BytesDecodeLikeTheFile) {
    const auto bytes = test::wav_s16(2, kRate, test::stereo_sine_s16(300, kRate, 440.0));
    auto decoded = decode_audio_bytes(bytes, std::string("wav"), 0);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->left.size(), 300u);
    // A wrong hint changes nothing.
    auto misnamed = decode_audio_bytes(bytes, std::string("mp3"), 0);
    // The buffer holds a WAV although the hint says mp3. Decoding must still succeed with
    // identical samples, so the hint cannot be binding.
    ASSERT_TRUE(misnamed) << misnamed.error();
    EXPECT_EQ(misnamed->left, decoded->left);

    // An empty buffer has its own message, which says buffer where the text for an empty file on
    // disk says file.
    auto empty = decode_audio_bytes({}, std::nullopt, 0);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Audio buffer is empty (0 bytes)");
}

TEST(DecodeErrors, FixedTextsForBadFiles) {
    ScratchDir dir;
    test::write_file(dir / "empty.wav", std::string());
    test::write_file(dir / "text.wav", std::string("NOT_A_REAL_RIFF_WAV_FILE_1234567890"));
    // Header and nothing else: the data chunk is empty.
    test::write_file(dir / "header_only.wav", test::wav_s16(2, kRate, {}));
    // The samples themselves are ordinary; the rate in the header is what gets this file refused,
    // and the message repeats that rate.
    test::write_file(dir / "fast.wav", test::wav_s16(1, 500000, {1, 2, 3, 4}));
    // A format tag no codec answers to, and PCM with no channels.
    test::write_file(dir / "unknown_codec.wav", test::wav_bytes(0x1234, 2, kRate, 16,
                                                                std::vector<std::uint8_t>(400)));
    test::write_file(dir / "no_channels.wav",
                     test::wav_bytes(1, 0, kRate, 16, std::vector<std::uint8_t>(400)));

    struct Case {
        std::string name;
        // Holds the complete message when `whole` is set, and otherwise just its fixed beginning,
        // because the rest is a cause that follows the prefix.
        std::string expected_prefix;
        bool whole;  // the text must match exactly
    };
    // The last entry, missing.wav, is deliberately never written, so it reaches the failure of the
    // open itself. Its message contains the full path and is therefore put together at run time.
    const Case cases[] = {
        {"empty.wav", "Audio file is empty (0 bytes)", true},
        {"text.wav", "Unsupported or corrupted audio format: ", false},
        {"header_only.wav", "Decoded audio contains 0 frames", true},
        {"fast.wav", "Invalid source sample rate: 500000 Hz", true},
        {"unknown_codec.wav", "No decodable audio track found", true},
        {"no_channels.wav", "Audio codec initialization failed: Invalid argument", true},
        {"missing.wav", "Failed to open audio file '" + (dir / "missing.wav").string() +
                            "': No such file or directory", true},
    };
    for (const Case& c : cases) {
        auto decoded = decode_audio_file(dir / c.name, kRate);
        ASSERT_FALSE(decoded) << c.name;
        if (c.whole) {
            EXPECT_EQ(decoded.error(), c.expected_prefix) << c.name;
        } else {
            // Calling rfind with position 0 can match at the very start or not at all, so it works
            // as a starts-with test: 0 for a match, npos otherwise.
            EXPECT_EQ(decoded.error().rfind(c.expected_prefix, 0), 0u) << decoded.error();
            // Being longer than the prefix means that some cause was appended after the colon; its
            // wording is left open.
            EXPECT_GT(decoded.error().size(), c.expected_prefix.size()) << "cause missing";
        }
    }
}

TEST(DecodeErrors, PipesDevicesAndFoldersFailWithoutWaiting) {
    ScratchDir dir;
    const auto pipe = dir / "pipe.wav";
    // Opening a named pipe for reading normally blocks until a writer appears. No writer ever
    // comes in this test, so a decoder that simply opened the path would hang here.
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const auto socket_path = dir / "socket.wav";
    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The structure was zeroed and at most size - 1 bytes are copied, so the path stays
    // terminated. A path longer than the field would be cut and the socket created under another
    // name, so the scratch path has to be short.
    std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
    // Binding is enough to create the socket's entry in the file system; nothing needs to listen
    // or connect for the decoder to meet it.
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // A link to a device is followed to what it names.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.wav");

    struct Case {
        std::filesystem::path path;
        std::string kind;
    };
    const Case cases[] = {
        {pipe, "a named pipe"},  // no writer: must not block
        {"/dev/null", "a character device"},
        {dir / "zero.wav", "a character device"},  // never read forever
        {socket_path, "a socket"},
    };
    for (const Case& c : cases) {
        auto decoded = decode_audio_file(c.path, kRate);
        ASSERT_FALSE(decoded) << c.path;
        // The text names the path that was passed in, so for the link it shows zero.wav and not
        // the device behind it, while the kind describes what the link leads to.
        EXPECT_EQ(decoded.error(),
                  "Failed to open audio file '" + c.path.string() + "': it is " + c.kind +
                      ", not an audio file");
    }
    ::close(listener);

    std::filesystem::create_directory(dir / "album.wav");
    auto from_folder = decode_audio_file(dir / "album.wav", kRate);
    ASSERT_FALSE(from_folder);
    // A folder is reported through the format error with the system's reason, unlike the pipes,
    // devices and sockets above, which get the "it is ..." wording.
    EXPECT_EQ(from_folder.error(), "Unsupported or corrupted audio format: Is a directory");
}

// A WAV that streams: no length in its header and a source of unknown size,
// so nothing declares how long it is until the end is reached.
class UnsizedSource final : public ByteSource {
public:
    explicit UnsizedSource(std::vector<std::uint8_t> bytes, int* reads = nullptr)
        : inner_(std::move(bytes)), reads_(reads) {}
    std::int64_t read(std::uint8_t* buffer, std::size_t size) override {
        // Counts calls, not bytes, and counts them before the inner read so that a failing or
        // empty read is included.
        if (reads_) ++*reads_;
        return inner_.read(buffer, size);
    }
    std::int64_t seek(std::int64_t offset, int whence) override {
        // Refusing to seek from the end closes the usual way of finding a length without size().
        // Other seeks still work, so the header can be revisited. Failures are negative errno
        // values, as in the other overrides.
        return whence == SEEK_END ? -ESPIPE : inner_.seek(offset, whence);
    }
    std::int64_t size() override { return -ENOSYS; }

private:
    MemoryByteSource inner_;
    // Not owned and may be null. The source itself is moved into the decoder, so the counter has
    // to live in the test and outlast the decode.
    int* reads_;
};

std::vector<std::uint8_t> streaming_wav(std::uint32_t rate, std::size_t frames) {
    // The header gets the given rate, but the tone is always generated at kRate, so the bytes of
    // the samples do not depend on the declared rate.
    auto bytes = test::wav_s16(2, rate, test::stereo_sine_s16(frames, kRate, 440.0));
    // RIFF and data sizes of a stream whose length was unknown when it began.
    for (std::size_t at : {std::size_t{4}, bytes.size() - frames * 4 - 4}) {
        bytes[at] = bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0xFF;
    }
    return bytes;
}

TEST(DecodeLimits, FramesAreCountedWhileDecodingAndStopAtTheEngineLimit) {
    // 100,000 frames at 1 Hz would be 4.8e9 frames at 48 kHz; nothing declares
    // that, so the count stops the decode once it passes 28,800 source frames.
    auto stopped = decode_audio_stream(std::make_unique<UnsizedSource>(streaming_wav(1, 100000)),
                                       std::nullopt, 48000);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error().rfind("Decoded audio is too long: ", 0), 0u) << stopped.error();
    // The prefix checked above is 27 characters long, so this starts at the first digit, and
    // stoull stops at the space before "frames".
    const auto frames = std::stoull(stopped.error().substr(27));
    EXPECT_GT(frames * 48000, kMaxTrackFrames) << stopped.error();
    // The count is compared after a decoded block has been added, so it may overshoot. The margin
    // of 8192 frames allows for that, yet stays far below the 100,000 frames of the whole stream.
    EXPECT_LT(frames, 28800u + 8192u) << "stopped late, not by the count: " << stopped.error();
    EXPECT_EQ(stopped.error(), "Decoded audio is too long: " + std::to_string(frames) +
                                   " frames at 1 Hz");

    // Within the limit the same kind of stream decodes to its end.
    auto fine = decode_audio_stream(std::make_unique<UnsizedSource>(streaming_wav(kRate, 20000)),
                                    std::nullopt, 48000);
    ASSERT_TRUE(fine) << fine.error();
    // The exact quotient is 21768.7, so this also shows that a stream without a declared length is
    // rounded like a sized one.
    EXPECT_EQ(fine->left.size(), 21769u);  // round(20000 * 48000 / 44100)
}

TEST(DecodeLimits, MemoryNeedIsComparedWithWhatIsAvailable) {
    // One second at 44.1 kHz: 48,000 frames at 48 kHz.
    const auto bytes = test::wav_s16(2, kRate, test::stereo_sine_s16(44100, kRate, 440.0));
    struct Case {
        std::uint32_t target_rate;
        std::uint64_t bytes_per_frame;
        std::uint64_t available;
        bool streaming;     // the length is found by counting, not declared
        std::string error;  // empty: decodes
    };
    // The need is output frames times bytes per frame. At 48 kHz that is 48,000 * 72,000 =
    // 3.456e9, shown as 3.5 GB. With target 0 the 44,100 source frames count, giving 4.41e9; the
    // third case offers exactly that much and decodes, so a need equal to what is available is
    // accepted.
    const Case cases[] = {
        {48000, 72'000, 4'000'000'000, false, ""},
        {48000, 72'000, 2'100'000'000, false,
         "Not enough memory for this audio: it needs about 3.5 GB of memory, 2.1 GB are available"},
        {0, 100'000, 4'410'000'000, false, ""},
        {0, 100'000, 1'000'000'000, false,
         "Not enough memory for this audio: it needs about 4.4 GB of memory, 1.0 GB are available"},
        // Counted part way: what was decoded by then already needs more.
        {48000, 72'000, 2'100'000'000, true, ""},
    };
    for (const Case& c : cases) {
        DecodeOptions options;
        options.target_rate = c.target_rate;
        options.bytes_per_frame = c.bytes_per_frame;
        options.available_bytes = c.available;
        std::unique_ptr<ByteSource> source;
        if (c.streaming) {
            // Four seconds would need 192,000 * 72,000 = 13.8e9 bytes in full. The long stream
            // separates a refusal made part way from one made after decoding everything.
            source = std::make_unique<UnsizedSource>(streaming_wav(kRate, 4 * 44100));
        } else {
            source = std::make_unique<MemoryByteSource>(bytes);
        }
        auto decoded = decode_audio_stream(std::move(source), std::nullopt, options);
        if (c.streaming) {
            ASSERT_FALSE(decoded);
            // The exact figure depends on where the count was when it crossed the limit, so only
            // the text around it is fixed and the number is checked as a range.
            const std::string prefix = "Not enough memory for this audio: it needs about ";
            const std::string suffix = " GB of memory, 2.1 GB are available";
            ASSERT_EQ(decoded.error().rfind(prefix, 0), 0u) << decoded.error();
            ASSERT_TRUE(decoded.error().ends_with(suffix)) << decoded.error();
            const double needed = std::stod(decoded.error().substr(prefix.size()));
            EXPECT_GT(needed, 2.1) << decoded.error();
            // At 72,000 bytes a frame, 2.1e9 bytes are used up after about 29,167 output frames
            // and 2.8e9 after about 38,889. The refusal must therefore come within roughly 9,700
            // output frames of the limit.
            EXPECT_LT(needed, 2.8) << "stopped late, not part way: " << decoded.error();
        } else if (c.error.empty()) {
            ASSERT_TRUE(decoded) << decoded.error();
        } else {
            ASSERT_FALSE(decoded) << c.available;
            EXPECT_EQ(decoded.error(), c.error);
        }
    }
    // The system's own figure is read from the kernel.
    const auto available = system_available_memory();
    ASSERT_TRUE(available);
    EXPECT_GT(*available, 0u);
    EXPECT_EQ(memory_refusal_text(3'456'000'000, 2'100'000'000),
              "Not enough memory for this audio: it needs about 3.5 GB of memory, 2.1 GB are "
              "available");
    // A need of 0.02 GB would round to 0.0, which would read as if no memory were needed, so the
    // text shows at least 0.1. The available figure has no such floor.
    EXPECT_EQ(memory_refusal_text(20'000'000, 0),
              "Not enough memory for this audio: it needs about 0.1 GB of memory, 0.0 GB are "
              "available");
}

TEST(DecodeLimits, CancelledDecodeStopsBetweenPackets) {
    const auto bytes = test::wav_s16(2, kRate, test::stereo_sine_s16(2'000'000, kRate, 440.0));
    int asked = 0;
    DecodeOptions options;
    options.target_rate = 48000;
    // Answers false three times and true on the fourth call. The count is captured by reference so
    // the test can see how often the decoder asked.
    options.cancelled = [&] { return ++asked > 3; };
    int reads = 0;
    auto decoded =
        decode_audio_stream(std::make_unique<UnsizedSource>(bytes, &reads), std::nullopt, options);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "Decoding cancelled");
    // Exactly four calls means that the first true answer ends the decode and the callback is not
    // consulted again.
    EXPECT_EQ(asked, 4);
    // The input is about 8 MB, so a small number of reads shows that the rest of it was not pulled
    // in after the cancel.
    EXPECT_LT(reads, 10) << "read on after the cancel";
}

TEST(DecodeErrors, TruncatedFileKeepsTheAudioBeforeTheCut) {
    ScratchDir dir;
    const auto interleaved = test::stereo_sine_s16(10000, kRate, 440.0);
    // The header takes 44 bytes and a frame 4, so the cut below leaves 6000 whole frames followed
    // by 3 stray bytes.
    auto bytes = test::wav_s16(2, kRate, interleaved);
    // Cut in the middle of a frame: the header still promises 10,000 frames.
    bytes.resize(44 + 4 * 6000 + 3);
    test::write_file(dir / "cut.wav", bytes);

    auto decoded = decode_audio_file(dir / "cut.wav", 0);
    ASSERT_TRUE(decoded) << decoded.error();
    ASSERT_GE(decoded->left.size(), 5000u);
    // The partial frame must not be turned into a sample, so 6000 is the most that can come out.
    // The lower bound lets the decoder lose part of its last packet.
    ASSERT_LE(decoded->left.size(), 6000u);
    // Whatever survived must equal the source from its first frame on, so the cut may shorten the
    // audio but not shift or alter it.
    for (std::size_t i = 0; i < decoded->left.size(); ++i) {
        ASSERT_EQ(decoded->left[i], s16_value(interleaved[2 * i])) << i;
    }
}

// A source whose reads fail with EIO once `good_bytes` have been delivered.
class FailingSource final : public ByteSource {
public:
    FailingSource(std::vector<std::uint8_t> bytes, std::size_t good_bytes)
        : inner_(std::move(bytes)), good_bytes_(good_bytes) {}
    std::int64_t read(std::uint8_t* buffer, std::size_t size) override {
        // Seeking by 0 from the current position moves nothing and returns the offset, so the
        // inner source remains the one record of where reading stands.
        const auto position = static_cast<std::size_t>(inner_.seek(0, SEEK_CUR));
        // This check has to come first: past the limit the unsigned subtraction below would wrap
        // to a huge number and let the read through.
        if (position >= good_bytes_) return -EIO;
        // Shortens a read that would cross the limit, so the good bytes still arrive and the error
        // comes with the next call. With a limit of 44, a first request for 4096 bytes returns 44.
        return inner_.read(buffer, std::min(size, good_bytes_ - position));
    }
    std::int64_t seek(std::int64_t offset, int whence) override { return inner_.seek(offset, whence); }
    // Still reports the full length, so the failure comes as a surprise to the decoder and does
    // not look like a shorter file.
    std::int64_t size() override { return inner_.size(); }

private:
    MemoryByteSource inner_;
    // An offset from the start of the data, not a running total, so going back to reread earlier
    // bytes does not use it up.
    std::size_t good_bytes_;
};

TEST(DecodeErrors, ReadFailureBeforeAndAfterTheFirstFrame) {
    const auto bytes = test::wav_s16(2, kRate, test::stereo_sine_s16(40000, kRate, 440.0));

    // 44 bytes are exactly the header: the format is recognised, but the first read of samples
    // fails. With no audio to keep, the whole decode is an error.
    auto early = decode_audio_stream(std::make_unique<FailingSource>(bytes, 44), std::nullopt, 0);
    ASSERT_FALSE(early);
    EXPECT_EQ(early.error(), "Corrupted audio stream: Input/output error");

    auto late = decode_audio_stream(std::make_unique<FailingSource>(bytes, 100000), std::nullopt, 0);
    ASSERT_TRUE(late) << late.error();
    EXPECT_GT(late->left.size(), 0u);
    // 99,956 bytes of samples got through, or 24,989 frames. An error after the first frame ends
    // the audio there, and the call still succeeds with what it has.
    EXPECT_LE(late->left.size(), (100000u - 44u) / 4u);
}

// Watches one file for opens by anyone, this process included.
class OpenWatch {
public:
    // The file must already exist and be completely written, since opens made by the test after
    // this point would be reported too. Non-blocking mode lets a later read return at once when
    // nothing has happened.
    explicit OpenWatch(const std::filesystem::path& file)
        : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        watch_ = inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_ACCESS);
    }
    ~OpenWatch() { ::close(fd_); }
    // Has to be checked before the result is used: without a working watch, was_touched() would
    // report false whatever the decoder did.
    bool ready() const { return fd_ >= 0 && watch_ >= 0; }
    bool was_touched() const {
        // The kernel writes inotify_event records into this buffer, so it is aligned for that
        // type.
        alignas(inotify_event) char buffer[4096];
        // With no events pending the read fails instead of waiting, which gives false. Reading
        // also takes the events out of the queue, so a second call reports what is still queued or
        // has happened since.
        return ::read(fd_, buffer, sizeof buffer) > 0;
    }

private:
    int fd_;
    int watch_ = -1;
};

TEST(DecodeSafety, PlaylistNamedAsM4aOpensNothingElse) {
    ScratchDir dir;
    const auto target = dir / "segment.wav";
    test::write_file(target, test::wav_s16(2, kRate, test::stereo_sine_s16(44100, kRate, 440.0)));
    // Names the target twice, once as a plain absolute path and once as a file URL, so that
    // neither way of resolving an entry goes untested.
    const std::string playlist = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:10\n"
                                 "#EXT-X-MEDIA-SEQUENCE:0\n#EXTINF:1.0,\n" + target.string() +
                                 "\n#EXTINF:1.0,\nfile://" + target.string() +
                                 "\n#EXT-X-ENDLIST\n";
    test::write_file(dir / "song.m4a", playlist);

    // Created after the target has been written, so the test's own write does not count as a
    // touch.
    OpenWatch watch(target);
    ASSERT_TRUE(watch.ready());
    auto decoded = decode_audio_file(dir / "song.m4a", kRate);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error().rfind("Unsupported or corrupted audio format: ", 0), 0u)
        << decoded.error();
    EXPECT_FALSE(watch.was_touched()) << "the decoder opened the file the playlist names";

    // The same through a byte buffer.
    auto from_bytes = decode_audio_bytes(
        std::vector<std::uint8_t>(playlist.begin(), playlist.end()), std::string("m4a"), kRate);
    ASSERT_FALSE(from_bytes);
    // The watch is still running and had no events above, so this covers the buffer decode on its
    // own.
    EXPECT_FALSE(watch.was_touched());
}

// Runs the scope with the process in another working folder.
class WorkingFolder {
public:
    explicit WorkingFolder(const std::filesystem::path& folder)
        : previous_(std::filesystem::current_path()) {
        // The working folder belongs to the whole process, so nothing else that uses relative
        // paths may run meanwhile. The old folder is saved in the initialiser before this change.
        std::filesystem::current_path(folder);
    }
    ~WorkingFolder() { std::filesystem::current_path(previous_); }

private:
    std::filesystem::path previous_;
};

TEST(DecodeSafety, ConcatListNamedAsM4aOpensNothingElse) {
    // The library's concat demuxer would decode segment.wav through this list
    // (names resolve against the working folder) if it were let in.
    ScratchDir dir;
    const auto target = dir / "segment.wav";
    test::write_file(target, test::wav_s16(2, kRate, test::stereo_sine_s16(4410, kRate, 440.0)));
    test::write_file(dir / "list.m4a", std::string("ffconcat version 1.0\nfile segment.wav\n"));

    // Declared after the scratch folder, so it is destroyed first and the process has left that
    // folder before the folder's own destructor runs. That also holds when an ASSERT returns
    // early.
    WorkingFolder inside(dir.path());
    OpenWatch watch(target);
    ASSERT_TRUE(watch.ready());
    auto decoded = decode_audio_file(dir / "list.m4a", kRate);
    ASSERT_FALSE(decoded) << "decoded " << decoded->left.size() << " frames through the list";
    // The container is recognised from its first line and refused by name. The error therefore
    // shows that the list was identified and turned away, not that it merely failed to parse.
    EXPECT_EQ(decoded.error(),
              "Unsupported or corrupted audio format: 'concat' content is not an accepted audio "
              "container");
    EXPECT_FALSE(watch.was_touched());
}

class DecodeEncoded : public ::testing::Test {
protected:
    void SetUp() override {
        // Runs before each test on a new fixture object, so each test gets its own scratch folder
        // and source file and cannot see files encoded by another.
        if (!test::have_ffmpeg()) {
            OVRIN_SKIP_OR_FAIL("the ffmpeg tool is needed to make the fixtures");
        }
        source_ = test::stereo_sine_s16(kFrames, kRate, 440.0);
        test::write_file(dir_ / "source.wav", test::wav_s16(2, kRate, source_));
    }

    std::filesystem::path encode(const std::string& options, const std::string& name) {
        const auto out = dir_ / name;
        // EXPECT does not stop the caller, so the path is returned even if the encoding failed,
        // and the following decode then reports an error as well.
        EXPECT_TRUE(test::ffmpeg_encode(dir_ / "source.wav", options, out)) << name;
        return out;
    }

    // Half a second at kRate. It is short enough to encode many times, and doubling as the
    // expected length it also fixes the resampled one: 24,000 frames at 48 kHz.
    static constexpr std::size_t kFrames = 22050;
    ScratchDir dir_;
    std::vector<std::int16_t> source_;
};

// Every sample finite and within full scale, both channels of one length.
void expect_safe_stereo(const DecodedAudio& audio, const std::string& name) {
    // An ASSERT in a helper leaves just the helper, so the calling test records the failure and
    // carries on with its remaining checks.
    ASSERT_EQ(audio.left.size(), audio.right.size()) << name;
    ASSERT_GE(audio.left.size(), 1u) << name;
    for (const std::vector<float>* channel : {&audio.left, &audio.right}) {
        for (float s : *channel) {
            ASSERT_TRUE(std::isfinite(s) && std::fabs(s) <= 1.0f) << name << ": " << s;
        }
    }
}

TEST_F(DecodeEncoded, EveryAcceptedFormatDecodes) {
    // Keeps the source's left channel alone, or spreads left and right over
    // six channels with the other four crossed over, so that anything mixed in
    // from channels 3 to 6 would show.
    const std::string mono = "-af 'pan=mono|c0=c0' ";
    // Channels 0 and 1 keep their own side while 2 to 5 carry a mixture of both, so the same
    // expected samples as for plain stereo hold only if the extra channels are ignored.
    const std::string six = "-af 'pan=5.1|c0=c0|c1=c1|c2=c1|c3=c0|c4=c1|c5=c0' ";
    struct Case {
        std::string name;
        std::string options;
        // PCM and lossless codecs: exactly the source's frames, each sample
        // within this of the source. Lossy codecs: none.
        std::optional<float> max_error;
        bool mono = false;  // both sides carry the source's left channel
    };
    // An error of 0 demands the exact source samples, including after a trip through 24-bit or
    // float. The 8-bit case may be off by one of its steps, 1 / 128.
    const Case cases[] = {
        {"s16.wav", "-c:a pcm_s16le", 0.0f},
        {"s24.wav", "-c:a pcm_s24le", 0.0f},
        {"f32.wav", "-c:a pcm_f32le", 0.0f},
        {"u8.wav", "-c:a pcm_u8", 1.0f / 128.0f},
        {"a.aiff", "-c:a pcm_s16be", 0.0f},
        {"a.flac", "-c:a flac", 0.0f},
        {"alac.m4a", "-c:a alac", 0.0f},
        {"a.caf", "-c:a pcm_s16le", 0.0f},
        {"a.mkv", "-c:a flac", 0.0f},
        {"mono.flac", mono + "-c:a flac", 0.0f, true},
        {"six.flac", six + "-c:a flac", 0.0f},
        {"six.wav", six + "-c:a pcm_s16le", 0.0f},
        {"a.mp3", "-c:a libmp3lame -b:a 192k", std::nullopt},
        {"mono.mp3", mono + "-c:a libmp3lame -b:a 128k", std::nullopt, true},
        {"a.ogg", "-c:a libvorbis -q:a 5", std::nullopt},
        {"a.m4a", "-c:a aac -b:a 192k", std::nullopt},
        {"six.m4a", six + "-c:a aac -b:a 384k", std::nullopt},
        {"a.aac", "-c:a aac -b:a 192k -f adts", std::nullopt},
        {"adpcm.wav", "-c:a adpcm_ms", std::nullopt},
    };
    constexpr std::uint32_t kOtherRate = 48000;
    for (const Case& c : cases) {
        const auto path = encode(c.options, c.name);
        // The target equals the rate of the encoded files, so no resampler is involved and the
        // lossless cases can be compared frame by frame.
        auto decoded = decode_audio_file(path, kRate);
        ASSERT_TRUE(decoded) << c.name << ": " << decoded.error();
        EXPECT_EQ(decoded->sample_rate, kRate) << c.name;
        expect_safe_stereo(*decoded, c.name);
        // The source has 440 Hz on the left and 660 Hz on the right. The mono variants carry the
        // left channel on both sides, so there the right side is expected at 440 Hz too.
        const double right_hz = c.mono ? 440.0 : 660.0;
        if (c.mono) {
            EXPECT_EQ(decoded->left, decoded->right) << c.name;
        }
        if (c.max_error) {
            ASSERT_EQ(decoded->left.size(), kFrames) << c.name;
            for (std::size_t i = 0; i < kFrames; ++i) {
                const float left = s16_value(source_[2 * i]);
                const float right = c.mono ? left : s16_value(source_[2 * i + 1]);
                ASSERT_NEAR(decoded->left[i], left, *c.max_error) << c.name << " " << i;
                ASSERT_NEAR(decoded->right[i], right, *c.max_error) << c.name << " " << i;
            }
        } else {
            // Encoder delay and padding are kept, so lossy files run a little longer.
            EXPECT_GE(decoded->left.size(), kFrames - 100) << c.name;
            EXPECT_LE(decoded->left.size(), kFrames + 4096) << c.name;
            EXPECT_GT(tone_match(decoded->left, kRate, 440.0), 0.97) << c.name;
            EXPECT_GT(tone_match(decoded->right, kRate, right_hz), 0.97) << c.name;
            // A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. This catches a
            // lossy decode at the wrong level, measured over frames 5512 to 11024, away from the
            // start and end.
            EXPECT_NEAR(rms(decoded->left, kFrames / 4, kFrames / 2), 0.5 / std::sqrt(2.0), 0.03)
                << c.name;
        }

        // At another rate: the same audio, resampled to exactly
        // round(n * 48000 / 44100) frames.
        auto resampled = decode_audio_file(path, kOtherRate);
        ASSERT_TRUE(resampled) << c.name << ": " << resampled.error();
        EXPECT_EQ(resampled->sample_rate, kOtherRate) << c.name;
        expect_safe_stereo(*resampled, c.name);
        // Based on the decoded length rather than kFrames, because lossy files keep their padding
        // and each has its own length.
        const auto expected_frames = static_cast<std::size_t>(
            std::llround(static_cast<double>(decoded->left.size()) * kOtherRate / kRate));
        EXPECT_EQ(resampled->left.size(), expected_frames) << c.name;
        EXPECT_GT(tone_match(resampled->left, kOtherRate, 440.0), 0.97) << c.name;
        EXPECT_GT(tone_match(resampled->right, kOtherRate, right_hz), 0.97) << c.name;
    }
}

TEST_F(DecodeEncoded, ContentDecidesNotTheName) {
    // The format is forced with -f because ffmpeg would otherwise choose the container from the
    // output name and write a real WAV.
    const auto mp3 = encode("-c:a libmp3lame -b:a 192k -f mp3", "track.wav");
    auto as_wav_name = decode_audio_file(mp3, kRate);
    ASSERT_TRUE(as_wav_name) << as_wav_name.error();
    EXPECT_GT(tone_match(as_wav_name->left, kRate, 440.0), 0.97);

    const auto flac = encode("-c:a flac -f flac", "no_extension");
    auto bare = decode_audio_file(flac, kRate);
    ASSERT_TRUE(bare) << bare.error();
    EXPECT_EQ(bare->left.size(), kFrames);

    // The reverse case: WAV content under an mp3 name, which must decode to its full length.
    std::filesystem::copy_file(dir_ / "source.wav", dir_ / "wav_named.mp3");
    auto wav_as_mp3 = decode_audio_file(dir_ / "wav_named.mp3", kRate);
    ASSERT_TRUE(wav_as_mp3) << wav_as_mp3.error();
    EXPECT_EQ(wav_as_mp3->left.size(), kFrames);
}

TEST_F(DecodeEncoded, VideoOnlyFileHasNoAudioTrack) {
    const auto out = dir_ / "video.m4a";
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x64:rate=10:"
        "duration=0.5 -c:v mpeg4 -f mp4 '" + out.string() + "'";
    // The fixture has to exist before the decode is judged. A missing file would also make the
    // decode fail, but with another message.
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto decoded = decode_audio_file(out, kRate);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "No decodable audio track found");
}

TEST_F(DecodeEncoded, CoverArtBeforeTheAudioIsSkipped) {
    // An MP3 whose first stream is a picture: the audio track is still found.
    const auto picture = dir_ / "cover.png";
    const std::string make_picture =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i color=c=red:size=16x16 "
        "-frames:v 1 '" + picture.string() + "'";
    ASSERT_EQ(std::system(make_picture.c_str()), 0);
    const auto out = dir_ / "cover.mp3";
    // The order of the -map options makes the picture stream 0 and the audio stream 1, so a
    // decoder that took the first stream without looking at its type would fail.
    const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y -i '" +
                                picture.string() + "' -i '" + (dir_ / "source.wav").string() +
                                "' -map 0:v -map 1:a -c:v png -c:a libmp3lame -disposition:v "
                                "attached_pic '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    auto decoded = decode_audio_file(out, kRate);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_GT(tone_match(decoded->left, kRate, 440.0), 0.97);
}

TEST_F(DecodeEncoded, TruncatedMp3KeepsTheFramesBeforeTheCut) {
    const auto mp3 = encode("-c:a libmp3lame -b:a 128k", "whole.mp3");
    auto bytes = test::read_file(mp3);
    bytes.resize(bytes.size() / 2 + 77);  // mid-frame
    test::write_file(dir_ / "half.mp3", bytes);
    auto decoded = decode_audio_file(dir_ / "half.mp3", kRate);
    ASSERT_TRUE(decoded) << decoded.error();
    // Half of the bytes should give about half of the 22,050 frames. The bounds of 7350 and 17,004
    // leave room for encoder padding and for the frame lost at the cut.
    EXPECT_GT(decoded->left.size(), kFrames / 3);
    EXPECT_LT(decoded->left.size(), kFrames * 2 / 3 + 2304);
    EXPECT_GT(tone_match(decoded->left, kRate, 440.0), 0.9);
}

// Overwrites the payload of ADTS frame `index` (header kept) with 0xFF bytes.
std::vector<std::uint8_t> corrupt_adts_frame(std::vector<std::uint8_t> bytes, int index) {
    std::size_t at = 0;
    // An ADTS header without a checksum is 7 bytes long, and the condition makes sure that one
    // fits before its fields are read.
    for (int frame = 0; at + 7 <= bytes.size(); ++frame) {
        // The frame length is a 13-bit field: the low 2 bits of byte 3, the whole of byte 4 and
        // the top 3 bits of byte 5. For 0, 46 and 3 that gives 46 * 8 + 3 = 371 bytes, header
        // included.
        const std::size_t length = ((bytes[at + 3] & 3u) << 11) | (bytes[at + 4] << 3) | (bytes[at + 5] >> 5);
        if (frame == index) {
            // Filling starts after the header, so the length field survives and a reader still
            // finds the next frame where it expects it.
            std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at + 7),
                      bytes.begin() + static_cast<std::ptrdiff_t>(at + length), 0xFF);
            return bytes;
        }
        at += length;
    }
    // Marks the test as failed but goes on, returning the bytes unchanged.
    ADD_FAILURE() << "the file has fewer than " << index + 1 << " frames";
    return bytes;
}

TEST_F(DecodeEncoded, MalformedPacketFailsFirstAndIsDroppedLater) {
    const auto aac = encode("-c:a aac -b:a 128k -f adts", "clean.aac");
    // The undamaged file is decoded as a baseline, because the encoder adds padding and the exact
    // length is not known in advance.
    const auto clean = decode_audio_file(aac, kRate);
    ASSERT_TRUE(clean) << clean.error();

    const auto bytes = test::read_file(aac);
    test::write_file(dir_ / "bad_first.aac", corrupt_adts_frame(bytes, 0));
    // The index counts from 0, so 9 is the tenth frame, by which time earlier frames have already
    // given audio.
    test::write_file(dir_ / "bad_tenth.aac", corrupt_adts_frame(bytes, 9));

    auto first = decode_audio_file(dir_ / "bad_first.aac", kRate);
    ASSERT_FALSE(first);
    // With no audio decoded yet, a bad packet fails the whole decode instead of being skipped.
    EXPECT_EQ(first.error(), "Audio packet decode failed");

    auto tenth = decode_audio_file(dir_ / "bad_tenth.aac", kRate);
    ASSERT_TRUE(tenth) << tenth.error();
    // An AAC frame holds 1024 samples per channel. The bad one is left out and not replaced by
    // silence, so the audio after it moves forward by that amount.
    EXPECT_EQ(tenth->left.size(), clean->left.size() - 1024) << "one AAC frame is missing";
}

TEST(DecodeHint, LowerCasedExtensionOfTheLastComponent) {
    EXPECT_EQ(format_hint_for_path("/m/Song.MP3"), "mp3");
    // Only what follows the last dot counts, so "final" is not part of the hint.
    EXPECT_EQ(format_hint_for_path("/m/mix.final.FLAC"), "flac");
    // A leading dot marks a hidden file and does not start an extension, so there is no hint.
    EXPECT_EQ(format_hint_for_path("/m/.wav"), std::nullopt);
    EXPECT_EQ(format_hint_for_path("/m/noext"), std::nullopt);
    EXPECT_EQ(format_hint_for_path("/m/ends."), "");
    EXPECT_EQ(format_hint_for_path("/m/.."), std::nullopt);
    // The byte 0xFF cannot occur in UTF-8, so this extension gives no hint instead of passing on
    // broken text.
    EXPECT_EQ(format_hint_for_path("/m/a.\xFF"), std::nullopt);
}

}  // namespace
}  // namespace ovrin
