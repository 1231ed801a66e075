#include "decode/decode.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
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

#include "decode/resample.h"
#include "decode/sample_conversion.h"
#include "state/blocking_queue.h"
#include "state/task_pool.h"
#include "text/os_error.h"
#include "text/path_text.h"

namespace ovrin {
namespace {

constexpr int kReadBufferBytes = 64 * 1024;
constexpr int kUndeclaredRateHz = 44100;
constexpr int kMaxSourceRateHz = 384000;
// Decoded frames go to the resampler in runs of this many.
constexpr std::size_t kHandOffFrames = 1 << 15;
// Room made for a declared length at most (23 minutes at 48 kHz): a header
// may claim far more than the file holds; longer audio grows as it comes.
constexpr std::size_t kMaxRoomFrames = std::size_t{1} << 26;

// Demuxer names of the audio containers we accept. A playlist, a concat list
// or any other container that refers to further media is not among them.
constexpr const char* kAcceptedFormats =
    "wav,w64,aiff,mp3,flac,ogg,mov,mp4,m4a,3gp,aac,caf,matroska,webm";

// Decoder names of the audio codecs we accept in them. Probing opens no other
// decoder, so a video track's decoder never runs.
constexpr const char* kAcceptedCodecs =
    "pcm_u8,pcm_s8,pcm_s16le,pcm_s16be,pcm_u16le,pcm_u16be,pcm_s24le,pcm_s24be,pcm_u24le,"
    "pcm_u24be,pcm_s32le,pcm_s32be,pcm_u32le,pcm_u32be,pcm_s64le,pcm_s64be,pcm_f32le,pcm_f32be,"
    "pcm_f64le,pcm_f64be,pcm_alaw,pcm_mulaw,adpcm_ms,adpcm_ima_wav,adpcm_ima_qt,mp1float,mp1,"
    "mp2float,mp2,mp3float,mp3,flac,alac,aac,aac_fixed,aac_latm,vorbis,libvorbis,opus,libopus";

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

std::string gigabytes_text(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", static_cast<double>(bytes) / 1e9);
    return text;
}

// How much audio a decode may produce: the engine's length limit, and the
// memory the caller's load will need against what the system has.
class DecodeLimits {
public:
    DecodeLimits(const DecodeOptions& options, std::uint32_t source_rate)
        : ratio_(options.target_rate != 0 && options.target_rate != source_rate
                     ? static_cast<double>(options.target_rate) / source_rate
                     : 1.0),
          source_rate_(source_rate),
          bytes_per_frame_(options.bytes_per_frame),
          available_(options.available_bytes ? options.available_bytes
                                             : system_available_memory()) {}

    // Result frames for this many source frames.
    double result_frames(std::uint64_t source_frames) const {
        return std::round(static_cast<double>(source_frames) * ratio_);
    }

    std::optional<std::string> refusal(std::uint64_t source_frames) const {
        const double frames = result_frames(source_frames);
        if (frames > static_cast<double>(kMaxTrackFrames)) {
            return "Decoded audio is too long: " + std::to_string(source_frames) + " frames at " +
                   std::to_string(source_rate_) + " Hz";
        }
        const double needed = frames * static_cast<double>(bytes_per_frame_);
        if (available_ && needed > static_cast<double>(*available_)) {
            return memory_refusal_text(static_cast<std::uint64_t>(needed), *available_);
        }
        return std::nullopt;
    }

private:
    double ratio_;
    std::uint32_t source_rate_;
    std::uint64_t bytes_per_frame_;
    std::optional<std::uint64_t> available_;
};

struct FrameRun {
    std::vector<float> left;
    std::vector<float> right;
};

// Runs of decoded stereo frames on their way from the decoder to the resampler.
using FrameQueue = BlockingQueue<FrameRun>;

// Collects the decoded frames of one track as a stereo pair at the result's
// rate. When resampling, runs of frames go to a resampler that works beside
// the decoder, so the source never has to be held whole.
class StereoSink {
public:
    StereoSink(std::uint32_t source_rate, std::uint32_t target_rate, const DecodeLimits& limits,
               std::optional<std::uint64_t> declared_frames, DecodedFramesObserver* observer)
        : limits_(limits), source_rate_(source_rate), observer_(observer) {
        const bool resampling = target_rate != 0 && target_rate != source_rate;
        result_rate_ = resampling ? target_rate : source_rate;
        std::size_t expected = 0;
        if (declared_frames) {
            // A little room beyond the declared length, which may be an estimate.
            const double frames = limits_.result_frames(*declared_frames);
            expected = std::min(static_cast<std::size_t>(frames + frames / 64.0) + 4096,
                                kMaxRoomFrames);
        }
        if (observer_) {
            observer_->expect(expected);
        }
        if (resampling) {
            resampler_.emplace(source_rate, target_rate);
            try {
                resampler_->reserve(expected);
            } catch (const std::exception&) {
                // Grown as the audio arrives instead.
            }
            group_.run([this] {
                while (auto run = queue_.pop()) {
                    resampler_->push(run->left.data(), run->right.data(), run->left.size());
                    observe_resampled();
                }
            });
        } else {
            try {
                left_.reserve(expected);
                right_.reserve(expected);
            } catch (const std::exception&) {
            }
        }
    }

