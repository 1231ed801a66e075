// Any text as an update manifest, a version, a release date, a trusted
// comment and a signature file: the readers never crash, what they accept
// keeps their rules, and no signature verifies without the key's owner.

#include <sodium.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "update/app_update.h"
#include "update/minisign.h"
#include "update/release_date.h"
#include "update/semantic_version.h"
#include "update/update_manifest.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

std::string base64(std::string_view bytes) {
    // The encoded length from sodium counts a closing NUL, and the encoder needs room for it: 3
    // bytes give 4 characters, so 5 here.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                      bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    // Drops that NUL, which would otherwise end up inside the text when results are joined or
    // encoded again.
    out.resize(out.size() - 1);
    return out;
}

// A made-up key: "Ed", an id, 32 key bytes.
const ovrin::MinisignPublicKey& test_key() {
    static const ovrin::MinisignPublicKey key = [] {
        // 2 + 8 + 32 = 42 bytes. The id must stay 8 characters long to keep that layout.
        const std::string raw = std::string("Ed") + "KEYID_01" + std::string(32, '\x42');
        auto parsed = ovrin::parse_minisign_public_key(base64("untrusted comment: k\n" + base64(raw) + "\n"));
        check(parsed.has_value());
        return *parsed;
    }();
    return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const ovrin::SemanticVersion running = *ovrin::parse_semantic_version("1.0.4");

    // Two layers to unwrap: the read can fail, or succeed without an update to offer.
    if (const auto found = ovrin::read_update_manifest(text, running); found && *found) {
        const ovrin::PendingUpdate& update = **found;
        // Strictly greater, so a manifest that offers 1.0.4 itself aborts the run.
        check(ovrin::compare_precedence(update.version, running) > 0);
        check(!update.url.empty() && !update.signature.empty());
    }
    if (const auto version = ovrin::parse_semantic_version(text)) {
        // Accepted text must print back byte for byte; a parser that quietly dropped a leading
        // space would abort here.
        check(version->text() == text);
        check(ovrin::compare_precedence(*version, *version) == 0);
    }
    if (const auto date = ovrin::release_date_text(text)) {
        check(date->substr(0, 10) == text.substr(0, 10));
        check(date->size() <= 40);
    }
    if (const auto named = ovrin::signed_release_version(text)) {
        check(text.find("version:" + named->text()) != std::string::npos);
    }
    const std::uint8_t payload[] = {1, 2, 3};
    check(!ovrin::verify_minisign(test_key(), payload, text));
    // The key above is parsed from wrapped text too. Wrapping the input lets raw fuzz bytes get
    // past the outer Base64 layer, which they would rarely form by themselves.
    check(!ovrin::verify_minisign(test_key(), payload, base64(text)));
    return 0;
}
