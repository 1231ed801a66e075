#pragma once

// The page's files as the program carries them: Brotli-compressed bytes in
// one blob, found by a perfect-hash map of their keys, with the script hashes
// the security policy admits.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace ovrin {

// One file of the table. `key` is its path in the page's output folder with
// one leading slash; its bytes are blob[offset, offset + compressed_size).
struct AssetRecord {
    std::string_view key;
    std::string_view mime;
    std::uint64_t offset = 0;
    std::uint64_t compressed_size = 0;
    std::uint64_t size = 0;  // bytes after decompression
    // The page's own inline-script hashes: hashes[first_page_hash, + page_hash_count).
    std::uint32_t first_page_hash = 0;
    std::uint32_t page_hash_count = 0;
};

// Slot of a key under one seed; the generator and the lookup share it.
constexpr std::uint64_t asset_key_hash(std::string_view key, std::uint64_t seed) {
    std::uint64_t h = 14695981039346656037ull ^ (seed * 0x9E3779B97F4A7C15ull);
    for (const char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 29;
    return h;
}

struct AssetTable {
    // One record per slot; every slot is used.
    std::span<const AssetRecord> slots;
    // One seed per first-level bucket: slot = hash(key, seeds[hash(key, 0) % buckets]) % slots.
    std::span<const std::uint32_t> seeds;
    const unsigned char* blob = nullptr;
    // The hashes of every JavaScript file first, then the pages' inline-script hashes.
    std::span<const std::string_view> hashes;
    std::uint32_t global_hash_count = 0;

    // Constant time: one hash for the bucket, one for the slot, one key compare.
    const AssetRecord* find(std::string_view key) const;
    std::span<const std::string_view> global_hashes() const {
        return hashes.first(global_hash_count);
    }
    std::span<const std::string_view> page_hashes(const AssetRecord& record) const {
        return hashes.subspan(record.first_page_hash, record.page_hash_count);
    }
};

// The file's bytes, decompressed into a buffer of their own.
std::expected<std::string, std::string> decompress_asset(const AssetTable& table,
                                                         const AssetRecord& record);

// The table linked into the program.
const AssetTable& embedded_asset_table();

}  // namespace ovrin
