#pragma once
#include <cstdint>

extern "C" {
#include <libavcodec/codec_id.h>
}

struct AVCodecContext;
struct AVCodecParserContext;

namespace ZOR_Player {

// The largest picture the archive player decodes, and the picture size a
// frame's headers announce, read before the decoder sees the frame: the
// decoder sizes its tables and pictures by it, so a stream that declares a
// huge picture would otherwise take gigabytes whatever its own length.
// A reader belongs to one decode of one group, on the decoder thread.
class PictureLimit {
public:
    // Widths and heights up to 8192: 8K cameras send 7680 or 8192 x 4320,
    // panoramic and fisheye ones up to 8192 square. The largest picture, 8192
    // square in 4:2:0, takes 96 MiB.
    static constexpr int kMaxSide = 8192;
    static bool Fits(int width, int height);

    // codec: the decoder's codec; H.264 and MJPEG announce their size. MPEG-4
    // cannot announce more than 8191 a side.
    explicit PictureLimit(AVCodecID codec);
    PictureLimit(const PictureLimit&) = delete;
    PictureLimit& operator=(const PictureLimit&) = delete;
    ~PictureLimit();

    // The coded size the frame announces (H.264: that of the sequence
    // parameters in force, which the reader keeps from frame to frame; MJPEG:
    // the JPEG frame header); false when it announces none. data is followed
    // by FFmpeg's input padding.
    bool Announced(const std::uint8_t* data, int size, int* width, int* height);

    // The size in a JPEG picture's frame header; false when there is none
    // before the first scan or the header is cut short.
    static bool JpegSize(const std::uint8_t* data, int size, int* width, int* height);

private:
    AVCodecID codec_;
    AVCodecParserContext* parser_ = nullptr;
    AVCodecContext* scratch_ = nullptr;  // what the parser writes into; never opened
};

}  // namespace ZOR_Player
