/*
 * Turns a gzip-compressed tar held in memory into files and folders on disk. The whole archive is
 * inflated first; unpack_release_archive then walks the result header by header, checking the
 * checksum, sizes and name of an entry before it touches the disk for it. Entries are written as
 * they are met, so an error in a later one is found after earlier ones already exist.
 */
#include "update/release_archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include "text/os_error.h"
#include "text/write_all.h"

namespace ovrin {
namespace {

// The unit of a tar: a header fills one block, and an entry's data is padded to whole blocks.
constexpr std::size_t kBlock = 512;

std::expected<std::vector<std::uint8_t>, std::string> gunzip(std::span<const std::uint8_t> in) {
    z_stream z{};
    // 15 is the largest window; adding 16 makes zlib accept only a gzip wrapper.
    if (inflateInit2(&z, 15 + 16) != Z_OK) {
        return std::unexpected("the archive could not be decompressed");
    }
    std::vector<std::uint8_t> out;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    if (in.size() > UINT32_MAX) {
        inflateEnd(&z);
        return std::unexpected("the archive is too large");
    }
    int rc = Z_OK;
    while (rc != Z_STREAM_END) {
        const std::size_t done = out.size();
        // Tested before each growth step, so a small archive that expands enormously is stopped
        // instead of filling memory.
        if (done >= kMaxUnpackedBytes) {
            inflateEnd(&z);
            return std::unexpected("the archive unpacks to more than the allowed size");
        }
        out.resize(done + (std::size_t{1} << 20));
        z.next_out = out.data() + done;
        z.avail_out = static_cast<uInt>(out.size() - done);
        rc = inflate(&z, Z_NO_FLUSH);
        // Drops the part of the 1 MiB step that inflate left unused, so the next round appends
        // right after the real data.
        out.resize(out.size() - z.avail_out);
        // The input is used up and inflate still wants more. Z_OK with a full output buffer does
        // not count: output may still be waiting inside zlib, and another round fetches it.
        const bool starved = z.avail_in == 0 && (rc == Z_BUF_ERROR || (rc == Z_OK && z.avail_out != 0));
        if (!starved && rc != Z_OK && rc != Z_STREAM_END) {
            inflateEnd(&z);
            return std::unexpected("the archive is not a valid gzip stream");
        }
        if (starved) {
            inflateEnd(&z);
            return std::unexpected("the archive ends early");
        }
    }
    // Only one gzip member is accepted; a second one appended to it counts as trailing data.
    const bool trailing = z.avail_in != 0;
    inflateEnd(&z);
    if (trailing) {
        return std::unexpected("the archive has data after its end");
    }
    return out;
}

// A tar field that fills its whole width has no terminating zero, so the search is bounded by
// `length`. The view points into the header.
std::string_view field(const std::uint8_t* header, std::size_t offset, std::size_t length) {
    const char* start = reinterpret_cast<const char*>(header + offset);
    return {start, strnlen(start, length)};
}

std::optional<std::uint64_t> octal(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.remove_suffix(1);
    // 21 octal digits are 63 bits, so the value below cannot overflow. A blank field is an error,
    // not zero.
    if (text.empty() || text.size() > 21) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '7') return std::nullopt;
        value = value * 8 + static_cast<std::uint64_t>(c - '0');
    }
    return value;
}

// The sum was made before the checksum itself was stored, so its eight bytes, 148 to 155, count as
// spaces.
bool checksum_ok(const std::uint8_t* header) {
    const auto stored = octal(field(header, 148, 8));
    if (!stored) return false;
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < kBlock; ++i) {
        sum += (i >= 148 && i < 156) ? ' ' : header[i];
    }
    return sum == *stored;
}

// The entry's name as a safe relative path, or an error.
std::expected<std::filesystem::path, std::string> safe_name(std::string name) {
    while (name.starts_with("./")) name.erase(0, 2);
    while (name.size() > 1 && name.back() == '/') name.pop_back();
    if (name.empty() || name == ".") {
        return std::filesystem::path();  // the top folder itself
    }
    if (name.front() == '/') {
        return std::unexpected("the archive holds an absolute name");
    }
    std::filesystem::path out;
    std::size_t start = 0;
    // For "a/b" the parts are "a" and "b", after which start is 4 and the loop ends. A doubled
    // slash yields an empty part and is refused.
    while (start <= name.size()) {
        const std::size_t slash = std::min(name.find('/', start), name.size());
        const std::string part = name.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..") {
            return std::unexpected("the archive holds an unsafe name");
        }
        for (unsigned char c : part) {
            if (c < 0x20 || c == 0x7F) {
                return std::unexpected("the archive holds a name with control characters");
            }
        }
        out /= part;
        start = slash + 1;
    }
    return out;
}

