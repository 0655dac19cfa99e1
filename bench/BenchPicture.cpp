#include "BenchPicture.h"

#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

boost::shared_ptr<ZOR::CAVFrame> BenchPicture::make(int width, int height, AVPixelFormat format)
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

AVCodecContext* BenchPicture::context(int width, int height, AVPixelFormat format)
{
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    context->width = width;
    context->height = height;
    context->pix_fmt = format;
    return context;
}

ZOR_Player::tagRECT BenchPicture::area(int width, int height)
{
    ZOR_Player::tagRECT area;
    area.right = static_cast<std::uint16_t>(width);
    area.bottom = static_cast<std::uint16_t>(height);
    return area;
}
