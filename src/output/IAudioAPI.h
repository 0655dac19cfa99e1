#pragma once
#include <chrono>

#include "SoundChunk.h"

struct AVCodecContext;

namespace ZOR_Player {

// A sound output a player feeds with decoded chunks. Init, Open, Play and
// Close come from the player's display thread, PushChunk from its audio
// decoder thread, SetVolume from the browser's thread; PopChunk is the
// device's side.
class IAudioAPI {
public:
    virtual ~IAudioAPI() = default;

    // Queues a chunk for the device; never blocks. sc must not be empty.
    virtual void PushChunk(SoundChunkPtr sc) = 0;
    // 0 (silent) to 128 (full); other values are clamped.
    virtual void SetVolume(int volume) = 0;
    virtual int GetVolume() = 0;
    // Starts the device; true once it plays.
    virtual bool Play() = 0;
    // Starts the sound subsystem; 0 on success, negative on failure.
    virtual int Init() = 0;
    // Opens the device for the chunks of the decoder behind audio; 0 on
    // success, negative on failure. An open device is closed first.
    virtual int Open(AVCodecContext* audio) = 0;
    // Stops and closes the device; waiting PopChunk calls end at once.
    virtual int Close() = 0;
    // The next chunk, waiting at most about one device period; empty when
    // none came or the output is closed.
    virtual SoundChunkPtr PopChunk() = 0;
    // How long from now until a sample pushed now is played (the sound
    // waiting before it); false when the output cannot tell, and then its
    // sound is handed to it as it comes. Any thread.
    virtual bool Backlog(std::chrono::microseconds& backlog)
    {
        backlog = std::chrono::microseconds(0);
        return false;
    }
};

}  // namespace ZOR_Player
