#include "decode/decode.h"

#include <cerrno>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
}

#include "text/os_error.h"
#include "decode/resample.h"
#include "decode/sample_conversion.h"
#include "text/path_text.h"

namespace ovrin {
namespace {

constexpr int kReadBufferBytes = 64 * 1024;
constexpr int kUndeclaredRateHz = 44100;
constexpr int kMaxSourceRateHz = 384000;
// The longest track the engine accepts (8 hours at 48 kHz). A file that declares
// a tiny rate would otherwise resample to more audio than memory can hold.
constexpr double kMaxTrackFrames = 1382400000.0;

// Demuxer names of the audio containers we accept. A playlist, a concat list
// or any other container that refers to further media is not among them.
constexpr const char* kAcceptedFormats =
    "wav,w64,aiff,mp3,flac,ogg,mov,mp4,m4a,3gp,aac,caf,matroska,webm";

void silence_library_log() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_QUIET);
        av_log_set_callback([](void*, int, const char*, va_list) {});
    });
}

std::string library_error_text(int code) {
    // For a code it does not know the library still writes "Error number N occurred".
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The decoder's failures that are not about the packet's data: resources,
// misuse, a feature the library lacks. Every other failure means the packet
// itself was malformed (decoders differ in the codes they use for that).
bool is_decoder_failure(int code) {
    return code == AVERROR(ENOMEM) || code == AVERROR(EINVAL) || code == AVERROR(ENOSYS) ||
           code == AVERROR_BUG || code == AVERROR_BUG2 || code == AVERROR_PATCHWELCOME ||
           code == AVERROR_DECODER_NOT_FOUND || code == AVERROR_EXTERNAL;
}

int read_source(void* opaque, std::uint8_t* buffer, int size) {
    const std::int64_t got = static_cast<ByteSource*>(opaque)->read(buffer, static_cast<std::size_t>(size));
    if (got == 0) {
        return AVERROR_EOF;
    }
    return static_cast<int>(got);  // a negative errno is an AVERROR code
}

std::int64_t seek_source(void* opaque, std::int64_t offset, int whence) {
    auto* source = static_cast<ByteSource*>(opaque);
    if (whence & AVSEEK_SIZE) {
        return source->size();
    }
    return source->seek(offset, whence & ~AVSEEK_FORCE);
}

// Containers may name other files or URLs (playlists, references); we only
// ever read the bytes we were given.
int refuse_nested_open(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

struct IoContextDeleter {
    void operator()(AVIOContext* io) const {
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }
};
struct FormatContextDeleter {
    void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* codec) const { avcodec_free_context(&codec); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

using IoContextPtr = std::unique_ptr<AVIOContext, IoContextDeleter>;
using FormatContextPtr = std::unique_ptr<AVFormatContext, FormatContextDeleter>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;

std::optional<SampleBlock> sample_block_of(const AVFrame& frame) {
    SampleBlock block;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    switch (av_get_packed_sample_fmt(format)) {
        case AV_SAMPLE_FMT_U8: block.encoding = SampleEncoding::kU8; break;
        case AV_SAMPLE_FMT_S16: block.encoding = SampleEncoding::kS16; break;
        case AV_SAMPLE_FMT_S32: block.encoding = SampleEncoding::kS32; break;
        case AV_SAMPLE_FMT_S64: block.encoding = SampleEncoding::kS64; break;
        case AV_SAMPLE_FMT_FLT: block.encoding = SampleEncoding::kF32; break;
        case AV_SAMPLE_FMT_DBL: block.encoding = SampleEncoding::kF64; break;
        default: return std::nullopt;
    }
    block.planar = av_sample_fmt_is_planar(format) != 0;
    block.channels = frame.ch_layout.nb_channels;
    block.frames = frame.nb_samples > 0 ? static_cast<std::size_t>(frame.nb_samples) : 0;
    block.planes = frame.extended_data;
    return block;
}

// Collects the decoded frames of one track as a stereo pair.
class StereoCollector {
public:
    std::size_t frames() const { return left_.size(); }

    std::optional<std::string> append(const AVFrame& frame) {
        const auto block = sample_block_of(frame);
        if (!block) {
            const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame.format));
            return std::string("unsupported sample format ") + (name ? name : "unknown");
        }
        if (block->frames == 0 || block->channels <= 0) {
            return std::nullopt;
        }
        convert_to_interleaved_f32(*block, interleaved_);
        fold_to_stereo(interleaved_.data(), block->channels, block->frames, left_, right_);
        return std::nullopt;
    }

    DecodedAudio take(std::uint32_t rate) {
        return DecodedAudio{std::move(left_), std::move(right_), rate};
    }

private:
    std::vector<float> interleaved_;
    std::vector<float> left_;
    std::vector<float> right_;
};

// Pulls every frame the decoder has ready. A malformed packet is dropped once
// audio has been collected; before that it fails the decode.
std::expected<void, std::string> receive_frames(AVCodecContext& codec, AVFrame& frame,
                                                StereoCollector& collector) {
    for (;;) {
        const int status = avcodec_receive_frame(&codec, &frame);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
            return {};
        }
        if (status < 0 && is_decoder_failure(status)) {
            return std::unexpected("Audio decode error: " + library_error_text(status));
        }
        if (status < 0) {
            if (collector.frames() == 0) {
                return std::unexpected(std::string("Audio packet decode failed"));
            }
            return {};  // the packet is dropped
        }
        auto failure = collector.append(frame);
        av_frame_unref(&frame);
        if (failure) {
            return std::unexpected("Audio decode error: " + *failure);
        }
    }
}

