/*
 * Finds the default output device, picks a format and rate for it, and runs a stream whose
 * callback pulls audio from the shared engine. Control code opens the server, describes the
 * device, selects a configuration and starts the stream; from then on the device thread calls
 * render_f32 or render_i16, which hand each buffer to write_output. The two sides share an
 * OutputCallbackState, which must outlive the stream. Trouble while rendering turns into a silent
 * buffer, and trouble while starting into a status without a stream, so neither reaches the caller
 * as an exception from RtAudio.
 */
#include "audio/audio_output.h"

#include <rtaudio/RtAudio.h>
#include <sched.h>
#include <unistd.h>
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace ovrin {
namespace {

// Frames per device buffer asked of the sound server.
constexpr unsigned int kDeviceBufferFrames = 1024;

// Tried from left to right, so the order is the preference: a range that holds both 44100 and
// 96000 yields 44100.
constexpr std::uint32_t kPreferredRatesHz[] = {48000, 44100, 96000, 32000, 22050};

bool is_usable_format(SampleFormat format) { return format != SampleFormat::Other; }

// RtAudio's native formats in the order we prefer them, mapped to ours.
struct NativeFormat {
    RtAudioFormat flag;
    SampleFormat format;
};
// Both the default format and the order of the ranges follow this table. A device offering 16-bit
// and 32-bit integers therefore gets I16, while one offering just 32-bit integers gets Other,
// which select_output_config refuses.
constexpr NativeFormat kNativeFormats[] = {
    {RTAUDIO_FLOAT32, SampleFormat::F32}, {RTAUDIO_SINT16, SampleFormat::I16},
    {RTAUDIO_SINT32, SampleFormat::Other}, {RTAUDIO_SINT24, SampleFormat::Other},
    {RTAUDIO_SINT8, SampleFormat::Other},  {RTAUDIO_FLOAT64, SampleFormat::Other},
};

// Saturates instead of wrapping: a plain cast would turn 65536 channels into 0.
std::uint16_t clamp_channels(unsigned int channels) {
    return static_cast<std::uint16_t>(
        std::min<unsigned int>(channels, std::numeric_limits<std::uint16_t>::max()));
}

OutputDeviceInfo describe_device(const RtAudio::DeviceInfo& info) {
    OutputDeviceInfo device;
    // A device that could not be probed is marked as no output, which makes select_output_config
    // give up before it looks at the other fields.
    device.is_output = info.probed && info.outputChannels > 0;
    if (!info.probed) {
        return device;
    }
    const std::uint16_t channels = clamp_channels(info.outputChannels);

    // The server has no single default format; the best native one stands in.
    std::optional<SampleFormat> default_format;
    for (const NativeFormat& native : kNativeFormats) {
        if ((info.nativeFormats & native.flag) != 0) {
            default_format = native.format;
            break;
        }
    }
    if (default_format && info.preferredSampleRate > 0) {
        device.default_config = OutputConfig{*default_format, info.preferredSampleRate, channels};
    }

    // Without listed rates the ranges stay unset. With them, every native format gets a range of
    // its own carrying the same rates, for example 44100 to 96000 with the full list beside the
    // two ends.
    if (!info.sampleRates.empty()) {
        std::vector<OutputConfigRange> ranges;
        const auto [min_rate, max_rate] =
            std::minmax_element(info.sampleRates.begin(), info.sampleRates.end());
        for (const NativeFormat& native : kNativeFormats) {
            if ((info.nativeFormats & native.flag) != 0) {
                ranges.push_back(OutputConfigRange{native.format, *min_rate, *max_rate, channels,
                                                   info.sampleRates});
            }
        }
        device.ranges = std::move(ranges);
    }
    return device;
}

// Connects through the PulseAudio API of RtAudio; a failure comes back as a null pointer, which
// both callers check before use.
std::unique_ptr<RtAudio> open_sound_server() {
    try {
        auto audio = std::make_unique<RtAudio>(RtAudio::LINUX_PULSE);
        // The library would otherwise print its own warnings on standard error.
        audio->showWarnings(false);
        return audio;
    } catch (const RtAudioError&) {
        return nullptr;
    }
}

struct DefaultOutput {
    unsigned int id = 0;
    std::string name;
    OutputDeviceInfo info;
};

std::optional<DefaultOutput> find_default_output(RtAudio& audio) {
    try {
        const unsigned int count = audio.getDeviceCount();
        if (count == 0) {
            return std::nullopt;
        }
        const unsigned int id = audio.getDefaultOutputDevice();
        // The id is used as an index below the device count, so one outside that range counts as
        // no device.
        if (id >= count) {
            return std::nullopt;
        }
        const RtAudio::DeviceInfo info = audio.getDeviceInfo(id);
        return DefaultOutput{id, info.name, describe_device(info)};
    } catch (const RtAudioError&) {
        return std::nullopt;
    }
}

// Fills one device buffer from the engine, converting each float with `convert`. Every path
// through it adds one to exactly one of the two counters, so their sum is the number of buffers
// handled.
template <typename Sample, typename Convert>
void write_output(OutputCallbackState& state, std::span<Sample> buffer, Sample silence,
                  Convert convert) {
    // At least 1, since the value is a divisor here.
    const std::size_t channels = std::max<std::size_t>(state.channels, 1);
    const std::size_t frames = buffer.size() / channels;
    const auto fill_silence = [&] {
        std::fill(buffer.begin(), buffer.end(), silence);
        state.silent_buffers.fetch_add(1, std::memory_order_relaxed);
    };

    if (!state.engine) {
        fill_silence();
        return;
    }
    // The device thread has a deadline, so it tries for the lock and plays silence when it does
    // not get it, for instance while start_audio swaps the engine under the write lock. The guard
    // stays alive until the function returns and so covers every engine call below.
    const auto live = state.engine->try_read();
    if (!live || live->poisoned()) {
        fill_silence();
        return;
    }
    StemEngine* engine = (*live)->engine;
    const std::size_t scratch_frames = std::min(state.left.size(), state.right.size());
    // Zero scratch frames would leave the loop's offset standing still, and it would never end.
    if (scratch_frames == 0) {
        fill_silence();
        return;
    }

    // The engine renders at most one scratch length per call. With 4096 scratch frames, a request
    // for 10000 is made in chunks of 4096, 4096 and 1808.
    for (std::size_t offset = 0; offset < frames; offset += scratch_frames) {
        const std::size_t chunk = std::min(scratch_frames, frames - offset);
        if (ovrin_engine_process(engine, state.left.data(), state.right.data(),
                                 static_cast<std::int32_t>(chunk)) != 0) {
            // Overwrites the whole buffer, including chunks already converted, so that a late
            // failure does not leave a mix of sound and unwritten memory.
            fill_silence();
            return;
        }
        Sample* out = buffer.data() + offset * channels;
        for (std::size_t i = 0; i < chunk; ++i) {
            const float l = state.left[i];
            const float r = state.right[i];
            if (channels == 1) {
                // Averaging keeps the mono sum in range: two samples of 1.0 give 1.0, and 0.5 with
                // -0.5 gives 0.
                out[i] = convert((l + r) * 0.5f);
                continue;
            }
            Sample* frame = out + i * channels;
            frame[0] = convert(l);
            frame[1] = convert(r);
            // Stereo goes to the first two channels and the rest stay silent; on a two-channel
            // device this range is empty.
            std::fill(frame + 2, frame + channels, silence);
        }
    }
    // A buffer that is not a whole number of frames keeps its tail silent.
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(frames * channels), buffer.end(),
              silence);
    state.rendered_buffers.fetch_add(1, std::memory_order_relaxed);
}

// Notes, once, the scheduling policy the device thread really runs under.
void note_device_thread_policy(OutputCallbackState& state) {
    // A negative value means not noted yet. It has to be read here, on the device thread, because
    // sched_getscheduler(0) answers for the calling thread; a failed call returns -1 and is tried
    // again at the next buffer.
    if (state.device_thread_policy.load(std::memory_order_relaxed) < 0) {
        state.device_thread_policy.store(sched_getscheduler(0), std::memory_order_relaxed);
    }
}

// `user` is the state that open_output_stream registered. Its channel count is also the one the
// stream was opened with, so frames times channels is the exact length of the interleaved buffer.
// Returning 0 tells RtAudio to keep the stream running.
int render_f32(void* output, void*, unsigned int frames, double, RtAudioStreamStatus,
               void* user) {
    auto& state = *static_cast<OutputCallbackState*>(user);
    note_device_thread_policy(state);
    write_output_f32(state, std::span(static_cast<float*>(output),
                                      static_cast<std::size_t>(frames) * state.channels));
    return 0;
}

int render_i16(void* output, void*, unsigned int frames, double, RtAudioStreamStatus,
               void* user) {
    auto& state = *static_cast<OutputCallbackState*>(user);
    note_device_thread_policy(state);
    write_output_i16(state, std::span(static_cast<std::int16_t*>(output),
                                      static_cast<std::size_t>(frames) * state.channels));
    return 0;
}

void on_stream_error(RtAudioError::Type, const std::string& text) { report_stream_error(text); }

// Opens the stream asking for a real-time device thread; a system that refuses
// real-time scheduling gets an ordinary thread, without a word.
bool open_output_stream(RtAudio& audio, RtAudio::StreamParameters& parameters,
                        RtAudioFormat format, std::uint32_t rate, unsigned int& buffer_frames,
                        RtAudioCallback callback, OutputCallbackState& state) {
    for (const bool realtime : {true, false}) {
        RtAudio::StreamOptions options;
        options.streamName = "Ovrin";
        if (realtime) {
            options.flags = RTAUDIO_SCHEDULE_REALTIME;
            options.priority = output_thread_priority();
        }
        // openStream writes the size it settled on into this variable. A fresh copy for each
        // attempt keeps a failed one from changing the request of the next, and the caller sees
        // the new size on success alone.
        unsigned int frames = buffer_frames;
        try {
            audio.openStream(&parameters, nullptr, format, rate, &frames, callback, &state,
                             &options, on_stream_error);
        } catch (const RtAudioError&) {
            continue;
        }
        // A return without an exception is not taken as success; if the stream is not open, the
        // loop goes on to the ordinary thread or ends in false.
        if (audio.isStreamOpen()) {
            buffer_frames = frames;
            return true;
        }
    }
    return false;
}

}  // namespace

