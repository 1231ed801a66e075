#include "export/wav_writer.h"

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "text/os_error.h"
#include "text/path_text.h"
#include "text/write_all.h"

namespace ovrin {
namespace {

constexpr std::uint16_t kChannels = 2;
constexpr std::uint16_t kBytesPerFrame = 4;
constexpr std::uint16_t kBitsPerSample = 16;
constexpr std::size_t kRiffSizeOffset = 4;
constexpr std::size_t kDataSizeOffset = 40;
constexpr std::size_t kWriteBufferBytes = 64 * 1024;
constexpr const char* kFallbackFileName = "ovrin-export.wav";

void put_u16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
    }
}

// Writes through a fixed buffer; each call answers 0 or an errno value.
class BufferedFile {
public:
    explicit BufferedFile(int fd) : fd_(fd) { buffer_.reserve(kWriteBufferBytes); }
    ~BufferedFile() { close(); }
    BufferedFile(const BufferedFile&) = delete;
    BufferedFile& operator=(const BufferedFile&) = delete;

    // Zero on success, else an errno value.
    int write(const std::uint8_t* bytes, std::size_t size) {
        if (buffer_.size() + size > kWriteBufferBytes) {
            if (const int error = flush(); error != 0) {
                return error;
            }
        }
        buffer_.insert(buffer_.end(), bytes, bytes + size);
        return 0;
    }

    int flush() {
        const int error = write_all(fd_, buffer_.data(), buffer_.size());
        if (error == 0) {
            buffer_.clear();
        }
        return error;
    }

    int write_at(std::size_t offset, const std::uint8_t* bytes, std::size_t size) {
        return write_fully(size, [&](std::size_t done) {
            return ::pwrite(fd_, bytes + done, size - done, static_cast<off_t>(offset + done));
        });
    }

    // Makes the data durable before the rename publishes it.
    int sync() { return ::fsync(fd_) == 0 ? 0 : errno; }

    int close() {
        if (fd_ < 0) {
            return 0;
        }
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_;
    std::vector<std::uint8_t> buffer_;
};

std::string time_stamp_ns() {
    const auto since_epoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    const long long ns = since_epoch.count();
    return std::to_string(ns > 0 ? static_cast<unsigned long long>(ns) : 0ULL);
}

// Kind of whatever the path names (links followed); none when nothing can be read.
std::optional<mode_t> file_kind(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return info.st_mode & S_IFMT;
}

std::optional<std::string> refuse_non_file_target(const std::string& path) {
    const auto kind = file_kind(path);
    if (!kind || *kind == S_IFREG) {
        return std::nullopt;
    }
    if (*kind == S_IFDIR) {
        return "Target '" + to_display_text(path) + "' is a folder, not a file";
    }
    return "Target '" + to_display_text(path) + "' is not a regular file";
}

std::string locked_text(const std::string& shown, int error) {
    return "Target file '" + shown + "' is locked or read-only: " + os_error_text(error);
}

bool is_lock_error(int error) {
    return error == EACCES || error == EPERM || error == EROFS || error == EBUSY ||
           error == ETXTBSY;
}

// Zero when the user may write the existing file, else why not. A file with
// no write permission for anyone counts as read-only even for the superuser.
int write_refusal(const std::string& path, const struct stat& info) {
    if (::access(path.c_str(), W_OK) != 0) {
        return errno;
    }
    return (info.st_mode & 0222) == 0 ? EACCES : 0;
}

// Writes the finished WAV bytes to `fd`, the sizes last.
std::optional<std::string> write_wav_data(BufferedFile& file, std::uint32_t sample_rate,
                                          std::span<const float> left,
                                          std::span<const float> right, std::size_t frames) {
    // Both size fields stay 0 until the data is complete.
    auto header = wav_header(sample_rate, 0);
    put_u32(header.data() + kRiffSizeOffset, 0);
    if (const int error = file.write(header.data(), header.size()); error != 0) {
        return "Failed creating WAV writer: " + os_error_text(error);
    }
    for (std::size_t i = 0; i < frames; ++i) {
        std::uint8_t sample[2];
        put_u16(sample, static_cast<std::uint16_t>(pcm16_from_float(left[i])));
        if (const int error = file.write(sample, 2); error != 0) {
            return "WAV write L error: " + os_error_text(error);
        }
        put_u16(sample, static_cast<std::uint16_t>(pcm16_from_float(right[i])));
        if (const int error = file.write(sample, 2); error != 0) {
            return "WAV write R error: " + os_error_text(error);
        }
    }
    const auto data_bytes = static_cast<std::uint32_t>(frames * kBytesPerFrame);
    std::uint8_t riff_size[4];
    std::uint8_t data_size[4];
    put_u32(riff_size, 36 + data_bytes);
    put_u32(data_size, data_bytes);
    int error = file.flush();
    if (error == 0) error = file.write_at(kRiffSizeOffset, riff_size, 4);
    if (error == 0) error = file.write_at(kDataSizeOffset, data_size, 4);
    if (error == 0) error = file.sync();
    if (error == 0) error = file.close();
    if (error != 0) {
        return "WAV finalize error: " + os_error_text(error);
    }
    return std::nullopt;
}

// Creates the temporary file under a name that must be new and writes it.
// `mode`: the permissions of the file being replaced; none for a new file,
// which gets the usual 0666 less the umask. The file is removed again when
// writing fails.
std::optional<std::string> write_temporary(const std::string& temp_path, std::optional<mode_t> mode,
                                           std::uint32_t sample_rate,
                                           std::span<const float> left,
                                           std::span<const float> right, std::size_t frames) {
    const int fd = ::open(temp_path.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode ? 0600 : 0666);
    if (fd < 0) {
        return "Failed creating WAV writer: " + os_error_text(errno);
    }
    std::optional<std::string> failure;
    {
        BufferedFile file(fd);
        if (mode && ::fchmod(fd, *mode) != 0) {
            failure = "Failed creating WAV writer: " + os_error_text(errno);
        } else {
            failure = write_wav_data(file, sample_rate, left, right, frames);
        }
    }
    if (failure) {
        ::unlink(temp_path.c_str());
    }
    return failure;
}

}  // namespace