std::expected<void, std::string> send_to_decoder(AVCodecContext& codec, const AVPacket* packet,
                                                 StereoCollector& collector) {
    const int status = avcodec_send_packet(&codec, packet);
    if (status >= 0 || status == AVERROR(EAGAIN) || status == AVERROR_EOF) {
        return {};
    }
    if (is_decoder_failure(status)) {
        return std::unexpected("Audio decode error: " + library_error_text(status));
    }
    if (collector.frames() == 0) {
        return std::unexpected(std::string("Audio packet decode failed"));
    }
    return {};  // the packet is dropped
}

std::expected<FormatContextPtr, std::string> open_container(AVIOContext* io) {
    const AVInputFormat* format = nullptr;
    // No file name: the probe goes by content alone.
    const int probed = av_probe_input_buffer2(io, &format, "", nullptr, 0, 0);
    if (probed < 0 || format == nullptr) {
        return std::unexpected("Unsupported or corrupted audio format: " +
                               library_error_text(probed < 0 ? probed : AVERROR_INVALIDDATA));
    }
    if (av_match_list(format->name, kAcceptedFormats, ',') <= 0) {
        return std::unexpected(std::string("Unsupported or corrupted audio format: '") +
                               format->name + "' content is not an accepted audio container");
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) {
        return std::unexpected("Unsupported or corrupted audio format: " +
                               library_error_text(AVERROR(ENOMEM)));
    }
    raw->pb = io;
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->io_open = refuse_nested_open;
    raw->format_whitelist = av_strdup(kAcceptedFormats);
    // On failure the library frees the context and clears the pointer.
    const int opened = avformat_open_input(&raw, "", format, nullptr);
    if (opened < 0) {
        return std::unexpected("Unsupported or corrupted audio format: " +
                               library_error_text(opened));
    }
    FormatContextPtr container(raw);
    // Fills in what headers leave open (the rate of raw AAC, for one); a
    // failure here leaves the declared parameters as they are.
    avformat_find_stream_info(container.get(), nullptr);
    return container;
}

const AVStream* first_audio_track(const AVFormatContext& container) {
    for (unsigned i = 0; i < container.nb_streams; ++i) {
        const AVStream* stream = container.streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
            stream->codecpar->codec_id != AV_CODEC_ID_NONE) {
            return stream;
        }
    }
    return nullptr;
}

std::expected<CodecContextPtr, std::string> open_decoder(const AVStream& track) {
    const auto failed = [](int code) {
        return std::unexpected("Audio codec initialization failed: " + library_error_text(code));
    };
    const AVCodec* decoder = avcodec_find_decoder(track.codecpar->codec_id);
    if (decoder == nullptr) {
        return failed(AVERROR_DECODER_NOT_FOUND);
    }
    CodecContextPtr codec(avcodec_alloc_context3(decoder));
    if (!codec) {
        return failed(AVERROR(ENOMEM));
    }
    int status = avcodec_parameters_to_context(codec.get(), track.codecpar);
    if (status < 0) {
        return failed(status);
    }
    codec->pkt_timebase = track.time_base;
    // Keep encoder delay and padding: every sample the stream holds is returned.
    codec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    status = avcodec_open2(codec.get(), decoder, nullptr);
    if (status < 0) {
        return failed(status);
    }
    return codec;
}

std::expected<void, std::string> decode_packets(AVFormatContext& container, int track_index,
                                                AVCodecContext& codec,
                                                StereoCollector& collector) {
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame) {
        return std::unexpected("Audio decode error: " + library_error_text(AVERROR(ENOMEM)));
    }
    for (;;) {
        const int status = av_read_frame(&container, packet.get());
        if (status == AVERROR_EOF) {
            break;
        }
        if (status < 0) {
            if (collector.frames() > 0) {
                break;  // keep what came before the damage
            }
            return std::unexpected("Corrupted audio stream: " + library_error_text(status));
        }
        if (packet->stream_index != track_index) {
            av_packet_unref(packet.get());
            continue;
        }
        auto sent = send_to_decoder(codec, packet.get(), collector);
        av_packet_unref(packet.get());
        if (!sent) {
            return std::unexpected(std::move(sent.error()));
        }
        auto received = receive_frames(codec, *frame, collector);
        if (!received) {
            return std::unexpected(std::move(received.error()));
        }
    }
    // Drain what the decoder still holds.
    auto sent = send_to_decoder(codec, nullptr, collector);
    if (!sent) {
        return std::unexpected(std::move(sent.error()));
    }
    auto received = receive_frames(codec, *frame, collector);
    if (!received) {
        return std::unexpected(std::move(received.error()));
    }
    return {};
}

}  // namespace

