// Feeds an MPEG-4 elementary stream chosen by the input through a window
// buffer with the MPEG-4 filter, in chunks whose sizes the input chooses: each
// chunk is one length byte (1 to 256 bytes follow) and its bytes. Every frame
// must be whole: it begins with a start code and fills its block.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <boost/make_shared.hpp>

#include "CMPEG4Filter.h"
#include "Codes.h"
#include "RecordingSink.h"
#include "WindowBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Malformed headers are reported on standard output.
    static const bool quiet = std::freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    WindowBuffer buffer(64, 64);
    buffer.setFilter(boost::make_shared<CMPEG4Filter>(0));
    const auto sink = boost::make_shared<RecordingSink>();
    buffer.setFrameSink(sink);
    std::size_t pos = 0;
    while (pos < size) {
        const std::size_t want = static_cast<std::size_t>(data[pos]) + 1;
        ++pos;
        const std::size_t n = want < size - pos ? want : size - pos;
        if (buffer.AddData(nullptr, reinterpret_cast<const char*>(data + pos), static_cast<int>(n), timeval{}) != 1)
            __builtin_trap();
        if (buffer.available() < 0)
            __builtin_trap();
        pos += n;
    }
    for (const FramePtr& f : sink->frames()) {
        if (f->length() != f->size() || f->size() < 3 || !f->data() || f->type() != CODEC_MPEG4)
            __builtin_trap();
        if (f->data()[0] != 0 || f->data()[1] != 0 || f->data()[2] != 1)
            __builtin_trap();
        if (f->kind() != FRAME_KEY && f->kind() != FRAME_PREDICTED)
            __builtin_trap();
        (void)std::memchr(f->data(), 0x42, static_cast<std::size_t>(f->size()) + Frame::kPadding);
    }
    return 0;
}
