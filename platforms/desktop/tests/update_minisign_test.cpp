// Signatures made by the minisign tool with keys made for this run.

#include <gtest/gtest.h>

#include "update/minisign.h"
#include "update_fixtures.h"

namespace ovrin {
namespace {

using test::base64;
using test::read_file;

// Takes the content itself, not the path of a file.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Decoded Base64 is shorter than its text, four characters giving at most three bytes, so a buffer
// of the text's size is enough. It is cut to the decoded length afterwards.
std::string unbase64(const std::string& text) {
    std::string out(text.size(), '\0');
    std::size_t length = 0;
    sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                      nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL);
    out.resize(length);
    return out;
}

// Replaces line `index` of a Base64-wrapped text file.
std::string with_line(const std::string& base64_file, std::size_t index, const std::string& line) {
    std::string text = unbase64(base64_file);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        // A last line without a newline ends the loop. In that case `end - start` above is a huge
        // count, which substr limits to the rest of the text.
        start = end == std::string::npos ? text.size() : end + 1;
    }
    // at() throws for a line that does not exist, so a wrong index cannot pass unnoticed.
    lines.at(index) = line;
    std::string out;
    // Adds a newline after each line, so the rebuilt file ends with one even if the input did not.
    for (const auto& l : lines) out += l + "\n";
    return base64(out);
}

std::string line_of(const std::string& base64_file, std::size_t index) {
    const std::string text = unbase64(base64_file);
    std::size_t start = 0;
    for (std::size_t i = 0; i < index; ++i) start = text.find('\n', start) + 1;
    return text.substr(start, text.find('\n', start) - start);
}

// Key pairs are made once for the whole suite and shared by its tests, which change only their own
// copies of signatures and key texts. "release" is the key the tests trust, "other" a second valid
// one.
class Minisign : public ::testing::Test {
protected:
    // The scratch folder must come first, because the keys and the signed file are written into
    // it. TearDownTestSuite deletes in the reverse order.
    static void SetUpTestSuite() {
        scratch_ = new test::ScratchDir();
        keys_ = new test::MinisignKeys(test::make_minisign_keys(scratch_->path(), "release"));
        other_ = new test::MinisignKeys(test::make_minisign_keys(scratch_->path(), "other"));
        test::write_file(scratch_->path() / "installer.bin", kPayload);
    }
    static void TearDownTestSuite() {
        delete other_;
        delete keys_;
        delete scratch_;
    }
    static MinisignPublicKey key(const test::MinisignKeys& keys) {
        auto parsed = parse_minisign_public_key(keys.public_key());
        EXPECT_TRUE(parsed) << parsed.error();
        return *parsed;
    }
    // Signs the file on disk, while the tests verify bytes in memory. Both come from kPayload, so
    // they must stay the same for a signature to match. `legacy` selects the "Ed" kind.
    static std::string sign(const test::MinisignKeys& keys, bool legacy, const std::string& comment = "version:1.0.5") {
        return test::minisign_signature(keys, scratch_->path() / "installer.bin", comment, legacy);
    }

    static constexpr const char* kPayload = "the release archive's bytes\n";
    static test::ScratchDir* scratch_;
    static test::MinisignKeys* keys_;
    static test::MinisignKeys* other_;
};
test::ScratchDir* Minisign::scratch_ = nullptr;
test::MinisignKeys* Minisign::keys_ = nullptr;
test::MinisignKeys* Minisign::other_ = nullptr;

TEST_F(Minisign, BothSignatureKindsVerifyAndGiveTheTrustedComment) {
    for (bool legacy : {false, true}) {
        const std::string signature = sign(*keys_, legacy, "version:1.0.5 file:ovrin.tar.gz");
        // "ED" signs the BLAKE2b-512 hash, "Ed" the bytes themselves.
        EXPECT_EQ(unbase64(line_of(signature, 1)).substr(0, 2), legacy ? "Ed" : "ED");
        const auto trusted = verify_minisign(key(*keys_), bytes_of(kPayload), signature);
        ASSERT_TRUE(trusted) << trusted.error();
        EXPECT_EQ(*trusted, "version:1.0.5 file:ovrin.tar.gz");
    }
}

TEST_F(Minisign, ATamperedByteFailsForBothKinds) {
    for (bool legacy : {false, true}) {
        std::string changed = kPayload;
        // Flips the lowest bit of the fourth byte, turning the space after "the" into "!". The
        // length stays the same, so the content alone makes the difference.
        changed[3] ^= 0x01;
        const auto trusted = verify_minisign(key(*keys_), bytes_of(changed), sign(*keys_, legacy));
        ASSERT_FALSE(trusted);
        EXPECT_EQ(trusted.error(), "the signature does not match the file");
    }
}

