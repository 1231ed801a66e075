#pragma once

// Stems of studio-catalogue tracks, fetched from the content server one URL per
// stem (stem i from URL i) through the disk cache, or read from the demo-track
// folder when all four name a track shipped with the program.

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_io/decoded_audio.h"
#include "lib/https_fetch.h"

namespace ovrin {

inline constexpr auto kRemoteStemRequestTimeout = std::chrono::milliseconds(18000);

struct TrackStemRef {
    std::string track_id;
    std::string file_name;  // one of the four stem file names
};

// True when the URL begins, byte for byte, with the content base followed by "/".
bool is_allowlisted_stem_url(std::string_view url, std::string_view content_base);

// (track id, stem file name) of a URL of the form
// <content base>/tracks/<track id>/<stem file>[?query]; none for any other URL.
std::optional<TrackStemRef> parse_track_stem_url(std::string_view url,
                                                 std::string_view content_base);
// The same against the content base in force.
std::optional<TrackStemRef> parse_track_stem_url(std::string_view url);

// The decoder hint of a stem URL: the text after the last '.' of the URL
// without its query, lower-cased; none without a dot.
std::optional<std::string> stem_format_hint(std::string_view url);

// What one stem worker needs; the client and the counter outlive the worker.
struct RemoteStemJob {
    std::string url;
    std::optional<std::filesystem::path> cache_path;
    const HttpsClient* client = nullptr;
    const std::atomic<std::uint64_t>* load_generation = nullptr;
    std::uint64_t generation = 0;
    std::uint32_t sample_rate = 0;
};

// One stem at the engine rate: from the cache when a cached copy decodes,
// otherwise downloaded, stored in the cache (best effort) and decoded.
std::expected<DecodedAudio, std::string> fetch_remote_stem(const RemoteStemJob& job);

}  // namespace ovrin
