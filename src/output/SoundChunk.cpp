#include "SoundChunk.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace ZOR_Player {

SoundChunk::~SoundChunk()
{
    av_freep(&data);
    length = 0;
}

}  // namespace ZOR_Player