    ~StereoSink() { queue_.close(); }  // the group then waits for the resampler

    StereoSink(const StereoSink&) = delete;
    StereoSink& operator=(const StereoSink&) = delete;

    std::uint64_t frames() const { return frames_; }

    std::optional<std::string> append(const AVFrame& frame) {
        const auto block = sample_block_of(frame);
        if (!block) {
            const char* name = av_get_sample_fmt_name(static_cast<AVSampleFormat>(frame.format));
            return std::string("unsupported sample format ") + (name ? name : "unknown");
        }
        if (block->frames == 0 || block->channels <= 0) {
            return std::nullopt;
        }
        if (auto refused = limits_.refusal(frames_ + block->frames)) {
            refusal_ = true;
            return refused;
        }
        frames_ += block->frames;
        convert_to_interleaved_f32(*block, interleaved_);
        const std::size_t at = left_.size();
        fold_to_stereo(interleaved_.data(), block->channels, block->frames, left_, right_);
        if (!resampler_ && observer_) {
            observer_->frames(std::span<const float>(left_).subspan(at),
                              std::span<const float>(right_).subspan(at));
        }
        if (resampler_ && left_.size() >= kHandOffFrames) {
            hand_off();
        }
        return std::nullopt;
    }

    // A refusal by the limits, which no "keep what came before" may hide.
    bool refused() const { return refusal_; }

    DecodedAudio take() {
        if (!resampler_) {
            return DecodedAudio{std::move(left_), std::move(right_), result_rate_};
        }
        hand_off();
        queue_.close();
        group_.wait();
        auto [left, right] = resampler_->finish();
        if (observer_) {
            observer_->frames(std::span<const float>(left).subspan(observed_),
                              std::span<const float>(right).subspan(observed_));
        }
        return DecodedAudio{std::move(left), std::move(right), result_rate_};
    }

private:
    // Hands the observer the outputs the resampler has made final since last time.
    void observe_resampled() {
        if (!observer_ || resampler_->ready_outputs() == observed_) {
            return;
        }
        const auto [left, right] = resampler_->ready();
        observer_->frames(left.subspan(observed_), right.subspan(observed_));
        observed_ = left.size();
    }

    void hand_off() {
        if (left_.empty()) {
            return;
        }
        FrameRun run{std::move(left_), std::move(right_)};
        left_ = {};
        right_ = {};
        left_.reserve(kHandOffFrames + 8192);
        right_.reserve(kHandOffFrames + 8192);
        queue_.push(std::move(run));
    }

    const DecodeLimits& limits_;
    std::uint32_t source_rate_;
    std::uint32_t result_rate_ = 0;
    std::uint64_t frames_ = 0;
    bool refusal_ = false;
    DecodedFramesObserver* observer_;
    std::size_t observed_ = 0;  // resampled frames the observer has seen
    std::vector<float> interleaved_;
    std::vector<float> left_;
    std::vector<float> right_;
    std::optional<StreamResampler> resampler_;
    FrameQueue queue_;
    TaskGroup group_;  // last, so that it is gone before the resampler and queue
};

// Pulls every frame the decoder has ready. A malformed packet is dropped once
// audio has been collected; before that it fails the decode.
std::expected<void, std::string> receive_frames(AVCodecContext& codec, AVFrame& frame,
                                                StereoSink& collector) {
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
            return std::unexpected(collector.refused() ? std::move(*failure)
                                                       : "Audio decode error: " + *failure);
        }
    }
}

