#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <SDL.h>
#include <log4cplus/logger.h>

#include "IAudioAPI.h"

namespace ZOR_Player {

// Live sound through an SDL audio device: a ring of decoded chunks that the
// device's callback drains into its buffer at the current volume. The SDL
// display back-end is one (VideoSDL), so a player reaches it by casting its
// back-end.
//
// The device is opened in the chunks' own format (signed 16-bit mono at
// 8000 Hz); SDL converts to what the hardware takes. Each callback fills its
// buffer from consecutive chunks, keeping the rest of a partly used chunk for
// the next one; what the ring cannot cover is silence at once (the callback
// never waits: SDL's audio thread must not stall). The ring holds at most
// kMaxBacklogMs of sound ahead of its newest chunk: a device slower than the
// camera's clock would otherwise fall behind without bound, so PushChunk
// drops the oldest chunks beyond it (and the oldest when all kRingSlots are
// taken). Close drops
// what is left in it.
//
// Threads: Init, Open, Play and Close from the player's display thread,
// PushChunk from its audio decoder thread, SetVolume from the browser's
// thread, Fill (and PopChunk) from SDL's audio thread, Backlog from any.
// The ring lock guards the ring, the chunk in use, the end of the last
// buffer and the stopped state; the volume is atomic.
class SDLAudio : public IAudioAPI {
public:
    static constexpr int kRingSlots = 100;
    static constexpr int kFrequency = 8000;  // Hz, the decoder's output
    static constexpr int kChannels = 1;
    static constexpr int kMaxVolume = SDL_MIX_MAXVOLUME;  // 128
    // Samples per device buffer at most, and when the decoder has no frame
    // size (G.711, AAC before its first frame): 64 ms at 8000 Hz. Sound is
    // lined up with its pictures a buffer at a time: a longer one (G.726's
    // and AAC's 1024-sample frames, 128 ms) puts it out of step by more.
    static constexpr int kDefaultSamples = 512;
    // The most sound (ms) the ring holds ahead of its newest chunk: a
    // quarter second of lag at worst behind a slow device, and more than a
    // device period of the largest frames a camera sends (AAC: 1024
    // samples, 128 ms).
    static constexpr int kMaxBacklogMs = 250;

    SDLAudio();
    ~SDLAudio() override;
    SDLAudio(const SDLAudio&) = delete;
    SDLAudio& operator=(const SDLAudio&) = delete;

    void PushChunk(SoundChunkPtr sc) override;
    void SetVolume(int volume) override;
    int GetVolume() override;
    bool Play() override;
    int Init() override;
    int Open(AVCodecContext* audio) override;
    int Close() override;
    SoundChunkPtr PopChunk() override;
    // The rest of the buffer the device is playing plus the sound waiting
    // in the ring and in the chunk in use.
    bool Backlog(std::chrono::microseconds& backlog) override;

    // The device callback's work: fills length bytes of stream. Called by
    // SDL's audio thread (tests call it directly on a paused device).
    void Fill(std::uint8_t* stream, int length);

    // Chunks waiting in the ring and their sound (ms, rounded down); the
    // device period of the open device.
    int QueuedChunks();
    int QueuedMs();
    std::chrono::milliseconds Period() const { return std::chrono::milliseconds(periodMs_.load()); }

    // Samples per device buffer for a decoder context: its frame size up to
    // the default, or the default when it has none.
    static int DeviceSamples(const AVCodecContext* audio);
    // Bytes of sound for a time, and the time of so many bytes (rounded
    // down to whole samples and microseconds).
    static std::uint64_t BytesFor(std::chrono::microseconds time);
    static std::chrono::microseconds TimeOf(std::uint64_t bytes);

private:
    SoundChunkPtr take(std::chrono::steady_clock::time_point deadline);
    // The oldest waiting chunk, or empty; under ringMutex_.
    SoundChunkPtr takeLocked();
    // Bytes in the chunk in use not yet played; under ringMutex_.
    std::uint32_t currentLeft() const;

    std::mutex ringMutex_;
    std::condition_variable ringCondition_;
    std::array<SoundChunkPtr, kRingSlots> slots_;
    unsigned write_ = 0, read_ = 0, count_ = 0;
    std::uint64_t queuedBytes_ = 0;  // the waiting chunks' bytes
    bool stopped_ = false;
    // When the device is done with the buffer the last callback filled.
    std::chrono::steady_clock::time_point bufferEnd_;

    std::atomic<int> volume_{0};
    std::atomic<SDL_AudioDeviceID> device_{0};
    std::atomic<long> periodMs_{kDefaultSamples * 1000L / kFrequency};
    int subsystemStarts_ = 0;  // Init calls that started SDL audio (display thread)

    // The chunk being played and the bytes of it played (SDL's audio
    // thread's, under ringMutex_).
    SoundChunkPtr current_;
    std::uint32_t offset_ = 0;

    log4cplus::Logger logger_;
};

}  // namespace ZOR_Player
