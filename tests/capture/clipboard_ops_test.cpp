/*
 * Checks the clipboard helpers one at a time: opening with retries, reading text, taking a
 * snapshot and writing text or formats back. The tests fill the fake clipboard with raw bytes and
 * compare raw bytes afterwards, so encoding, order and terminators are all visible. Format numbers
 * are the Windows ones: 13 is UTF-16 text, 1 is ANSI text and 8 is a device-independent bitmap.
 */
#include "src/capture/clipboard_ops.hpp"

#include <gtest/gtest.h>

#include "tests/capture/fixture.hpp"

namespace tolvane::capture {
namespace {

using namespace std::chrono_literals;
using platform::Bytes;
using platform::fake::FakeFormat;

TEST(OpenClipboard, RetriesTenTimesFiveMillisecondsApart) {
    testing::FakeIo f;
    // Nine failures and a success on the tenth try cost nine pauses, 9 x 5 = 45 ms.
    f.clipboard.fail_opens(9);
    EXPECT_TRUE(open_clipboard(f.io));
    EXPECT_EQ(f.clipboard.open_attempts(), 10);
    EXPECT_EQ(f.clock.slept(), 45ms);
    // A successful open leaves the clipboard open, and closing it is the caller's duty.
    f.clipboard.close();

    testing::FakeIo refused;
    refused.clipboard.refuse_opens(true);
    EXPECT_FALSE(open_clipboard(refused.io));
    EXPECT_EQ(refused.clipboard.open_attempts(), 10);
    // The pause also follows the tenth failure, hence 50 ms and not 45.
    EXPECT_EQ(refused.clock.slept(), 50ms);
    // Reading and snapshots give absence, writing does nothing.
    EXPECT_EQ(read_clipboard_text(refused.io), std::nullopt);
    EXPECT_EQ(snapshot_clipboard(refused.io), std::nullopt);
    set_clipboard_text(refused.io, "x");
    EXPECT_EQ(refused.clipboard.writes(), 0);
}

TEST(ReadClipboardText, StopsAtTheFirstNulAndDecodesLeniently) {
    testing::FakeIo f;
    // "a", NUL, "b": only "a"; an unpaired high surrogate becomes U+FFFD.
    f.clipboard.set_formats({{13, Bytes{'a', 0, 0, 0, 'b', 0}}});
    EXPECT_EQ(read_clipboard_text(f.io), "a");
    // The bytes 3D D8 are the little-endian unit 0xD83D, a high surrogate, and the "x" after it is
    // no low surrogate. Only the bad unit is replaced; the "x" is kept.
    f.clipboard.set_formats({{13, Bytes{0x3D, 0xD8, 'x', 0}}});
    EXPECT_EQ(read_clipboard_text(f.io), "\xEF\xBF\xBDx");
    f.clipboard.set_formats({{13, Bytes{0, 0}}});
    EXPECT_EQ(read_clipboard_text(f.io), "");  // empty, not absent
    // ANSI text alone is not converted and counts as no text.
    f.clipboard.set_formats({{1, Bytes{'a', 0}}});
    EXPECT_EQ(read_clipboard_text(f.io), std::nullopt);
    // The read that found no text must close the clipboard too, or other programs could not open
    // it.
    EXPECT_FALSE(f.clipboard.is_open());
}

TEST(SnapshotClipboard, KeepsMemoryFormatsInOrderAndSkipsHandlesNullsAndEmptyBlocks) {
    testing::FakeIo f;
    // 0x3FF and 0x400 stand on either side of the upper bound: the first is skipped, the second
    // kept.
    f.clipboard.set_formats({
        {49350, Bytes{'<', 'b', '>'}},  // a registered format (HTML)
        {2, Bytes{1, 2}},               // bitmap handle
        {13, platform::utf16le_text_bytes("hi")},
        {8, Bytes{9, 9, 9}},  // DIB image
        {0x200, Bytes{1}},    // private range
        {0x3FF, Bytes{1}},
        {16, std::nullopt},  // null block
        {7, Bytes{}},        // size 0
        {0x400, Bytes{4}},
    });
    auto snapshot = snapshot_clipboard(f.io);
    ASSERT_TRUE(snapshot);
    std::vector<std::uint32_t> kept;
    for (const auto& item : *snapshot) kept.push_back(item.format);
    EXPECT_EQ(kept, (std::vector<std::uint32_t>{49350, 13, 8, 0x400}));

    // Written back, the image comes back with the rest.
    f.clipboard.set_text("other");
    // Writing replaces the content: "other" must not remain beside the restored formats.
    write_clipboard_formats(f.io, *snapshot);
    EXPECT_EQ(f.clipboard.contents(),
              (std::vector<FakeFormat>{{49350, Bytes{'<', 'b', '>'}},
                                       {13, platform::utf16le_text_bytes("hi")},
                                       {8, Bytes{9, 9, 9}},
                                       {0x400, Bytes{4}}}));
}

TEST(SnapshotClipboard, IsAbsentWhenTheFormatsExceed64MiB) {
    testing::FakeIo f;
    // The first two blocks add up to exactly the limit, 4 + (limit - 4), and the third goes 8
    // bytes over. The whole snapshot is then given up, not cut down to the blocks that fit.
    f.clipboard.set_formats({{13, platform::utf16le_text_bytes("t")},
                             {8, Bytes(kSnapshotLimit - 4, 1)},
                             {49350, Bytes(8, 2)}});
    EXPECT_EQ(snapshot_clipboard(f.io), std::nullopt);
    f.clipboard.set_formats({{8, Bytes(kSnapshotLimit, 1)}});
    EXPECT_TRUE(snapshot_clipboard(f.io));  // exactly the limit is kept
}

TEST(SetClipboardText, ReplacesEveryFormatWithUtf16AndANul) {
    testing::FakeIo f;
    f.clipboard.set_formats({{8, Bytes{1}}, {1, Bytes{'a', 0}}});
    set_clipboard_text(f.io, "é😀");
    // U+00E9 becomes E9 00, the emoji U+1F600 becomes the surrogate pair D83D DE00, and two zero
    // bytes close the text.
    EXPECT_EQ(
        f.clipboard.contents(),
        (std::vector<FakeFormat>{{13, Bytes{0xE9, 0x00, 0x3D, 0xD8, 0x00, 0xDE, 0x00, 0x00}}}));
    EXPECT_EQ(f.clipboard.text(), "é😀");
}

}  // namespace
}  // namespace tolvane::capture
