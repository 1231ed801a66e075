/*
 * Implements the two byte sources under one convention: zero or more is a count, position or
 * length, and a negative number is an errno value. The file version relies on the descriptor's own
 * position, the memory version on position_.
 */
#include "decode/byte_source.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <sys/stat.h>
#include <unistd.h>

namespace ovrin {

FileByteSource::~FileByteSource() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

std::int64_t FileByteSource::read(std::uint8_t* buffer, std::size_t size) {
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, size);
        if (got >= 0) {
            return got;
        }
        // A signal that interrupts the read before any data arrives is no failure, so the read is
        // tried again.
        if (errno != EINTR) {
            return -errno;
        }
    }
}

std::int64_t FileByteSource::seek(std::int64_t offset, int whence) {
    const off_t position = ::lseek(fd_, offset, whence);
    return position < 0 ? -errno : position;
}

std::int64_t FileByteSource::size() {
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        return -errno;
    }
    return info.st_size;
}

std::int64_t MemoryByteSource::read(std::uint8_t* buffer, std::size_t size) {
    // A seek may leave the position beyond the end; the comparison then gives 0 instead of a
    // wrapped difference.
    const std::size_t available = position_ < bytes_.size() ? bytes_.size() - position_ : 0;
    const std::size_t count = size < available ? size : available;
    if (count > 0) {
        std::memcpy(buffer, bytes_.data() + position_, count);
    }
    position_ += count;
    return static_cast<std::int64_t>(count);
}

std::int64_t MemoryByteSource::seek(std::int64_t offset, int whence) {
    std::int64_t base = 0;
    switch (whence) {
        case SEEK_SET: base = 0; break;
        case SEEK_CUR: base = static_cast<std::int64_t>(position_); break;
        case SEEK_END: base = static_cast<std::int64_t>(bytes_.size()); break;
        default: return -EINVAL;
    }
    // Rejects negative and overflowing targets before adding. With 100 bytes, -10 from the end
    // gives 90.
    if (offset < -base || offset > INT64_MAX - base) {
        return -EINVAL;
    }
    position_ = static_cast<std::size_t>(base + offset);
    return static_cast<std::int64_t>(position_);
}

std::int64_t MemoryByteSource::size() {
    return static_cast<std::int64_t>(bytes_.size());
}

}  // namespace ovrin
