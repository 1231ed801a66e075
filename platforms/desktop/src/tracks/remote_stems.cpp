/*
 * Loads one to four stems named by URL as the current track. The command checks the count and the
 * prefix of every URL before it calls begin_load, so a refusal leaves the current load running.
 * Four URLs that name files of one shipped track are then read from the demo folder; any other set
 * is fetched, one thread per stem, through the disk cache. The workers share the HTTP client and
 * compare their generation with the common counter, giving up when a newer load has begun. The
 * decoded stems are cut to one length and installed together, or not at all.
 */
#include "tracks/remote_stems.h"

#include <algorithm>
#include <exception>
#include <thread>

#include "decode/decode.h"
#include "net/content_settings.h"
#include "tracks/demo_tracks.h"
#include "tracks/stem_cache.h"

namespace ovrin {
namespace {

constexpr std::string_view kTracksPath = "/tracks/";

// The counter is read afresh on each call, since another thread may start a newer load at any
// moment.
bool is_superseded(const RemoteStemJob& job) {
    return job.load_generation->load() != job.generation;
}

}  // namespace

// The strict size test keeps the index in the last condition within the URL. The slash matters
// because a plain prefix test would also accept a longer host name or port that merely begins with
// the base.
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
    std::string_view rest = url.substr(content_base.size() + kTracksPath.size());
    rest = rest.substr(0, rest.find('?'));
    const auto slash = rest.find('/');
    // Exactly one slash is allowed, so neither a bare track id nor a deeper path gets through.
    if (slash == std::string_view::npos || rest.find('/', slash + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view track_id = rest.substr(0, slash);
    const std::string_view file_name = rest.substr(slash + 1);
    // Both parts are later used as folder and file names on disk, so they must pass these checks
    // before they leave this function.
    if (!is_valid_track_id(track_id) || !is_stem_file_name(file_name)) {
        return std::nullopt;
    }
    return TrackStemRef{std::string(track_id), std::string(file_name)};
}

std::optional<TrackStemRef> parse_track_stem_url(std::string_view url) {
    return parse_track_stem_url(url, content_base_url());
}

std::optional<std::string> stem_format_hint(std::string_view url) {
    // The query goes first, or a dot inside it would be taken for the start of the extension.
    const std::string_view path = url.substr(0, url.find('?'));
    const auto dot = path.rfind('.');
    if (dot == std::string_view::npos) {
        return std::nullopt;
    }
    // A path that ends in a dot gives an empty hint, which is not the same as none.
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
    if (job.cache_path) {
        // Either failure, reading or decoding, falls through to the download. A cached copy that
        // decodes returns here without touching the network.
        if (auto bytes = read_cached_stem(*job.cache_path, kMaxRemoteStemBytes)) {
            if (auto cached = decode_audio_bytes(std::move(*bytes), stem_format_hint(job.url),
                                                 job.sample_rate)) {
                return cached;
            }
        }
        // A damaged cached copy, or something that is not a file, is fetched again.
    }

    HttpsRequest request;
    request.url = job.url;
    request.allowed_bases = {job.content_base};
    request.max_body_bytes = kMaxRemoteStemBytes;
    auto response = job.client->get(request);
    if (!response) {
        // A failure while the body arrives gets its own text; every earlier stage counts as a
        // failed download.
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
    // The download may have taken seconds, so the generation is tested again before time goes into
    // storing and decoding a stem nobody wants.
    if (is_superseded(job)) {
        return std::unexpected(std::string("Superseded"));
    }
    // This has to come before the decode below, which takes the body over by move.
    if (job.cache_path) {
        // Best effort: a stem that cannot be cached still loads.
        (void)store_cached_stem(*job.cache_path, response->body);
    }
    return decode_audio_bytes(std::move(response->body), stem_format_hint(job.url),
                              job.sample_rate);
}

std::expected<LoadedTrackInfo, std::string> load_remote_stems_task(
    AppAudioState& state, const std::vector<std::string>& urls,
    const std::vector<std::optional<std::filesystem::path>>& cache_paths,
    std::optional<std::string> title, std::uint64_t generation) {
    auto client = HttpsClient::create({kRemoteStemRequestTimeout, {}, extra_ca_file()});
    const std::string content_base = content_base_url();
    if (!client) {
        return std::unexpected("HTTP client error: " + client.error());
    }

    // Bounds the index for both lists, should they differ in length.
    const std::size_t count = std::min(urls.size(), cache_paths.size());
    // Sized before any worker starts, so each thread writes only its own slot and needs no lock.
    // Each slot begins as an error, so one that was never filled cannot pass for a stem.
    std::vector<std::expected<DecodedAudio, std::string>> outcomes(
        count, std::unexpected(std::string()));
    {
        // The threads are joined at the end of this block, also when starting one of them throws.
        // That keeps the captured references valid for as long as a worker runs.
        std::vector<std::jthread> workers;
        workers.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            workers.emplace_back([&, i] {
                // An exception that left the thread function would end the whole program, so it
                // becomes this stem's error.
                try {
                    const RemoteStemJob job{urls[i],       cache_paths[i],
                                            &*client,      &state.load_generation,
                                            generation,    state.sample_rate,
                                            content_base};
                    outcomes[i] = fetch_remote_stem(job);
                } catch (...) {
                    outcomes[i] = std::unexpected(std::string("Stem worker panicked"));
                }
            });
        }
    }  // every worker has ended here

    // One failed stem fails the load. The error reported is the first in URL order, not the first
    // to happen.
    for (auto& outcome : outcomes) {
        if (!outcome) {
            return std::unexpected(std::move(outcome.error()));
        }
    }
    // Stems of 480000, 479900 and 480000 frames give 479900. The length is taken from the left
    // channels, and an empty list gives 0 and ends in the error below.
    std::size_t frames = outcomes.empty() ? 0 : outcomes.front()->left.size();
    for (const auto& outcome : outcomes) {
        frames = std::min(frames, outcome->left.size());
    }
    if (frames == 0) {
        return std::unexpected(std::string("Decoded remote stems contained 0 frames"));
    }
    std::vector<StereoStem> stems;
    stems.reserve(outcomes.size());
    for (auto& outcome : outcomes) {
        StereoStem stem{std::move(outcome->left), std::move(outcome->right)};
        // The min lets resize only shorten: a channel with fewer frames is not padded here.
        stem.left.resize(std::min(stem.left.size(), frames));
        stem.right.resize(std::min(stem.right.size(), frames));
        stems.push_back(std::move(stem));
    }
    return load_stems_for_generation(state, generation, std::move(stems), std::nullopt, frames,
                                     title ? std::move(*title) : std::string("Studio Track"),
                                     false, std::nullopt);
}

namespace {

// The four demo-track files named by four track stem URLs of one shipped
// track, in URL order; none when any URL does not fit.
std::optional<std::array<std::filesystem::path, 4>> demo_track_files_for(
    const DemoTrackRoots& roots, const std::vector<std::string>& urls,
    std::string_view content_base, std::string& track_id) {
    // The demo folder serves only full sets of four; fewer URLs go to the content server even if
    // they name a shipped track.
    if (urls.size() != 4) {
        return std::nullopt;
    }
    const auto first = parse_track_stem_url(urls[0], content_base);
    if (!first) {
        return std::nullopt;
    }
    const auto folder = find_demo_track_folder(roots, first->track_id);
    if (!folder) {
        return std::nullopt;
    }
    std::array<std::filesystem::path, 4> paths;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        const auto ref = parse_track_stem_url(urls[i], content_base);
        // All four must belong to the first URL's track, because the folder was looked up for that
        // id alone.
        if (!ref || ref->track_id != first->track_id) {
            return std::nullopt;
        }
        paths[i] = *folder / ref->file_name;
        // A single missing file drops the whole set, and the caller then loads all four from the
        // server.
        if (!is_regular_file_at(paths[i])) {
            return std::nullopt;
        }
    }
    // Written only on success, so the caller's string stays as it was when nothing is found.
    track_id = first->track_id;
    return paths;
}

}  // namespace

std::expected<LoadedTrackInfo, std::string> load_remote_stem_urls_command(
    AppAudioState& state, const DemoTrackRoots& roots, const std::vector<std::string>& urls,
    std::optional<std::string> title) {
    if (urls.empty() || urls.size() > 4) {
        return std::unexpected("Expected 1..4 stem URLs, got " + std::to_string(urls.size()));
    }
    // Read once, so the prefix check, the demo lookup and the cache paths all use the same base.
    const std::string content_base = content_base_url();
    for (const auto& url : urls) {
        if (!is_allowlisted_stem_url(url, content_base)) {
            return std::unexpected("Blocked non-allowlisted stem URL: " + url);
        }
    }

    std::string track_id;
    if (auto files = demo_track_files_for(roots, urls, content_base, track_id)) {
        DemoTrackLoadJob job{*files, std::move(track_id), std::move(title), 0};
        job.generation = begin_load(state);
        return run_demo_track_task_guarded(state, std::move(job));
    }

    std::vector<std::optional<std::filesystem::path>> cache_paths;
    cache_paths.reserve(urls.size());
    for (const auto& url : urls) {
        const auto ref = parse_track_stem_url(url, content_base);
        // A URL under the content base that does not have the track-stem form is still loaded, but
        // without a cache path, so it is downloaded each time.
        cache_paths.push_back(ref ? stem_cache_path(ref->track_id, ref->file_name) : std::nullopt);
    }
    const std::uint64_t generation = begin_load(state);
    // The workers catch their own exceptions; this covers the rest of the load, such as a thread
    // that cannot be started or memory running out.
    try {
        return load_remote_stems_task(state, urls, cache_paths, std::move(title), generation);
    } catch (const std::exception& failure) {
        return std::unexpected(std::string("Remote stem loader panicked: ") + failure.what());
    } catch (...) {
        return std::unexpected(std::string("Remote stem loader panicked: unknown failure"));
    }
}

}  // namespace ovrin
