/*
 * Recognises stem URLs below the content base and turns one of them into decoded audio.
 * fetch_remote_stem tries the cached file first and the network second, and compares the shared
 * load counter with the job's own number at the start and again after the download, so a job that
 * is out of date ends with "Superseded". The URL functions work on text alone.
 */
#include "lib/remote_stems.h"

#include "audio_io/decode.h"
#include "lib/content_settings.h"
#include "lib/demo_tracks.h"
#include "lib/stem_cache.h"

namespace ovrin {
namespace {

constexpr std::string_view kTracksPath = "/tracks/";

bool is_superseded(const RemoteStemJob& job) {
    return job.load_generation->load() != job.generation;
}

}  // namespace

// The size test keeps the index in range, and the slash test ends the host there: a base ending in
// ".app" does not match a URL that goes on with ".apple".
bool is_allowlisted_stem_url(std::string_view url, std::string_view content_base) {
    return url.size() > content_base.size() && url.starts_with(content_base) &&
           url[content_base.size()] == '/';
}

std::optional<TrackStemRef> parse_track_stem_url(std::string_view url,
                                                 std::string_view content_base) {
    if (!url.starts_with(content_base) ||
        !url.substr(content_base.size()).starts_with(kTracksPath)) {
        return std::nullopt;
    }
    // With the query cut off, "/tracks/abc/x.wav?v=1" leaves "abc/x.wav", which splits into "abc"
    // and "x.wav"; no slash or a second one gives none.
    std::string_view rest = url.substr(content_base.size() + kTracksPath.size());
    rest = rest.substr(0, rest.find('?'));
    const auto slash = rest.find('/');
    if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view track_id = rest.substr(0, slash);
    const std::string_view file_name = rest.substr(slash + 1);
    if (!is_valid_track_id(track_id) || !is_stem_file_name(file_name)) {
        return std::nullopt;
    }
    return TrackStemRef{std::string(track_id), std::string(file_name)};
}

std::optional<TrackStemRef> parse_track_stem_url(std::string_view url) {
    return parse_track_stem_url(url, content_base_url());
}

std::optional<std::string> stem_format_hint(std::string_view url) {
    // The query goes first because a dot in it would win: "x.WAV?v=2.1" gives "wav".
    const std::string_view path = url.substr(0, url.find('?'));
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    std::string hint(path.substr(dot + 1));
    for (char& c : hint) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return hint;
}

std::expected<DecodedAudio, std::string> fetch_remote_stem(const RemoteStemJob& job) {
    if (is_superseded(job)) {
        return std::unexpected(std::string("Superseded"));
    }
    if (job.cache_path && is_regular_file_at(*job.cache_path)) {
        if (auto cached = decode_audio_file(*job.cache_path, job.sample_rate)) {
            return cached;
        }
        // A damaged cached copy is simply fetched again.
    }

    auto response = job.client->get(job.url);
    if (!response) {
        if (response.error().stage == HttpFailureStage::kBody) {
            return std::unexpected("Failed reading stem bytes: " + response.error().cause);
        }
        return std::unexpected("Failed downloading stem '" + job.url +
                               "': " + response.error().cause);
    }
    if (response->status < 200 || response->status > 299) {
        const auto reason = http_reason_phrase(response->status);
        return std::unexpected("Stem HTTP " + std::to_string(response->status) + " " +
                               std::string(reason.value_or("<unknown status code>")) + ": " +
                               job.url);
    }
    // The download may have taken long, so the counter is read again before anything is cached or
    // decoded.
    if (is_superseded(job)) {
        return std::unexpected(std::string("Superseded"));
    }
    if (job.cache_path) {
        // Best effort: a stem that cannot be cached still loads.
        (void)store_cached_stem(*job.cache_path, response->body);
    }
    // Decoding comes after the cache write because it takes the body by move.
    return decode_audio_bytes(std::move(response->body), stem_format_hint(job.url),
                              job.sample_rate);
}

}  // namespace ovrin
