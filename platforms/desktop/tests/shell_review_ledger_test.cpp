/*
 * Tests the ledger that counts deliveries and decides when a review prompt is due.
 * record_review_delivery trims the exit and the id and joins them into a key, then reads the JSON
 * file; a known key changes nothing, while a new one is added, raises the total and causes the
 * file to be replaced. The result says whether to prompt now. Unusable text reads as an empty
 * ledger, and write failures are dropped without an error. The path tests cover where the file
 * lives and which folders are refused.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "shell/review_ledger.h"
#include "test_support.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kDay = 86'400;
constexpr std::uint64_t kNow = 1'767'225'600;  // 2026-01-01

// Gives an empty string when the file can't be opened, so a missing file and an empty one look the
// same.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the code under test reads the file.
    std::ofstream(path, std::ios::binary) << text;
}

ino_t inode_of(const fs::path& path) {
    // lstat looks at the entry itself, not at a link's target. Comparing inodes shows whether a
    // file was replaced, even by one with identical bytes.
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_ino;
}

// Each test gets its own folder and a store whose prompts are off by default, so deliver returns
// false unless a test enables them.
struct LedgerFixture : ::testing::Test {
    test::ScratchDir dir;
    ReviewFunnelStore store;
    fs::path path;

    void SetUp() override {
        store.ledger = review_ledger_path_in(dir.path(), dir.path() / "tmp");
        ASSERT_TRUE(store.ledger);
        path = store.ledger->path;
    }

    bool deliver(std::string_view exit, std::string_view id, std::uint64_t now = kNow) {
        return record_review_delivery(store, exit, id, now);
    }
};

TEST_F(LedgerFixture, LivesInTheOvrinFolderOfTheDataFolder) {
    EXPECT_EQ(path, dir.path() / "ovrin" / "review_funnel_v1.json");
    EXPECT_FALSE(store.ledger->private_folder);
}

TEST_F(LedgerFixture, FirstDeliveryWritesTheExactFile) {
    EXPECT_FALSE(deliver("export_wav", "take-1"));
    EXPECT_EQ(read_text(path),
              "{\n"
              "  \"promptTimestamps\": [],\n"
              "  \"deliveredKeys\": [\n"
              "    \"export_wav:take-1\"\n"
              "  ],\n"
              "  \"totalDelivered\": 1\n"
              "}");
    struct stat info {};
    ASSERT_EQ(::stat(path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(ReviewLedgerText, PrettyFormWithNumbersAndEscapes) {
    DesktopReviewLedger ledger;
    // The second stamp is the largest unsigned 64-bit value, which a trip through a double would
    // round.
    ledger.prompt_timestamps = {1, 18'446'744'073'709'551'615u};
    ledger.delivered_keys = {"a:\"q\"\\", "b:line\nbreak\x01", "c:\xc3\xa9"};
    ledger.total_delivered = 7;
    EXPECT_EQ(serialize_review_ledger(ledger),
              "{\n"
              "  \"promptTimestamps\": [\n"
              "    1,\n"
              "    18446744073709551615\n"
              "  ],\n"
              "  \"deliveredKeys\": [\n"
              "    \"a:\\\"q\\\"\\\\\",\n"
              "    \"b:line\\nbreak\\u0001\",\n"
              "    \"c:\xc3\xa9\"\n"
              "  ],\n"
              "  \"totalDelivered\": 7\n"
              "}");
    EXPECT_EQ(parse_review_ledger(serialize_review_ledger(ledger)), ledger);
}

TEST_F(LedgerFixture, TheSameDeliveryTwiceCountsOnceAndLeavesTheFileAlone) {
    EXPECT_FALSE(deliver("save_bookmark", "b1"));
    const std::string before = read_text(path);
    const ino_t inode = inode_of(path);
    EXPECT_FALSE(deliver("save_bookmark", "b1"));
    EXPECT_EQ(read_text(path), before);
    EXPECT_EQ(inode_of(path), inode);
    EXPECT_EQ(read_review_ledger(path).total_delivered, 1u);
}

TEST_F(LedgerFixture, SurroundingWhiteSpaceDoesNotMatter) {
    // The U+3000 in front of the id is trimmed like ASCII white space; otherwise the second
    // delivery would form a new key and be counted.
    EXPECT_FALSE(deliver("  export_wav\t", "\xe3\x80\x80take-1\n"));
    EXPECT_EQ(read_review_ledger(path).delivered_keys, std::vector<std::string>{"export_wav:take-1"});
    EXPECT_FALSE(deliver("export_wav", "take-1"));
    EXPECT_EQ(read_review_ledger(path).total_delivered, 1u);
}

TEST_F(LedgerFixture, BlankPartsAreRefusedBeforeTheFileIsRead) {
    // A valid delivery would replace this unreadable text with a fresh ledger, so finding it
    // unchanged shows that nothing was written.
    write_text(path, "not json");
    for (auto [exit, id] : {std::pair{"export_wav", "   "}, std::pair{"", "x"},
                            std::pair{"\xc2\xa0", "x"}, std::pair{"export_wav", ""}}) {
        EXPECT_FALSE(deliver(exit, id));
    }
    EXPECT_EQ(read_text(path), "not json");
}

TEST_F(LedgerFixture, OlderFormIsMigratedAndForgotten) {
    write_text(path, R"({"lastPromptDate": 1700000000, "promptCount": 5})");
    const DesktopReviewLedger read = read_review_ledger(path);
    EXPECT_EQ(read.prompt_timestamps, std::vector<std::uint64_t>{1'700'000'000});
    EXPECT_TRUE(read.delivered_keys.empty());
    EXPECT_EQ(read.total_delivered, 5u);

    // The carried-over count of 5 rises to 6, and the rewritten file has only the current field
    // names.
    EXPECT_FALSE(deliver("ai_separate_4stem", "song"));
    EXPECT_EQ(read_text(path),
              "{\n"
              "  \"promptTimestamps\": [\n"
              "    1700000000\n"
              "  ],\n"
              "  \"deliveredKeys\": [\n"
              "    \"ai_separate_4stem:song\"\n"
              "  ],\n"
              "  \"totalDelivered\": 6\n"
              "}");
}

TEST(ReviewLedgerText, MigrationRules) {
    struct Case {
        const char* text;
        std::vector<std::uint64_t> stamps;
        std::uint64_t total;
    };
    // Old fields fill in only where the new ones give nothing: stamp 5 beats 9 and total 9 beats
    // 4, but an empty stamp list takes 77. A zero or null date adds no stamp. A total below the
    // number of keys is raised to it, so 1 with three keys reads as 3.
    const Case cases[] = {
        {R"({"lastPromptDate": 0, "promptCount": 2})", {}, 2},
        {R"({"lastPromptDate": null, "promptCount": null})", {}, 0},
        {R"({"promptTimestamps": [5], "lastPromptDate": 9})", {5}, 0},
        {R"({"totalDelivered": 9, "promptCount": 4})", {}, 9},
        {R"({"deliveredKeys": ["a:1", "a:2", "a:3"], "totalDelivered": 1})", {}, 3},
        {R"({"promptTimestamps": [], "lastPromptDate": 77, "totalDelivered": 2})", {77}, 2},
    };
    for (const auto& c : cases) {
        const auto ledger = parse_review_ledger(c.text);
        EXPECT_EQ(ledger.prompt_timestamps, c.stamps) << c.text;
        EXPECT_EQ(ledger.total_delivered, c.total) << c.text;
    }
}

TEST(ReviewLedgerText, MalformedFilesReadAsEmpty) {
    // One bad known field discards the whole ledger; nothing is read in part. Numbers must be
    // unsigned integers that fit 64 bits: 1.0 is refused, and 18446744073709551616 is one too
    // large. A null is refused for promptTimestamps although the older fields accept it, and a
    // known name may not appear twice.
    const char* bad[] = {
        "",
        "{",
        "[]",
        "null",
        R"({"totalDelivered": 3} x)",
        R"({"totalDelivered": -1})",
        R"({"totalDelivered": 1.0})",
        R"({"totalDelivered": "3"})",
        R"({"totalDelivered": 18446744073709551616})",
        R"({"promptTimestamps": null})",
        R"({"promptTimestamps": [1.5]})",
        R"({"promptTimestamps": [-1]})",
        R"({"deliveredKeys": [1]})",
        R"({"deliveredKeys": "a:b"})",
        R"({"lastPromptDate": true})",
        R"({"promptCount": -2})",
        R"({"totalDelivered": 1, "totalDelivered": 2})",
        "{\"deliveredKeys\": [\"\xff\"]}",
    };
    for (const char* text : bad) {
        EXPECT_EQ(parse_review_ledger(text), DesktopReviewLedger{}) << text;
    }
    // Unknown names are skipped, even repeated ones, and a totalDelivered inside a nested object
    // doesn't count as the top-level one.
    const auto with_extras = parse_review_ledger(
        " {\"other\": 1, \"other\": [2], \"totalDelivered\": 4, \"nested\": {\"totalDelivered\": 1}}\n ");
    EXPECT_EQ(with_extras.total_delivered, 4u);
}

TEST_F(LedgerFixture, CorruptFileIsReplacedWithAFreshLedger) {
    write_text(path, "{broken");
    EXPECT_FALSE(deliver("share_loop_link", "l1"));
    const auto ledger = read_review_ledger(path);
    EXPECT_EQ(ledger.delivered_keys, std::vector<std::string>{"share_loop_link:l1"});
    EXPECT_EQ(ledger.total_delivered, 1u);
}

TEST_F(LedgerFixture, KeepsTheNewest128KeysAndKeepsCounting) {
    // 130 deliveries against a limit of 128 push out the two oldest keys, take-0 and take-1, while
    // the total goes on to 130.
    for (int i = 0; i < 130; ++i) {
        EXPECT_FALSE(deliver("export_wav", "take-" + std::to_string(i)));
    }
    auto ledger = read_review_ledger(path);
    ASSERT_EQ(ledger.delivered_keys.size(), 128u);
    EXPECT_EQ(ledger.delivered_keys.front(), "export_wav:take-2");
    EXPECT_EQ(ledger.delivered_keys.back(), "export_wav:take-129");
    EXPECT_EQ(ledger.total_delivered, 130u);

    EXPECT_FALSE(deliver("export_wav", "take-0"));  // dropped, so counted again
    ledger = read_review_ledger(path);
    EXPECT_EQ(ledger.total_delivered, 131u);
    EXPECT_EQ(ledger.delivered_keys.back(), "export_wav:take-0");
    EXPECT_EQ(ledger.delivered_keys.front(), "export_wav:take-3");
    EXPECT_FALSE(deliver("export_wav", "take-129"));  // still known
    EXPECT_EQ(read_review_ledger(path).total_delivered, 131u);
}

TEST(ReviewPromptDue, Rules) {
    struct Case {
        const char* name;
        std::uint64_t total;
        std::vector<std::uint64_t> stamps;
        bool due;
    };
    // Three rules: at least two deliveries, at least 30 days since the newest prompt, and fewer
    // than three prompts in the last 365 days. A stamp exactly 365 days old no longer counts,
    // which leaves two of three; one second less and all three count. A future stamp blocks the
    // prompt, though subtracting it from now in unsigned numbers would wrap to a huge age. The
    // newest is found by value, since the list need not be sorted.
    const Case cases[] = {
        {"one delivery", 1, {}, false},
        {"two deliveries, never asked", 2, {}, true},
        {"asked 29 days ago", 5, {kNow - 29 * kDay}, false},
        {"asked exactly 30 days ago", 5, {kNow - 30 * kDay}, true},
        {"asked 31 days ago", 5, {kNow - 31 * kDay}, true},
        {"two prompts, newest 40 days ago", 5, {kNow - 200 * kDay, kNow - 40 * kDay}, true},
        {"three prompts this year", 5, {kNow - 300 * kDay, kNow - 200 * kDay, kNow - 100 * kDay}, false},
        {"oldest of three just past a year", 5,
         {kNow - 365 * kDay, kNow - 200 * kDay, kNow - 100 * kDay}, true},
        {"oldest of three a second short of a year", 5,
         {kNow - 365 * kDay + 1, kNow - 200 * kDay, kNow - 100 * kDay}, false},
        {"only old prompts", 5, {kNow - 400 * kDay}, true},
        {"prompt in the future", 5, {kNow + 10 * kDay}, false},
        {"newest is the largest, not the last", 5, {kNow - 10 * kDay, kNow - 100 * kDay}, false},
    };
    for (const auto& c : cases) {
        DesktopReviewLedger ledger;
        ledger.total_delivered = c.total;
        ledger.prompt_timestamps = c.stamps;
        EXPECT_EQ(review_prompt_due(ledger, kNow), c.due) << c.name;
    }
}

TEST_F(LedgerFixture, EnabledPromptsRecordTheirTimeAndDropYearOldOnes) {
    store.prompts_enabled = true;
    // The stored total is 1, so the prompt is due only because this delivery is counted first,
    // making 2. The stamp 100 is over a year old and is dropped when kNow is added; the one 40
    // days old stays.
    write_text(path, R"({"promptTimestamps": [100, )" + std::to_string(kNow - 40 * kDay) +
                         R"(], "deliveredKeys": ["a:1"], "totalDelivered": 1})");
    EXPECT_TRUE(deliver("export_wav", "t"));
    EXPECT_EQ(read_review_ledger(path).prompt_timestamps,
              (std::vector<std::uint64_t>{kNow - 40 * kDay, kNow}));
    EXPECT_FALSE(deliver("export_wav", "u"));  // asked just now
    EXPECT_EQ(read_review_ledger(path).prompt_timestamps.size(), 2u);
}

TEST_F(LedgerFixture, DisabledPromptsNeverAnswerTrueNorRecordATime) {
    write_text(path, R"({"totalDelivered": 10})");
    for (int i = 0; i < 5; ++i) {
        // With a total above two and steps of 40 days, these deliveries would be due for a prompt
        // if prompts were on.
        EXPECT_FALSE(deliver("export_wav", std::to_string(i), kNow + i * 40 * kDay));
    }
    const auto ledger = read_review_ledger(path);
    EXPECT_TRUE(ledger.prompt_timestamps.empty());
    EXPECT_EQ(ledger.total_delivered, 15u);
}

TEST_F(LedgerFixture, ReplacementKeepsTheFileMode) {
    EXPECT_FALSE(deliver("export_wav", "a"));
    // A new file put in place of the old one starts with a mode of its own, so the earlier mode
    // has to be carried over.
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    EXPECT_FALSE(deliver("export_wav", "b"));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(read_review_ledger(path).total_delivered, 2u);
}

TEST_F(LedgerFixture, WriteFailuresAreDropped) {
    // A plain file here keeps the folder from being made. The failure shows only as false, with
    // nothing thrown and the blocking file untouched.
    write_text(dir / "ovrin", "a file where the folder should be");
    EXPECT_FALSE(deliver("export_wav", "a"));
    EXPECT_EQ(read_text(dir / "ovrin"), "a file where the folder should be");
    ReviewFunnelStore nowhere;
    EXPECT_FALSE(record_review_delivery(nowhere, "export_wav", "a", kNow));
}

TEST_F(LedgerFixture, ALinkInPlaceOfTheLedgerIsNotFollowed) {
    write_text(dir / "elsewhere.json", R"({"totalDelivered": 50})");
    fs::create_directories(path.parent_path());
    fs::create_symlink(dir / "elsewhere.json", path);
    EXPECT_FALSE(deliver("export_wav", "a"));
    // Following the link would have given 51. Instead the link is treated as no ledger and a
    // regular file takes its place.
    EXPECT_EQ(read_review_ledger(path).total_delivered, 1u);
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(read_text(dir / "elsewhere.json"), R"({"totalDelivered": 50})");
}

TEST(ReviewLedgerPath, DataFolderFromTheEnvironment) {
    test::ScratchDir dir;
    test::ScopedEnv data(("XDG_DATA_HOME"), dir.path().string());
    const auto location = review_ledger_path();
    ASSERT_TRUE(location);
    EXPECT_EQ(location->path, dir.path() / "ovrin" / "review_funnel_v1.json");
    EXPECT_FALSE(location->private_folder);
}

TEST(ReviewLedgerPath, WithoutADataFolderAPrivateFolderIsUsed) {
    test::ScratchDir temp;
    // The effective user id in the name keeps users who share a temporary folder apart.
    const fs::path folder = temp.path() / ("ovrin-" + std::to_string(::geteuid()));
    const auto location = review_ledger_path_in(std::nullopt, temp.path());
    ASSERT_TRUE(location);
    EXPECT_TRUE(location->private_folder);
    EXPECT_EQ(location->path, folder / "review_funnel_v1.json");
    struct stat info {};
    // The lookup itself makes the folder, before any delivery is recorded.
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(info.st_uid, ::geteuid());

    ReviewFunnelStore store;
    store.ledger = location;
    EXPECT_FALSE(record_review_delivery(store, "export_wav", "a", kNow));
    EXPECT_EQ(read_review_ledger(location->path).total_delivered, 1u);
}

TEST(ReviewLedgerPath, AnOpenFolderOfOursIsClosed) {
    test::ScratchDir temp;
    const fs::path folder = temp.path() / ("ovrin-" + std::to_string(::geteuid()));
    ASSERT_EQ(::mkdir(folder.c_str(), 0777), 0);
    // The umask cuts the mode given to mkdir, so chmod is needed to really open the folder to
    // others.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    ASSERT_TRUE(review_ledger_path_in(std::nullopt, temp.path()));
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(ReviewLedgerPath, ALinkOrAForeignFolderIsRefused) {
    test::ScratchDir temp;
    const fs::path folder = temp.path() / ("ovrin-" + std::to_string(::geteuid()));
    fs::create_directories(temp / "target");
    // The target is a folder of our own, so the link alone has to cause the refusal.
    fs::create_directory_symlink(temp / "target", folder);
    EXPECT_FALSE(review_ledger_path_in(std::nullopt, temp.path()));

    fs::remove(folder);
    write_text(folder, "a file");
    EXPECT_FALSE(review_ledger_path_in(std::nullopt, temp.path()));

    if (::geteuid() == 0) {  // only root can hand a folder to another user
        fs::remove(folder);
        // The mode is already 0700, which leaves the owner as the only reason to refuse.
        ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
        ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_FALSE(review_ledger_path_in(std::nullopt, temp.path()));
    }
}

TEST(ReviewLedgerPath, APrivateFolderRemovedDuringTheRunIsMadeAgain) {
    test::ScratchDir temp;
    ReviewFunnelStore store;
    store.ledger = review_ledger_path_in(std::nullopt, temp.path());
    ASSERT_TRUE(store.ledger);
    // The store still holds the path found earlier, so recording has to make the folder again,
    // with mode 0700, rather than drop the write.
    fs::remove_all(store.ledger->path.parent_path());
    EXPECT_FALSE(record_review_delivery(store, "export_wav", "a", kNow));
    struct stat info {};
    ASSERT_EQ(::lstat(store.ledger->path.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(read_review_ledger(store.ledger->path).total_delivered, 1u);
}

TEST(ReviewCommand, AnswersABooleanText) {
    test::ScratchDir dir;
    AppAudioState state;
    // Without a store in the state the command still answers, and it does so as text rather than
    // as a bool.
    EXPECT_EQ(commands::cmd_record_review_delivery(state, "export_wav", "a"), "false");
    state.review = std::make_shared<ReviewFunnelStore>();
    state.review->ledger = review_ledger_path_in(dir.path(), dir.path());
    EXPECT_EQ(commands::cmd_record_review_delivery(state, "export_wav", "a"), "false");
    EXPECT_EQ(read_review_ledger(state.review->ledger->path).total_delivered, 1u);
}

}  // namespace
}  // namespace ovrin
