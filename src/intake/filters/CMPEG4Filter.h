#pragma once
#include <cstdint>
#include <list>
#include <map>
#include <vector>

#include "IFilter.h"
#include "PendingUnits.h"

// Cuts an MPEG-4 Part 2 elementary stream at its start codes (00 00 01) into
// frames: the configuration headers (visual object sequence, visual object,
// video object, video object layer) and the I-VOP behind them make a key frame,
// every later P-VOP a predicted frame; B- and S-VOPs are left out. A frame is
// returned one unit late, when the unit after it is complete. Frames are timed
// from the wall clock at construction plus the stream's VOP time stamps.
//
// A stream that sends its headers only once (many RTSP cameras keep them in the
// session description) still gets a key frame at every later I-VOP, the one
// right after another I-VOP included: the last headers seen are put in front
// of it.
//
// One thread (the one feeding the filter's buffer) calls process; no lock.
// Frames returned belong to the caller.
class CMPEG4Filter : public IFilter {
public:
    // Throws std::runtime_error "[CMPEG4Filter]: Can't open video codec!" when
    // FFmpeg cannot open an MPEG-4 decoder.
    explicit CMPEG4Filter(int option);

    boost::shared_ptr<Frame> process(const char* bytes, int count, int& consumed, timeval time) override;
    int type() override;

    // What a video object layer header tells about time; ok false when the
    // header is malformed (message then says why, as the filter prints it).
    struct VolTiming {
        bool ok = false;
        std::uint32_t resolution = 0;  // vop_time_increment_resolution, ticks a second
        int incrementBits = 0;         // width of vop_time_increment
        std::uint32_t fixedIncrement = 0;
        const char* message = nullptr;
        std::uint64_t bitPosition = 0;
    };
    // unit: from the start code value (0x20 to 0x2F) to the next start code.
    static VolTiming readVol(const std::uint8_t* unit, std::size_t length);

    struct VopTime {
        bool ok = false;
        std::uint32_t moduloTimeBase = 0;  // whole seconds passed since the last VOP
        std::uint32_t increment = 0;       // vop_time_increment
        bool marker = true;
    };
    // unit: from 0xB6 to the next start code; at least kVopTimeBytes long.
    static VopTime readVopTime(const std::uint8_t* unit, std::size_t length, int incrementBits);
    static constexpr std::size_t kVopTimeBytes = 6;

    // Width of vop_time_increment for a resolution: the bits of resolution - 1,
    // at least one.
    static int incrementBits(std::uint32_t resolution);

    MPEG4ParserState state() const { return state_; }
    // The presentation time of the next unit, as offset from the time base.
    std::uint64_t totalTicks() const { return totalTicks_; }
    std::uint64_t secondsSinceTimeCode() const { return secondsSinceTimeCode_; }
    const timeval& timeBase() const { return timeBase_; }

    // Most bytes held for one frame; a unit that would pass it is not kept.
    static constexpr long long kMaxPending = 32LL << 20;
    // Fewer offered bytes than this are left for a later call.
    static constexpr int kMinOffered = 8;

private:
    enum class Emit { NONE, KEY, TAKE };
    enum class Read { NONE, VOL, VOP };
    static constexpr int kDrop = -1;

    struct Transition {
        const char* name;
        Read read;
        Emit emit;
        bool clear;
        bool lastHeaders;  // queue the last headers seen before the unit
        int queueKind;     // kDrop: the unit is not kept
        MPEG4ParserState next;
    };

    void buildTable();
    void readVolUnit(const std::uint8_t* unit, std::size_t length);
    void readVopUnit(const std::uint8_t* unit, std::size_t length);
    timeval presentationTime() const;
    void queue(const std::uint8_t* unit, std::size_t length, int kind, const timeval& time);
    FramePtr key();
    FramePtr take();

    int option_;
    PendingUnits pending_;
    std::vector<FramePtr> lastHeaders_;
    MPEG4ParserState state_ = UNKNOWN;
    MPEG4ParserState previous_ = UNKNOWN;
    std::map<MPEG4ParserState, std::map<int, Transition>> table_;

    timeval timeBase_{};
    std::uint32_t resolution_ = 0;
    int incrementBits_ = 0;
    std::uint32_t fixedIncrement_ = 0;
    std::uint64_t secondsSinceTimeCode_ = 0;
    std::uint64_t totalTicks_ = 0;
    std::uint64_t previousTotalTicks_ = 0;
    std::uint32_t previousIncrement_ = 0;
    bool timeCodeJustSeen_ = true;

    // Where the search for the next start code resumes while a unit is
    // incomplete: the bytes offered are the same, only more of them.
    struct Memo {
        bool valid = false;
        std::size_t count = 0;
        std::size_t scanned = 0;
        std::uint8_t head[kMinOffered] = {};
    };
    Memo memo_;
};
