/*
 * Turns decoded pictures into player-owned AVFrames of one fixed geometry. Copy fixes the geometry
 * from the first valid picture under the mutex. When the geometry matches, it takes over the
 * decoder's reference-counted buffers. Otherwise it fills a buffer from the pool that PooledBuffer
 * keeps for that geometry, by plain copy or by PictureConverter scaling. Reset clears the geometry
 * so that the next Copy fixes it again, and the pool follows on its next use.
 */
#include "PictureCopier.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace ZOR_Player {

namespace {

// Line alignment of the copies, in bytes: what the converter's and the
// display's SIMD paths read at a time.
constexpr int kLineAlignment = 32;

}  // namespace

PictureCopier::~PictureCopier()
{
    // Buffers still held keep the pool until they come back.
    av_buffer_pool_uninit(&pool_);
}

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

AVBufferRef* PictureCopier::PooledBuffer(const Geometry& target)
{
    // A pool made for another geometry would hand out buffers of the wrong size, so a change drops
    // it; buffers already handed out keep the old pool until they are freed.
    if (!pool_ || !(pooled_ == target)) {
        av_buffer_pool_uninit(&pool_);
        pooled_ = Geometry();
        const int size = av_image_get_buffer_size(target.format, target.width, target.height, kLineAlignment);
        if (size <= 0)
            return nullptr;
        // The scaler may write a little past the last row: room of ours.
        pool_ = av_buffer_pool_init(static_cast<std::size_t>(size) + PictureConverter::kTailSlack, nullptr);
        if (!pool_)
            return nullptr;
        pooled_ = target;
    }
    return av_buffer_pool_get(pool_);
}

AVFrame* PictureCopier::Copy(AVFrame* decoded)
{
    if (!decoded || decoded->width <= 0 || decoded->height <= 0 || decoded->format < 0)
        return nullptr;
    const Geometry source{decoded->width, decoded->height, static_cast<AVPixelFormat>(decoded->format)};
    Geometry target;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The geometry is read and, if still unset, fixed in one locked step, so a concurrent
        // Reset falls between whole pictures and target stays fixed for the rest of this call.
        if (!geometry_.valid())
            geometry_ = source;
        target = geometry_;
    }
    AVFrame* picture = av_frame_alloc();
    if (!picture)
        return nullptr;
    // Without buf[0] the decoded planes are not reference counted and cannot be taken over, so
    // such a picture is copied into a pool buffer instead.
    if (source == target && decoded->buf[0]) {
        av_frame_move_ref(picture, decoded);
        return picture;
    }
    picture->buf[0] = PooledBuffer(target);
    if (!picture->buf[0] || av_image_fill_arrays(picture->data, picture->linesize, picture->buf[0]->data,
                                                 target.format, target.width, target.height, kLineAlignment) < 0) {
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
        av_frame_free(&picture);
        return nullptr;
    }
    return picture;
}

}  // namespace ZOR_Player
