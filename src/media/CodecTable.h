#pragma once
#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "Codes.h"

// The codecs the system knows, one row per CodecType: the codec's name (as
// pages, "SRC" and the archive server's requests give it), the file extension
// of a stream saved in it, the content type that announces it in the archive
// frame stream, and FFmpeg's codec for its payload. Every place that turns one
// of these into another reads this table.
//
// Constant data; any thread may read it.
class CodecTable {
public:
    enum Medium { MEDIUM_NONE, MEDIUM_VIDEO, MEDIUM_AUDIO };

    struct Row {
        CodecType type;
        const char* name;
        const char* extension;
        const char* contentType;
        // AV_CODEC_ID_NONE where the system opens no FFmpeg codec for the type:
        // single JPEG pictures and LPCM are never decoded.
        AVCodecID codecId;
        Medium medium;
        // The players decode it (MJPEG, MPEG-4 and H.264).
        bool played;
    };

    // The row of a CodecType; the unknown row (CODEC_NONE) for any other value.
    static const Row& row(int type);
    // The row whose name equals the text exactly (case included); null when none.
    static const Row* findName(const std::string& name);
    // The first row announced by the content type (exact); null when none.
    // "image/jpeg" announces JPEG and MJPEG alike, and finds JPEG.
    static const Row* findContentType(std::string_view contentType);
    // The row of an FFmpeg codec; null for AV_CODEC_ID_NONE and codecs the
    // system does not know.
    static const Row* findCodecId(AVCodecID codecId);

    static const Row* begin();
    static const Row* end();
};
