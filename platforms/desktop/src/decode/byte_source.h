#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovrin {

// A readable, seekable run of bytes that the decoder pulls from.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Bytes read into buffer (0 at the end), or a negative errno value.
    virtual std::int64_t read(std::uint8_t* buffer, std::size_t size) = 0;
    // New position from an offset and SEEK_SET / SEEK_CUR / SEEK_END, or a
    // negative errno value.
    virtual std::int64_t seek(std::int64_t offset, int whence) = 0;
    // Total length in bytes, or a negative errno value when unknown.
    virtual std::int64_t size() = 0;
};

// Reads an open file descriptor, which it owns and closes.
class FileByteSource final : public ByteSource {
public:
    explicit FileByteSource(int fd) : fd_(fd) {}
    ~FileByteSource() override;
    FileByteSource(const FileByteSource&) = delete;
    FileByteSource& operator=(const FileByteSource&) = delete;

    std::int64_t read(std::uint8_t* buffer, std::size_t size) override;
    std::int64_t seek(std::int64_t offset, int whence) override;
    std::int64_t size() override;

private:
    int fd_;
};

// Reads a byte buffer that it owns.
class MemoryByteSource final : public ByteSource {
public:
    explicit MemoryByteSource(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}

    std::int64_t read(std::uint8_t* buffer, std::size_t size) override;
    std::int64_t seek(std::int64_t offset, int whence) override;
    std::int64_t size() override;

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

}  // namespace ovrin