// Makes every missing folder of `relative` below `root`, refusing anything
// on the way that is not a real folder.
std::expected<void, std::string> make_folders(const std::filesystem::path& root,
                                              const std::filesystem::path& relative) {
    std::filesystem::path at = root;
    for (const auto& part : relative) {
        at /= part;
        // An existing name is no error yet, since entries share parent folders. The lstat below
        // decides, and it does not follow a link, so a link to a folder is refused too.
        if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) {
            return std::unexpected("cannot create a folder: " + os_error_text(errno));
        }
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            return std::unexpected("the archive uses one name for a file and a folder");
        }
    }
    return {};
}

std::expected<void, std::string> write_file(const std::filesystem::path& path, const std::uint8_t* data,
                                            std::size_t size, bool executable) {
    // O_EXCL makes a repeated name fail instead of overwriting the earlier file.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          executable ? 0755 : 0644);
    if (fd < 0) {
        return std::unexpected(errno == EEXIST ? std::string("the archive holds a name twice")
                                               : "cannot create a file: " + os_error_text(errno));
    }
    int error = write_all(fd, data, size);
    // The first error is the one reported, and the descriptor is closed in either case.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) {
        return std::unexpected("cannot write a file: " + os_error_text(error));
    }
    return {};
}

}  // namespace

std::expected<void, std::string> unpack_release_archive(std::span<const std::uint8_t> archive,
                                                        const std::filesystem::path& into) {
    auto tar = gunzip(archive);
    if (!tar) return std::unexpected(tar.error());
    const std::vector<std::uint8_t>& bytes = *tar;
    std::size_t at = 0;
    bool ended = false;
    while (at + kBlock <= bytes.size()) {
        const std::uint8_t* header = bytes.data() + at;
        if (std::all_of(header, header + kBlock, [](std::uint8_t b) { return b == 0; })) {
            ended = true;
            break;
        }
        const std::string_view magic = field(header, 257, 6);
        if (!magic.starts_with("ustar") || !checksum_ok(header)) {
            return std::unexpected("the archive has a damaged entry header");
        }
        const auto size = octal(field(header, 124, 12));
        const auto mode = octal(field(header, 100, 8));
        if (!size || !mode) {
            return std::unexpected("the archive has a damaged entry header");
        }
        std::string name(field(header, 0, 100));
        // Only the POSIX magic matches exactly; GNU headers have a space after "ustar" and use
        // these bytes differently. Prefix "a/b" with name "c" gives "a/b/c".
        if (const std::string_view prefix = field(header, 345, 155); magic == "ustar" && !prefix.empty()) {
            name = std::string(prefix) + "/" + name;
        }
        const std::size_t data_at = at + kBlock;
        // The loop condition ensures data_at is within the archive, so the subtraction cannot
        // wrap, whereas adding a huge size to data_at could.
        if (*size > bytes.size() - data_at) {
            return std::unexpected("the archive ends inside an entry");
        }
        auto relative = safe_name(name);
        if (!relative) return std::unexpected(relative.error());
        const char type = static_cast<char>(header[156]);
        if (type == '5') {
            if (auto made = make_folders(into, *relative); !made) return made;
        } else if (type == '0' || type == '\0') {
            if (relative->empty()) {
                return std::unexpected("the archive holds a file without a name");
            }
            // An archive may list a file without an entry for its folder.
            if (auto made = make_folders(into, relative->parent_path()); !made) return made;
            const bool executable = (*mode & 0111) != 0;
            if (auto written = write_file(into / *relative, bytes.data() + data_at,
                                          static_cast<std::size_t>(*size), executable);
                !written) {
                return written;
            }
        } else {
            return std::unexpected("the archive holds an entry that is neither a file nor a folder");
        }
        // Rounds the data up to whole blocks: 700 bytes advance by 1024, an empty file by 0.
        at = data_at + (static_cast<std::size_t>(*size) + kBlock - 1) / kBlock * kBlock;
    }
    // Without a zero block the tar was cut off between entries, even if each entry read so far was
    // complete.
    if (!ended) {
        return std::unexpected("the archive ends without its end marker");
    }
    return {};
}

}  // namespace ovrin
