#pragma once
#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>

namespace ZOR_Player {

// Lines the live sound up with its pictures. Pictures wait in the live
// player's queues (decoding, then the pacing of the picture queue) before
// they show, while sound would go to the device as soon as it is decoded: the
// sound of a moment would play a quarter second or more before its picture.
// The frames' own times (the camera's, from the stream's sender reports once
// they come; the arrival time before) say which sound goes with which
// picture: the player notes when each picture shows against its time, and
// the median difference over the last pictures is the pictures' delay.
// A sound block is due to play that delay after its own time.
//
// Place then says what to do with a decoded block: hold it while it is due
// more than kLeadMs from now (the output keeps no more than that, and the
// blocks handed on before it play meanwhile); then, given when the output
// would play it, hand it on when that is within kToleranceMs of its time,
// lead it with silence when it would play earlier, and cut the late part
// off its head when it would play later (a device slower than the camera's
// clock, or a stall). Within the tolerance the blocks follow each other
// unchanged, so a steady stream plays without a gap or a cut.
//
// Times are microseconds of the wall clock, as the frames' times are.
// Threads: PictureShown and Reset from the display thread, PictureDelay
// from the audio decoder thread; the members are under the lock. Place is
// pure.
class LiveSoundSync {
public:
    // Sound within this of its picture plays unchanged (ms).
    static constexpr int kToleranceMs = 40;
    // A block is handed to the output this long before it is due (ms):
    // more than the longest device period (128 ms, AAC's 1024 samples) and
    // the audio thread's look between two waits, so the output never runs
    // dry before the block; less than the output's 250 ms bound, so no
    // block is dropped for lag while the device keeps pace.
    static constexpr int kLeadMs = 150;
    // A block due further ahead than this (ms) is not held: no picture
    // waits that long (the live player shows its outage picture after five
    // seconds without one); the wall clock was set meanwhile.
    static constexpr int kMaxAheadMs = 5000;
    // The pictures whose median is the delay (a third of a second at 25
    // pictures a second).
    static constexpr int kAveraged = 9;

    // The wall clock now (us), as the frames' times count.
    static std::int64_t NowUs();
    void PictureShown(std::int64_t frameTimeUs, std::int64_t shownUs);
    // The pictures' delay from their time to the screen; false while none
    // showed.
    bool PictureDelay(std::int64_t& delayUs);
    // A new connection: the delay is measured anew.
    void Reset();

    struct Placement {
        bool hold = false;  // too early yet: ask again later
        std::int64_t silenceUs = 0;  // silence to play ahead of the block
        std::int64_t cutUs = 0;      // sound to cut off the block's head
    };
    // At nowUs, a block due at dueUs that the output would play at
    // playsAtUs if handed on now.
    static Placement Place(std::int64_t nowUs, std::int64_t playsAtUs, std::int64_t dueUs);

private:
    std::mutex mutex_;
    std::array<std::int64_t, kAveraged> delays_{};
    unsigned delayCount_ = 0, delayNext_ = 0;
};

}  // namespace ZOR_Player
