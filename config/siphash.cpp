/*
 * Computes a 128-bit SipHash and uses it to find a key's slot in a perfect-hash table.
 * perfect_index hashes the key through perfect_hashes, uses one part to pick a displacement pair
 * and mixes the other two with that pair into an index. Nothing is kept between calls, but any
 * change to the arithmetic invalidates tables already generated with it.
 */
#include "config/siphash.hpp"

#include "config/assets.hpp"

namespace tolvane::config {
namespace {

// b must lie between 1 and 63, since a shift by 64 is undefined.
constexpr std::uint64_t rotl(std::uint64_t x, int b) {
    return (x << b) | (x >> (64 - b));
}

struct State {
    std::uint64_t v0, v1, v2, v3;

    // The order matters: later steps read words that earlier ones have just changed.
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
    void rounds(int n) {
        for (int i = 0; i < n; ++i) round();
    }
};

// Assembles the bytes from the highest down, so the value is the same on any host byte order.
std::uint64_t load_le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}

}  // namespace

Hash128 siphash_128(int c_rounds, int d_rounds, std::uint64_t k0, std::uint64_t k1,
                    std::string_view bytes) {
    State s{0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1, 0x6c7967656e657261ULL ^ k0,
            0x7465646279746573ULL ^ k1};
    s.v1 ^= 0xee;  // the 128-bit variant

    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t len = bytes.size();
    const std::size_t full = len - len % 8;
    for (std::size_t i = 0; i < full; i += 8) {
        const std::uint64_t m = load_le64(in + i);
        s.v3 ^= m;
        s.rounds(c_rounds);
        s.v0 ^= m;
    }
    // The top byte holds the length modulo 256 and the leftover bytes fill the rest from the
    // bottom. This block is mixed in even when the length is a multiple of 8.
    std::uint64_t last = static_cast<std::uint64_t>(len & 0xff) << 56;
    for (std::size_t i = 0; i < len % 8; ++i) {
        last |= static_cast<std::uint64_t>(in[full + i]) << (8 * i);
    }
    s.v3 ^= last;
    s.rounds(c_rounds);
    s.v0 ^= last;

    s.v2 ^= 0xee;
    s.rounds(d_rounds);
    Hash128 out;
    out.h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    s.v1 ^= 0xdd;
    s.rounds(d_rounds);
    out.h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    return out;
}

Hash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view bytes) {
    return siphash_128(1, 3, k0, k1, bytes);
}

PerfectHashes perfect_hashes(std::uint64_t hash_key, std::string_view key) {
    const Hash128 h = siphash13_128(0, hash_key, key);
    return {static_cast<std::uint32_t>(h.h1 >> 32), static_cast<std::uint32_t>(h.h1),
            static_cast<std::uint32_t>(h.h2)};
}

// A key that is not in the table also gets an index, so the caller has to compare the key stored
// there. With f1 = 10, f2 = 7, d1 = 3, d2 = 5 and 5 entries, 5 + 30 + 7 = 42 gives index 2.
std::optional<std::size_t> perfect_index(std::uint64_t hash_key,
                                         std::span<const Displacement> displacements,
                                         std::size_t entry_count, std::string_view key) {
    // A table without files has no pairs: nothing to find, and nothing to divide by.
    if (displacements.empty() || entry_count == 0) return std::nullopt;
    const PerfectHashes h = perfect_hashes(hash_key, key);
    const Displacement& d = displacements[h.g % displacements.size()];
    return displace(h.f1, h.f2, d.d1, d.d2) % entry_count;
}

}  // namespace tolvane::config