// Owns the RtAudio object together with the state its callback points to, so that both end in the
// right order. Holding it in AudioOutputStatus is what keeps the sound running.
class RtOutputStream final : public OutputStream {
public:
    RtOutputStream(std::unique_ptr<RtAudio> audio, std::unique_ptr<OutputCallbackState> state)
        : audio_(std::move(audio)), state_(std::move(state)) {}
    RtOutputStream(const RtOutputStream&) = delete;
    RtOutputStream& operator=(const RtOutputStream&) = delete;

    bool start() {
        try {
            audio_->startStream();
        } catch (const RtAudioError&) {
            return false;
        }
        return audio_->isStreamRunning();
    }

    ~RtOutputStream() override {
        // The device thread must be gone before its callback state is freed.
        try {
            if (audio_->isStreamRunning()) {
                audio_->abortStream();
            }
            if (audio_->isStreamOpen()) {
                audio_->closeStream();
            }
        } catch (const RtAudioError&) {
        }
        // The order is explicit because members are destroyed in reverse order of declaration,
        // which would free state_ while audio_ still exists.
        audio_.reset();
        state_.reset();
    }

    // Gives none until the first callback has stored a policy.
    std::optional<int> device_thread_policy() const {
        const int policy = state_->device_thread_policy.load(std::memory_order_relaxed);
        return policy < 0 ? std::nullopt : std::optional<int>(policy);
    }

