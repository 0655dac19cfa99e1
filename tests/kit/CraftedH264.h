#pragma once
#include <cstdint>
#include <vector>

// H.264 pictures written bit by bit, for sizes no encoder should be asked to
// make: a sequence and a picture parameter set and one IDR slice of grey
// macroblocks (16x16 intra DC prediction, no residual), in Annex B byte stream
// form. The stream is one byte a macroblock, so a huge declared picture costs
// the test little.
class CraftedH264 {
public:
    // width and height: multiples of 16.
    static std::vector<std::uint8_t> Picture(int width, int height);
};
