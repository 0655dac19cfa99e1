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
// The player notes when each video frame arrives and when its picture shows;
// the difference, averaged over the last pictures, is the pictures' delay.
// A sound block that arrived at a time is due to play that delay later.
//
// Place then says what to do with a decoded block, given when the sound
// output would play a block handed to it now: hand it on when it plays
// within kToleranceMs of its time; lead it with silence when it would play
// earlier than that, or hold it while that silence would be longer than
// kLeadMs (the device has the rest of its sound meanwhile); cut the late part
// off its head when it would play later than that (a device slower than the
// camera's clock, or a stall). Within the tolerance the blocks follow each
// other unchanged, so a steady stream plays without a gap or a cut.
//
// Threads: VideoArrived from the feeding thread, PictureShown from the
// display thread, PictureDelay from the audio decoder thread, Reset from
// the display thread; the members are under the lock. Place is pure.
class LiveSoundSync {
public:
    using Clock = std::chrono::steady_clock;

    // Sound within this of its picture plays unchanged (ms).
    static constexpr int kToleranceMs = 40;
    // A block is handed to the output at most this long before it plays
    // (ms): more than the longest device period (128 ms, AAC's 1024 samples)
    // and the audio thread's look between two waits, so the output never
    // runs dry before the block; less than the output's 250 ms bound, with
    // the block itself, so it is never dropped for lag.
    static constexpr int kLeadMs = 150;
    // The pictures averaged for the delay.
    static constexpr int kAveraged = 8;
    // Video frames remembered until their picture shows: ten seconds at 25
    // frames a second, more than a picture ever waits.
    static constexpr int kArrivals = 256;

    void VideoArrived(std::int64_t frameTimeUs, Clock::time_point at);
    void PictureShown(std::int64_t frameTimeUs, Clock::time_point at);
    // The pictures' delay from arrival to screen; false while none showed.
    bool PictureDelay(std::chrono::microseconds& delay);
    // A new connection: the delay is measured anew.
    void Reset();

    struct Placement {
        bool hold = false;  // too early yet: ask again later
        std::int64_t silenceUs = 0;  // silence to play ahead of the block
        std::int64_t cutUs = 0;      // sound to cut off the block's head
    };
    // playsAtUs: when a block handed on now would play; dueUs: when it should.
    static Placement Place(std::int64_t playsAtUs, std::int64_t dueUs);

private:
    std::mutex mutex_;
    struct Arrival {
        std::int64_t frameTimeUs = 0;
        Clock::time_point at;
    };
    std::array<Arrival, kArrivals> arrivals_{};
    unsigned next_ = 0;
    bool anyArrival_ = false;
    std::array<std::int64_t, kAveraged> delays_{};
    unsigned delayCount_ = 0, delayNext_ = 0;
};

}  // namespace ZOR_Player
