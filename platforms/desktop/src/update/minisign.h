#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ovrin {

// An Ed25519 public key as a minisign public-key file carries it.
struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

// Reads the Base64 text of a two-line minisign public-key file (an untrusted
// comment, then the Base64 key line), the form the host configuration keeps.
std::expected<MinisignPublicKey, std::string> parse_minisign_public_key(std::string_view base64_file);

// Checks a minisign signature over `data` and returns its trusted comment.
// `base64_file` is the Base64 text of the four-line signature file. Both kinds
// are accepted: "Ed" signs the bytes, "ED" their BLAKE2b-512 hash. The key id
// must be the public key's, and the global signature must cover the
// signature and the trusted comment.
std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key,
                                                        std::span<const std::uint8_t> data,
                                                        std::string_view base64_file);

// The key id as minisign prints it: 16 upper-case hexadecimal digits.
std::string key_id_text(const std::array<std::uint8_t, 8>& key_id);

}  // namespace ovrin
