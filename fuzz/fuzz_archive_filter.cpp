// Feeds arbitrary bytes, in chunk sizes chosen by the input, through the
// archive filter the way a stream buffer does.
#include <cstdint>
#include <cstring>

#include "CArchiveFilter_V2.h"
#include "FilterFeeder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    CArchiveFilter_V2 filter("\r\n\r\n");
    FilterFeeder feed(filter);
    // First byte: chunk size seed.
    const std::size_t step = 1 + data[0] % 97;
    const char* bytes = reinterpret_cast<const char*>(data + 1);
    std::size_t left = size - 1;
    while (left > 0) {
        std::size_t n = step < left ? step : left;
        feed.add(bytes, n);
        bytes += n;
        left -= n;
    }
    feed.add("", 0);
    for (const FramePtr& f : feed.frames) {
        if (f->length() > f->size() || (f->size() > 0 && !f->data()))
            __builtin_trap();
        if (f->size() > 0)
            (void)std::memchr(f->data(), 0x42, static_cast<std::size_t>(f->size()) + Frame::kPadding);
    }
    return 0;
}
