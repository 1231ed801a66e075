#pragma once

// One channel of 32-bit float samples as strict standard Base64 (RFC 4648
// section 4, "=" padding): little-endian bytes, no header. The decoder takes
// only the canonical form the encoder writes.

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin {

std::string encode_stem_base64(std::span<const float> samples);

// "Invalid stem base64: " + cause, or "Unaligned float32 stem payload".
std::expected<std::vector<float>, std::string> decode_stem_base64(std::string_view text);

}  // namespace ovrin
