// Feeds NAL units chosen by the input through a window buffer with the H.264
// filter, one unit a chunk as the RTSP sink stores them: each unit is a
// two-byte big-endian length and that many bytes (fewer at the end). Every
// frame must be whole Annex B: it begins with a start code, fills its block,
// and is a key or a predicted frame.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <boost/make_shared.hpp>

#include "CH264Filter.h"
#include "Codes.h"
#include "RecordingSink.h"
#include "WindowBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Each filter says on standard output how many remain when it goes.
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    WindowBuffer buffer(64, 64);
    buffer.setFilter(boost::make_shared<CH264Filter>(0));
    const auto sink = boost::make_shared<RecordingSink>();
    buffer.setFrameSink(sink);
    std::size_t pos = 0;
    while (pos + 2 <= size) {
        const std::size_t want = (static_cast<std::size_t>(data[pos]) << 8) | data[pos + 1];
        pos += 2;
        const std::size_t n = want < size - pos ? want : size - pos;
        if (buffer.AddData(nullptr, reinterpret_cast<const char*>(data + pos), static_cast<int>(n), timeval{}) != 1)
            __builtin_trap();
        if (buffer.available() < 0)
            __builtin_trap();
        pos += n;
    }
    for (const FramePtr& f : sink->frames()) {
        if (f->length() != f->size() || f->size() < 4 || !f->data() || f->type() != CODEC_H264)
            __builtin_trap();
        if (f->data()[0] != 0 || f->data()[1] != 0 || f->data()[2] != 1)
            __builtin_trap();
        if (f->kind() != FRAME_KEY && f->kind() != FRAME_PREDICTED && f->kind() != 0)
            __builtin_trap();
        (void)std::memchr(f->data(), 0x42, static_cast<std::size_t>(f->size()) + Frame::kPadding);
    }
    return 0;
}
