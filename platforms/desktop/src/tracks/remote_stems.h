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

#include "decode/decoded_audio.h"
#include "state/app_audio_state.h"
#include "tracks/demo_tracks.h"
#include "net/https_fetch.h"
#include "tracks/track_loading.h"

namespace ovrin {

inline constexpr auto kRemoteStemRequestTimeout = std::chrono::milliseconds(18000);
// The largest stem file accepted, downloaded or cached: 256 MiB, some 23 minutes
// of 16-bit stereo WAV at 48 kHz and hours of compressed audio. Four stems load
// at once, so a broken or hostile server can hold at most 1 GiB of them.
inline constexpr std::uint64_t kMaxRemoteStemBytes = 256ull << 20;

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
    // The content base the URL and every redirect it takes must stay under
    // (scheme, host and port); empty allows no address at all.
    std::string content_base;
};

// One stem at the engine rate: from the cache when a cached copy decodes,
// otherwise downloaded (at most kMaxRemoteStemBytes, every hop under the
// content base, the body's end verified), stored in the cache (best effort)
// and decoded.
std::expected<DecodedAudio, std::string> fetch_remote_stem(const RemoteStemJob& job);

// Fetches every stem on its own thread (18 s request limit), cuts them to the
// shortest and installs them as the current track. `cache_paths` holds one
// entry per URL. Blocks: run on a blocking worker.
std::expected<LoadedTrackInfo, std::string> load_remote_stems_task(
    AppAudioState& state, const std::vector<std::string>& urls,
    const std::vector<std::optional<std::filesystem::path>>& cache_paths,
    std::optional<std::string> title, std::uint64_t generation);

// Body of cmd_load_remote_stem_urls: checks the count and the allow-list
// (refusals leave the load generation alone), takes the demo-track road when
// all four URLs name one shipped track, and otherwise loads from the content
// server through the cache. Blocks.
std::expected<LoadedTrackInfo, std::string> load_remote_stem_urls_command(
    AppAudioState& state, const DemoTrackRoots& roots, const std::vector<std::string>& urls,
    std::optional<std::string> title);

}  // namespace ovrin
