#include "tools/assetgen/page_tables.hpp"

#include <brotli/encode.h>
#include <png.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "tools/assetgen/perfect_hash.hpp"

namespace tolvane::assetgen {
namespace {

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool starts_with_nocase(std::string_view text, std::size_t at, std::string_view prefix) {
    if (at > text.size() || text.size() - at < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (lower(text[at + i]) != prefix[i]) return false;
    }
    return true;
}

std::size_t find_nocase(std::string_view text, std::size_t from, std::string_view needle) {
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        if (starts_with_nocase(text, i, needle)) return i;
    }
    return std::string_view::npos;
}

bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Parses the attributes of a start tag from `pos` (just after the tag name) to its ">".
// Answers the position after ">" and whether a src attribute was present.
std::pair<std::size_t, bool> scan_tag(std::string_view html, std::size_t pos) {
    bool has_src = false;
    while (pos < html.size()) {
        while (pos < html.size() && (is_space(html[pos]) || html[pos] == '/')) ++pos;
        if (pos >= html.size()) break;
        if (html[pos] == '>') return {pos + 1, has_src};
        const std::size_t name_start = pos;
        while (pos < html.size() && !is_space(html[pos]) && html[pos] != '=' && html[pos] != '>' &&
               html[pos] != '/') {
            ++pos;
        }
        std::string name(html.substr(name_start, pos - name_start));
        std::transform(name.begin(), name.end(), name.begin(), lower);
        if (name == "src") has_src = true;
        while (pos < html.size() && is_space(html[pos])) ++pos;
        if (pos < html.size() && html[pos] == '=') {
            ++pos;
            while (pos < html.size() && is_space(html[pos])) ++pos;
            if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
                const char quote = html[pos];
                const std::size_t end = html.find(quote, pos + 1);
                pos = end == std::string_view::npos ? html.size() : end + 1;
            } else {
                while (pos < html.size() && !is_space(html[pos]) && html[pos] != '>') ++pos;
            }
        }
    }
    return {std::string_view::npos, has_src};
}

std::string read_file(const std::filesystem::path& file, bool& ok) {
    std::ifstream in(file, std::ios::binary);
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ok = !in.bad();
    return data;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// A C++ string literal, split over lines; octal escapes of three digits never run on.
void write_literal(std::ostringstream& out, std::string_view bytes) {
    constexpr std::size_t kPerLine = 96;
    std::size_t column = 0;
    out << '"';
    char prev = 0;
    for (unsigned char c : bytes) {
        if (column >= kPerLine) {
            out << "\"\n    \"";
            column = 0;
            prev = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && !(c == '?' && prev == '?')) {
            out << static_cast<char>(c);
            ++column;
        } else {
            const char digits[] = {'\\', static_cast<char>('0' + (c >> 6)),
                                   static_cast<char>('0' + ((c >> 3) & 7)),
                                   static_cast<char>('0' + (c & 7))};
            out.write(digits, 4);
            column += 4;
        }
        prev = static_cast<char>(c);
    }
    out << '"';
}

}  // namespace

std::string sha256_source(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return std::string("'sha256-") + b64 + "'";
}

std::vector<std::string> inline_scripts(std::string_view html) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos < html.size()) {
        const std::size_t lt = html.find('<', pos);
        if (lt == std::string_view::npos) break;
        if (html.substr(lt, 4) == "<!--") {
            const std::size_t end = html.find("-->", lt + 4);
            pos = end == std::string_view::npos ? html.size() : end + 3;
            continue;
        }
        const std::size_t after_name = lt + 7;
        if (!starts_with_nocase(html, lt + 1, "script") ||
            (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>' &&
             html[after_name] != '/')) {
            pos = lt + 1;
            continue;
        }
        const auto [body_start, has_src] = scan_tag(html, after_name);
        if (body_start == std::string_view::npos) break;
        const std::size_t close = find_nocase(html, body_start, "</script");
        if (close == std::string_view::npos) break;
        if (!has_src) out.emplace_back(html.substr(body_start, close - body_start));
        pos = close + 8;
    }
    return out;
}

std::expected<std::string, std::string> brotli_compress(std::string_view bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC,
                               bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()),
                               &size, reinterpret_cast<std::uint8_t*>(out.data()))) {
        return std::unexpected("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::expected<PageTables, std::string> scan_page(const std::filesystem::path& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return std::unexpected("not a folder: " + dir.string());

    PageTables tables;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        PageFile file;
        file.key = "/" + it->path().lexically_relative(dir).generic_string();
        bool ok = false;
        file.bytes = read_file(it->path(), ok);
        if (!ok) return std::unexpected("cannot read " + it->path().string());
        tables.files.push_back(std::move(file));
    }
    if (ec) return std::unexpected("cannot list " + dir.string() + ": " + ec.message());
    std::sort(tables.files.begin(), tables.files.end(),
              [](const PageFile& a, const PageFile& b) { return a.key < b.key; });

    // Quality 11 is slow on the large documents; the files are independent.
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const unsigned workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    {
        std::vector<std::jthread> pool;
        for (unsigned w = 0; w < workers; ++w) {
            pool.emplace_back([&] {
                for (std::size_t i; (i = next++) < tables.files.size();) {
                    auto compressed = brotli_compress(tables.files[i].bytes);
                    if (!compressed) {
                        failed = true;
                        return;
                    }
                    tables.files[i].compressed = std::move(*compressed);
                }
            });
        }
    }
    if (failed) return std::unexpected("brotli compression failed");

    for (const PageFile& file : tables.files) {
        if (ends_with(file.key, ".js")) tables.global_hashes.push_back(sha256_source(file.bytes));
        if (ends_with(file.key, ".html")) {
            std::vector<std::string> hashes;
            for (const std::string& script : inline_scripts(file.bytes)) {
                std::string hash = sha256_source(script);
                if (std::find(hashes.begin(), hashes.end(), hash) == hashes.end()) {
                    hashes.push_back(std::move(hash));
                }
            }
            tables.documents.emplace_back(file.key, std::move(hashes));
        }
    }
    return tables;
}

