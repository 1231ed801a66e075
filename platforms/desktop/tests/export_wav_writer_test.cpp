/*
 * Tests the WAV writer on real files in scratch folders, from single bytes up to its behaviour
 * under competing threads. The first tests pin the header, the rounding of samples and the frame
 * count. The others look at the target's surroundings: what happens to an old file, its
 * permissions, a folder in the way or a missing parent. They typically list the folder after the
 * write, since a leftover temporary or backup file would show up there.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "decode/decode.h"
#include "export/wav_writer.h"
#include "audio_file_fixtures.h"

namespace ovrin {
namespace {

using test::ScratchDir;

// Sorted because directory order is unspecified. Names starting with a dot are listed too, which
// is how a leftover hidden file would be noticed.
std::vector<std::string> names_in(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WavWriter, HeaderAndSampleBytesExactly) {
    ScratchDir dir;
    const auto target = dir / "out.wav";
    ASSERT_TRUE(write_export_wav(target, 44100, std::vector<float>{0.5f, -1.0f},
                                 std::vector<float>{-0.5f, 1.0f}));
    // Numbers are little-endian: 0x44 0xAC is 0xAC44, or 44100, and 0x10 0xB1 0x02 is 0x2B110, or
    // 176400. Samples alternate left and right, so 0.5 and -0.5 make the first frame, and -1.0 and
    // 1.0 the second.
    const std::vector<std::uint8_t> expected = {
        'R', 'I', 'F', 'F', 44, 0, 0, 0,          // 36 + 8 data bytes
        'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
        16, 0, 0, 0, 1, 0, 2, 0,                  // PCM, 2 channels
        0x44, 0xAC, 0, 0,                         // 44,100 Hz
        0x10, 0xB1, 0x02, 0,                      // 176,400 bytes per second
        4, 0, 16, 0,                              // block align 4, 16 bits
        'd', 'a', 't', 'a', 8, 0, 0, 0,
        0x00, 0x40, 0x00, 0xC0,                   // 16384, -16384
        0x00, 0x80, 0xFF, 0x7F,                   // -32768, 32767
    };
    EXPECT_EQ(test::read_file(target), expected);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"out.wav"});

    // Bytes 24 to 31 hold the sample rate and the byte rate: 48000 is 0xBB80, and 48000 * 4 =
    // 192000 is 0x2EE00. A second rate shows that these fields are computed and not fixed.
    const auto header = wav_header(48000, 400);
    EXPECT_EQ(std::vector<std::uint8_t>(header.begin() + 24, header.begin() + 32),
              (std::vector<std::uint8_t>{0x80, 0xBB, 0, 0, 0x00, 0xEE, 0x02, 0}));
}

TEST(WavWriter, SampleRounding) {
    struct Case {
        float in;
        std::int16_t out;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Positive values scale by 32767 and negative ones by 32768, so both ends of the 16-bit range
    // are reached: 0.25 gives 8191.75 and rounds to 8192, while -0.25 gives exactly -8192. Finite
    // values beyond 1 are clamped, but infinities become 0 like NaN, not full scale.
    const Case cases[] = {
        {1.0f, 32767},   {-1.0f, -32768}, {0.5f, 16384},  {-0.5f, -16384}, {2.0f, 32767},
        {-2.0f, -32768}, {nan, 0},        {inf, 0},       {-inf, 0},        {0.0f, 0},
        {0.25f, 8192},   // 8191.75
        {-0.25f, -8192},
        {-1.5f / 32768.0f, -2},   // exactly -1.5: rounds away from zero
        {-0.5f / 32768.0f, -1},
        {0.4f / 32767.0f, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(pcm16_from_float(c.in), c.out) << c.in;
    }
}

TEST(WavWriter, WritesTheShorterChannelsFramesAndDecodesBack) {
    ScratchDir dir;
    // Unequal on purpose: only the first 900 frames have both channels, so the last 100 left
    // samples are dropped rather than paired with silence.
    std::vector<float> left(1000), right(900);
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = std::sin(0.01 * i) * 0.8f;
    for (std::size_t i = 0; i < right.size(); ++i) right[i] = std::cos(0.02 * i) * 0.3f;
    const auto target = dir / "mix.wav";
    ASSERT_TRUE(write_export_wav(target, 22050, left, right));
    EXPECT_EQ(std::filesystem::file_size(target), 44u + 900u * 4u);

    auto decoded = decode_audio_file(target, 0);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->sample_rate, 22050u);
    ASSERT_EQ(decoded->left.size(), 900u);
    // The bound is 1.5 steps because two errors add up: half a step from rounding, and up to 0.8
    // of a step from the differing scales at the loudest sample of 0.8.
    for (std::size_t i = 0; i < 900; ++i) {
        // Written with 32767 steps above zero, read back with 32768.
        ASSERT_NEAR(decoded->left[i], left[i], 1.5 / 32767) << i;
        ASSERT_NEAR(decoded->right[i], right[i], 1.5 / 32767) << i;
    }
}

TEST(WavWriter, ReplacesAnExistingFileAndLeavesNoBackup) {
    ScratchDir dir;
    const auto target = dir / "take.wav";
    test::write_file(target, std::string("old content"));
    // The neighbour shows that replacing the target leaves other files in the folder alone.
    test::write_file(dir / "other.txt", std::string("neighbour"));
    ASSERT_TRUE(write_export_wav(target, 44100, std::vector<float>(10, 0.5f), std::vector<float>(10, 0.5f)));
    EXPECT_EQ(std::filesystem::file_size(target), 44u + 40u);
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"other.txt", "take.wav"}));
}

// Keeps the permission bits along with setuid, setgid and sticky, and drops the file type bits
// that st_mode also carries. A failed stat is recorded as a test failure and yields 0 from the
// zeroed struct.
mode_t mode_of(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

TEST(WavWriter, ReplacedFileKeepsItsPermissions) {
    // Each mode lets the owner write, which sets them apart from the refused ones further down.
    // 0664 would lose its group write bit under a common umask of 022 if the mode were only given
    // at creation, and 0200 does not let the owner read the old file.
    for (const mode_t mode : {0600, 0640, 0664, 0200}) {
        ScratchDir dir;
        const auto target = dir / "take.wav";
        test::write_file(target, std::string("old content"));
        // Set with chmod because, unlike a mode given at creation, it is not cut down by the
        // umask.
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        ASSERT_TRUE(write_export_wav(target, 44100, std::vector<float>(10, 0.5f),
                                     std::vector<float>(10, 0.5f)));
        EXPECT_EQ(mode_of(target), mode) << std::oct << mode;
        EXPECT_EQ(std::filesystem::file_size(target), 44u + 40u);
    }
}

TEST(WavWriter, NewFileFollowsTheUmask) {
    ScratchDir dir;
    // The umask belongs to the whole process, so it is changed for this one write only. New files
    // ask for 0666, and 0666 without the bits of 027 is 0640.
    const mode_t old_mask = ::umask(027);
    const auto written = write_export_wav(dir / "new.wav", 44100, std::vector<float>(4, 0.1f),
                                          std::vector<float>(4, 0.1f));
    ::umask(old_mask);
    // Asserted only once the old mask is back, because a failed ASSERT leaves the test at once and
    // would pass the changed mask on to later tests.
    ASSERT_TRUE(written) << written.error();
    EXPECT_EQ(mode_of(dir / "new.wav"), 0640u);
}

// A file marked read-only is refused, even for a user (root) whom the system
// would let write it, and is left exactly as it was.
TEST(WavWriter, ReadOnlyTargetIsRefusedAndKept) {
    // No write bit is set for anyone in these modes. Root could still write such a file, so the
    // writer has to look at the mode and cannot rely on a failing open.
    for (const mode_t mode : {0444, 0400, 0000}) {
        ScratchDir dir;
        const auto target = dir / "take.wav";
        test::write_file(target, std::string("the old take"));
        ASSERT_EQ(::chmod(target.c_str(), mode), 0);
        const auto written = write_export_wav(target, 44100, std::vector<float>(10, 0.5f),
                                              std::vector<float>(10, 0.5f));
        ASSERT_FALSE(written) << std::oct << mode;
        EXPECT_EQ(written.error(),
                  "Target file '" + target.string() + "' is locked or read-only: Permission denied");
        const std::string old_take = "the old take";
        EXPECT_EQ(test::read_file(target), std::vector<std::uint8_t>(old_take.begin(), old_take.end()));
        EXPECT_EQ(mode_of(target), mode);
        // The refusal must not leave a temporary file behind either.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"take.wav"});
    }
}

// While exports replace the target again and again, the target never
// disappears: the old file gives way to the new one in a single step.
TEST(WavWriter, TargetNeverGoesMissingDuringTheReplace) {
    ScratchDir dir;
    const auto target = dir / "take.wav";
    // The file has to exist before the watcher starts, or its first look would count as missing.
    test::write_file(target, std::string("first"));
    std::atomic<bool> done{false};
    std::atomic<int> missing{0};
    std::atomic<int> looks{0};
    std::thread watcher([&] {
        struct stat info {};
        // Looks without pausing, to have the best chance of catching a short gap. Removing the old
        // file and then renaming the new one would leave such a gap; a rename over the old file
        // does not.
        while (!done.load()) {
            if (::stat(target.c_str(), &info) != 0) {
                ++missing;
            }
            ++looks;
        }
    });
    // Only 16 frames, so little time goes into writing samples and the replace step comes round
    // often.
    const std::vector<float> samples(16, 0.25f);
    for (int i = 0; i < 300; ++i) {
        ASSERT_TRUE(write_export_wav(target, 8000, samples, samples));
    }
    done = true;
    // Joined before the counters are read, so they are final.
    watcher.join();
    // Without a single look, a count of zero missing would prove nothing.
    EXPECT_GT(looks.load(), 0);
    EXPECT_EQ(missing.load(), 0);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"take.wav"});
}

// The target turns into a folder (and back) while exports run: every export
// either replaces the file or is refused; the folder and what it holds are
// never moved, and no hidden file is left beside the target.
TEST(WavWriter, TargetTurningIntoAFolderIsNeverMovedAside) {
    ScratchDir dir;
    const auto target = dir / "take.wav";
    std::atomic<bool> done{false};
    std::thread flipper([&] {
        // The overloads that take an error code are used because an exception leaving a thread's
        // function ends the process, and failures are expected in this race.
        std::error_code ignored;
        while (!done.load()) {
            std::filesystem::remove(target, ignored);
            // Fails when an export has put its file back since the remove. The loop then simply
            // tries again.
            if (::mkdir(target.c_str(), 0755) == 0) {
                // With a file inside, the folder is not empty, so a plain remove or rmdir could
                // not clear it away.
                test::write_file(target / "song.flac", std::string("keep me"));
                std::this_thread::yield();
                std::filesystem::remove_all(target, ignored);
            }
            std::this_thread::yield();
        }
    });
    const std::vector<float> samples(16, 0.25f);
    for (int i = 0; i < 300; ++i) {
        const auto written = write_export_wav(target, 8000, samples, samples);
        if (!written) {
            // Either refusal is fine: the folder can be noticed by the check for one, or appear
            // after it and make the rename fail. The second text is matched by its start only, as
            // a path and a reason follow.
            EXPECT_TRUE(written.error() == "Target '" + target.string() + "' is a folder, not a file" ||
                        written.error().starts_with("Failed finalizing WAV rename to '"))
                << written.error();
        }
    }
    done = true;
    // The folder is listed only after the flipper has stopped. The target may be there or not by
    // then, so only hidden names are checked.
    flipper.join();
    for (const auto& name : names_in(dir.path())) {
        EXPECT_FALSE(name.starts_with(".")) << name;
    }
}

TEST(WavWriter, CreatesMissingFolders) {
    ScratchDir dir;
    // Two levels are missing, so creating just the direct parent would not be enough.
    const auto target = dir / "a" / "b" / "c.wav";
    ASSERT_TRUE(write_export_wav(target, 44100, std::vector<float>(4, 0.1f), std::vector<float>(4, 0.1f)));
    EXPECT_TRUE(std::filesystem::is_regular_file(target));
    EXPECT_EQ(names_in(dir / "a" / "b"), std::vector<std::string>{"c.wav"});
}

TEST(WavWriter, ParentThatIsAFileFails) {
    ScratchDir dir;
    test::write_file(dir / "blocker", std::string("x"));
    auto written = write_export_wav(dir / "blocker" / "c.wav", 44100, std::vector<float>(4, 0.1f),
                                    std::vector<float>(4, 0.1f));
    ASSERT_FALSE(written);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test; the system's own reason follows the colon. The message names the parent that could not
    // be created, not the target.
    EXPECT_EQ(written.error().rfind("Failed creating output directory '" + (dir / "blocker").string() + "': ", 0), 0u)
        << written.error();
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"blocker"});
}

TEST(WavWriter, RefusesAFolderAsTarget) {
    ScratchDir dir;
    const auto folder = dir / "album.wav";
    std::filesystem::create_directory(folder);
    test::write_file(folder / "song.flac", std::string("keep me"));

    auto written = write_export_wav(folder, 44100, std::vector<float>(4, 0.1f), std::vector<float>(4, 0.1f));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Target '" + folder.string() + "' is a folder, not a file");
    EXPECT_TRUE(std::filesystem::is_directory(folder));
    // The folder's content is checked as well as the folder, since moving it aside and putting an
    // empty one in its place would pass the check above.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"song.flac"});
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"album.wav"});

    // A link to a folder is refused alike; the link stays.
    std::filesystem::create_directory_symlink(folder, dir / "link.wav");
    auto through_link = write_export_wav(dir / "link.wav", 44100, std::vector<float>(4, 0.1f),
                                         std::vector<float>(4, 0.1f));
    ASSERT_FALSE(through_link);
    // is_symlink looks at the link itself. A rename onto this path would replace the link and not
    // the folder it points to, so the writer has to follow the link when it checks for a folder.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.wav"));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"album.wav", "link.wav"}));
}

TEST(WavWriter, TemporaryAndBackupNamesAreHiddenBesideTheTarget) {
    // The file is written as "." + name + "." + pid + "." + time + ".tmp";
    // a stale file of that shape from another process is left alone.
    ScratchDir dir;
    // Fits the writer's pattern with process id 1 and time 1. Cleaning up by pattern would delete
    // it, though it might belong to an export still running elsewhere.
    const std::string stale = ".take.wav.1.1.tmp";
    test::write_file(dir / stale, std::string("stale"));
    ASSERT_TRUE(write_export_wav(dir / "take.wav", 8000, std::vector<float>(3, 0.0f), std::vector<float>(3, 0.0f)));
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{stale, "take.wav"}));
}

TEST(WavWriter, EmptyInputWritesAHeaderOnlyFile) {
    ScratchDir dir;
    // The shorter channel decides, so an empty left side gives zero frames although the right has
    // five samples. That counts as a success.
    ASSERT_TRUE(write_export_wav(dir / "empty.wav", 44100, std::vector<float>{}, std::vector<float>(5, 0.1f)));
    const auto bytes = test::read_file(dir / "empty.wav");
    ASSERT_EQ(bytes.size(), 44u);
    // The low byte of the RIFF size: 36 header bytes follow that field even without samples. Byte
    // 40 starts the data size, which is 0.
    EXPECT_EQ(bytes[4], 36);
    EXPECT_EQ(bytes[40], 0);
}

}  // namespace
}  // namespace ovrin
