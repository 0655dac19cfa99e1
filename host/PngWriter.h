#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes 8-bit RGB pictures to PNG files.
class PngWriter {
public:
    // rgb holds width * height * 3 bytes, rows top to bottom. False on failure.
    static bool write(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb);
};
