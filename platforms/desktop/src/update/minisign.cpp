/*
 * Reads minisign public-key and signature files and checks Ed25519 signatures with libsodium. The
 * files arrive wrapped in an outer Base64 layer, so the key and signature lines are decoded twice:
 * read_minisign_file removes the wrapping and splits the lines, then the callers decode the binary
 * line inside. The key from parse_minisign_public_key goes into verify_minisign, which returns the
 * trusted comment only after the signature over the data and the one over the comment have both
 * passed.
 */
#include "update/minisign.h"

#include <sodium.h>

#include <cstring>
#include <vector>

namespace ovrin {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::size_t kSignatureBytes = 64;

bool sodium_ready() {
    // sodium_init returns 1 when the library is already initialised, so only a negative result is
    // a failure. The static keeps the first result for the life of the process.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

std::expected<std::vector<std::uint8_t>, std::string> decode_base64(std::string_view text,
                                                                    std::string_view what) {
    // An upper bound on the decoded size: 56 characters give 45 bytes of room for 42 decoded ones.
    // The extra 3 cover an incomplete last group and keep the buffer non-empty for empty text.
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
    std::size_t length = 0;
    const char* end = nullptr;
    // No characters are ignored, so a space or line break inside the text is an error. Because
    // `end` is passed, libsodium reports success even when it stops early; comparing it with the
    // end of the text catches trailing characters.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::unexpected(std::string(what) + " is not valid Base64");
    }
    out.resize(length);
    return out;
}

// The lines of a text file: split at "\n", a "\r" before it dropped, and no
// empty last line after a final newline.
std::vector<std::string_view> lines_of(std::string_view text) {
    // The views point into `text`, which must outlive them.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (newline == std::string_view::npos) break;
        text.remove_prefix(newline + 1);
    }
    return lines;
}

// The lines of a minisign file sent as Base64.
struct MinisignFile {
    // Owned copies, because the decoded text they are cut from is local to read_minisign_file.
    std::vector<std::string> lines;
};

std::expected<MinisignFile, std::string> read_minisign_file(std::string_view base64_file, std::string_view what) {
    // Both public functions pass through here first, so their later libsodium calls can rely on
    // the library being initialised.
    if (!sodium_ready()) {
        return std::unexpected("the signature library could not start");
    }
    auto bytes = decode_base64(base64_file, what);
    if (!bytes) return std::unexpected(bytes.error());
    const std::string text(bytes->begin(), bytes->end());
    MinisignFile file;
    for (std::string_view line : lines_of(text)) file.lines.emplace_back(line);
    return file;
}

}  // namespace

// Walks the bytes from last to first, high half of each byte first: the bytes 01 02 03 04 05 06 07
// 08 give "0807060504030201".
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    // minisign prints the id as a little-endian number.
    for (std::size_t i = key_id.size(); i-- > 0;) {
        out += kHex[key_id[i] >> 4];
        out += kHex[key_id[i] & 0xF];
    }
    return out;
}

std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_file) {
    auto file = read_minisign_file(base64_file, "the public key");
    if (!file) return std::unexpected(file.error());
    const auto& lines = file->lines;
    if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
        return std::unexpected("the public key is not a minisign public-key file");
    }
    auto raw = decode_base64(lines[1], "the public key line");
    if (!raw) return std::unexpected(raw.error());
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The length is tested first, which
    // keeps the indexing here and the two copies below in bounds.
    if (raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
        return std::unexpected("the public key is not an Ed25519 minisign key");
    }
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, key.key_id.size());
    std::memcpy(key.key.data(), raw->data() + 10, key.key.size());
    return key;
}

std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key,
                                                        std::span<const std::uint8_t> data,
                                                        std::string_view base64_file) {
    auto file = read_minisign_file(base64_file, "the signature");
    if (!file) return std::unexpected(file.error());
    const auto& lines = file->lines;
    // The count is tested before any line is indexed. The untrusted comment is checked for its
    // prefix only; no signature covers it.
    if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
        !lines[2].starts_with(kTrustedPrefix)) {
        return std::unexpected("the signature is not a minisign signature file");
    }
    auto raw = decode_base64(lines[1], "the signature line");
    if (!raw) return std::unexpected(raw.error());
    // 2 bytes of algorithm, 8 of key id and the signature: 74 in all.
    if (raw->size() != 2 + 8 + kSignatureBytes) {
        return std::unexpected("the signature line has the wrong length");
    }
    const bool prehashed = (*raw)[0] == 'E' && (*raw)[1] == 'D';
    const bool legacy = (*raw)[0] == 'E' && (*raw)[1] == 'd';
    if (!prehashed && !legacy) {
        return std::unexpected("the signature uses an unknown algorithm");
    }
    std::array<std::uint8_t, 8> key_id{};
    std::memcpy(key_id.data(), raw->data() + 2, key_id.size());
    // Comparing ids first lets the error name both keys instead of reporting a plain mismatch.
    if (key_id != key.key_id) {
        return std::unexpected("the signature was made with another key (key id " + key_id_text(key_id) +
                               ", expected " + key_id_text(key.key_id) + ")");
    }
    const std::uint8_t* signature = raw->data() + 10;
    int verified = -1;
    if (prehashed) {
        std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
        // An unkeyed hash at BLAKE2b's full 64 bytes; another length would give a different
        // message and the signature would not match.
        crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
        verified = crypto_sign_verify_detached(signature, hash.data(), hash.size(), key.key.data());
    } else {
        verified = crypto_sign_verify_detached(signature, data.data(), data.size(), key.key.data());
    }
    if (verified != 0) {
        return std::unexpected("the signature does not match the file");
    }

    const std::string_view trusted = std::string_view(lines[2]).substr(kTrustedPrefix.size());
    auto global = decode_base64(lines[3], "the trusted-comment signature");
    if (!global) return std::unexpected(global.error());
    if (global->size() != kSignatureBytes) {
        return std::unexpected("the trusted-comment signature has the wrong length");
    }
    // The second signature covers the 64 raw signature bytes followed by the comment text without
    // its prefix. This ties the comment to this signature, so one copied from another signature
    // file fails.
    std::vector<std::uint8_t> signed_comment(signature, signature + kSignatureBytes);
    signed_comment.insert(signed_comment.end(), trusted.begin(), trusted.end());
    if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(),
                                    key.key.data()) != 0) {
        return std::unexpected("the trusted comment is not signed by the key");
    }
    return std::string(trusted);
}

}  // namespace ovrin
