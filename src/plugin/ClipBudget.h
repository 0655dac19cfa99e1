#pragma once
#include <cstdint>
#include <optional>
#include <string>

// What one clip of the archive may take, from its first and last second: the
// clip buffer's first guess, the bytes it may grow to and the time the
// download may last. Pure arithmetic in 64 bits; any thread.
struct ClipBudget {
    // The clip buffer's first guess: 6 x 15360 bytes per second of clip.
    static constexpr std::int64_t kBytesPerSecond = 6 * 15360;
    // The longest clip asked for: a day. Longer ranges are refused.
    static constexpr std::int64_t kLongestSeconds = 24 * 60 * 60;
    // The clip buffer's bound: a stream this many times the guess (about
    // 23.6 Mbit/s) still fits...
    static constexpr std::int64_t kBoundFactor = 32;
    // ...and never less than this, for short clips (a group of pictures at a
    // high rate, and the file's headers and index).
    static constexpr std::int64_t kBoundFloor = 32 << 20;
    // Nominal: the download's time is this, in milliseconds (scaled by
    // ZOR::Timing)...
    static constexpr std::int64_t kBaseTimeMs = 60 * 1000;
    // ...plus this per second of clip: the guessed bytes at 46 kB/s, a slow line.
    static constexpr std::int64_t kTimePerSecondMs = 2 * 1000;

    std::int64_t seconds = 0;      // last - first
    int initialBytes = 0;          // the clip buffer's first guess
    long long boundBytes = 0;      // the clip buffer's bound
    std::int64_t timeMs = 0;       // the download's nominal time

    // The budget of the range; nullopt with the reason in why when the range
    // is empty, reversed or longer than kLongestSeconds.
    static std::optional<ClipBudget> of(int first, int last, std::string& why);
};
