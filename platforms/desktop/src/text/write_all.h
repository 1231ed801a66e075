#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstddef>

namespace ovrin {

// Calls write_some(bytes done so far) until `size` bytes are written, again
// after an interruption; 0, or the errno value of the first failure.
template <typename WriteSome>
int write_fully(std::size_t size, WriteSome&& write_some) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write_some(done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return errno;
        }
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

// Writes all `size` bytes at `data` to `fd`; 0, or the errno value of the
// first failure.
inline int write_all(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    return write_fully(size, [&](std::size_t done) { return ::write(fd, bytes + done, size - done); });
}

}  // namespace ovrin
