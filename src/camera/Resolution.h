#pragma once

namespace ZOR {

// Requested picture geometry of a camera.
class Resolution {
public:
    Resolution(int width, int height, int fps, int gopSize) : width(width), height(height), fps(fps), gopSize(gopSize) {}

    int width;
    int height;
    int fps;
    int gopSize;
};

}  // namespace ZOR
