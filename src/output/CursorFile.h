#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ZOR_Player {

// A Windows cursor file (.cur) read into 32-bit pixels: the first image of the
// file, as bytes R, G, B, A per pixel, rows top to bottom, with its hot spot.
// Images stored as device-independent bitmaps of 1, 4, 8, 24 or 32 bits per
// pixel with their AND mask are read; anything else is refused.
class CursorFile {
public:
    static constexpr int kMaxSide = 256;
    static constexpr std::size_t kMaxFileSize = 1 << 20;

    // False (and the object left empty) for a missing, short or malformed file.
    bool load(const std::string& path);
    bool parse(const std::uint8_t* data, std::size_t size);

    int width() const { return width_; }
    int height() const { return height_; }
    int hotX() const { return hotX_; }
    int hotY() const { return hotY_; }
    const std::vector<std::uint8_t>& rgba() const { return rgba_; }
    bool empty() const { return rgba_.empty(); }

private:
    void clear();

    int width_ = 0;
    int height_ = 0;
    int hotX_ = 0;
    int hotY_ = 0;
    std::vector<std::uint8_t> rgba_;
};

}  // namespace ZOR_Player
