// Feeds arbitrary bytes, in chunk sizes chosen by the input, through a window
// buffer with the audio frame filter. The frames must hold the stream's bytes
// exactly, in order, as G.726 audio.
#include <cstdint>
#include <cstring>

#include "CAudioFrameFilter.h"
#include "FuzzChunkedBuffer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t streamSize = 0;
    const std::vector<FramePtr> frames = feedInChosenChunks(FilterPtr(new CAudioFrameFilter(0)), data, size, streamSize);
    const std::uint8_t* stream = data + size - streamSize;
    std::size_t at = 0;
    for (const FramePtr& f : frames) {
        const std::size_t n = static_cast<std::size_t>(f->length());
        if (n == 0 || n > streamSize - at || std::memcmp(f->data(), stream + at, n) != 0)
            __builtin_trap();
        if (f->kind() != FRAME_G726 || f->type() != CODEC_G726)
            __builtin_trap();
        at += n;
    }
    if (at != streamSize)
        __builtin_trap();
    return 0;
}
