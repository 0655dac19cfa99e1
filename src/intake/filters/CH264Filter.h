#pragma once
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "IFilter.h"
#include "PendingUnits.h"

// Turns H.264 NAL units (one unit per call, without start code, as the RTSP
// sink stores them) into Annex B frames: a key frame holds the sequence and
// picture parameter sets and the IDR slices of one access unit, each behind
// 00 00 01; every later slice is a predicted frame of its own. A frame is
// returned one unit late, when the unit after it arrives, and keeps the time
// of its own units. A key frame ends where the next picture begins: at a
// slice whose first macroblock is 0, at an access unit delimiter or at a new
// sequence parameter set; further IDR slices of the same picture join it.
//
// One thread (the one feeding the filter's buffer) calls process and
// setSpropParameterSets; the filter takes no lock. Frames returned belong to
// the caller.
class CH264Filter : public IFilter {
public:
    enum H264ParserState { UNKNOWN = 0, SPS = 1, PPS = 2, IDR = 3, DIFF = 4, RESET_SPS = 5, RESET_PPS = 6 };

    // Checks (once per process) that FFmpeg can decode H.264 and encode MJPEG; throws
    // std::runtime_error "[CH264Filter]: Can't find video codec!",
    // "[CH264Filter]: Can't allocate video_context!" or
    // "[CH264Filter]: Can't open video codec!" when it cannot.
    explicit CH264Filter(int option);
    // Writes "CH264Filter Instances remain" and the count left to standard output.
    ~CH264Filter() override;

    boost::shared_ptr<Frame> process(const char* bytes, int count, int& consumed, timeval time) override;
    // The session's "sprop-parameter-sets" text: base64 SPS "," base64 PPS.
    // Anything but a valid SPS and PPS keeps the previous sets (or none).
    void setSpropParameterSets(const char* text) override;
    int type() override;
    // A frame comes out when the unit after it arrives: it keeps its own time.
    bool keepsUnitTimes() const override { return true; }

    H264ParserState state() const { return state_; }
    bool hasParameterSets() const { return !sps_.empty() && !pps_.empty(); }
    // Filters alive in the process.
    static int instances() { return instanceCount_.load(); }

    // The base64 text decoded (at most text length - 1 bytes, as the session
    // description's sets need) when it is valid, non-empty and a NAL unit of
    // type nalType; otherwise false and out untouched.
    static bool decodeParameterSet(const std::string& text, int nalType, std::vector<std::uint8_t>& out);

    // Longest unit taken; a longer one is dropped.
    static constexpr int kMaxUnit = 16 << 20;
    // Most bytes pending for one frame; a unit that would pass it is dropped
    // (a stream of IDR slices without end would otherwise grow without bound).
    static constexpr long long kMaxPending = 32LL << 20;

private:
    enum class Emit { NONE, KEY, TAKE };
    static constexpr int kDrop = -1;

    // One cell of the transition table; its steps run in the order listed.
    struct Transition {
        const char* name;
        Emit emit;
        bool clear;
        bool parameterSets;      // queue the session's sets first, when known
        bool needsParameterSets; // without the session's sets: drop, state UNKNOWN
        int queueKind;           // kDrop: the unit is not kept
        H264ParserState next;
    };

    void buildTable();
    const Transition* transitionFor(const std::uint8_t* unit, int count);
    bool pendingHoldsSlice() const;
    void queue(const std::uint8_t* unit, int length, int kind, timeval time);
    FramePtr key();
    FramePtr take();

    static std::atomic<int> instanceCount_;

    int option_;
    PendingUnits pending_;
    H264ParserState state_ = UNKNOWN;
    H264ParserState previous_ = UNKNOWN;
    std::vector<std::uint8_t> sps_;
    std::vector<std::uint8_t> pps_;
    std::map<H264ParserState, std::map<int, Transition>> table_;
    // A unit refused at kMaxPending has been logged; cleared by the next frame.
    bool refusalLogged_ = false;
};
