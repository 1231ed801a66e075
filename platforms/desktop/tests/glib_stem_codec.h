#pragma once

// GLib's Base64 as a stand-in stem codec for the hand-over's tests and bench:
// it writes the canonical form, which is all a round trip needs. A decoded
// byte count that is not a multiple of 4 gives "unaligned stand-in payload".

#include <glib.h>

#include <cstring>
#include <string>
#include <vector>

#include "shell/stem_handover.h"

namespace ovrin::test {

inline StemCodec glib_stem_codec() {
    return StemCodec{
        [](std::span<const float> samples) {
            gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(samples.data()),
                                          samples.size() * sizeof(float));
            std::string out(text);
            g_free(text);
            return out;
        },
        [](std::string_view text) -> std::expected<std::vector<float>, std::string> {
            const std::string owned(text);
            gsize size = 0;
            guchar* bytes = g_base64_decode(owned.c_str(), &size);
            std::vector<float> samples(size / sizeof(float));
            const bool aligned = size % sizeof(float) == 0;
            if (!samples.empty()) {
                std::memcpy(samples.data(), bytes, samples.size() * sizeof(float));
            }
            g_free(bytes);
            if (!aligned) {
                return std::unexpected(std::string("unaligned stand-in payload"));
            }
            return samples;
        }};
}

}  // namespace ovrin::test