    // The counters are read one after the other without a lock, so a buffer finished in between
    // may show in just one of them.
    OutputCallbackCounts counts() const {
        return OutputCallbackCounts{state_->rendered_buffers.load(std::memory_order_relaxed),
                                    state_->silent_buffers.load(std::memory_order_relaxed)};
    }

private:
    std::unique_ptr<RtAudio> audio_;
    std::unique_ptr<OutputCallbackState> state_;
};

OutputCallbackCounts output_callback_counts(const AudioOutputStatus& status) {
    if (!status.stream) {
        return {};
    }
    // The downcast relies on `stream` having been made by start_audio_output, which stores an
    // RtOutputStream; another OutputStream type here would be undefined behaviour.
    return static_cast<const RtOutputStream&>(*status.stream).counts();
}

std::optional<int> output_device_thread_policy(const AudioOutputStatus& status) {
    if (!status.stream) {
        return std::nullopt;
    }
    return static_cast<const RtOutputStream&>(*status.stream).device_thread_policy();
}

// Lowers the wanted priority to the process's soft RLIMIT_RTPRIO, as asking for more would be
// refused; root is exempt. If the limit is 10 and more is wanted, the result is 10. A limit of 0
// is raised by the last clamp to the lowest SCHED_RR priority, and open_output_stream's second
// attempt covers a refusal.
int output_thread_priority() {
    const int lowest = sched_get_priority_min(SCHED_RR);
    const int highest = sched_get_priority_max(SCHED_RR);
    int wanted = kOutputThreadPriority;
    rlimit limit{};
    if (geteuid() != 0 && getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
        limit.rlim_cur < static_cast<rlim_t>(wanted)) {
        wanted = static_cast<int>(limit.rlim_cur);
    }
    return std::clamp(wanted, lowest, highest);
}

