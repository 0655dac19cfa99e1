/*
 * Shared picture work of the display back-ends. ScaleImage builds a picture of the video context's
 * size and format, either scaled from a given picture by a PictureConverter made for that call or
 * white when none is given. It may average another picture into it through BlendImages and then
 * hands it to the back-end's DisplayImage. isDisplayPicture accepts only pictures whose planes lie
 * back to back from data[0] in that size and format, which lets BlendImages treat both pictures as
 * one flat run of bytes. A PictureHolder owns a frame under construction until a CAVFrame takes
 * it.
 */
#include "VideoBase.h"

#include <algorithm>
#include <cstring>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include "FrameworkLog.h"
#include "PictureConverter.h"

namespace ZOR_Player {

namespace {

// An AVFrame not yet handed to a CAVFrame, with the block at data[0] it owns.
struct PictureDeleter {
    // A null buf[0] means the frame's memory came from av_malloc or av_image_alloc rather than a
    // reference-counted buffer, so the block at data[0] is freed by hand before the frame itself.
    void operator()(AVFrame* frame) const
    {
        if (!frame->buf[0])
            av_freep(&frame->data[0]);
        av_frame_free(&frame);
    }
};
typedef std::unique_ptr<AVFrame, PictureDeleter> PictureHolder;

// A white picture: luma 235, chroma 128 over each plane's whole size for the
// format's chroma layout (alpha opaque; RGB formats all 235).
void fillWhite(AVFrame* frame, AVPixelFormat format, int height)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    ptrdiff_t linesizes[4];
    for (int i = 0; i < 4; ++i)
        linesizes[i] = frame->linesize[i];
    size_t sizes[4] = {0, 0, 0, 0};
    // av_image_fill_plane_sizes gives each plane's byte count from the line sizes and height; for
    // an unknown format or a failure the frame is left as it is.
    if (!desc || av_image_fill_plane_sizes(sizes, format, height, linesizes) < 0)
        return;
    const bool rgb = desc->flags & AV_PIX_FMT_FLAG_RGB;
    for (int i = 0; i < 4; ++i) {
        if (!frame->data[i] || sizes[i] == 0)
            continue;
        int value = 235;
        // For YUV formats plane 0 is luma (235), planes 1 and 2 are chroma (128) and plane 3 is
        // alpha (255, opaque); every plane of an RGB format gets 235.
        if (!rgb && i > 0)
            value = i == 3 ? 255 : 128;
        std::memset(frame->data[i], value, sizes[i]);
    }
}

}  // namespace

VideoBase::VideoBase() = default;

VideoBase::~VideoBase() = default;

int VideoBase::Redraw()
{
    return 0;
}

bool VideoBase::isDisplayPicture(const AVFrame* picture) const
{
    if (!videoContext_ || !picture || !picture->data[0])
        return false;
    const int width = videoContext_->width;
    const int height = videoContext_->height;
    const AVPixelFormat format = videoContext_->pix_fmt;
    if (picture->width != width || picture->height != height || picture->format != format)
        return false;
    // Recomputes the alignment-1 layout from data[0]; any plane pointer or line size that differs
    // means the planes are not packed back to back (padded decoder lines, for instance), and the
    // picture is refused.
    int linesizes[4];
    if (av_image_fill_linesizes(linesizes, format, width) < 0)
        return false;
    uint8_t* planes[4] = {nullptr, nullptr, nullptr, nullptr};
    if (av_image_fill_pointers(planes, format, height, picture->data[0], linesizes) < 0)
        return false;
    for (int i = 0; i < 4; ++i)
        if (planes[i] && (planes[i] != picture->data[i] || linesizes[i] != picture->linesize[i]))
            return false;
    return true;
}

