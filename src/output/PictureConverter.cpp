/*
 * Converts a decoded picture, whole or a region of it, to BGRA of a given size in a buffer of its
 * own, which copyRows copies into a caller's rows; scale instead writes straight into a caller's
 * planes. Each conversion asks scaler_ for a scaler and grows buffer_ only when needed. Around
 * each sws_scale, guard bytes after the padded rows and slack are set and then checked. copyRows
 * copies only after a conversion that passed every check.
 */
#include "PictureConverter.h"

#include <algorithm>
#include <cstring>

#include <log4cplus/loggingmacros.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace ZOR_Player {

namespace {

// Puts FFmpeg's own failure text into FFmpeg's log when no scaler can be had.
void cannotConvert()
{
    av_log(nullptr, AV_LOG_ERROR, "Cannot initialize the conversion context\n");
}

}  // namespace

std::size_t PictureConverter::rowStride(int width)
{
    // Negative widths count as 0, and the byte count rounds up to kRowAlignment: with 4 bytes per
    // pixel and an alignment of 64, a width of 100 (400 bytes) gets 448.
    const std::size_t bytes = static_cast<std::size_t>(std::max(width, 0)) * kBytesPerPixel;
    return (bytes + kRowAlignment - 1) / kRowAlignment * kRowAlignment;
}

PictureConverter::Size PictureConverter::fitAspect(int width, int height, float aspect)
{
    Size fitted{width, height};
    // A non-positive size, or an aspect that is not positive (NaN included), is returned
    // unchanged.
    if (width <= 0 || height <= 0 || !(aspect > 0.0f))
        return fitted;
    // A picture wider than the aspect loses width, any other loses height: 1920x1080 at 4/3
    // becomes 1440x1080.
    if (static_cast<float>(width) / static_cast<float>(height) >= aspect)
        fitted.width = static_cast<int>(static_cast<float>(height) * aspect);
    else
        fitted.height = static_cast<int>(static_cast<float>(width) / aspect);
    return fitted;
}

PictureConverter::PictureConverter() : logger_(log4cplus::Logger::getInstance("PictureConverter")) {}

PictureConverter::~PictureConverter()
{
    av_free(buffer_);
}

std::uint8_t* PictureConverter::guard() const
{
    // Uses the size prepareBuffer recorded, so it is meaningful only after a successful
    // prepareBuffer.
    return buffer_ + rowStride(outWidth_) * static_cast<std::size_t>(outHeight_) + kTailSlack;
}

SwsContext* PictureConverter::prepareScaler(const Platform::KeptScaler::Conversion& conversion)
{
    SwsContext* scaler = scaler_.get(conversion);
    if (!scaler)
        cannotConvert();
    return scaler;
}

bool PictureConverter::prepareBuffer(int outWidth, int outHeight)
{
    const std::size_t size =
        rowStride(outWidth) * static_cast<std::size_t>(outHeight) + kTailSlack + kGuardBytes;
    // The buffer only grows; a smaller picture reuses it, so capacity_ may exceed what the current
    // size needs.
    if (size > capacity_) {
        av_free(buffer_);
        // Sizes are reset before allocating, so a failed allocation leaves no size describing the
        // freed buffer.
        capacity_ = 0;
        outWidth_ = outHeight_ = 0;
        buffer_ = static_cast<std::uint8_t*>(av_malloc(size));
        if (!buffer_) {
            LOG4CPLUS_ERROR(logger_, "no memory for a " << outWidth << "x" << outHeight << " picture");
            return false;
        }
        capacity_ = size;
    }
    outWidth_ = outWidth;
    outHeight_ = outHeight;
    return true;
}

PictureConverter::Region PictureConverter::readableRegion(int width, int height, int format, Region region)
{
    const Region whole{0, 0, std::max(width, 0), std::max(height, 0)};
    const int right = std::min(region.x + region.width, whole.width);
    const int bottom = std::min(region.y + region.height, whole.height);
    // The corner is clamped into the picture, while right and bottom come from the region as
    // given, capped at the picture's edges.
    Region r{std::clamp(region.x, 0, whole.width), std::clamp(region.y, 0, whole.height), 0, 0};
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    if (!desc)
        return whole;
    // A bit-packed format cannot start at a pixel inside a byte, so its rows are read from column
    // 0 across the whole width.
    if (desc->flags & AV_PIX_FMT_FLAG_BITSTREAM)
        r.x = 0;
    const int columnStep = 1 << desc->log2_chroma_w;
    const int rowStep = 1 << desc->log2_chroma_h;
    // The corner rounds down to the chroma subsampling so every plane starts on a sample: in
    // 4:2:0, a region at (5, 3) sized 10x10 becomes (4, 2) sized 11x11.
    r.x -= r.x % columnStep;
    r.y -= r.y % rowStep;
    r.width = (desc->flags & AV_PIX_FMT_FLAG_BITSTREAM) ? whole.width : std::max(right - r.x, 0);
    r.height = std::max(bottom - r.y, 0);
    return r;
}

