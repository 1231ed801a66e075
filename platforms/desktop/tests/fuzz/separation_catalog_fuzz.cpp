// Any bytes as a model catalogue, a manifest and a stem text: the readers never
// crash, every entry they accept keeps the rules, and a stem text that decodes
// encodes back to the same text.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "separation/catalog_fetch.h"
#include "separation/model_catalog.h"
#include "separation/stem_base64.h"

namespace {

constexpr std::string_view kBase = "https://cdn.ovrin.app";

void check(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const auto& entry : ovrin::parse_model_catalog(text, kBase)) {
        check(ovrin::is_safe_model_id(entry.id));
        check(ovrin::is_sha256_hex(entry.onnx.sha256));
        check(entry.onnx.url.starts_with(std::string(kBase) + "/models/"));
        check(entry.onnx.url.find("..") == std::string::npos);
        check(entry.onnx.bytes >= ovrin::kMinModelBytes);
        check(entry.tier == "lite" || entry.tier == "hd");
        check(entry.priority != 0);
    }
    (void)ovrin::parse_model_manifest(text);
    const std::string repaired = ovrin::decode_utf8_lossy(text);
    check(ovrin::decode_utf8_lossy(repaired) == repaired);
    if (const auto samples = ovrin::decode_stem_base64(text)) {
        check(ovrin::encode_stem_base64(*samples) == text);
    }
    return 0;
}
