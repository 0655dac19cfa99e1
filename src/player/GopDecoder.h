#pragma once

struct AVCodec;
struct AVCodecContext;

namespace ZOR_Player {

// Opens the video decoder an archive player shares between its groups of
// pictures. Failures throw std::runtime_error with the player's texts.
class GopDecoder {
public:
    // The decoder for a CodecType (2 MJPEG, 3 MPEG-4, 4 H.264); any other
    // value throws "codec not supported".
    static const AVCodec* Find(int codecId);
    // A new context opened with the decoder, set up for the archive's frames.
    static AVCodecContext* Open(const AVCodec* decoder, int codecId);
    static void Close(AVCodecContext*& context);
};

}  // namespace ZOR_Player
