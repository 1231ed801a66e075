// Any text as a stem URL: whatever the parser accepts names a stem file inside
// its track's cache folder, and the allow-list never admits another host.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "tracks/demo_tracks.h"
#include "tracks/remote_stems.h"

namespace {

constexpr std::string_view kBase = "https://cdn.ovrin.app";

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string url(reinterpret_cast<const char*>(data), size);
    const bool allowed = ovrin::is_allowlisted_stem_url(url, kBase);
    check(allowed == url.starts_with(std::string(kBase) + "/"));

    const auto parsed = ovrin::parse_track_stem_url(url, kBase);
    if (!parsed) {
        return 0;
    }
    check(allowed);
    check(ovrin::is_valid_track_id(parsed->track_id));
    check(ovrin::is_stem_file_name(parsed->file_name));
    check(url.starts_with(std::string(kBase) + "/tracks/" + parsed->track_id + "/" +
                          parsed->file_name));

    const std::filesystem::path stems = "/cache/stems";
    const auto file = stems / parsed->track_id / parsed->file_name;
    check(file.lexically_normal() == file);
    check(file.parent_path().parent_path() == stems);
    return 0;
}
