#pragma once
// The page's files, compiled into the program as brotli streams in a perfect-hash table
// generated at build time. Constant after start-up; safe to read from any thread.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvane::config {

struct AssetEntry {
    std::string_view key;                      // URL path, beginning with "/"
    std::span<const std::uint8_t> compressed;  // one raw brotli stream
};

struct CspHash {
    enum class Kind { Script, Style } kind = Kind::Script;
    std::string_view source;  // "'sha256-...'"
};

struct DocumentHashes {
    std::string_view key;  // a document's path
    std::span<const CspHash> hashes;
};

struct Displacement {
    std::uint32_t d1 = 0;
    std::uint32_t d2 = 0;
};

// A perfect-hash map as generated: the hash key, the displacement pairs and the entries
// each at the position its key hashes to.
template <typename Entry>
struct PerfectMap {
    std::uint64_t key = 0;
    std::span<const Displacement> displacements;
    std::span<const Entry> entries;
};

struct EmbeddedAssets {
    PerfectMap<AssetEntry> files;
    std::span<const CspHash> global_hashes;      // one per script file
    PerfectMap<DocumentHashes> document_hashes;  // inline scripts per document
};

// The table generated from the built page.
const EmbeddedAssets& page_assets();

// SipHash-1-3 with 128-bit output, keys (k0, k1), over the bytes.
struct Hash128 {
    std::uint64_t h1 = 0;
    std::uint64_t h2 = 0;
};
Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes);

// Index of `key` under the map's hash key and displacements; nullopt for an empty map.
std::optional<std::size_t> perfect_index(std::uint64_t hash_key,
                                         std::span<const Displacement> displacements,
                                         std::size_t entry_count, std::string_view key);

// The decompressed bytes of the file at `path`, or nullopt when the table has none.
std::optional<std::string> asset(const EmbeddedAssets& assets, std::string_view path);

// The global script hashes followed by the document's own inline-script hashes.
std::vector<CspHash> csp_hashes(const EmbeddedAssets& assets, std::string_view path);

}  // namespace tolvane::config