std::expected<std::string, std::string> assets_source(const PageTables& tables) {
    std::vector<std::string> file_keys, doc_keys;
    for (const auto& f : tables.files) file_keys.push_back(f.key);
    for (const auto& d : tables.documents) doc_keys.push_back(d.first);
    auto layouts = layout_all({file_keys, doc_keys});
    if (!layouts) return std::unexpected("no hash key separates the page's paths");
    const PerfectLayout& files = (*layouts)[0];
    const PerfectLayout& docs = (*layouts)[1];

    std::ostringstream out;
    out << "// Generated by tolvane-assetgen from the built page. Do not edit.\n"
           "#include \"config/assets.hpp\"\n\n"
           "namespace tolvane::config {\n"
           "namespace {\n\n"
           "using Bytes = std::span<const std::uint8_t>;\n"
           "using Hashes = std::span<const CspHash>;\n\n";

    for (std::size_t i = 0; i < tables.files.size(); ++i) {
        std::string shown = tables.files[i].key;  // a backslash at a line's end would continue it
        for (char& c : shown) {
            if (static_cast<unsigned char>(c) < 0x20 || c == '\\' || c == 0x7f) c = '?';
        }
        out << "// " << shown << ": " << tables.files[i].bytes.size() << " bytes\n"
            << "constexpr unsigned char file_" << i << "[] =\n    ";
        write_literal(out, tables.files[i].compressed);
        out << ";\n";
    }
    auto key_literal = [&out](std::string_view key) {
        out << "std::string_view(";
        write_literal(out, key);
        out << ", " << key.size() << ")";
    };
    auto displacements = [&out](std::string_view name, const PerfectLayout& layout) {
        if (layout.displacements.empty()) return;
        out << "constexpr Displacement " << name << "[] = {";
        for (const auto& d : layout.displacements) out << "{" << d.d1 << "u, " << d.d2 << "u}, ";
        out << "};\n";
    };
    displacements("file_displacements", files);
    displacements("document_displacements", docs);

    if (!files.slots.empty()) {
        out << "constexpr AssetEntry files[] = {\n";
        for (std::size_t slot : files.slots) {
            out << "    {";
            key_literal(tables.files[slot].key);
            out << ", Bytes(file_" << slot << ", sizeof file_" << slot << " - 1)},\n";
        }
        out << "};\n";
    }
    if (!tables.global_hashes.empty()) {
        out << "constexpr CspHash global_hashes[] = {\n";
        for (const auto& h : tables.global_hashes) {
            out << "    {CspHash::Kind::Script, \"" << h << "\"},\n";
        }
        out << "};\n";
    }
    for (std::size_t d = 0; d < tables.documents.size(); ++d) {
        if (tables.documents[d].second.empty()) continue;
        out << "constexpr CspHash document_" << d << "_hashes[] = {\n";
        for (const auto& h : tables.documents[d].second) {
            out << "    {CspHash::Kind::Script, \"" << h << "\"},\n";
        }
        out << "};\n";
    }
    if (!docs.slots.empty()) {
        out << "constexpr DocumentHashes documents[] = {\n";
        for (std::size_t slot : docs.slots) {
            out << "    {";
            key_literal(tables.documents[slot].first);
            if (tables.documents[slot].second.empty()) {
                out << ", Hashes()},\n";
            } else {
                out << ", Hashes(document_" << slot << "_hashes)},\n";
            }
        }
        out << "};\n";
    }

    auto span_of = [](bool present, std::string_view name) {
        return present ? std::string(name) : std::string("{}");
    };
    out << "\nconstexpr EmbeddedAssets table{\n"
        << "    {" << files.hash_key << "ull, "
        << span_of(!files.displacements.empty(), "file_displacements") << ", "
        << span_of(!files.slots.empty(), "files") << "},\n"
        << "    " << span_of(!tables.global_hashes.empty(), "global_hashes") << ",\n"
        << "    {" << docs.hash_key << "ull, "
        << span_of(!docs.displacements.empty(), "document_displacements") << ", "
        << span_of(!docs.slots.empty(), "documents") << "},\n"
        << "};\n\n"
        << "}  // namespace\n\n"
        << "const EmbeddedAssets& page_assets() { return table; }\n\n"
        << "}  // namespace tolvane::config\n";
    return out.str();
}

std::optional<RgbaImage> decode_png(const std::filesystem::path& file) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, file.c_str())) return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    RgbaImage out;
    out.width = image.width;
    out.height = image.height;
    out.rgba.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    if (out.width == 0 || out.height == 0) return std::nullopt;
    return out;
}

std::string icon_source(const std::optional<RgbaImage>& image) {
    std::ostringstream out;
    out << "// Generated by tolvane-assetgen from the program icon. Do not edit.\n"
           "#include \"config/window_icon.hpp\"\n\n"
           "namespace tolvane::config {\n\n";
    if (image) {
        out << "namespace {\nconstexpr unsigned char pixels[] =\n    ";
        write_literal(out, image->rgba);
        out << ";\n}  // namespace\n\n"
            << "CompiledIcon compiled_window_icon() {\n"
            << "    return {" << image->width << "u, " << image->height
            << "u, std::span<const std::uint8_t>(pixels, sizeof pixels - 1)};\n}\n";
    } else {
        out << "CompiledIcon compiled_window_icon() { return {}; }\n";
    }
    out << "\n}  // namespace tolvane::config\n";
    return out.str();
}

}  // namespace tolvane::assetgen
