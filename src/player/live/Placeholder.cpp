#include "Placeholder.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libswscale/swscale.h>
}

#include "PictureConverter.h"

namespace ZOR_Player {

namespace {

// Luma levels of the drawing (video range: 16 is black, 235 white).
constexpr int kGroundTop = 16;     // the ground darkens from 20 at the bottom to 16 at the top
constexpr int kGroundBottom = 20;
constexpr int kCableLuma = 200;    // light grey
constexpr int kCrossLuma = 150;    // grey
constexpr int kNeutralChroma = 128;
// The cable, from the lower left to the upper right corner region, cut
// between 30 % and 70 % of its length; line half-widths in pixels.
constexpr double kCableX0 = 40, kCableY0 = 440, kCableX1 = 600, kCableY1 = 40;
constexpr double kCutFrom = 0.30, kCutTo = 0.70;
constexpr double kCableHalfWidth = 7;
// The X in the middle of the cut: half its side and its strokes' half-width.
constexpr double kCrossHalfSide = 70;
constexpr double kCrossHalfWidth = 11;

// Distance from (x, y) to the segment (ax, ay)-(bx, by).
double distanceToSegment(double x, double y, double ax, double ay, double bx, double by)
{
    const double dx = bx - ax, dy = by - ay;
    double t = ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy);
    t = std::clamp(t, 0.0, 1.0);
    const double px = ax + t * dx - x, py = ay + t * dy - y;
    return std::sqrt(px * px + py * py);
}

int lumaAt(int x, int y)
{
    const double cx = x + 0.5, cy = y + 0.5;
    const double dx = kCableX1 - kCableX0, dy = kCableY1 - kCableY0;
    const double cutX0 = kCableX0 + kCutFrom * dx, cutY0 = kCableY0 + kCutFrom * dy;
    const double cutX1 = kCableX0 + kCutTo * dx, cutY1 = kCableY0 + kCutTo * dy;
    if (distanceToSegment(cx, cy, kCableX0, kCableY0, cutX0, cutY0) <= kCableHalfWidth ||
        distanceToSegment(cx, cy, cutX1, cutY1, kCableX1, kCableY1) <= kCableHalfWidth)
        return kCableLuma;
    const double mx = Placeholder::kWidth / 2.0, my = Placeholder::kHeight / 2.0;
    const double s = kCrossHalfSide;
    if (distanceToSegment(cx, cy, mx - s, my - s, mx + s, my + s) <= kCrossHalfWidth ||
        distanceToSegment(cx, cy, mx - s, my + s, mx + s, my - s) <= kCrossHalfWidth)
        return kCrossLuma;
    return kGroundBottom - (kGroundBottom - kGroundTop) * (Placeholder::kHeight - 1 - y) / (Placeholder::kHeight - 1);
}

// A picture of the geometry in one block from data[0] (alignment 1), with
// FFmpeg's tail room after it; null when it cannot be had.
AVFrame* packedPicture(const PictureCopier::Geometry& g)
{
    const int bytes = av_image_get_buffer_size(g.format, g.width, g.height, 1);
    if (bytes <= 0)
        return nullptr;
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    // The scaler may write a little past the last row: room of ours.
    auto* block = static_cast<std::uint8_t*>(av_mallocz(static_cast<std::size_t>(bytes) + PictureConverter::kTailSlack));
    if (!block || av_image_fill_arrays(frame->data, frame->linesize, block, g.format, g.width, g.height, 1) < 0) {
        av_free(block);
        av_frame_free(&frame);
        return nullptr;
    }
    frame->width = g.width;
    frame->height = g.height;
    frame->format = g.format;
    return frame;
}

}  // namespace

ZOR::CAVFramePtr Placeholder::Draw()
{
    AVFrame* frame = packedPicture({kWidth, kHeight, AV_PIX_FMT_YUV420P});
    if (!frame)
        return ZOR::CAVFramePtr();
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            frame->data[0][y * frame->linesize[0] + x] = static_cast<std::uint8_t>(lumaAt(x, y));
    std::memset(frame->data[1], kNeutralChroma, static_cast<std::size_t>(frame->linesize[1]) * kHeight / 2);
    std::memset(frame->data[2], kNeutralChroma, static_cast<std::size_t>(frame->linesize[2]) * kHeight / 2);
    return ZOR::CAVFramePtr(new ZOR::CAVFrame(frame));
}

ZOR::CAVFramePtr Placeholder::For(const ZOR::CAVFramePtr& picture, const PictureCopier::Geometry& display)
{
    const AVFrame* source = picture ? picture->picture() : nullptr;
    if (!source || !display.valid() || source->width <= 0 || source->height <= 0)
        return ZOR::CAVFramePtr();
    AVFrame* frame = packedPicture(display);
    if (!frame)
        return ZOR::CAVFramePtr();
    if (source->width == display.width && source->height == display.height && source->format == display.format) {
        av_image_copy(frame->data, frame->linesize, const_cast<const std::uint8_t**>(source->data), source->linesize,
                      display.format, display.width, display.height);
        return ZOR::CAVFramePtr(new ZOR::CAVFrame(frame, picture->time()));
    }
    PictureConverter converter;
    if (!converter.scale(source, source->width, source->height, source->format, frame->data, frame->linesize,
                         display.width, display.height, display.format, SWS_BICUBIC)) {
        av_freep(&frame->data[0]);
        av_frame_free(&frame);
        return ZOR::CAVFramePtr();
    }
    return ZOR::CAVFramePtr(new ZOR::CAVFrame(frame, picture->time()));
}

}  // namespace ZOR_Player
