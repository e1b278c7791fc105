#pragma once
// Builds the perfect-hash maps that the runtime lookup in config/ reads.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config/assets.hpp"

namespace tolvane::assetgen {

struct PerfectLayout {
    std::uint64_t hash_key = 0;
    std::vector<config::Displacement> displacements;
    std::vector<std::size_t> slots;  // slots[position] = index of the key stored there
};

// Keys per displacement pair, on average.
inline constexpr std::size_t kBucketSize = 5;

// The layout of `keys` under `hash_key`, or nullopt when two keys cannot be separated under
// it. Keys must be distinct. No keys give no pairs and no slots.
std::optional<PerfectLayout> layout_with_key(const std::vector<std::string>& keys,
                                             std::uint64_t hash_key);

// Layouts of several key sets under one common hash key, tried from a fixed sequence so the
// same keys always give the same result. nullopt only if no key of the sequence works.
std::optional<std::vector<PerfectLayout>> layout_all(
    const std::vector<std::vector<std::string>>& key_sets);

}  // namespace tolvane::assetgen
