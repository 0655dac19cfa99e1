// Gives the H.264 filter arbitrary session parameter-set text, then an IDR
// slice and a slice. Once the filter holds sets, the key frame the slice
// brings out begins with them: an SPS, then a PPS, then the IDR slice.
#include <cstdint>
#include <cstring>
#include <string>

#include "CH264Filter.h"
#include "Codes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static CH264Filter filter(0);
    static const char idr[] = "\x65\x88\x84";
    static const char slice[] = "\x41\x9a\x01";
    const std::string text(reinterpret_cast<const char*>(data), size);
    filter.setSpropParameterSets(text.c_str());
    int consumed = 0;
    filter.process(idr, 3, consumed, timeval{});
    FramePtr key = filter.process(slice, 3, consumed, timeval{});
    filter.flags() = 0;
    if (filter.hasParameterSets()) {
        if (!key || key->kind() != FRAME_KEY || key->length() != key->size() || key->size() < 3 * 3 + 3 ||
            (key->data()[3] & 0x1F) != 7)
            __builtin_trap();
        const std::uint8_t* end = key->data() + key->size();
        if (std::memcmp(end - 6, "\0\0\1\x65\x88\x84", 6) != 0)
            __builtin_trap();
    }
    return 0;
}