// An explicit list wins over the two ends: with 44100 and 48000 listed, 46000 is not held although
// it lies between them.
bool OutputConfigRange::holds(std::uint32_t rate) const {
    if (!listed_rates.empty()) {
        return std::find(listed_rates.begin(), listed_rates.end(), rate) != listed_rates.end();
    }
    return rate >= min_rate && rate <= max_rate;
}

// Prefers the device's own default if its rate is within the limits and its format usable, then
// searches the ranges. There the range order outweighs the rate order: an F32 range holding just
// 22050 is chosen before an I16 range holding 48000.
std::optional<OutputConfig> select_output_config(const OutputDeviceInfo& device) {
    if (!device.is_output) {
        return std::nullopt;
    }
    if (const auto& config = device.default_config) {
        if (config->sample_rate >= kMinOutputRateHz && config->sample_rate <= kMaxOutputRateHz &&
            is_usable_format(config->format)) {
            return config;
        }
    }
    if (device.ranges) {
        for (const OutputConfigRange& range : *device.ranges) {
            if (!is_usable_format(range.format)) {
                continue;
            }
            for (const std::uint32_t rate : kPreferredRatesHz) {
                if (range.holds(rate)) {
                    return OutputConfig{range.format, rate, range.channels};
                }
            }
        }
    }
    return std::nullopt;
}

std::uint32_t clamp_output_rate(std::uint32_t rate_hz) {
    return std::clamp(rate_hz, kMinOutputRateHz, kMaxOutputRateHz);
}

// Opens a server connection just for the question and closes it on return. start_audio_output
// looks the device up again, so the two answers can differ, which is why start_audio compares the
// rates afterwards.
std::optional<OutputDeviceInfo> probe_default_output_device() {
    auto audio = open_sound_server();
    if (!audio) {
        return std::nullopt;
    }
    auto device = find_default_output(*audio);
    if (!device) {
        return std::nullopt;
    }
    return std::move(device->info);
}

OutputCallbackState::OutputCallbackState(EngineHandle engine_handle, std::uint16_t channel_count,
                                         std::size_t scratch_frames)
    : left(scratch_frames, 0.0f),
      right(scratch_frames, 0.0f),
      engine(std::move(engine_handle)),
      channels(std::max<std::uint16_t>(channel_count, 1)) {}

