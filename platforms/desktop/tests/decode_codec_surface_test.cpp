// Which decoders a decode opens, seen from inside the decoding library: this
// program's own avcodec_open2 stands in front of the library's, so the
// library's internal calls (stream probing included) come here first.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "decode/decode.h"
#include "audio_file_fixtures.h"

namespace {

std::mutex opened_mutex;
std::vector<std::string> opened;

}  // namespace

extern "C" int avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options) {
    using Open = int (*)(AVCodecContext*, const AVCodec*, AVDictionary**);
    static const auto real = reinterpret_cast<Open>(::dlsym(RTLD_NEXT, "avcodec_open2"));
    const int status = real(context, codec, options);
    const AVCodec* used = codec != nullptr ? codec : context->codec;
    if (status >= 0 && used != nullptr) {
        std::lock_guard lock(opened_mutex);
        opened.emplace_back(used->name);
    }
    return status;
}

namespace ovrin {
namespace {

std::vector<std::string> take_opened() {
    std::lock_guard lock(opened_mutex);
    return std::exchange(opened, {});
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(DecodeCodecSurface, VideoTrackDecoderNeverOpens) {
    if (!test::have_ffmpeg()) {
        GTEST_SKIP() << "the ffmpeg tool is needed to make the fixtures";
    }
    test::ScratchDir dir;
    const auto out = dir / "clip.mkv";
    // The video track first, then the audio: probing looks at both.
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i testsrc=size=64x64:rate=10:"
        "duration=0.5 -f lavfi -i sine=frequency=440:sample_rate=44100:duration=0.5 -map 0:v "
        "-map 1:a -c:v mpeg4 -c:a flac '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
    take_opened();

    auto decoded = decode_audio_file(out, 44100);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_GT(decoded->left.size(), 20000u);
    const auto names = take_opened();
    // The audio decoder was seen, so the watch works; the video one never opened.
    EXPECT_TRUE(contains(names, "flac")) << testing::PrintToString(names);
    EXPECT_FALSE(contains(names, "mpeg4")) << testing::PrintToString(names);
    for (const std::string& name : names) {
        const AVCodec* codec = avcodec_find_decoder_by_name(name.c_str());
        ASSERT_NE(codec, nullptr) << name;
        EXPECT_EQ(codec->type, AVMEDIA_TYPE_AUDIO) << name;
    }
}

TEST(DecodeCodecSurface, AudioCodecOutsideTheAcceptedListIsRefused) {
    if (!test::have_ffmpeg()) {
        GTEST_SKIP() << "the ffmpeg tool is needed to make the fixtures";
    }
    test::ScratchDir dir;
    const auto out = dir / "speech.wav";
    // GSM in a WAV file: an audio codec, but not one of a music track.
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
        "sine=frequency=440:sample_rate=8000:duration=0.5 -c:a gsm_ms '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "this ffmpeg has no GSM encoder";
    }
    take_opened();
    auto decoded = decode_audio_file(out, 0);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), "Audio codec initialization failed: 'gsm_ms' is not an accepted audio codec");
    EXPECT_TRUE(take_opened().empty());
}

}  // namespace
}  // namespace ovrin
