#pragma once
#include <cstddef>
#include <cstdint>
#include <list>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "Frame.h"

// The units a start-code stream filter (H.264, MPEG-4) holds for the frames it
// is building, each behind a three-byte start code, with its own kind and
// time. Owned and used by one filter on its one thread.
class PendingUnits {
public:
    // codecType: the type of every frame made; maxBytes: most bytes held, a
    // unit that would pass them is not kept.
    PendingUnits(int codecType, long long maxBytes) : type_(codecType), maxBytes_(maxBytes) {}

    // Keeps 00 00 01 and the unit; false when it would pass the limit.
    bool queue(const std::uint8_t* unit, std::size_t length, int kind, const boost::posix_time::ptime& time);
    void clear();
    bool empty() const { return units_.empty(); }
    const std::list<FramePtr>& units() const { return units_; }

    // All units joined into one key frame at the given time; empty when none
    // are held. Clears.
    FramePtr join(const boost::posix_time::ptime& time);
    // The first unit with its kind and time; empty when none are held.
    // Clears (all units go).
    FramePtr takeFirst();

    static constexpr std::uint8_t kStartCode[] = {0, 0, 1};
    static constexpr std::size_t kStartCodeLength = sizeof kStartCode;

private:
    int type_;
    long long maxBytes_;
    std::list<FramePtr> units_;
    long long bytes_ = 0;
};