TEST_F(Minisign, AnAlteredTrustedCommentFailsTheGlobalSignature) {
    for (bool legacy : {false, true}) {
        const std::string altered = with_line(sign(*keys_, legacy), 2, "trusted comment: version:9.9.9");
        const auto trusted = verify_minisign(key(*keys_), bytes_of(kPayload), altered);
        ASSERT_FALSE(trusted);
        EXPECT_EQ(trusted.error(), "the trusted comment is not signed by the key");
    }
}

TEST_F(Minisign, AnotherKeyIsRefusedByItsKeyId) {
    const auto trusted = verify_minisign(key(*keys_), bytes_of(kPayload), sign(*other_, false));
    ASSERT_FALSE(trusted);
    // The key ids differ from run to run, so the fixed start of the message is compared and our
    // key's id is then looked for in the rest.
    EXPECT_TRUE(trusted.error().starts_with("the signature was made with another key (key id ")) << trusted.error();
    EXPECT_NE(trusted.error().find(key_id_text(key(*keys_).key_id)), std::string::npos);
}

TEST_F(Minisign, AnotherKeyWearingOurKeyIdFailsTheSignature) {
    // The other key's signature relabelled with our key id.
    const std::string signature = sign(*other_, false);
    std::string raw = unbase64(line_of(signature, 1));
    const auto ours = key(*keys_).key_id;
    // The decoded line holds 2 algorithm bytes, 8 key id bytes and a 64-byte signature. Replacing
    // bytes 2 to 9 gets past the key id comparison, which leaves the signature check itself to
    // refuse the other key.
    raw.replace(2, 8, reinterpret_cast<const char*>(ours.data()), 8);
    const auto trusted = verify_minisign(key(*keys_), bytes_of(kPayload), with_line(signature, 1, base64(raw)));
    ASSERT_FALSE(trusted);
    EXPECT_EQ(trusted.error(), "the signature does not match the file");
}

TEST_F(Minisign, MalformedSignaturesAreRefused) {
    const std::string good = sign(*keys_, false);
    std::string raw = unbase64(line_of(good, 1));
    std::string unknown_kind = raw;
    // Gives "EX", neither of the two known kinds, with the length unchanged so that the length
    // check does not answer first.
    unknown_kind[1] = 'X';
    // with_line wraps its result in valid Base64 again, so those rows fail on the line they change
    // and not on the outer encoding. A whole signature line decodes to 74 bytes; cutting it to 40
    // keeps the algorithm and key id but not the full signature.
    const struct {
        std::string signature;
        const char* error;
    } cases[] = {
        {"not base64!", "the signature is not valid Base64"},
        {base64("untrusted comment: x\n"), "the signature is not a minisign signature file"},
        {with_line(good, 0, "comment: x"), "the signature is not a minisign signature file"},
        {with_line(good, 2, "comment: version:1.0.5"), "the signature is not a minisign signature file"},
        {with_line(good, 1, base64(raw.substr(0, 40))), "the signature line has the wrong length"},
        {with_line(good, 1, base64(unknown_kind)), "the signature uses an unknown algorithm"},
        {with_line(good, 1, "%%%"), "the signature line is not valid Base64"},
        {with_line(good, 3, base64("short")), "the trusted-comment signature has the wrong length"},
        {"", "the signature is not a minisign signature file"},
    };
    for (const auto& c : cases) {
        const auto trusted = verify_minisign(key(*keys_), bytes_of(kPayload), c.signature);
        ASSERT_FALSE(trusted) << c.error;
        EXPECT_EQ(trusted.error(), c.error);
    }
}

TEST_F(Minisign, PublicKeysAreReadOnlyInTheirFileForm) {
    const std::string file = read_file(keys_->public_file);
    // The key line follows the comment line. It encodes 2 algorithm bytes, 8 key id bytes and 32
    // key bytes, 42 in all, which makes 56 Base64 characters without padding.
    const std::string key_line = file.substr(file.find('\n') + 1, 56);
    std::string wrong_kind = unbase64(key_line);
    // Turns "Ed" into "ED", which is a kind of signature and not of key.
    wrong_kind[1] = 'D';
    // The accepted form is the whole two-line file wrapped in Base64 once more. The final newline
    // may be missing, but a bare key line, wrapped or not, and a third line are refused.
    const struct {
        std::string text;
        bool valid;
    } cases[] = {
        {keys_->public_key(), true},
        {base64(file.substr(0, file.size() - 1)), true},  // without the final newline
        {base64(key_line), false},                          // the key line alone
        {key_line, false},
        {base64("untrusted comment: k\n" + base64(wrong_kind) + "\n"), false},
        {base64("untrusted comment: k\n" + base64(wrong_kind.substr(0, 30)) + "\n"), false},
        {base64(file + "extra line\n"), false},
        {"", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_minisign_public_key(c.text).has_value(), c.valid) << c.text;
    }
    // The host configuration keeps 152 characters.
    EXPECT_EQ(keys_->public_key().size(), 152u);
}

}  // namespace
}  // namespace ovrin
