#pragma once

struct AVCodec;
struct AVCodecContext;

namespace ZOR_Player {

// A player's FFmpeg video decoder for a CodecType: the decoder, looked up once,
// and a context opened with it and set up for whole pictures, one per packet.
// The player that holds it opens and closes it while no thread decodes; its
// decoding thread uses the context in between.
class VideoDecoder {
public:
    VideoDecoder() = default;
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;
    ~VideoDecoder();

    // Opens a new context for codecId (2 MJPEG, 3 MPEG-4, 4 H.264), closing the
    // one open. The decoder found first is kept: a later Open with another
    // codec opens the first one's decoder with that codec's settings. Failures
    // throw std::runtime_error: "codec not supported" (any other codecId, the
    // open context kept), " Codec Not loaded", "[CH264Filter]: Can't allocate
    // pCodecCtx_!" and "Can't open video codec!" (then none is open).
    // chunks: a packet may hold part of a picture (the archive's frames); a
    // caller that hands whole pictures only leaves it off, and the decoder
    // then takes a packet of several slices as one picture.
    void Open(int codecId, bool chunks = true);
    void Close();
    // The open context; null when none is open.
    AVCodecContext* Context() const { return context_; }

private:
    // The decoder for a CodecType; throws as Open does.
    static const AVCodec* Find(int codecId);
    static AVCodecContext* OpenContext(const AVCodec* decoder, int codecId, bool chunks);

    const AVCodec* decoder_ = nullptr;
    AVCodecContext* context_ = nullptr;
};

}  // namespace ZOR_Player
