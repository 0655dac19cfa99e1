#include "PictureCopier.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

namespace ZOR_Player {

PictureCopier::Geometry PictureCopier::geometry() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return geometry_;
}

void PictureCopier::Reset()
{
    std::lock_guard<std::mutex> lock(mutex_);
    geometry_ = Geometry();
}

AVFrame* PictureCopier::Copy(AVFrame* decoded)
{
    if (!decoded || decoded->width <= 0 || decoded->height <= 0 || decoded->format < 0)
        return nullptr;
    const Geometry source{decoded->width, decoded->height, static_cast<AVPixelFormat>(decoded->format)};
    Geometry target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!geometry_.valid())
            geometry_ = source;
        target = geometry_;
    }
    AVFrame* picture = av_frame_alloc();
    if (!picture)
        return nullptr;
    if (source == target && decoded->buf[0]) {
        av_frame_move_ref(picture, decoded);
        return picture;
    }
    if (av_image_alloc(picture->data, picture->linesize, target.width, target.height, target.format, 32) < 0) {
        av_frame_free(&picture);
        return nullptr;
    }
    picture->width = target.width;
    picture->height = target.height;
    picture->format = target.format;
    picture->pts = decoded->pts;
    picture->pict_type = decoded->pict_type;
    picture->key_frame = decoded->key_frame;
    if (source == target) {
        av_image_copy(picture->data, picture->linesize, const_cast<const std::uint8_t**>(decoded->data),
                      decoded->linesize, target.format, target.width, target.height);
        return picture;
    }
    if (!converter_.scale(decoded, source.width, source.height, source.format, picture->data, picture->linesize,
                          target.width, target.height, target.format, SWS_BILINEAR)) {
        av_freep(&picture->data[0]);
        av_frame_free(&picture);
        return nullptr;
    }
    return picture;
}

}  // namespace ZOR_Player
