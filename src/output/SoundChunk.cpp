/*
 * Grows and trims a chunk's FFmpeg-allocated sample buffer: silence goes in front through a fresh
 * allocation, dropped bytes leave by shifting the rest down in place, and the destructor frees
 * whatever is held.
 */
#include "SoundChunk.h"

#include <cstring>
#include <limits>

extern "C" {
#include <libavutil/mem.h>
}

namespace ZOR_Player {

SoundChunk::~SoundChunk()
{
    av_freep(&data);
    length = 0;
}

bool SoundChunk::PrependSilence(std::uint32_t bytes)
{
    if (bytes == 0)
        return true;
    // The new length must still fit in 32 bits; for example, length 16 and bytes 0xFFFFFFF8 is
    // refused before anything is allocated.
    if (bytes > std::numeric_limits<std::uint32_t>::max() - length)
        return false;
    auto* grown = static_cast<std::uint8_t*>(av_malloc(static_cast<std::size_t>(bytes) + length));
    if (!grown)
        return false;
    std::memset(grown, 0, bytes);
    if (length > 0)
        std::memcpy(grown + bytes, data, length);
    av_freep(&data);
    data = grown;
    length += bytes;
    return true;
}

void SoundChunk::DropHead(std::uint32_t bytes)
{
    if (bytes >= length) {
        length = 0;
        return;
    }
    std::memmove(data, data + bytes, length - bytes);
    length -= bytes;
}

}  // namespace ZOR_Player
