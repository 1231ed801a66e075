// Release archives made by tar and by Python's tarfile for the crafted ones.

#include <gtest/gtest.h>

#include "update/release_archive.h"
#include "update_fixtures.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;
using test::quoted;
using test::bytes_of;
using test::read_file;

// Writes a gzip ustar archive with one entry per (name, kind) pair through
// Python's tarfile, which writes whatever names it is given.
fs::path crafted_archive(const fs::path& dir, const std::string& entries_python, bool gzip = true) {
    // `entries_python` is pasted into the script as Python code, so it holds calls to add(),
    // joined by ";" if there are several. Script and archive have fixed names, and a second call
    // with the same folder overwrites them.
    const fs::path script = dir / "make.py";
    const fs::path archive = dir / (gzip ? "crafted.tar.gz" : "crafted.tar");
    test::write_file(script,
                     "import io, sys, tarfile\n"
                     "t = tarfile.open(sys.argv[1], sys.argv[2], format=tarfile.USTAR_FORMAT)\n"
                     "def add(name, kind=tarfile.REGTYPE, data=b'x', link=''):\n"
                     "    i = tarfile.TarInfo(name); i.type = kind; i.linkname = link\n"
                     "    i.mode = 0o755; i.size = len(data) if kind == tarfile.REGTYPE else 0\n"
                     "    t.addfile(i, io.BytesIO(data) if kind == tarfile.REGTYPE else None)\n" +
                         entries_python + "\nt.close()\n");
    // The last argument is tarfile's open mode: "w:gz" compresses, "w" leaves a bare tar whose
    // bytes a test can change.
    EXPECT_TRUE(test::run_quietly("/usr/bin/python3 " + quoted(script) + " " + quoted(archive) + (gzip ? " w:gz" : " w")));
    return archive;
}

TEST(ReleaseArchive, UnpacksFilesAndFoldersWithTheirExecutableBit) {
    test::ScratchDir scratch;
    const fs::path archive = test::make_release_archive(scratch.path(), "r", "1.0.5", "#!/bin/sh\n");
    const fs::path into = scratch / "out";
    fs::create_directory(into);
    const auto unpacked = unpack_release_archive(bytes_of(archive), into);
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(read_file(into / "ovrin"), "#!/bin/sh\n");
    EXPECT_EQ(read_file(into / "ovrin-release"), "1.0.5\n");
    EXPECT_EQ(read_file(into / "resources" / "notice.txt"), "release 1.0.5\n");
    // The mask keeps just the read, write and execute bits for the comparison. The program must
    // come out executable and the marker must not.
    EXPECT_EQ(fs::status(into / "ovrin").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(into / "ovrin-release").permissions() & fs::perms::all, fs::perms(0644));
}

TEST(ReleaseArchive, LongNamesUseTheUstarPrefix) {
    test::ScratchDir scratch;
    // The path has 190 characters, more than the 100 of the ustar name field. It can be split only
    // after the first folder: 90 characters go into the prefix field and "b.../file.txt" with 99
    // into the name. The reader has to join the two with a slash.
    const std::string deep = std::string(90, 'a') + "/" + std::string(90, 'b') + "/file.txt";
    const fs::path archive = crafted_archive(scratch.path(), "add('" + deep + "', data=b'deep')");
    const fs::path into = scratch / "out";
    fs::create_directory(into);
    const auto unpacked = unpack_release_archive(bytes_of(archive), into);
    ASSERT_TRUE(unpacked) << unpacked.error();
    EXPECT_EQ(read_file(into / deep), "deep");
}

