#pragma once
// What every frame of a JPEG filter must be: at least ten bytes from a start
// of image (FF D8) to an end of image (FF D9), of kind 2 and type 2, the
// frames together no longer than the stream, the padding readable.
#include <cstdint>
#include <cstring>
#include <vector>

#include "Frame.h"

inline void checkJpegFrames(const std::vector<FramePtr>& frames, std::size_t streamSize)
{
    std::size_t total = 0;
    for (const FramePtr& f : frames) {
        const std::uint8_t* d = f->data();
        const int n = f->length();
        if (n != f->size() || n < 10 || !d || d[0] != 0xFF || d[1] != 0xD8 || d[n - 2] != 0xFF || d[n - 1] != 0xD9)
            __builtin_trap();
        if (f->kind() != FRAME_KEY || f->type() != CODEC_MJPEG)
            __builtin_trap();
        (void)std::memchr(d, 0x42, static_cast<std::size_t>(n) + Frame::kPadding);
        total += static_cast<std::size_t>(n);
    }
    if (total > streamSize)
        __builtin_trap();
}