std::optional<std::string> format_hint_for_path(std::string_view path) {
    auto extension = path_extension(path);
    if (!extension || !is_valid_utf8(*extension)) {
        return std::nullopt;
    }
    return ascii_lower(*extension);
}

std::expected<DecodedAudio, std::string> decode_audio_file(const std::filesystem::path& path,
                                                           std::uint32_t target_rate) {
    const std::string io_path = normalize_io_path(path.native());
    // Non-blocking, so that a named pipe can never hold the open.
    const int fd = ::open(io_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        return std::unexpected("Failed to open audio file '" + to_display_text(io_path) +
                               "': " + os_error_text(error));
    }
    auto source = std::make_unique<FileByteSource>(fd);
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return std::unexpected("Failed to stat audio file: " + os_error_text(errno));
    }
    if (info.st_size == 0) {
        return std::unexpected(std::string("Audio file is empty (0 bytes)"));
    }
    return decode_audio_stream(std::move(source), format_hint_for_path(io_path), target_rate);
}

std::expected<DecodedAudio, std::string> decode_audio_bytes(std::vector<std::uint8_t> bytes,
                                                            std::optional<std::string> hint,
                                                            std::uint32_t target_rate) {
    if (bytes.empty()) {
        return std::unexpected(std::string("Audio buffer is empty (0 bytes)"));
    }
    return decode_audio_stream(std::make_unique<MemoryByteSource>(std::move(bytes)),
                               std::move(hint), target_rate);
}

std::expected<DecodedAudio, std::string> decode_audio_stream(std::unique_ptr<ByteSource> source,
                                                             std::optional<std::string> hint,
                                                             std::uint32_t target_rate) {
    static_cast<void>(hint);  // recognition is by content only
    silence_library_log();

    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferBytes));
    if (buffer == nullptr) {
        return std::unexpected("Unsupported or corrupted audio format: " +
                               library_error_text(AVERROR(ENOMEM)));
    }
    IoContextPtr io(avio_alloc_context(buffer, kReadBufferBytes, 0, source.get(), read_source,
                                       nullptr, seek_source));
    if (!io) {
        av_free(buffer);
        return std::unexpected("Unsupported or corrupted audio format: " +
                               library_error_text(AVERROR(ENOMEM)));
    }

    auto container = open_container(io.get());
    if (!container) {
        return std::unexpected(std::move(container.error()));
    }
    const AVStream* track = first_audio_track(**container);
    if (track == nullptr) {
        return std::unexpected(std::string("No decodable audio track found"));
    }
    int declared_rate = track->codecpar->sample_rate;
    if (declared_rate == 0) {
        declared_rate = kUndeclaredRateHz;
    }
    if (declared_rate < 0 || declared_rate > kMaxSourceRateHz) {
        return std::unexpected("Invalid source sample rate: " + std::to_string(declared_rate) +
                               " Hz");
    }
    const auto source_rate = static_cast<std::uint32_t>(declared_rate);

    auto codec = open_decoder(*track);
    if (!codec) {
        return std::unexpected(std::move(codec.error()));
    }
    StereoCollector collector;
    auto decoded = decode_packets(**container, track->index, **codec, collector);
    if (!decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    if (collector.frames() == 0) {
        return std::unexpected(std::string("Decoded audio contains 0 frames"));
    }

    if (target_rate != 0 && target_rate != source_rate) {
        const double resampled_frames = static_cast<double>(collector.frames()) *
                                        static_cast<double>(target_rate) / source_rate;
        if (resampled_frames > kMaxTrackFrames) {
            return std::unexpected("Decoded audio is too long: " +
                                   std::to_string(collector.frames()) + " frames at " +
                                   std::to_string(source_rate) + " Hz");
        }
    }
    DecodedAudio audio = collector.take(source_rate);
    if (target_rate != 0 && target_rate != source_rate) {
        auto [left, right] = resample_polyphase_sinc(audio.left, audio.right, source_rate, target_rate);
        audio.left = std::move(left);
        audio.right = std::move(right);
        audio.sample_rate = target_rate;
    }
    return audio;
}

}  // namespace ovrin
