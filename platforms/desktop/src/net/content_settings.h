#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ovrin {

// The content server that serves model catalogues, models, stems and releases:
// an https URL of scheme and host (an optional port), without a trailing slash.
inline constexpr std::string_view kDefaultContentBase = "https://cdn.ovrin.app";

// Environment overrides for tests and staging deployments.
inline constexpr const char* kContentBaseEnv = "OVRIN_CONTENT_BASE";
inline constexpr const char* kExtraCaFileEnv = "OVRIN_EXTRA_CA_FILE";

// True for "https://" followed by a host of letters, digits, dots and dashes and
// an optional ":port", with nothing after it.
bool is_valid_content_base(std::string_view base);

// The content base in force: OVRIN_CONTENT_BASE when it is set and valid,
// otherwise the compiled-in default. An invalid override is ignored so that it
// can never widen the address allow-lists built from the base.
std::string content_base_url();

// A PEM file of extra root certificates trusted beside the system ones
// (OVRIN_EXTRA_CA_FILE), or none when the variable is unset or empty.
std::optional<std::filesystem::path> extra_ca_file();

}  // namespace ovrin
