// Feeds arbitrary bytes, in chunk sizes chosen by the input, through a window
// buffer with the single-picture JPEG filter. Every frame must be one whole
// JPEG candidate taken from the stream.
#include <cstdint>

#include "CJPEGPlaybackFilter.h"
#include "FuzzChunkedBuffer.h"
#include "JpegFuzzChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t streamSize = 0;
    checkJpegFrames(feedInChosenChunks(FilterPtr(new CJPEGPlaybackFilter()), data, size, streamSize), streamSize);
    return 0;
}
