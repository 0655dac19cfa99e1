/*
 * Reads a cursor file and decodes the first image its directory lists into R, G, B, A pixels, rows
 * top to bottom, with a clamped hot spot. load only gathers the bytes, capped near kMaxFileSize,
 * and hands them to parse. parse checks the directory and bitmap header, and checks that the
 * palette, colour rows and mask fit inside the image's length, before it reads any pixel. Pixels
 * go into a local vector that replaces rgba_ only at the end, so a refused file leaves the object
 * as clear() left it.
 */
#include "CursorFile.h"

#include <fstream>
#include <iterator>

namespace ZOR_Player {

namespace {

// Little-endian reads: bytes {0x34, 0x12} give 0x1234, and u32 joins two halves with the first one
// low.
std::uint32_t u16(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8;
}

std::uint32_t u32(const std::uint8_t* p)
{
    return u16(p) | u16(p + 2) << 16;
}

constexpr std::size_t kDirectoryHeader = 6;
constexpr std::size_t kDirectoryEntry = 16;
constexpr std::size_t kInfoHeader = 40;

// Bit x of a 1-bit row, most significant bit first: x = 10 reads bit 5 of byte 1.
bool bit(const std::uint8_t* row, int x)
{
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

}  // namespace

void CursorFile::clear()
{
    width_ = height_ = hotX_ = hotY_ = 0;
    rgba_.clear();
}

bool CursorFile::load(const std::string& path)
{
    // Emptied first, so a file that cannot be opened or is too large also leaves no earlier
    // cursor.
    clear();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::vector<std::uint8_t> bytes;
    char chunk[4096];
    // The loop reads at most one chunk past the limit and then stops, so an oversized file is
    // refused without reading all of it.
    while (in && bytes.size() <= kMaxFileSize) {
        in.read(chunk, sizeof chunk);
        bytes.insert(bytes.end(), chunk, chunk + in.gcount());
    }
    if (bytes.size() > kMaxFileSize)
        return false;
    return parse(bytes.data(), bytes.size());
}

bool CursorFile::parse(const std::uint8_t* data, std::size_t size)
{
    clear();
    if (!data || size < kDirectoryHeader + kDirectoryEntry || size > kMaxFileSize)
        return false;
    // The reserved word must be 0, the type 2, and at least one image must be listed; only the
    // first entry is used.
    if (u16(data) != 0 || u16(data + 2) != 2 || u16(data + 4) == 0)
        return false;
    const std::uint8_t* entry = data + kDirectoryHeader;
    const std::uint32_t hotX = u16(entry + 4);
    const std::uint32_t hotY = u16(entry + 6);
    const std::uint32_t length = u32(entry + 8);
    const std::uint32_t offset = u32(entry + 12);
    // Written as length > size - offset so that offset + length cannot wrap; the image must hold
    // at least the info header.
    if (offset > size || length > size - offset || length < kInfoHeader)
        return false;
    const std::uint8_t* image = data + offset;

    const std::uint32_t headerSize = u32(image);
    const std::int32_t width = static_cast<std::int32_t>(u32(image + 4));
    const std::int32_t doubledHeight = static_cast<std::int32_t>(u32(image + 8));
    const std::uint32_t planes = u16(image + 12);
    const std::uint32_t bitCount = u16(image + 14);
    const std::uint32_t compression = u32(image + 16);
    const std::uint32_t colorsUsed = u32(image + 32);
    if (headerSize < kInfoHeader || headerSize > length || planes != 1 || compression != 0)
        return false;
    // The stored height covers both the colour rows and the mask rows, so it must be even: 64
    // gives a 32-row cursor.
    if (width <= 0 || width > kMaxSide || doubledHeight <= 0 || doubledHeight % 2 != 0 ||
        doubledHeight / 2 > kMaxSide)
        return false;
    if (bitCount != 1 && bitCount != 4 && bitCount != 8 && bitCount != 24 && bitCount != 32)
        return false;
    const int height = doubledHeight / 2;

    std::size_t paletteSize = 0;
    if (bitCount <= 8) {
        // A paletted image has colorsUsed entries, or 2^bitCount when that field is 0: 0 at 4 bits
        // gives 16.
        const std::uint32_t most = 1u << bitCount;
        if (colorsUsed > most)
            return false;
        paletteSize = colorsUsed ? colorsUsed : most;
    }
    // Rows are padded to whole 4-byte words: width 5 at 4 bits is 20 bits and takes 4 bytes, and
    // its 1-bit mask row also takes 4 bytes.
    const std::size_t xorStride = ((static_cast<std::size_t>(width) * bitCount + 31) / 32) * 4;
    const std::size_t andStride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
    const std::size_t paletteStart = headerSize;
    const std::size_t xorStart = paletteStart + paletteSize * 4;
    const std::size_t andStart = xorStart + xorStride * static_cast<std::size_t>(height);
    // If andStart lies within length, the header, palette and colour rows fit; haveMask says
    // whether the mask rows fit as well.
    const bool haveMask = andStart + andStride * static_cast<std::size_t>(height) <= length;
    // Colour cursors of 32 bits may leave the mask out; every other kind needs it.
    if (andStart > length || (!haveMask && bitCount != 32))
        return false;

    std::vector<std::uint8_t> out(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    bool anyAlpha = false;
    for (int y = 0; y < height; ++y) {
        // Rows are stored bottom to top.
        const std::uint8_t* row = image + xorStart + xorStride * static_cast<std::size_t>(height - 1 - y);
        const std::uint8_t* mask =
            haveMask ? image + andStart + andStride * static_cast<std::size_t>(height - 1 - y) : nullptr;
        for (int x = 0; x < width; ++x) {
            std::uint8_t b = 0, g = 0, r = 0, a = 255;
            if (bitCount == 32 || bitCount == 24) {
                const std::uint8_t* p = row + static_cast<std::size_t>(x) * (bitCount / 8);
                b = p[0];
                g = p[1];
                r = p[2];
                if (bitCount == 32) {
                    a = p[3];
                    // Records whether any pixel has alpha; if none does, the loop after this one
                    // takes transparency from the mask instead.
                    anyAlpha = anyAlpha || a != 0;
                }
            } else {
                std::uint32_t index = 0;
                if (bitCount == 8)
                    index = row[x];
                else if (bitCount == 4)
                    index = (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0x0f;
                else
                    index = bit(row, x);
                // colorsUsed may list fewer colours than the bits can index; an index past the
                // palette refuses the whole file.
                if (index >= paletteSize)
                    return false;
                const std::uint8_t* colour = image + paletteStart + index * 4;
                b = colour[0];
                g = colour[1];
                r = colour[2];
            }
            std::uint8_t* o = &out[(static_cast<std::size_t>(y) * width + x) * 4];
            o[0] = r;
            o[1] = g;
            o[2] = b;
            o[3] = a;
            if (bitCount != 32 && mask && bit(mask, x)) {
                // Mask set: transparent where the colour is black, otherwise the
                // screen would be inverted, which a colour cursor shows as black.
                const bool invert = r || g || b;
                o[0] = o[1] = o[2] = 0;
                o[3] = invert ? 255 : 0;
            }
        }
    }
    if (bitCount == 32 && !anyAlpha) {
        // An old-style 32-bit cursor: the mask says what is transparent.
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* mask =
                haveMask ? image + andStart + andStride * static_cast<std::size_t>(height - 1 - y) : nullptr;
            // With no mask, every pixel is opaque; a set mask bit makes its pixel transparent.
            for (int x = 0; x < width; ++x)
                out[(static_cast<std::size_t>(y) * width + x) * 4 + 3] = (mask && bit(mask, x)) ? 0 : 255;
        }
    }
    width_ = width;
    height_ = height;
    // The hot spot is clamped into the image: a hot spot of 40 on a 32-wide cursor becomes 31.
    hotX_ = static_cast<int>(hotX < static_cast<std::uint32_t>(width) ? hotX : static_cast<std::uint32_t>(width - 1));
    hotY_ = static_cast<int>(hotY < static_cast<std::uint32_t>(height) ? hotY : static_cast<std::uint32_t>(height - 1));
    rgba_.swap(out);
    return true;
}

}  // namespace ZOR_Player
