/*
 * Looks files up with two hashes and unpacks them with Brotli; neither function changes the table.
 */
#include "shell/asset_table.h"

#include <brotli/decode.h>

namespace ovrin {

const AssetRecord* AssetTable::find(std::string_view key) const {
    // Also keeps the modulo operations below from dividing by zero.
    if (slots.empty() || seeds.empty()) {
        return nullptr;
    }
    const std::uint32_t seed = seeds[asset_key_hash(key, 0) % seeds.size()];
    const AssetRecord& record = slots[asset_key_hash(key, seed) % slots.size()];
    // An unknown key lands on some slot too, so only this comparison rejects it.
    return record.key == key ? &record : nullptr;
}

std::expected<std::string, std::string> decompress_asset(const AssetTable& table,
                                                         const AssetRecord& record) {
    std::string out(record.size, '\0');
    // Goes in as the buffer's capacity and comes back as the bytes written; a valid but shorter
    // stream would still report success.
    std::size_t decoded = out.size();
    const auto result = BrotliDecoderDecompress(
        record.compressed_size, table.blob + record.offset, &decoded,
        reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != record.size) {
        return std::unexpected("Corrupt embedded asset: " + std::string(record.key));
    }
    return out;
}

}  // namespace ovrin
