#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ovrin {

struct UpdateFetchLimits {
    std::size_t max_bytes = 0;             // the body may not be longer
    std::chrono::seconds total_time{0};    // the whole transfer, redirects included
    std::chrono::seconds connect_time{10};
    // A transfer slower than `low_speed_bytes` per second for `low_speed_time` is dropped.
    long low_speed_bytes = 1024;
    std::chrono::seconds low_speed_time{30};
};

// Called for every received piece of the body with its length and the
// response's Content-Length (none when missing or not a number).
using UpdateChunkObserver = std::function<void(std::size_t bytes, std::optional<std::uint64_t> content_length)>;

// One GET with net's HTTPS client: only https is spoken, at most 5 redirects,
// each to https, peers always verified (against the system roots and
// `extra_ca_file`). Any status but 2xx, an over-long body or a broken
// transfer is an error.
std::expected<std::vector<std::uint8_t>, std::string> fetch_for_update(
    std::string_view url, const UpdateFetchLimits& limits,
    const std::optional<std::filesystem::path>& extra_ca_file, const UpdateChunkObserver& on_chunk = {});

// Parses a Content-Length value: ASCII digits only (spaces around allowed),
// within 64 bits.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

}  // namespace ovrin
