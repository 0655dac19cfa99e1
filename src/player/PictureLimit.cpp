/*
 * Reads the picture size a compressed frame declares, so a caller can refuse an oversized picture
 * before decoding it. MJPEG is walked marker by marker up to the first frame header. H.264 goes
 * through an FFmpeg parser, which keeps sequence parameters across calls and writes into a context
 * that is never opened. Other codecs get no parser, so Announced answers false for them.
 */
#include "PictureLimit.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace ZOR_Player {

namespace {

// JPEG markers (ITU T.81 B.1.1.3).
constexpr std::uint8_t kMarker = 0xFF;
constexpr std::uint8_t kStartOfImage = 0xD8;
constexpr std::uint8_t kEndOfImage = 0xD9;
constexpr std::uint8_t kStartOfScan = 0xDA;
constexpr std::uint8_t kTemporary = 0x01;
constexpr std::uint8_t kFirstRestart = 0xD0, kLastRestart = 0xD7;
// Frame headers are C0 to CF but for the Huffman table, extension and
// arithmetic conditioning markers.
constexpr std::uint8_t kFirstFrame = 0xC0, kLastFrame = 0xCF;
constexpr std::uint8_t kHuffmanTables = 0xC4, kExtension = 0xC8, kArithmetic = 0xCC;
// A frame header: length (2), sample precision (1), lines (2), samples per line (2).
constexpr int kFrameHeaderBytes = 7;

int bigEndian16(const std::uint8_t* p)
{
    return (p[0] << 8) | p[1];
}

}  // namespace

bool PictureLimit::Fits(int width, int height)
{
    return width <= kMaxSide && height <= kMaxSide;
}

PictureLimit::PictureLimit(AVCodecID codec) : codec_(codec)
{
    if (codec_ != AV_CODEC_ID_H264)
        return;
    parser_ = av_parser_init(codec_);
    scratch_ = avcodec_alloc_context3(nullptr);
    if (parser_)
        parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;  // one whole picture a frame
}

PictureLimit::~PictureLimit()
{
    av_parser_close(parser_);
    avcodec_free_context(&scratch_);
}

bool PictureLimit::Announced(const std::uint8_t* data, int size, int* width, int* height)
{
    if (!data || size <= 0)
        return false;
    if (codec_ == AV_CODEC_ID_MJPEG)
        return JpegSize(data, size, width, height);
    if (!parser_ || !scratch_)
        return false;
    std::uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser_, scratch_, &out, &outSize, data, size, AV_NOPTS_VALUE, AV_NOPTS_VALUE, 0);
    // A coded size that is not positive means the parser has no sequence parameters yet, so the
    // frame announces nothing.
    if (parser_->coded_width <= 0 || parser_->coded_height <= 0)
        return false;
    *width = parser_->coded_width;
    *height = parser_->coded_height;
    return true;
}

bool PictureLimit::JpegSize(const std::uint8_t* data, int size, int* width, int* height)
{
    if (!data || size < 2 || data[0] != kMarker || data[1] != kStartOfImage)
        return false;
    int i = 2;
    while (i + 1 < size) {
        if (data[i] != kMarker)
            return false;
        const std::uint8_t marker = data[i + 1];
        if (marker == kMarker) {  // fill byte
            ++i;
            continue;
        }
        if (marker == kStartOfImage || marker == kTemporary || (marker >= kFirstRestart && marker <= kLastRestart)) {
            i += 2;  // no length
            continue;
        }
        // A scan or the end of image before any frame header leaves no size to read; the walk also
        // stops when the two length bytes would lie past size.
        if (marker == kEndOfImage || marker == kStartOfScan || i + 4 > size)
            return false;
        const int length = bigEndian16(data + i + 2);
        if (length < 2)
            return false;
        // Example: the segment FF C0 00 11 08 01 E0 02 80 has length 17 and precision 8. Its
        // height 0x01E0 = 480 is read at i+5 and its width 0x0280 = 640 at i+7.
        if (marker >= kFirstFrame && marker <= kLastFrame && marker != kHuffmanTables && marker != kExtension &&
            marker != kArithmetic) {
            if (length < kFrameHeaderBytes || i + 2 + kFrameHeaderBytes > size)
                return false;
            *height = bigEndian16(data + i + 5);
            *width = bigEndian16(data + i + 7);
            return true;
        }
        // Steps over the two marker bytes plus the segment, whose length counts its own two length
        // bytes.
        i += 2 + length;
    }
    return false;
}

}  // namespace ZOR_Player
