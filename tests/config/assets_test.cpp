/*
 * Checks the page files built into the program, the generator that lays them out and the hash both
 * rely on. A lookup hashes the path with the table's key, uses the displacements to pick one
 * position, compares the key there and unpacks the stored stream. The generator must place entries
 * by the same calculation, so the tests feed its layouts to the runtime perfect_index. Script
 * hashes for the content security policy are recomputed from the unpacked bytes and compared with
 * the stored ones.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "config/assets.hpp"
#include "config/siphash.hpp"
#include "tools/assetgen/page_tables.hpp"
#include "tools/assetgen/perfect_hash.hpp"

namespace tolvane::config {
namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test must come first: for "js" and ".js" the subtraction 2 - 3 would wrap round and
    // substr would throw.
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

class PageAssets : public ::testing::Test {
  protected:
    // sodium_init returns 0 the first time and 1 when the library is already set up; only a
    // negative value is a failure.
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
    const EmbeddedAssets& table = page_assets();
};

// A perfect hash gives a position for unknown paths too, so the lookup must still compare the key.
// Nothing is normalised on the way: the leading slash is part of the key, and a query string has
// to be removed by the caller.
TEST_F(PageAssets, LookupIsExactAndCaseSensitive) {
    struct Case {
        const char* path;
        bool found;
    };
    const Case cases[] = {
        {"/index.html", true},
        {"/index.htm", false},
        {"/INDEX.HTML", false},
        {"index.html", false},
        {"/index.html/", false},
        {"/index.html?x=1", false},
        {"", false},
        {"/", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(asset(table, c.path).has_value(), c.found) << c.path;
    }
    const auto index = asset(table, "/index.html");
    ASSERT_TRUE(index);
    EXPECT_NE(index->find("<html"), std::string::npos);
}

TEST_F(PageAssets, EveryKeyLandsOnItsOwnPosition) {
    const auto& files = table.files;
    ASSERT_FALSE(files.entries.empty());
    std::set<std::string_view> keys;
    // The position computed from a key must be the place where its entry is stored. If two keys
    // shared a position, one of the files could never be found.
    for (std::size_t i = 0; i < files.entries.size(); ++i) {
        const auto key = files.entries[i].key;
        EXPECT_TRUE(keys.insert(key).second) << "duplicate key " << key;
        EXPECT_EQ(perfect_index(files.key, files.displacements, files.entries.size(), key), i)
            << key;
        // This also proves that each stored stream unpacks.
        EXPECT_TRUE(asset(table, key).has_value()) << key;
    }
    // The document hashes form a second map with its own displacements and must pass the same
    // check.
    const auto& docs = table.document_hashes;
    for (std::size_t i = 0; i < docs.entries.size(); ++i) {
        EXPECT_EQ(
            perfect_index(docs.key, docs.displacements, docs.entries.size(), docs.entries[i].key),
            i);
    }
}

TEST_F(PageAssets, EveryScriptFileHasExactlyOneGlobalHashAndNoneIsLeftOver) {
    // A multiset, so that a hash stored twice is counted twice and fails the count of 1 below.
    std::multiset<std::string_view> global;
    for (const auto& h : table.global_hashes) {
        EXPECT_EQ(h.kind, CspHash::Kind::Script);
        // A source is 'sha256-...' with its quotes: 2 quotes, 7 characters of prefix and 44 of
        // base64 for 32 bytes make 53.
        EXPECT_EQ(h.source.size(), 53u) << h.source;
        global.insert(h.source);
    }
    std::size_t scripts = 0;
    for (const auto& entry : table.files.entries) {
        if (!ends_with(entry.key, ".js")) continue;
        ++scripts;
        const auto bytes = asset(table, entry.key);
        ASSERT_TRUE(bytes) << entry.key;
        // The digest covers the unpacked file, since a browser hashes the script it runs and not
        // the compressed bytes.
        EXPECT_EQ(global.count(assetgen::sha256_source(*bytes)), 1u) << entry.key;
    }
    // Without this, a table with no scripts and no hashes would pass.
    EXPECT_GT(scripts, 0u);
    // Each script has its one hash, so equal totals leave no room for a hash without a file.
    EXPECT_EQ(global.size(), scripts);
}

TEST_F(PageAssets, IndexDocumentHashIsTheDigestOfItsInlineScriptAlone) {
    const auto html = asset(table, "/index.html");
    ASSERT_TRUE(html);
    // The document's one inline script is the <script> without attributes.
    const std::size_t open = html->find("<script>");
    ASSERT_NE(open, std::string::npos);
    // 8 is the length of "<script>", so the text starts right behind the tag.
    const std::size_t start = open + 8;
    const std::size_t end = html->find("</script>", start);
    ASSERT_NE(end, std::string::npos);
    const std::string script = html->substr(start, end - start);

    const auto hashes = csp_hashes(table, "/index.html");
    // The document's own hash comes after the global ones, which is why back() finds it.
    ASSERT_EQ(hashes.size(), table.global_hashes.size() + 1);
    const std::string expected = assetgen::sha256_source(script);
    EXPECT_EQ(hashes.back().source, expected);
    EXPECT_NE(assetgen::sha256_source(script + " "), expected);  // white space counts

    // A path that is not a document gets only the global hashes.
    EXPECT_EQ(csp_hashes(table, "/index.htm").size(), table.global_hashes.size());
}

TEST_F(PageAssets, LicenceNoticeHasAnInlineStyleAndNoScriptHashes) {
    const auto html = asset(table, "/third-party-licenses.html");
    // The notice is optional in a page build, so its absence skips the test and does not fail it.
    if (!html) GTEST_SKIP() << "this page build has no licence notice";
    EXPECT_NE(html->find("<style>"), std::string::npos);
    // An inline style adds no script hash, so the page gets only the global ones.
    EXPECT_EQ(csp_hashes(table, "/third-party-licenses.html").size(), table.global_hashes.size());
}

TEST(EmptyAssets, FindNothingForAnyPath) {
    const EmbeddedAssets empty{};
    for (const char* path : {"/index.html", "", "/", "index.html"}) {
        EXPECT_FALSE(asset(empty, path)) << path;
        EXPECT_TRUE(csp_hashes(empty, path).empty()) << path;
        // With no entries there is no position to give; the zero size must be caught before it is
        // used as a divisor.
        EXPECT_FALSE(perfect_index(12345, {}, 0, path));
    }
}

TEST(GeneratedLayout, PlacesEveryKeyOnItsOwnSlot) {
    // A constant seed, and the standard defines the output of mt19937, so the same keys are tested
    // on every platform.
    std::mt19937 rng(7);
    // The sizes include both sides of a bucket boundary: 5 keys need (5 + 4) / 5 = 1 displacement,
    // 6 keys need 2, and no keys need none.
    for (std::size_t n : {0u, 1u, 2u, 5u, 6u, 43u, 200u}) {
        std::vector<std::string> keys;
        for (std::size_t i = 0; i < n; ++i) {
            keys.push_back("/_app/immutable/chunks/" + std::to_string(rng()) + ".js");
        }
        const auto layouts = assetgen::layout_all({keys});
        ASSERT_TRUE(layouts) << n;
        const auto& layout = (*layouts)[0];
        EXPECT_EQ(layout.displacements.size(), (n + 4) / 5) << n;
        ASSERT_EQ(layout.slots.size(), n);
        for (std::size_t slot = 0; slot < n; ++slot) {
            // slots maps a position to the index of its key, not a key to its position.
            const auto& key = keys[layout.slots[slot]];
            EXPECT_EQ(perfect_index(layout.hash_key, layout.displacements, n, key), slot) << key;
        }
    }
}

TEST(GeneratedLayout, IsTheSameForTheSameKeys) {
    const std::vector<std::string> keys = {"/index.html", "/favicon.png", "/a.js", "/b.js"};
    // Two key lists are laid out together, so the hash key that is found has to work for both.
    const auto a = assetgen::layout_all({keys, {"/index.html"}});
    const auto b = assetgen::layout_all({keys, {"/index.html"}});
    ASSERT_TRUE(a && b);
    EXPECT_EQ((*a)[0].hash_key, (*b)[0].hash_key);
    EXPECT_EQ((*a)[0].hash_key, (*a)[1].hash_key);  // both maps share one hash key
    // Equal slots for equal input mean that generating twice from the same files gives the same
    // table.
    EXPECT_EQ((*a)[0].slots, (*b)[0].slots);
}

TEST(Asset, ACorruptOrTruncatedStreamGivesNoFile) {
    const auto good = assetgen::brotli_compress("hello, page");
    ASSERT_TRUE(good);
    const std::vector<std::string> keys = {"/good", "/truncated", "/trailing"};
    const auto layout = assetgen::layout_with_key(keys, 99);
    ASSERT_TRUE(layout);
    const std::string truncated = good->substr(0, good->size() - 2);
    const std::string trailing = *good + "x";
    // The pointers run parallel to keys, so one index selects a path and its stream.
    const std::string* bytes[] = {&*good, &truncated, &trailing};
    std::vector<AssetEntry> entries;
    // Entries are pushed in position order, because a lookup uses the computed position directly
    // as the index. They hold only a pointer and a length, so the three strings must outlive the
    // table.
    for (std::size_t slot : layout->slots) {
        entries.push_back(
            {keys[slot],
             {reinterpret_cast<const std::uint8_t*>(bytes[slot]->data()), bytes[slot]->size()}});
    }
    EmbeddedAssets table{};
    table.files = {layout->hash_key, layout->displacements, entries};
    EXPECT_EQ(asset(table, "/good"), "hello, page");
    EXPECT_FALSE(asset(table, "/truncated"));
    // Bytes after the end of a complete stream are refused as well, although the text before them
    // unpacks correctly.
    EXPECT_FALSE(asset(table, "/trailing"));
}

TEST(InlineScripts, TakesTheExactTextOfScriptsWithoutSrc) {
    struct Case {
        const char* html;
        std::vector<std::string> scripts;
    };
    // The text is taken untouched, line breaks included, because a digest over it must match byte
    // for byte. A ">" inside a quoted attribute does not end the tag, a script inside an HTML
    // comment is skipped, "<scripts>" is another element, and a script that is never closed gives
    // nothing.
    const Case cases[] = {
        {"<script>\n  a();\n</script>", {"\n  a();\n"}},
        {"<script type=\"module\" src=\"/x.js\"></script><script>b()</script>", {"b()"}},
        {"<SCRIPT>c()</SCRIPT>", {"c()"}},
        {"<script data-x=\"a>b\">d()</script>", {"d()"}},
        {"<!-- <script>hidden()</script> --><script>e()</script>", {"e()"}},
        {"<scripts>no</scripts><p>text</p>", {}},
        {"<script src=/y.js></script>", {}},
        {"<script>unclosed", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(assetgen::inline_scripts(c.html), c.scripts) << c.html;
    }
}

// Reference vectors: key 00 01 .. 0f, message 00 01 .. (n-1).
TEST(SipHash, MatchesTheReferenceVectors) {
    // The key bytes 00 to 07 read as a little-endian number give k0, and 08 to 0f give k1.
    constexpr std::uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    // Writes h1 before h2, each with its low byte first, which is the byte order of the published
    // vectors.
    auto bytes = [](const Hash128& h) {
        std::vector<int> out;
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<int>((h.h1 >> (8 * i)) & 0xff));
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<int>((h.h2 >> (8 * i)) & 0xff));
        return out;
    };
    auto message = [](std::size_t n) {
        // The bytes are pushed one by one since the first is NUL, which would end a C string.
        std::string m;
        for (std::size_t i = 0; i < n; ++i) m.push_back(static_cast<char>(i));
        return m;
    };
    EXPECT_EQ(bytes(siphash13_128(k0, k1, "")),
              (std::vector<int>{0xe7, 0x7e, 0xbc, 0xb2, 0x27, 0x88, 0xa5, 0xbe, 0xfd, 0x62, 0xdb,
                                0x6a, 0xdd, 0x30, 0x30, 0x01}));
    // The same code with two compression rounds: the SipHash-2-4 128-bit vectors exercise the
    // block loop and every tail length.
    const std::vector<std::pair<std::size_t, std::vector<int>>> sip24 = {
        {0,
         {0xa3, 0x81, 0x7f, 0x04, 0xba, 0x25, 0xa8, 0xe6, 0x6d, 0xf6, 0x72, 0x14, 0xc7, 0x55, 0x02,
          0x93}},
        {1,
         {0xda, 0x87, 0xc1, 0xd8, 0x6b, 0x99, 0xaf, 0x44, 0x34, 0x76, 0x59, 0x11, 0x9b, 0x22, 0xfc,
          0x45}},
        {7,
         {0xa1, 0xf1, 0xeb, 0xbe, 0xd8, 0xdb, 0xc1, 0x53, 0xc0, 0xb8, 0x4a, 0xa6, 0x1f, 0xf0, 0x82,
          0x39}},
        {8,
         {0x3b, 0x62, 0xa9, 0xba, 0x62, 0x58, 0xf5, 0x61, 0x0f, 0x83, 0xe2, 0x64, 0xf3, 0x14, 0x97,
          0xb4}},
    };
    // Length 0 has neither block nor tail, 7 is the longest tail, and 8 is one full block with an
    // empty tail.
    for (const auto& [n, expected] : sip24) {
        EXPECT_EQ(bytes(siphash_128(2, 4, k0, k1, message(n))), expected) << n;
    }
}

}  // namespace
}  // namespace tolvane::config
