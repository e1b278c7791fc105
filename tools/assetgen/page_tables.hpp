#pragma once
// Reads the built page and writes the C++ source of its embedded asset table.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tolvane::assetgen {

struct PageFile {
    std::string key;  // "/" + the path below the page folder
    std::string bytes;
    std::string compressed;  // one raw brotli stream
};

struct PageTables {
    std::vector<PageFile> files;             // by key
    std::vector<std::string> global_hashes;  // one per ".js" file, in key order
    // every HTML document with the hashes of its inline scripts, by key
    std::vector<std::pair<std::string, std::vector<std::string>>> documents;
};

// "'sha256-" + base64 of the SHA-256 digest + "'".
std::string sha256_source(std::string_view bytes);

// The exact text of each inline <script> (one without a src attribute), in document order.
std::vector<std::string> inline_scripts(std::string_view html);

std::expected<std::string, std::string> brotli_compress(std::string_view bytes);

// Every regular file below `dir`, compressed and hashed.
std::expected<PageTables, std::string> scan_page(const std::filesystem::path& dir);

// The C++ source that defines tolvane::config::page_assets().
std::expected<std::string, std::string> assets_source(const PageTables& tables);

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::string rgba;
};

std::optional<RgbaImage> decode_png(const std::filesystem::path& file);

// The C++ source that defines tolvane::config::compiled_window_icon(); an absent image
// gives an empty icon.
std::string icon_source(const std::optional<RgbaImage>& image);

}  // namespace tolvane::assetgen
