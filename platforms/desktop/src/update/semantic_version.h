#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin {

// A semantic version: MAJOR.MINOR.PATCH with optional pre-release
// identifiers after "-" and build metadata after "+".
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;
    std::string build;

    // The canonical text ("1.2.3-beta.1+linux").
    std::string text() const;
};

// Parses the strict form: numbers without leading zeros, identifiers of
// ASCII letters, digits and "-", numeric pre-release identifiers without
// leading zeros, no surrounding space.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Release order: build metadata is ignored, a pre-release comes before its
// release, numeric identifiers compare as numbers and before alphanumeric ones.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

// Same numbers, pre-release and build metadata.
bool same_version(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace ovrin
