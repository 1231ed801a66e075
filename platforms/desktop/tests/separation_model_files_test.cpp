// Model ids, the model folder, companions, the cached rule and clearing.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <thread>

#include "separation/ai_commands.h"
#include "separation/model_files.h"
#include "separation/stem_separation.h"
#include "test_support.h"

namespace ovrin {
namespace {

namespace fs = std::filesystem;

// Writes exactly `size` bytes in blocks of 65536, the last one shorter: 5,000,000 bytes are 76
// full blocks and 19,264 more. An existing file is truncated first, so a second call can also make
// it smaller. The exact size is what the cached rule is tested on.
void write_bytes(const fs::path& path, std::size_t size, char fill = 'x') {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    std::string block(65536, fill);
    for (std::size_t left = size; left > 0;) {
        const std::size_t n = std::min(left, block.size());
        out.write(block.data(), static_cast<std::streamsize>(n));
        left -= n;
    }
}

// The stream is a temporary that closes at the end of its statement, so the text is in the file
// before the caller goes on.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Points the data folder at a scratch folder, so the tests neither see nor change models installed
// for the user. models() spells the path out by hand, which checks the code's own path instead of
// repeating it.
class ModelFiles : public ::testing::Test {
protected:
    void SetUp() override { data_.emplace("XDG_DATA_HOME", (scratch_.path() / "data").string()); }
    fs::path models() const { return scratch_.path() / "data" / "ovrin" / "models"; }
    test::ScratchDir scratch_;
    std::optional<test::ScopedEnv> data_;
};

// Ids are trimmed and put in lower case before the aliases are looked up, and none, empty or blank
// means v3.1. An unknown id comes back trimmed and in lower case. Whether it is acceptable is not
// decided here: "v 4" passes through and is refused only when a path is made from it.
TEST(SeparationModelIds, AliasTable) {
    struct Case { std::optional<std::string> in; std::string out; };
    const Case cases[] = {
        {std::nullopt, "v3.1"}, {"", "v3.1"},       {"  \t ", "v3.1"},   {"lite", "v3.1"},    {" LiTe ", "v3.1"},
        {"v3", "v3.1"},         {"V3.1\n", "v3.1"}, {"hd", "v4-hd"},     {" HD", "v4-hd"},    {"v4", "v4-hd"},
        {"V4-HD", "v4-hd"},     {"Flagship ", "v4-hd"}, {"  My-Model ", "my-model"}, {"v 4", "v 4"},
    };
    for (const Case& c : cases) {
        // Keeps "no id" apart from "empty id", which are separate cases of the table. The view
        // points into the table entry, which outlives the call.
        const std::optional<std::string_view> in = c.in ? std::optional<std::string_view>(*c.in) : std::nullopt;
        EXPECT_EQ(normalize_model_id(in), c.out) << (c.in ? *c.in : "(none)");
    }
}

// The built-in models have fixed folders, and each other id gets its own folder under custom.
// Since the id becomes part of a path, it must start with a letter or digit, may not contain "..",
// a slash, a backslash, a space or a non-ASCII letter, and may be 48 characters long but not 49.
TEST_F(ModelFiles, PathsAndRefusedIds) {
    EXPECT_EQ(*model_file_path("v3.1"), models() / "v3" / "ovrin_4stem_v3.onnx");
    EXPECT_EQ(*model_file_path("flagship"), models() / "v4" / "ovrin_4stem_v4_hd.onnx");
    EXPECT_EQ(*model_file_path("a.b_c"), models() / "custom" / "a.b_c" / "a.b_c.onnx");
    EXPECT_EQ(*model_file_path("7"), models() / "custom" / "7" / "7.onnx");
    EXPECT_TRUE(model_file_path(std::string(48, 'm')).has_value());
    for (const std::string& id : std::vector<std::string>{"-a", ".a", "_a", "a..b", "a/b", "a\\b", "a b", "a\xC3\xA9", std::string(49, 'm')}) {
        const auto path = model_file_path(id);
        ASSERT_FALSE(path.has_value()) << id;
        EXPECT_EQ(path.error(), "Unsafe AI model id: " + id);
    }
    const auto model = *model_file_path("a.b");
    // The suffix goes after the whole file name. Replacing the extension would give a.b.sha256
    // instead of a.b.onnx.sha256.
    EXPECT_EQ(model_companion_path(model, "sha256").filename(), "a.b.onnx.sha256");
    EXPECT_EQ(model_companion_path(model, "part").filename(), "a.b.onnx.part");
}

TEST_F(ModelFiles, CachedRule) {
    const auto v3 = *model_file_path("v3.1");
    // The file is nothing but 'x' and still counts as cached: for this model the rule looks at the
    // exact size, and one byte more or less fails. The content is checked only when the model is
    // about to be used.
    write_bytes(v3, kStandardModelBytes);
    EXPECT_TRUE(is_model_cached("lite"));
    // No companion files were written, so digest and version come from the built-in values.
    auto sidecars = read_model_sidecars(v3, "v3.1");
    EXPECT_EQ(sidecars.digest, std::string(kStandardModelSha256));
    EXPECT_EQ(sidecars.version, "3.1.0");
    write_bytes(v3, kStandardModelBytes + 1);
    EXPECT_FALSE(is_model_cached("v3.1"));
    write_bytes(v3, kStandardModelBytes - 1);
    EXPECT_FALSE(is_model_cached("v3.1"));

    const auto custom = *model_file_path("big");
    write_bytes(custom, 4'999'999);
    // A custom model has no built-in size, so it needs this digest file and at least 5,000,000
    // bytes. The file stays in place for both sizes, which leaves the size as the only difference.
    write_text(model_companion_path(custom, "sha256"), std::string(64, 'c') + "\n");
    EXPECT_FALSE(is_model_cached("big"));
    write_bytes(custom, 5'000'000);
    EXPECT_TRUE(is_model_cached("big"));
    // A refused id is simply not cached; the question has no error answer.
    EXPECT_FALSE(is_model_cached("bad id"));
}

TEST_F(ModelFiles, FoldersFifosAndLinksAreNotModels) {
    const auto hd = *model_file_path("v4-hd");
    fs::create_directories(hd);  // a folder at the model path
    // With a valid digest file beside it, only the kind of the entry can be the reason for the
    // refusals that follow.
    write_text(model_companion_path(hd, "sha256"), std::string(64, 'c'));
    EXPECT_FALSE(is_model_cached("v4-hd"));
    fs::remove(hd);
    // Opening a FIFO for reading normally blocks until someone opens it for writing, and here
    // nobody does. Code that opens the path before looking at its type would hang this test.
    ASSERT_EQ(::mkfifo(hd.c_str(), 0600), 0);
    EXPECT_FALSE(is_model_cached("v4-hd"));
    EXPECT_FALSE(regular_file_size(hd).has_value());
    // Hashing a FIFO neither hangs nor succeeds.
    const auto digest = sha256_file_hex(hd);
    ASSERT_FALSE(digest.has_value());
    EXPECT_EQ(digest.error().rfind("Failed opening file for SHA-256: ", 0), 0u);
    fs::remove(hd);
    // The target is large enough to count as a model by itself, so it is the link that is refused.
    write_bytes(scratch_.path() / "elsewhere.onnx", 6'000'000);
    fs::create_symlink(scratch_.path() / "elsewhere.onnx", hd);
    EXPECT_FALSE(is_model_cached("v4-hd"));
}

TEST_F(ModelFiles, Sidecars) {
    const auto hd = *model_file_path("v4-hd");
    write_bytes(hd, 5'000'000);
    struct Case { std::string digest_file; std::optional<std::string> digest; };
    // A digest is trimmed and put in lower case, then must be 64 hex digits. The last case has the
    // right length, 32 + 1 + 31 = 64, and fails only because of the dash.
    const Case cases[] = {
        {"  " + std::string(64, 'A') + " \n", std::string(64, 'a')},
        {std::string(63, 'a'), std::nullopt},
        {std::string(65, 'a'), std::nullopt},
        {std::string(32, 'a') + "-" + std::string(31, 'a'), std::nullopt},
    };
    for (const Case& c : cases) {
        write_text(model_companion_path(hd, "sha256"), c.digest_file);
        EXPECT_EQ(read_model_sidecars(hd, "v4-hd").digest, c.digest) << c.digest_file;
    }
    // There is no version file yet, so the built-in version of this model is given. The file
    // written next overrides it.
    EXPECT_EQ(read_model_sidecars(hd, "v4-hd").version, "4.0.0");
    write_text(model_companion_path(hd, "version"), " 4.2.1-beta \n");
    EXPECT_EQ(read_model_sidecars(hd, "v4-hd").version, "4.2.1-beta");
    const auto custom = *model_file_path("c1");
    write_bytes(custom, 10);
    write_text(model_companion_path(custom, "version"), "  \n ");
    // A blank version file counts as none, and a custom model has no built-in version to fall back
    // on. The 10-byte model shows that companions are read whatever the model's size.
    EXPECT_EQ(read_model_sidecars(custom, "c1").version, std::nullopt);
}

TEST_F(ModelFiles, ClearDeletesModelAndCompanionsButNotThePartFile) {
    AiSessionCache cache;
    const auto custom = *model_file_path("c2");
    write_bytes(custom, 5'000'000);
    write_text(model_companion_path(custom, "sha256"), std::string(64, 'c'));
    write_text(model_companion_path(custom, "version"), "1");
    write_text(model_companion_path(custom, "part"), "partial");
    ASSERT_TRUE(clear_model_files(cache, "c2").has_value());
    EXPECT_FALSE(fs::exists(custom));
    EXPECT_FALSE(fs::exists(model_companion_path(custom, "sha256")));
    EXPECT_FALSE(fs::exists(model_companion_path(custom, "version")));
    EXPECT_TRUE(fs::exists(model_companion_path(custom, "part")));
    // Clearing a model that was never there succeeds, so callers need not ask first. Only an
    // unacceptable id is an error.
    EXPECT_TRUE(clear_model_files(cache, "never-downloaded").has_value());
    EXPECT_EQ(clear_model_files(cache, "a b").error(), "Unsafe AI model id: a b");
}

TEST_F(ModelFiles, ClearRefusesInsteadOfWaitingForASeparation) {
    AppAudioState state;
    state.ai_session = std::make_shared<AiSessionCache>();
    // The test's own thread holds the mutex, so the command must try the lock and give up. Waiting
    // for it would never end, as the unlock comes after the call.
    std::unique_lock running(state.ai_session->mutex);  // a separation holds it
    const auto refused = cmd_clear_ai_model(state, {std::nullopt, "v4-hd"});
    ASSERT_FALSE(refused.has_value());
    EXPECT_NE(refused.error().find("running separation"), std::string::npos);
    running.unlock();
    EXPECT_EQ(cmd_clear_ai_model(state, {"hd", std::nullopt}).value(), "null");
    // The message shows the id after trimming and lower-casing, not as it was typed.
    EXPECT_EQ(cmd_clear_ai_model(state, {std::nullopt, " Bad Id "}).error(), "Unsafe AI model id: bad id");
}

TEST_F(ModelFiles, StatusCommand) {
    write_bytes(*model_file_path("v3.1"), kStandardModelBytes);
    EXPECT_EQ(cmd_ai_model_status({}).value(), "true");
    EXPECT_EQ(cmd_ai_model_status({"hd", std::nullopt}).value(), "false");
    EXPECT_EQ(cmd_ai_model_status({"hd", "lite"}).value(), "true");  // modelId wins
    // An unacceptable id gives a plain "false" here, while the clear command answers the same kind
    // of id with an error.
    EXPECT_EQ(cmd_ai_model_status({std::nullopt, "../x"}).value(), "false");
}

// An empty file has a digest like any other, while a missing one is an error with the system's
// reason. In hex_lower, 0x00 and 0x0f must keep their leading zeros, or the text would be shorter
// than two digits per byte.
TEST_F(ModelFiles, Sha256) {
    write_text(scratch_.path() / "empty", "");
    write_text(scratch_.path() / "abc", "abc");
    EXPECT_EQ(*sha256_file_hex(scratch_.path() / "empty"),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(*sha256_file_hex(scratch_.path() / "abc"),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    const auto missing = sha256_file_hex(scratch_.path() / "missing");
    EXPECT_EQ(missing.error(), "Failed opening file for SHA-256: No such file or directory");
    const std::uint8_t bytes[] = {0x00, 0x0f, 0xa5, 0xff};
    EXPECT_EQ(hex_lower(bytes), "000fa5ff");
}

// The folder in the shared temporary directory is named after the user id, so another user could
// have made it first. It is accepted only as a real folder, owned by this user, with mode 0700.
TEST(SeparationModelFolder, TemporaryFallbackIsPrivateOrRefused) {
    test::ScratchDir temp;
    const fs::path own = temp / ("ovrin-" + std::to_string(::getuid()));
    const auto made = private_temp_models_dir(temp.path());
    ASSERT_TRUE(made.has_value()) << made.error();
    EXPECT_EQ(*made, own / "ovrin" / "models");
    struct stat info {};
    // lstat looks at the entry itself and does not follow a link, so the mode checked next is that
    // of the folder just made.
    ASSERT_EQ(::lstat(own.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    struct Case { const char* name; std::function<void()> plant; std::string reason; };
    const Case cases[] = {
        {"open to others", [&] { ::chmod(own.c_str(), 0755); }, "open to other users"},
        {"a link", [&] {
             // The target is private too, so that being a link is the only thing wrong with the
             // entry.
             fs::create_directory(temp / "elsewhere");
             ::chmod((temp / "elsewhere").c_str(), 0700);
             fs::create_directory_symlink(temp / "elsewhere", own);
         }, "not a folder"},
        {"a file", [&] { std::ofstream(own) << "x"; }, "not a folder"},
        {"another user's", [&] {
             fs::create_directory(own);
             ::chmod(own.c_str(), 0700);
             if (::chown(own.c_str(), ::getuid() + 4242, static_cast<gid_t>(-1)) != 0) GTEST_SKIP();
         }, "owned by another user"},
    };
    for (const Case& c : cases) {
        // Each case starts from nothing. For the link, remove_all deletes only the link and leaves
        // its target.
        fs::remove_all(own);
        if (std::string(c.name) != "open to others") {
            c.plant();
        } else {
            // This case needs a properly made folder first, whose mode is then widened. The others
            // put their entry in place before the function has made anything.
            ASSERT_TRUE(private_temp_models_dir(temp.path()).has_value());
            c.plant();
        }
        // A folder with the wrong mode is refused, not quietly set right.
        const auto refused = private_temp_models_dir(temp.path());
        ASSERT_FALSE(refused.has_value()) << c.name;
        EXPECT_EQ(refused.error(), "AI model folder unavailable: " + own.string() + " is " + c.reason) << c.name;
    }
}

}  // namespace
}  // namespace ovrin