bool PictureConverter::convert(const AVFrame* picture, int width, int height, int format, int outWidth,
                               int outHeight)
{
    return convert(picture, width, height, format, Region{0, 0, width, height}, outWidth, outHeight);
}

bool PictureConverter::convert(const AVFrame* picture, int width, int height, int format, Region region,
                               int outWidth, int outHeight)
{
    // Cleared first, so any failure below leaves copyRows nothing to copy.
    converted_ = false;
    if (!picture)
        return false;
    const Region read = readableRegion(width, height, format, region);
    // Each plane read from the region's first pixel: the first component a
    // plane holds gives its step and subsampling. A palette stays whole.
    const std::uint8_t* source[4] = {picture->data[0], picture->data[1], picture->data[2], picture->data[3]};
    if (read.x != 0 || read.y != 0) {
        const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
        bool moved[4] = {false, false, false, false};
        // Each plane moves once, by the first component found in it; a plane that holds no
        // component, such as a palette, stays where it is.
        for (int c = 0; desc && c < desc->nb_components; ++c) {
            const AVComponentDescriptor& comp = desc->comp[c];
            if (comp.plane < 0 || comp.plane > 3 || moved[comp.plane] || !source[comp.plane])
                continue;
            // Components 1 and 2 of a non-RGB format with more than two components sit in
            // subsampled planes, so they move by the shifted corner.
            const bool chroma = (c == 1 || c == 2) && !(desc->flags & AV_PIX_FMT_FLAG_RGB) && desc->nb_components > 2;
            const int column = chroma ? read.x >> desc->log2_chroma_w : read.x;
            const int row = chroma ? read.y >> desc->log2_chroma_h : read.y;
            const int stepBytes = (desc->flags & AV_PIX_FMT_FLAG_BITSTREAM) ? 0 : comp.step;
            source[comp.plane] += static_cast<std::ptrdiff_t>(row) * picture->linesize[comp.plane] +
                                  static_cast<std::ptrdiff_t>(column) * stepBytes;
            moved[comp.plane] = true;
        }
    }
    SwsContext* scaler =
        prepareScaler({read.width, read.height, format, outWidth, outHeight, AV_PIX_FMT_BGRA, SWS_BILINEAR, false});
    if (!scaler)
        return false;
    // When scaler_ reports a scaler made anew, an overrun may be logged once again.
    if (scaler_.madeAnew())
        overrunLogged_ = false;
    if (!prepareBuffer(outWidth, outHeight))
        return false;
    // The guard is set before every scale, since an earlier overrun may have changed it.
    std::memset(guard(), kGuardValue, kGuardBytes);
    std::uint8_t* planes[4] = {buffer_, nullptr, nullptr, nullptr};
    const int strides[4] = {static_cast<int>(rowStride(outWidth_)), 0, 0, 0};
    // sws_scale gives the height of the output slice it wrote; anything but outHeight_ is a
    // failure.
    if (sws_scale(scaler, source, picture->linesize, 0, read.height, planes, strides) != outHeight_)
        return false;
    const std::uint8_t* end = guard();
    if (std::any_of(end, end + kGuardBytes, [](std::uint8_t b) { return b != kGuardValue; })) {
        if (!overrunLogged_)
            LOG4CPLUS_ERROR(logger_, "the scaler wrote past the room after a " << outWidth_ << "x" << outHeight_
                                                                             << " picture; pictures of this size "
                                                                                "are not shown");
        overrunLogged_ = true;
        return false;
    }
    converted_ = true;
    return true;
}

void PictureConverter::copyRows(std::uint8_t* destination, int pitch, int columns, int rows) const
{
    if (!converted_ || !destination || pitch <= 0)
        return;
    const std::size_t stride = rowStride(outWidth_);
    // Limited by the caller's columns, the converted width and what the pitch can hold; a row
    // count of zero or less copies nothing.
    const int pixels = std::min({columns, outWidth_, pitch / kBytesPerPixel});
    const int count = std::min(rows, outHeight_);
    if (pixels <= 0)
        return;
    const std::size_t bytes = static_cast<std::size_t>(pixels) * kBytesPerPixel;
    for (int y = 0; y < count; ++y)
        std::memcpy(destination + static_cast<std::size_t>(y) * static_cast<std::size_t>(pitch),
                    buffer_ + static_cast<std::size_t>(y) * stride, bytes);
}

bool PictureConverter::scale(const AVFrame* picture, int width, int height, int format, std::uint8_t* const planes[],
                             const int lineSizes[], int outWidth, int outHeight, int outFormat, int method)
{
    // Writes straight into the caller's planes with no guard and no region, leaving converted_
    // untouched; true when all outHeight rows were written.
    if (!picture || !planes || !lineSizes)
        return false;
    SwsContext* scaler = prepareScaler({width, height, format, outWidth, outHeight, outFormat, method, false});
    if (!scaler)
        return false;
    return sws_scale(scaler, picture->data, picture->linesize, 0, height, planes, lineSizes) == outHeight;
}

}  // namespace ZOR_Player
