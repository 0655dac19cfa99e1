/*
 * Builds synthetic frames for the display benchmarks. The first make allocates all planes in one
 * buffer with av_image_alloc and fills every byte with a slowly drifting pattern. The second calls
 * it, then paints a black-and-white bit grid that encodes a number over the top-left luma, and
 * sets the matching chroma to neutral. context and area build the decoder context and the window
 * rectangle that go with those frames to a back-end's ConfigAPI.
 */
#include "BenchPicture.h"

#include <algorithm>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "TimeCodedRecording.h"

namespace {

// Luma of the grid's blocks: black and white in either range, far from the
// reader's threshold.
constexpr std::uint8_t kBlackLuma = 16;
constexpr std::uint8_t kWhiteLuma = 235;
constexpr std::uint8_t kNeutralChroma = 128;

// Whether the grid's block at row r, column c is white for number.
bool whiteBlock(int number, int r, int c)
{
    const int columns = TimeCodedRecording::kColumns;
    // Bit c of number sets row 0, bit c + kColumns sets row 1, and row 2 is white when the two
    // agree. For number 1 at column 0, low is 1 and high is 0, so rows 0, 1 and 2 read white,
    // black and black.
    const int low = number >> c & 1;
    const int high = number >> (c + columns) & 1;
    if (r == 0)
        return low != 0;
    if (r == 1)
        return high != 0;
    return (1 - (low ^ high)) != 0;
}

}  // namespace

boost::shared_ptr<ZOR::CAVFrame> BenchPicture::make(int width, int height, AVPixelFormat format)
{
    AVFrame* f = av_frame_alloc();
    av_image_alloc(f->data, f->linesize, width, height, format, 1);
    f->width = width;
    f->height = height;
    f->format = format;
    // With alignment 1 the planes lie back to back, so this size covers chroma as well as luma,
    // and the loop writes all of them through data[0].
    const int bytes = av_image_get_buffer_size(format, width, height, 1);
    for (int i = 0; i < bytes; ++i)
        f->data[0][i] = static_cast<std::uint8_t>((i * 7 + (i >> 11)) & 0xff);
    return boost::shared_ptr<ZOR::CAVFrame>(new ZOR::CAVFrame(f));
}

boost::shared_ptr<ZOR::CAVFrame> BenchPicture::make(int width, int height, AVPixelFormat format, int number,
                                                   int gridWidth, int gridHeight)
{
    auto picture = make(width, height, format);
    AVFrame* f = picture->picture();
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    const int rows = TimeCodedRecording::kRows;
    const int columns = TimeCodedRecording::kColumns;
    for (int y = 0; y < gridHeight && y < height; ++y)
        for (int x = 0; x < gridWidth && x < width; ++x)
            f->data[0][y * f->linesize[0] + x] =
                whiteBlock(number, y * rows / gridHeight, x * columns / gridWidth) ? kWhiteLuma : kBlackLuma;
    // The grid's size in chroma samples, rounded up: a grid 101 pixels wide in 4:2:0 covers 51
    // chroma columns.
    const int chromaWidth = AV_CEIL_RSHIFT(std::min(gridWidth, width), desc->log2_chroma_w);
    const int chromaHeight = AV_CEIL_RSHIFT(std::min(gridHeight, height), desc->log2_chroma_h);
    for (int plane = 1; plane <= 2; ++plane)
        for (int y = 0; y < chromaHeight; ++y)
            for (int x = 0; x < chromaWidth; ++x)
                f->data[plane][y * f->linesize[plane] + x] = kNeutralChroma;
    return picture;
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
