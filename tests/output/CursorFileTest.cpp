// The reader of Windows cursor files behind the zoom cursor.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CursorFile.h"

using ZOR_Player::CursorFile;

namespace {

typedef std::vector<std::uint8_t> Bytes;

// Writes the low 16 bits of v little-endian at offset at. The caller must have sized b so that at
// + 1 is in range. put32 builds on it, low half first, to match the file's little-endian fields.
void put16(Bytes& b, std::size_t at, std::uint32_t v)
{
    b[at] = v & 0xff;
    b[at + 1] = (v >> 8) & 0xff;
}

void put32(Bytes& b, std::size_t at, std::uint32_t v)
{
    put16(b, at, v & 0xffff);
    put16(b, at + 2, v >> 16);
}

// A 1-bit cursor of 8 x 2: palette black and white, rows bottom to top.
// Top row: colour bits 1100 0011, mask 0011 0011; bottom row all white, mask 0.
Bytes monochrome()
{
    // The buffer is a 6-byte file header, one 16-byte directory entry, a 40-byte bitmap header, a
    // two-colour palette of 4 bytes each, then XOR rows and AND rows of 4 bytes each for the 2
    // rows: 86 bytes in all.
    Bytes b(6 + 16 + 40 + 8 + 4 * 2 + 4 * 2, 0);
    // Type 2 marks a cursor; the spoil case that sets it to 1 turns the file into an icon. The
    // count says there is one image.
    put16(b, 2, 2);
    put16(b, 4, 1);
    b[6] = 8;
    b[7] = 2;
    // The hot spot is x 3 at offset 10 and y 1 at offset 12, which the parse test reads back.
    put16(b, 10, 3);  // hot spot
    put16(b, 12, 1);
    // The image is 86 - 22 = 64 bytes and starts right after the 22 bytes of file header and
    // directory entry.
    put32(b, 14, static_cast<std::uint32_t>(b.size() - 22));
    put32(b, 18, 22);
    const std::size_t h = 22;
    put32(b, h, 40);
    put32(b, h + 4, 8);
    // The bitmap height is 4, twice the 2 rows, because it counts the XOR rows and the AND rows
    // together; the parsed height is 2.
    put32(b, h + 8, 4);
    put16(b, h + 12, 1);
    put16(b, h + 14, 1);
    // palette: black, white
    b[h + 44] = b[h + 45] = b[h + 46] = 255;
    // The palette ends at h + 48, so the XOR rows start there and the AND rows follow 8 bytes
    // later.
    const std::size_t xorAt = h + 48, andAt = xorAt + 8;
    b[xorAt] = 0xff;      // bottom row: white
    // Offset 4 holds the second stored row, which is the top row because rows are stored bottom to
    // top.
    b[xorAt + 4] = 0xc3;  // top row
    b[andAt] = 0x00;
    b[andAt + 4] = 0x33;
    return b;
}

}  // namespace

TEST(CursorFile, TheShippedZoomCursorReadsWithItsHotSpotAndTransparency)
{
    CursorFile cursor;
    // LUMORRA_OUTPUT_RESOURCE_DIR must name a folder that holds search.cur.
    ASSERT_TRUE(cursor.load(std::string(LUMORRA_OUTPUT_RESOURCE_DIR) + "/search.cur"));
    EXPECT_EQ(cursor.width(), 32);
    EXPECT_EQ(cursor.height(), 32);
    EXPECT_EQ(cursor.hotX(), 12);
    EXPECT_EQ(cursor.hotY(), 12);
    // Byte 3 is the alpha of pixel (0, 0).
    EXPECT_EQ(cursor.rgba()[3], 0) << "the corner is transparent";
    // The lens rim crosses the top row of the lens's column.
    int opaque = 0;
    // Counts the opaque pixels in column 12, the hot spot's column.
    for (int y = 0; y < 32; ++y)
        opaque += cursor.rgba()[(y * 32 + 12) * 4 + 3] == 255;
    EXPECT_GE(opaque, 4);
}

TEST(CursorFile, MonochromeMaskAndColourBitsGiveOpaqueTransparentAndInvertedPixels)
{
    CursorFile cursor;
    Bytes b = monochrome();
    ASSERT_TRUE(cursor.parse(b.data(), b.size()));
    ASSERT_EQ(cursor.width(), 8);
    ASSERT_EQ(cursor.height(), 2);
    EXPECT_EQ(cursor.hotX(), 3);
    EXPECT_EQ(cursor.hotY(), 1);
    // Returns R, G, B, A of pixel (x, y), where y = 0 is the top row.
    auto px = [&](int x, int y) {
        const std::uint8_t* p = &cursor.rgba()[(y * 8 + x) * 4];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // Top row: colour 1100 0011, mask 0011 0011.
    EXPECT_EQ(px(0, 0), (std::vector<int>{255, 255, 255, 255}));  // white
    // Pixel x reads bit 7 - x of each byte. At x = 2, colour 0 and mask 1 give transparent; at x =
    // 4, both 0 give black; at x = 6, both 1 give an inverting pixel.
    EXPECT_EQ(px(2, 0), (std::vector<int>{0, 0, 0, 0}));          // transparent
    EXPECT_EQ(px(4, 0), (std::vector<int>{0, 0, 0, 255}));        // black
    EXPECT_EQ(px(6, 0), (std::vector<int>{0, 0, 0, 255}));        // inverted, shown black
    EXPECT_EQ(px(5, 1), (std::vector<int>{255, 255, 255, 255}));  // bottom row white
}

TEST(CursorFile, MalformedFilesAreRefused)
{
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
    };
    // Each case spoils one field of a valid cursor. Offsets 26 and 30 are width and height, 36 is
    // bits per pixel and 38 is compression. Offset 54 is the palette count, which at 3 exceeds the
    // 2 colours a 1-bit image can have.
    const Case cases[] = {
        {"short", [](Bytes& b) { b.resize(20); }},
        {"an icon, not a cursor", [](Bytes& b) { put16(b, 2, 1); }},
        {"no images", [](Bytes& b) { put16(b, 4, 0); }},
        {"image beyond the end", [](Bytes& b) { put32(b, 18, 0x7ffffff0); }},
        {"image longer than the file", [](Bytes& b) { put32(b, 14, static_cast<std::uint32_t>(b.size())); }},
        {"zero width", [](Bytes& b) { put32(b, 26, 0); }},
        {"huge width", [](Bytes& b) { put32(b, 26, 100000); }},
        {"negative height", [](Bytes& b) { put32(b, 30, static_cast<std::uint32_t>(-4)); }},
        {"16 bits per pixel", [](Bytes& b) { put16(b, 36, 16); }},
        {"compressed", [](Bytes& b) { put32(b, 38, 1); }},
        {"palette larger than the depth", [](Bytes& b) { put32(b, 54, 3); }},
        {"pixels cut short", [](Bytes& b) { b.resize(b.size() - 3); put32(b, 14, static_cast<std::uint32_t>(b.size() - 22)); }},
        {"a PNG image", [](Bytes& b) { b[22] = 0x89; b[23] = 'P'; b[24] = 'N'; b[25] = 'G'; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = monochrome();
        c.spoil(b);
        CursorFile cursor;
        EXPECT_FALSE(cursor.parse(b.data(), b.size()));
        // A refused parse must leave the cursor empty rather than half filled.
        EXPECT_TRUE(cursor.empty());
    }
    // A file that cannot be opened makes load return false.
    CursorFile missing;
    EXPECT_FALSE(missing.load("/nonexistent-lumorra-folder/search.cur"));
}
