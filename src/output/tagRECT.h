#pragma once
#include <cstdint>

namespace ZOR_Player {

// The picture area a player hands to ConfigAPI. The back-ends read left, top,
// right and bottom; the area is (right - left) x (bottom - top).
struct tagRECT {
    std::uint16_t left = 0;
    std::uint16_t top = 0;
    std::uint16_t right = 0;
    std::uint16_t bottom = 0;
    std::uint16_t width = 0;
    std::uint16_t height = 0;
};

}  // namespace ZOR_Player
