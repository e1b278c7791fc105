/*
 * Reads the embedded page files: a path is hashed to one slot of a generated table, the slot's key
 * is checked, and the brotli stream found there is unpacked into a new string. The same lookup
 * serves the script hashes of a document.
 */
#include "config/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace tolvane::config {
namespace {

template <typename Entry>
const Entry* find(const PerfectMap<Entry>& map, std::string_view key) {
    const auto index = perfect_index(map.key, map.displacements, map.entries.size(), key);
    if (!index) return nullptr;
    // The hash gives a slot for unknown keys too, so only the key comparison tells a hit from a
    // miss.
    const Entry& entry = map.entries[*index];
    return entry.key == key ? &entry : nullptr;
}

std::optional<std::string> decompress(std::span<const std::uint8_t> compressed) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;

    std::string out;
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    // A stream of 500 bytes starts with 4096 bytes of room, one of 10000 with 40000; each further
    // round doubles it.
    std::size_t chunk = std::max<std::size_t>(compressed.size() * 4, 4096);
    for (;;) {
        const std::size_t offset = out.size();
        out.resize(offset + chunk);
        std::size_t available_out = chunk;
        // Worked out anew each round because resize() may move the buffer.
        auto* next_out = reinterpret_cast<std::uint8_t*>(out.data() + offset);
        const BrotliDecoderResult r = BrotliDecoderDecompressStream(
            state.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
        out.resize(offset + (chunk - available_out));
        if (r == BROTLI_DECODER_RESULT_SUCCESS) {
            // Trailing bytes after the stream mean the entry is not one raw stream.
            if (available_in != 0) return std::nullopt;
            return out;
        }
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
            chunk *= 2;
            continue;
        }
        return std::nullopt;  // corrupt, or truncated (needs more input than there is)
    }
}

}  // namespace

// A missing path and a stream that fails to decompress both give nullopt.
std::optional<std::string> asset(const EmbeddedAssets& assets, std::string_view path) {
    const AssetEntry* entry = find(assets.files, path);
    if (!entry) return std::nullopt;
    return decompress(entry->compressed);
}

std::vector<CspHash> csp_hashes(const EmbeddedAssets& assets, std::string_view path) {
    // A path without an entry of its own still gets the global hashes.
    std::vector<CspHash> out(assets.global_hashes.begin(), assets.global_hashes.end());
    if (const DocumentHashes* doc = find(assets.document_hashes, path)) {
        out.insert(out.end(), doc->hashes.begin(), doc->hashes.end());
    }
    return out;
}

}  // namespace tolvane::config