// Fills the status step by step and returns it as far as it got. A missing device leaves it at its
// defaults, while a stream that fails to open still reports the device name and rate, with no
// stream set.
AudioOutputStatus start_audio_output(const EngineHandle& engine) {
    AudioOutputStatus status;
    auto audio = open_sound_server();
    if (!audio) {
        return status;
    }
    const auto device = find_default_output(*audio);
    if (!device) {
        return status;
    }
    status.device_name = device->name.empty() ? std::string(kUnnamedDeviceName) : device->name;

    const auto config = select_output_config(device->info);
    if (!config) {
        return status;
    }
    // Set before the stream is opened, so start_audio can match the engine to the device rate even
    // when opening fails.
    status.device_sample_rate = clamp_output_rate(config->sample_rate);
    const std::uint16_t channels = std::max<std::uint16_t>(config->channels, 1);

    RtAudioFormat format = 0;
    RtAudioCallback callback = nullptr;
    switch (config->format) {
        case SampleFormat::F32:
            format = RTAUDIO_FLOAT32;
            callback = render_f32;
            break;
        case SampleFormat::I16:
            format = RTAUDIO_SINT16;
            callback = render_i16;
            break;
        case SampleFormat::U16:  // the sound server offers no unsigned 16-bit stream
        case SampleFormat::Other:
            return status;
    }

    // Lives on the heap because RtAudio keeps its raw address. Moving the unique_ptr into
    // RtOutputStream below leaves that address unchanged.
    auto state = std::make_unique<OutputCallbackState>(engine, channels, kInitialScratchFrames);
    RtAudio::StreamParameters parameters;
    parameters.deviceId = device->id;
    parameters.nChannels = channels;
    parameters.firstChannel = 0;
    unsigned int buffer_frames = kDeviceBufferFrames;
    if (!open_output_stream(*audio, parameters, format, status.device_sample_rate, buffer_frames,
                            callback, *state)) {
        return status;
    }
    // Size the scratch arrays for the buffers the server will really ask for,
    // before the device thread exists.
    if (buffer_frames > state->left.size()) {
        state->left.assign(buffer_frames, 0.0f);
        state->right.assign(buffer_frames, 0.0f);
    }

    auto stream = std::make_unique<RtOutputStream>(std::move(audio), std::move(state));
    if (!stream->start()) {
        return status;
    }
    // Stored after a successful start, so `active` and a non-null stream go together; on failure
    // the local pointer closes the stream as it is destroyed.
    status.stream = std::move(stream);
    status.active = true;
    return status;
}

// The cast drops the fraction: 0.5 becomes 16383.5 and then 16383, and -1.0 becomes -32767. NaN is
// caught first, since std::clamp would let it through and converting it to an integer is
// undefined.
std::int16_t sample_to_i16(float x) {
    if (std::isnan(x)) {
        return kSilenceI16;
    }
    const float scaled = std::clamp(x, -1.0f, 1.0f) * 32767.0f;
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

// Shifts -1..1 to 0..1 before scaling, so -1.0 gives 0, 1.0 gives 65535 and 0.0 gives 32767 once
// the fraction of 32767.5 is dropped. NaN is treated as 0.0.
std::uint16_t sample_to_u16(float x) {
    const float v = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
    const float scaled = (v * 0.5f + 0.5f) * 65535.0f;
    return static_cast<std::uint16_t>(std::clamp(scaled, 0.0f, 65535.0f));
}

void write_output_f32(OutputCallbackState& state, std::span<float> buffer) {
    write_output(state, buffer, 0.0f, [](float x) { return x; });
}

void write_output_i16(OutputCallbackState& state, std::span<std::int16_t> buffer) {
    write_output(state, buffer, kSilenceI16, sample_to_i16);
}

void write_output_u16(OutputCallbackState& state, std::span<std::uint16_t> buffer) {
    write_output(state, buffer, kSilenceU16, sample_to_u16);
}

// Builds the complete line first and writes it by length, since a string_view need not end in a
// null character and one write keeps the line together when other threads print too.
void report_stream_error(std::string_view description) {
    std::string line = "[ovrin-audio] stream error: ";
    line += description;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace ovrin
