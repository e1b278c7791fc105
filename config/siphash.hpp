#pragma once
// SipHash with a chosen number of rounds. The asset-table generator and the runtime lookup
// both compile siphash.cpp, so the table is always read with the hash it was built with.

#include <cstdint>
#include <string_view>

#include "config/assets.hpp"

namespace tolvane::config {

// SipHash-c-d with the 128-bit output, keys (k0, k1) read as the little-endian halves of
// the 16-byte key.
Hash128 siphash_128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                    std::string_view bytes);

// The three numbers a key's hash gives the perfect-hash map: the displacement selector and
// the two halves that are displaced.
struct PerfectHashes {
    std::uint32_t g = 0;
    std::uint32_t f1 = 0;
    std::uint32_t f2 = 0;
};
PerfectHashes perfect_hashes(std::uint64_t hash_key, std::string_view key);

// d2 + f1 * d1 + f2, modulo 2^32.
inline std::uint32_t displace(std::uint32_t f1, std::uint32_t f2, std::uint32_t d1,
                              std::uint32_t d2) {
    return d2 + f1 * d1 + f2;
}

}  // namespace tolvane::config
