#pragma once
#include <cstdint>

#include <boost/shared_ptr.hpp>

namespace ZOR_Player {

// One block of decoded sound: signed 16-bit little-endian mono samples at
// 8000 Hz. The producer fills data with a buffer from FFmpeg's allocator; the
// chunk owns it and frees it with FFmpeg's free.
struct SoundChunk {
    SoundChunk() = default;
    ~SoundChunk();
    SoundChunk(const SoundChunk&) = delete;
    SoundChunk& operator=(const SoundChunk&) = delete;

    // Puts bytes of silence ahead of the samples (a whole number of
    // samples); false, chunk unchanged, when the memory is not there.
    bool PrependSilence(std::uint32_t bytes);
    // Drops the first bytes (all of them when fewer are there).
    void DropHead(std::uint32_t bytes);

    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;  // bytes
};

using SoundChunkPtr = boost::shared_ptr<SoundChunk>;

}  // namespace ZOR_Player