int VideoBase::BlendImages(boost::shared_ptr<ZOR::CAVFrame> into, boost::shared_ptr<ZOR::CAVFrame> with, int count)
{
    if (count <= 0)
        return 1;
    if (!into || !with || !isDisplayPicture(into->picture()) || !isDisplayPicture(with->picture()))
        return 0;
    // count is cut to one whole packed picture, so the blend never reads or writes past either
    // picture's block, whatever count the caller passes.
    const int bytes = av_image_get_buffer_size(videoContext_->pix_fmt, videoContext_->width, videoContext_->height, 1);
    const int n = std::min(count, bytes);
    std::uint8_t* a = into->picture()->data[0];
    const std::uint8_t* b = with->picture()->data[0];
    for (int i = 0; i < n; ++i)
        a[i] = static_cast<std::uint8_t>((a[i] + b[i]) >> 1);
    return 1;
}

int VideoBase::ScaleImage(int sourceWidth, int sourceHeight, boost::shared_ptr<ZOR::CAVFrame> with,
                          boost::shared_ptr<ZOR::CAVFrame> picture)
{
    if (!videoContext_ || videoContext_->width <= 0 || videoContext_->height <= 0 ||
        videoContext_->pix_fmt == AV_PIX_FMT_NONE) {
        FBLOG_WARN("ScaleImage: the display is not configured");
        return -1;
    }
    const int width = videoContext_->width;
    const int height = videoContext_->height;
    const AVPixelFormat format = videoContext_->pix_fmt;
    // Negative for a size or format FFmpeg cannot lay out.
    const int bytes = av_image_get_buffer_size(format, width, height, 1);
    if (bytes < 0)
        return -1;

    PictureHolder frame(av_frame_alloc());
    if (!frame)
        return -1;

    if (picture && picture->picture()) {
        const AVFrame* source = picture->picture();
        // The picture is read in its own format; only a picture that does not
        // say which is taken to be in the display's.
        const AVPixelFormat sourceFormat =
            source->format > AV_PIX_FMT_NONE ? static_cast<AVPixelFormat>(source->format) : format;
        // The source size must be positive and, where the frame states its own size, no larger
        // than it; for example, sourceWidth 800 for a 640-wide frame is refused.
        if (sourceWidth <= 0 || sourceHeight <= 0 || !source->data[0] ||
            (source->width > 0 && sourceWidth > source->width) ||
            (source->height > 0 && sourceHeight > source->height)) {
            FBLOG_WARN("ScaleImage: source " << sourceWidth << "x" << sourceHeight << " does not match its picture");
            return -1;
        }
        // Alignment 1 packs the planes back to back, which is what isDisplayPicture demands before
        // BlendImages will touch the result.
        if (av_image_alloc(frame->data, frame->linesize, width, height, format, 1) < 0)
            return -1;
        // A scaler of its own for each call, so that the call shares nothing
        // and needs no lock; it comes once per outage of the live pictures.
        PictureConverter converter;
        if (!converter.scale(source, sourceWidth, sourceHeight, sourceFormat, frame->data, frame->linesize, width,
                             height, format, SWS_BICUBIC))
            return -1;
    } else {
        std::uint8_t* buffer = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(bytes)));
        if (!buffer)
            return -1;
        // Set before av_image_fill_arrays so that an early return still frees the buffer: buf[0]
        // is null, so PictureDeleter frees data[0].
        frame->data[0] = buffer;  // owned by the holder from here on
        if (av_image_fill_arrays(frame->data, frame->linesize, buffer, format, width, height, 1) < 0)
            return -1;
        fillWhite(frame.get(), format, height);
    }
    frame->width = width;
    frame->height = height;
    frame->format = format;

    // The holder keeps the frame until the CAVFrame exists and only then gives it up, so it is
    // freed exactly once.
    boost::shared_ptr<ZOR::CAVFrame> scaled(new ZOR::CAVFrame(frame.get()));
    frame.release();
    // bytes is the whole packed size, so the entire picture is averaged with "with"; a pair that
    // isDisplayPicture rejects leaves the scaled picture unchanged.
    if (with)
        BlendImages(scaled, with, bytes);
    return DisplayImage(scaled);
}

}  // namespace ZOR_Player
