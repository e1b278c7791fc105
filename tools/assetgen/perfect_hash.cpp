/*
 * Builds minimal perfect hashes: n keys fill exactly n slots, with no gaps. Each key's hash first
 * picks a bucket, then a search finds one displacement pair per bucket that sends its keys to free
 * slots. A failed search rejects the whole hash key, and the outer loop starts again with the next
 * one until a single key suits every set.
 */
#include "tools/assetgen/perfect_hash.hpp"

#include <algorithm>
#include <numeric>

#include "config/siphash.hpp"

namespace tolvane::assetgen {

std::optional<PerfectLayout> layout_with_key(const std::vector<std::string>& keys,
                                             std::uint64_t hash_key) {
    PerfectLayout layout;
    layout.hash_key = hash_key;
    const std::size_t n = keys.size();
    if (n == 0) return layout;

    // Rounds up, so 11 keys give (11 + 4) / 5 = 3 buckets and a non-empty set has at least one.
    const std::size_t bucket_count = (n + kBucketSize - 1) / kBucketSize;
    std::vector<config::PerfectHashes> hashes;
    hashes.reserve(n);
    std::vector<std::vector<std::size_t>> buckets(bucket_count);
    for (std::size_t i = 0; i < n; ++i) {
        hashes.push_back(config::perfect_hashes(hash_key, keys[i]));
        buckets[hashes.back().g % bucket_count].push_back(i);
    }
    // Largest buckets first: they are the hardest to place.
    std::vector<std::size_t> order(bucket_count);
    std::iota(order.begin(), order.end(), 0);
    // Stable, so buckets of equal size stay in index order and the layout is reproducible.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return buckets[a].size() > buckets[b].size();
    });

    constexpr std::size_t kFree = static_cast<std::size_t>(-1);
    layout.slots.assign(n, kFree);
    layout.displacements.resize(bucket_count);
    std::vector<std::uint64_t> tried(n, 0);  // generation in which a slot was taken on trial
    std::uint64_t generation = 0;
    std::vector<std::size_t> positions;

    for (std::size_t b : order) {
        const auto& bucket = buckets[b];
        bool placed = bucket.empty();
        for (std::uint32_t d1 = 0; !placed && d1 < n; ++d1) {
            for (std::uint32_t d2 = 0; !placed && d2 < n; ++d2) {
                // A new number voids the marks of the previous pair without clearing `tried`.
                // Counting starts at 1, so the initial zeros never match.
                ++generation;
                positions.clear();
                bool fits = true;
                for (std::size_t k : bucket) {
                    const std::size_t pos =
                        config::displace(hashes[k].f1, hashes[k].f2, d1, d2) % n;
                    // Taken either by an earlier bucket or by another key of this bucket under the
                    // same pair.
                    if (layout.slots[pos] != kFree || tried[pos] == generation) {
                        fits = false;
                        break;
                    }
                    tried[pos] = generation;
                    positions.push_back(pos);
                }
                if (!fits) continue;
                // Slots are written only once the whole bucket fits, so a failed pair leaves
                // nothing to undo.
                layout.displacements[b] = {d1, d2};
                for (std::size_t j = 0; j < bucket.size(); ++j)
                    layout.slots[positions[j]] = bucket[j];
                placed = true;
            }
        }
        // Earlier buckets are not moved. Duplicate keys end here too, as they share a position
        // under every pair.
        if (!placed) return std::nullopt;
    }
    return layout;
}

std::optional<std::vector<PerfectLayout>> layout_all(
    const std::vector<std::vector<std::string>>& key_sets) {
    // SplitMix64 from a fixed seed: deterministic, and well spread.
    std::uint64_t state = 0x746f6c76616e6531ULL;
    auto next = [&state] {
        std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    };
    for (int attempt = 0; attempt < 100000; ++attempt) {
        const std::uint64_t key = next();
        std::vector<PerfectLayout> out;
        for (const auto& keys : key_sets) {
            auto layout = layout_with_key(keys, key);
            if (!layout) break;
            out.push_back(std::move(*layout));
        }
        // A failed set leaves `out` short.
        if (out.size() == key_sets.size()) return out;
    }
    return std::nullopt;
}

}  // namespace tolvane::assetgen