TEST(ReleaseArchive, RefusesEntriesThatCouldReachOutsideOrAreNotPlain) {
    // Names are judged part by part: ".." is refused at the start and further in, and so is the
    // empty part in "a//b". The last two rows are harmless one by one and are refused for what an
    // earlier entry has already claimed. Links and the fifo are refused by their type, whatever
    // their name.
    const struct {
        const char* entries;
        const char* error;
    } cases[] = {
        {"add('../evil')", "the archive holds an unsafe name"},
        {"add('a/../../evil')", "the archive holds an unsafe name"},
        {"add('/etc/evil')", "the archive holds an absolute name"},
        {"add('a//b')", "the archive holds an unsafe name"},
        {"add('bad\\x01name')", "the archive holds a name with control characters"},
        {"add('link', tarfile.SYMTYPE, link='/etc/passwd')",
         "the archive holds an entry that is neither a file nor a folder"},
        {"add('hard', tarfile.LNKTYPE, link='ovrin')",
         "the archive holds an entry that is neither a file nor a folder"},
        {"add('fifo', tarfile.FIFOTYPE)", "the archive holds an entry that is neither a file nor a folder"},
        {"add('twice'); add('twice')", "the archive holds a name twice"},
        {"add('name'); add('name/inner')", "the archive uses one name for a file and a folder"},
    };
    for (const auto& c : cases) {
        // A new scratch folder for each case, since the crafted archive has a fixed name and the
        // target must start out empty.
        test::ScratchDir scratch;
        const fs::path archive = crafted_archive(scratch.path(), c.entries);
        const fs::path into = scratch / "out";
        fs::create_directory(into);
        const auto unpacked = unpack_release_archive(bytes_of(archive), into);
        ASSERT_FALSE(unpacked) << c.entries;
        EXPECT_EQ(unpacked.error(), c.error) << c.entries;
        EXPECT_FALSE(fs::exists(scratch.path().parent_path() / "evil"));
    }
}

TEST(ReleaseArchive, RefusesDamagedArchives) {
    test::ScratchDir scratch;
    const auto good = bytes_of(test::make_release_archive(scratch.path(), "r", "1.0.5", "#!/bin/sh\n"));
    // One file of 1000 bytes: its header, two data blocks, then the end marker.
    const std::string tar = read_file(crafted_archive(scratch.path(), "add('f', data=b'y' * 1000)", false));
    // Five blocks of 512 bytes: one header, two for the 1000 data bytes and two zero blocks as the
    // end marker. The offsets and cuts below count on this layout.
    ASSERT_GE(tar.size(), 512u * 5);
    // Compresses a changed tar so that the damage lies inside a valid gzip stream. -f replaces the
    // result of the previous call, and the bytes are read before the next one.
    auto gzipped = [&](const std::string& raw) {
        test::write_file(scratch / "raw.tar", raw);
        EXPECT_TRUE(test::run_quietly("gzip -fk " + quoted(scratch / "raw.tar")));
        return bytes_of(scratch / "raw.tar.gz");
    };
    std::string bad_checksum = tar;
    // The first byte belongs to the name: "f" becomes "F", a valid name that no longer fits the
    // header's checksum.
    bad_checksum[0] ^= 0x20;
    std::string not_ustar = tar;
    // Offset 257 is where a ustar header holds its "ustar" mark.
    not_ustar.replace(257, 5, "xxxxx");
    std::string bad_size = tar;
    // Offset 124 starts the size field, which is written in octal, so "9" is no valid digit there.
    bad_size[124] = '9';
    std::vector<std::uint8_t> trailing = good;
    // A single zero byte after the gzip stream is already too much.
    trailing.push_back(0);
    // The two cuts of the plain tar differ in where they fall. 512 + 100 leaves 100 of the 1000
    // bytes promised by the header, so the entry is incomplete. 512 * 3 keeps the header and both
    // data blocks, so the entry is whole and just the end marker is missing.
    const struct {
        std::vector<std::uint8_t> archive;
        const char* error;
    } cases[] = {
        {{good.begin(), good.begin() + static_cast<long>(good.size() / 2)}, "the archive ends early"},
        {trailing, "the archive has data after its end"},
        {{tar.begin(), tar.end()}, "the archive is not a valid gzip stream"},
        {gzipped(bad_checksum), "the archive has a damaged entry header"},
        {gzipped(not_ustar), "the archive has a damaged entry header"},
        {gzipped(bad_size), "the archive has a damaged entry header"},
        {gzipped(tar.substr(0, 512 + 100)), "the archive ends inside an entry"},
        {gzipped(tar.substr(0, 512 * 3)), "the archive ends without its end marker"},
        {{}, "the archive ends early"},
    };
    for (const auto& c : cases) {
        const fs::path into = scratch / "out";
        // The cases share one scratch folder, so the target is emptied first and nothing unpacked
        // by an earlier case can affect the next.
        fs::remove_all(into);
        fs::create_directory(into);
        const auto unpacked = unpack_release_archive(c.archive, into);
        ASSERT_FALSE(unpacked) << c.error;
        EXPECT_EQ(unpacked.error(), c.error);
    }
}

}  // namespace
}  // namespace ovrin
