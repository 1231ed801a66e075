/*
 * Makes a synthesised groove the current track: the command takes a load generation, renders the
 * whole groove on the calling thread and hands over the stems under that generation.
 */
#include "tracks/groove_loading.h"

#include <exception>

#include "tracks/grooves.h"

namespace ovrin {

std::expected<LoadedTrackInfo, std::string> load_builtin_groove_task(AppAudioState& state,
                                                                     std::string_view track_id,
                                                                     std::uint64_t generation) {
    SynthesizedGroove groove = synthesize_builtin_groove(track_id, state.sample_rate);
    return load_stems_for_generation(state, generation, std::move(groove.stems), std::nullopt,
                                     groove.frames, std::move(groove.title), false,
                                     std::nullopt);
}

std::expected<LoadedTrackInfo, std::string> load_builtin_groove_command(AppAudioState& state,
                                                                        std::string_view track_id) {
    // Taken before rendering, so older loads count as overtaken from the start of the work, not
    // its end.
    const std::uint64_t generation = begin_load(state);
    // Rendering allocates eight full-length channels, so running out of memory is one failure that
    // ends here as an error string.
    try {
        return load_builtin_groove_task(state, track_id, generation);
    } catch (const std::exception& failure) {
        return std::unexpected(std::string("Built-in groove synthesis failed: ") + failure.what());
    } catch (...) {
        return std::unexpected(std::string("Built-in groove synthesis failed: unknown failure"));
    }
}

}  // namespace ovrin
