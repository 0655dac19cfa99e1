#pragma once
#include <sys/time.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include <log4cplus/logger.h>

namespace ZOR {

// Turns the packets libavformat's RTP depacketisers hand over when its
// parsers are off into the units the stream buffers take, holding at most a
// bounded number of bytes for the unit being put together:
// - NAL_UNITS (H.264): a packet that begins with a start code holds whole NAL
//   units (a single unit, the units of an aggregation packet) or the first
//   fragment of one; a packet without is the next fragment of the unit
//   before. Each NAL unit is handed on once the next packet beginning with a
//   start code shows it complete (a fragment's end bit never reaches us), or
//   at flush: without start code and without the zero bytes that end it.
// - FRAMES (MPEG-4 video): the packets of one stream time form one frame,
//   handed on when a packet of another time comes, or at flush.
// A unit that would grow beyond maxUnit is dropped whole, with the rest of
// its fragments; so is a fragment whose unit's start was lost (a fragment of
// another stream time than the unit held, or none held).
// Units of one stream time all carry the presentation time given with the
// first packet of that time, so that the slices of one picture share it.
//
// Not thread-safe: the RTSP client's thread owns one per stream.
class RtpUnits {
public:
    enum Kind { NAL_UNITS, FRAMES };
    typedef std::function<void(const std::uint8_t* unit, std::size_t length, const timeval& time)> Handler;

    RtpUnits(Kind kind, std::size_t maxUnit);

    // One packet of the stream: streamTime is the library's time stamp of it
    // (the same for every packet of one RTP time), time its presentation
    // time. Calls handler for each unit the packet completes.
    void add(const std::uint8_t* data, std::size_t size, std::int64_t streamTime, const timeval& time,
             const Handler& handler);
    // Hands on the unit held, as complete (the stream ended).
    void flush(const Handler& handler);

    // Bytes held for the unit being put together.
    std::size_t held() const { return pending_.size(); }
    // Units dropped for their length, and fragments dropped without a start.
    int dropped() const { return dropped_; }
    int orphans() const { return orphans_; }

private:
    // Starts holding a unit of that stream time.
    void hold(std::int64_t streamTime, const timeval& time);
    // Appends a fragment to the unit held; drops the unit once it would be
    // longer than the limit.
    void append(const std::uint8_t* data, std::size_t size);

    const Kind kind_;
    const std::size_t maxUnit_;
    std::string pending_;
    bool holding_ = false;
    std::int64_t pendingStreamTime_ = 0;
    timeval pendingTime_{};
    // The rest of a dropped unit (its stream time) is dropped too.
    bool discarding_ = false;
    std::int64_t discardStreamTime_ = 0;
    // The presentation time given to the latest stream time.
    bool hasLast_ = false;
    std::int64_t lastStreamTime_ = 0;
    timeval lastTime_{};
    int dropped_ = 0;
    int orphans_ = 0;
    log4cplus::Logger logger_;
};

}  // namespace ZOR
