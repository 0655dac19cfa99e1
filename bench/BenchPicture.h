#pragma once
#include <cstdint>

#include <boost/shared_ptr.hpp>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "CAVFrame.h"

// A decoded picture for the display benchmarks, laid out as the players lay
// theirs (planes back to back from data[0]), filled with a pattern that varies
// across it and is no flat colour any stage could short-cut.
inline boost::shared_ptr<ZOR::CAVFrame> benchPicture(int width, int height, AVPixelFormat format)
{
    AVFrame* f = av_frame_alloc();
    av_image_alloc(f->data, f->linesize, width, height, format, 1);
    f->width = width;
    f->height = height;
    f->format = format;
    const int bytes = av_image_get_buffer_size(format, width, height, 1);
    for (int i = 0; i < bytes; ++i)
        f->data[0][i] = static_cast<std::uint8_t>((i * 7 + (i >> 11)) & 0xff);
    return boost::shared_ptr<ZOR::CAVFrame>(new ZOR::CAVFrame(f));
}
