// tolvane-assetgen <page-dir> <out.cpp>: the page's embedded asset table.
// tolvane-assetgen --icon <image.png> <out.cpp>: the default window icon's pixels.

#include <sodium.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "tools/assetgen/page_tables.hpp"

namespace {

// Turns a built page folder, or a PNG icon, into a C++ source file that embeds it. The page form
// scans the folder, generates the source and writes it, stopping at the first step that fails.
// Errors come through here and end the program with code 1.
int fail(const std::string& message) {
    std::fprintf(stderr, "tolvane-assetgen: %s\n", message.c_str());
    return 1;
}

bool write_file(const std::string& path, const std::string& content) {
    std::error_code ec;
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    // Closing flushes the buffer, so a late write error still shows in the result, as does a
    // failed open.
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tolvane::assetgen;
    if (sodium_init() < 0) return fail("libsodium failed to start");

    if (argc == 4 && std::string_view(argv[1]) == "--icon") {
        const auto image = decode_png(argv[2]);
        // An unreadable icon is only a warning: the file is still written, with an empty icon, so
        // a build that needs it goes on.
        if (!image) {
            std::fprintf(stderr, "tolvane-assetgen: warning: cannot decode %s; no window icon\n",
                         argv[2]);
        }
        if (!write_file(argv[3], icon_source(image))) {
            return fail(std::string("cannot write ") + argv[3]);
        }
        return 0;
    }
    if (argc != 3) {
        return fail("usage: tolvane-assetgen <page-dir> <out.cpp> | --icon <png> <out.cpp>");
    }

    auto tables = scan_page(argv[1]);
    if (!tables) return fail(tables.error());
    auto source = assets_source(*tables);
    if (!source) return fail(source.error());
    if (!write_file(argv[2], *source)) return fail(std::string("cannot write ") + argv[2]);
    return 0;
}
