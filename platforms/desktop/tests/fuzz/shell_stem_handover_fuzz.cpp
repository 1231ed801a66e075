// Any bytes given to the commit request reader: no crash; it accepts only
// what a general JSON parser accepts, with the same values; and it calls a
// text malformed only when that parser does too (or the nesting is deeper
// than the reader allows). A NUL byte anywhere makes a text malformed.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/stem_handover.h"

namespace {

int depth_of(const nlohmann::json& value) {
    int deepest = 0;
    if (value.is_structured()) {
        for (const auto& item : value) {
            const int depth = depth_of(item);
            deepest = depth > deepest ? depth : deepest;
        }
        return deepest + 1;
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto read = ovrin::parse_commit_ai_stems_request(text);
    // The general parser takes a NUL byte for the end of its input; JSON allows none anywhere.
    if (text.find('\0') != std::string_view::npos) {
        if (read) std::abort();
        return 0;
    }
    const auto general = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (general.is_discarded()) {
        if (read) std::abort();
        return 0;
    }
    if (!read) {
        if (read.error() == "invalid JSON" && depth_of(general) <= 128) std::abort();
        return 0;
    }
    if (!general.is_object() || general.at("generation").get<std::uint64_t>() != read->generation ||
        general.at("leftB64").get<std::vector<std::string>>() != read->left_b64 ||
        general.at("rightB64").get<std::vector<std::string>>() != read->right_b64) {
        std::abort();
    }
    return 0;
}