std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t sample_rate,
                                                     std::uint32_t data_bytes) {
    std::array<std::uint8_t, kWavHeaderBytes> h{};
    std::memcpy(h.data(), "RIFF", 4);
    put_u32(h.data() + kRiffSizeOffset, 36 + data_bytes);
    std::memcpy(h.data() + 8, "WAVE", 4);
    std::memcpy(h.data() + 12, "fmt ", 4);
    put_u32(h.data() + 16, 16);
    put_u16(h.data() + 20, 1);  // PCM
    put_u16(h.data() + 22, kChannels);
    put_u32(h.data() + 24, sample_rate);
    put_u32(h.data() + 28, sample_rate * kBytesPerFrame);
    put_u16(h.data() + 32, kBytesPerFrame);
    put_u16(h.data() + 34, kBitsPerSample);
    std::memcpy(h.data() + 36, "data", 4);
    put_u32(h.data() + kDataSizeOffset, data_bytes);
    return h;
}

std::int16_t pcm16_from_float(float sample) {
    if (!std::isfinite(sample)) {
        return 0;
    }
    const double x = sample < -1.0f ? -1.0 : (sample > 1.0f ? 1.0 : static_cast<double>(sample));
    const double scaled = std::round(x < 0.0 ? x * 32768.0 : x * 32767.0);
    const double limited = scaled < -32768.0 ? -32768.0 : (scaled > 32767.0 ? 32767.0 : scaled);
    return static_cast<std::int16_t>(limited);
}

std::expected<void, std::string> write_export_wav(const std::filesystem::path& target,
                                                  std::uint32_t sample_rate,
                                                  std::span<const float> left,
                                                  std::span<const float> right) {
    const std::string path = normalize_io_path(target.native());
    const std::filesystem::path io_path(path);
    const std::size_t frames = left.size() < right.size() ? left.size() : right.size();
    if (sample_rate == 0) {
        return std::unexpected(std::string("Failed creating WAV writer: sample rate must be positive"));
    }
    if (frames > (0xFFFFFFFFull - 36) / kBytesPerFrame) {
        return std::unexpected(
            std::string("Failed creating WAV writer: audio too long for a WAV file"));
    }
    // Renaming a folder out of the way would hide it behind the new file.
    if (auto refusal = refuse_non_file_target(path)) {
        return std::unexpected(std::move(*refusal));
    }

    const std::filesystem::path parent = io_path.parent_path();
    if (!parent.empty()) {
        std::error_code error;
        std::filesystem::create_directories(parent, error);
        if (error) {
            return std::unexpected("Failed creating output directory '" +
                                   to_display_text(parent.native()) + "': " + error.message());
        }
    }

    std::string file_name = kFallbackFileName;
    if (auto name = last_path_component(path); name && is_valid_utf8(*name)) {
        file_name = *name;
    }
    const std::string stem = "." + file_name + "." + std::to_string(::getpid()) + "." + time_stamp_ns();
    const auto beside_target = [&](const std::string& name) {
        return parent.empty() ? name : (parent / name).native();
    };
    const std::string temp_path = beside_target(stem + ".tmp");
    const std::string shown = to_display_text(path);

    // A file being replaced must be one the user may write; it keeps its mode. What the path
    // names may change under us: a folder that appeared since is refused as one, and a file
    // that is gone again is written as a new one.
    std::optional<mode_t> keep_mode;
    if (struct stat info {}; ::stat(path.c_str(), &info) == 0) {
        if (!S_ISREG(info.st_mode)) {
            if (auto refusal = refuse_non_file_target(path)) {
                return std::unexpected(std::move(*refusal));
            }
        } else if (const int error = write_refusal(path, info); error == 0) {
            keep_mode = info.st_mode & 0777;
        } else if (error != ENOENT) {
            return std::unexpected(locked_text(shown, error));
        }
    }

    if (auto failure = write_temporary(temp_path, keep_mode, sample_rate, left, right, frames)) {
        return std::unexpected(std::move(*failure));
    }

    // One rename puts the finished file in place: the target is the old file
    // or the new one at every instant, never missing.
    if (::rename(temp_path.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp_path.c_str());
        if (auto refusal = refuse_non_file_target(path)) {
            return std::unexpected(std::move(*refusal));
        }
        if (keep_mode && is_lock_error(error)) {
            return std::unexpected(locked_text(shown, error));
        }
        return std::unexpected("Failed finalizing WAV rename to '" + shown + "': " +
                               os_error_text(error));
    }
    return {};
}

}  // namespace ovrin