std::expected<void, std::string> send_to_decoder(AVCodecContext& codec, const AVPacket* packet,
                                                 StereoSink& collector) {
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
    raw->codec_whitelist = av_strdup(kAcceptedCodecs);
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

// The length the container declares for the track (exact for PCM, often an
// estimate for compressed audio), in frames at the source rate.
std::optional<std::uint64_t> declared_source_frames(const AVFormatContext& container,
                                                    const AVStream& track,
                                                    std::uint32_t source_rate) {
    double seconds = -1.0;
    if (track.duration != AV_NOPTS_VALUE && track.duration > 0 && track.time_base.den > 0) {
        seconds = static_cast<double>(track.duration) * av_q2d(track.time_base);
    } else if (container.duration != AV_NOPTS_VALUE && container.duration > 0) {
        seconds = static_cast<double>(container.duration) / AV_TIME_BASE;
    }
    if (!(seconds > 0.0) || !std::isfinite(seconds) || seconds > 1e12) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(std::llround(seconds * source_rate));
}

std::expected<CodecContextPtr, std::string> open_decoder(const AVStream& track) {
    const auto failed = [](int code) {
        return std::unexpected("Audio codec initialization failed: " + library_error_text(code));
    };
    const AVCodec* decoder = avcodec_find_decoder(track.codecpar->codec_id);
    if (decoder == nullptr) {
        return failed(AVERROR_DECODER_NOT_FOUND);
    }
    if (av_match_list(decoder->name, kAcceptedCodecs, ',') <= 0) {
        return std::unexpected(std::string("Audio codec initialization failed: '") +
                               decoder->name + "' is not an accepted audio codec");
    }
    CodecContextPtr codec(avcodec_alloc_context3(decoder));
    if (!codec) {
        return failed(AVERROR(ENOMEM));
    }
    codec->codec_whitelist = av_strdup(kAcceptedCodecs);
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
                                                AVCodecContext& codec, StereoSink& collector,
                                                const std::function<bool()>& cancelled) {
    PacketPtr packet(av_packet_alloc());
    FramePtr frame(av_frame_alloc());
    if (!packet || !frame) {
        return std::unexpected("Audio decode error: " + library_error_text(AVERROR(ENOMEM)));
    }
    for (;;) {
        if (cancelled && cancelled()) {
            return std::unexpected(std::string(kDecodeCancelled));
        }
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

DecodeOptions options_at(std::uint32_t target_rate) {
    DecodeOptions options;
    options.target_rate = target_rate;
    return options;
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
    return decode_audio_file(path, options_at(target_rate));
}

namespace {

// What a file-system node is, when it is neither a file nor a folder.
std::optional<std::string> special_file_kind(mode_t mode) {
    if (S_ISFIFO(mode)) return "a named pipe";
    if (S_ISCHR(mode)) return "a character device";
    if (S_ISBLK(mode)) return "a block device";
    if (S_ISSOCK(mode)) return "a socket";
    return std::nullopt;
}

std::string special_file_text(const std::string& io_path, const std::string& kind) {
    return "Failed to open audio file '" + to_display_text(io_path) + "': it is " + kind +
           ", not an audio file";
}

}  // namespace

std::expected<DecodedAudio, std::string> decode_audio_file(const std::filesystem::path& path,
                                                           const DecodeOptions& options) {
    const std::string io_path = normalize_io_path(path.native());
    // A device is never opened, since opening one can act on the hardware.
    struct stat named {};
    if (::stat(io_path.c_str(), &named) == 0) {
        if (auto kind = special_file_kind(named.st_mode)) {
            return std::unexpected(special_file_text(io_path, *kind));
        }
    }
    // Non-blocking, so that a node swapped in for a named pipe can never hold the open.
    const int fd = ::open(io_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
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
    if (auto kind = special_file_kind(info.st_mode)) {
        return std::unexpected(special_file_text(io_path, *kind));
    }
    if (info.st_size == 0) {
        return std::unexpected(std::string("Audio file is empty (0 bytes)"));
    }
    return decode_audio_stream(std::move(source), format_hint_for_path(io_path), options);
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
    return decode_audio_stream(std::move(source), std::move(hint),
                               options_at(target_rate));
}

std::expected<DecodedAudio, std::string> decode_audio_stream(std::unique_ptr<ByteSource> source,
                                                             std::optional<std::string> hint,
                                                             const DecodeOptions& options) {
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
    const DecodeLimits limits(options, source_rate);
    const auto declared = declared_source_frames(**container, *track, source_rate);
    // Refused before anything is allocated when the declared length is already too much.
    if (declared) {
        if (auto refused = limits.refusal(*declared)) {
            return std::unexpected(std::move(*refused));
        }
    }
    StereoSink collector(source_rate, options.target_rate, limits, declared, options.observer);
    auto decoded = decode_packets(**container, track->index, **codec, collector, options.cancelled);
    if (!decoded) {
        return std::unexpected(std::move(decoded.error()));
    }
    if (collector.frames() == 0) {
        return std::unexpected(std::string("Decoded audio contains 0 frames"));
    }
    return collector.take();
}

std::optional<std::uint64_t> system_available_memory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        unsigned long long kib = 0;
        if (std::sscanf(line.c_str(), "MemAvailable: %llu kB", &kib) == 1) {
            return static_cast<std::uint64_t>(kib) * 1024;
        }
    }
    return std::nullopt;
}

std::string memory_refusal_text(std::uint64_t needed_bytes, std::uint64_t available_bytes) {
    // Never "about 0.0 GB" for a need that was refused.
    return "Not enough memory for this audio: it needs about " +
           gigabytes_text(std::max<std::uint64_t>(needed_bytes, 100'000'000)) +
           " GB of memory, " + gigabytes_text(available_bytes) + " GB are available";
}

}  // namespace ovrin
