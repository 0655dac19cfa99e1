#include "RtpUnits.h"

#include <algorithm>

#include <log4cplus/loggingmacros.h>

#include "AnnexBUnits.h"

namespace ZOR {

namespace {

// Above this the buffer of a unit handed on is given back, so that one huge
// unit does not keep its memory for the rest of the session (bytes).
constexpr std::size_t kKeptCapacity = 1 << 20;

bool startsWithStartCode(const std::uint8_t* data, std::size_t size)
{
    if (size >= 3 && data[0] == 0 && data[1] == 0 && data[2] == 1)
        return true;
    return size >= 4 && data[0] == 0 && data[1] == 0 && data[2] == 0 && data[3] == 1;
}

}  // namespace

RtpUnits::RtpUnits(Kind kind, std::size_t maxUnit)
    : kind_(kind), maxUnit_(maxUnit), logger_(log4cplus::Logger::getInstance("RtpUnits"))
{
}

void RtpUnits::add(const std::uint8_t* data, std::size_t size, std::int64_t streamTime, const timeval& time,
                   const Handler& handler)
{
    if (!data || size == 0)
        return;
    timeval unitTime = time;
    if (hasLast_ && lastStreamTime_ == streamTime) {
        unitTime = lastTime_;
    } else {
        hasLast_ = true;
        lastStreamTime_ = streamTime;
        lastTime_ = time;
    }

    if (kind_ == FRAMES) {
        if (holding_ && pendingStreamTime_ != streamTime)
            flush(handler);
        if (discarding_ && discardStreamTime_ == streamTime)
            return;
        discarding_ = false;
        if (!holding_)
            hold(streamTime, unitTime);
        append(data, size);
        return;
    }

    if (startsWithStartCode(data, size)) {
        flush(handler);
        discarding_ = false;
        // Every unit but the last is whole; the last may be a first fragment.
        const std::uint8_t* last = nullptr;
        std::size_t lastLength = 0;
        AnnexBUnits::split(data, size, [&](const std::uint8_t* unit, std::size_t length) {
            if (last)
                handler(last, lastLength, unitTime);
            last = unit;
            lastLength = length;
        });
        if (last) {
            // It keeps the zero bytes that end the packet: a first fragment
            // may end in zeros of its own. A unit's trailing zeros go when
            // it is handed on.
            hold(streamTime, unitTime);
            append(last, static_cast<std::size_t>(data + size - last));
        }
        return;
    }
    if (discarding_)
        return;
    if (!holding_ || pendingStreamTime_ != streamTime) {
        // The fragment's first part was lost: the rest of its unit is of no
        // use. A unit of an earlier time held is complete.
        flush(handler);
        ++orphans_;
        discarding_ = true;
        discardStreamTime_ = streamTime;
        LOG4CPLUS_INFO(logger_, "A fragment whose unit's start was lost is dropped with the rest of its unit");
        return;
    }
    append(data, size);
}

void RtpUnits::flush(const Handler& handler)
{
    if (!holding_)
        return;
    holding_ = false;
    std::size_t length = pending_.size();
    if (kind_ == NAL_UNITS) {
        while (length > 0 && pending_[length - 1] == 0)
            --length;
    }
    if (length > 0)
        handler(reinterpret_cast<const std::uint8_t*>(pending_.data()), length, pendingTime_);
    pending_.clear();
    if (pending_.capacity() > kKeptCapacity)
        std::string().swap(pending_);
}

void RtpUnits::hold(std::int64_t streamTime, const timeval& time)
{
    pending_.clear();
    holding_ = true;
    pendingStreamTime_ = streamTime;
    pendingTime_ = time;
}

void RtpUnits::append(const std::uint8_t* data, std::size_t size)
{
    if (size > maxUnit_ - pending_.size()) {
        ++dropped_;
        LOG4CPLUS_WARN(logger_, "A unit longer than " << maxUnit_ << " bytes is dropped");
        holding_ = false;
        discarding_ = true;
        discardStreamTime_ = pendingStreamTime_;
        std::string().swap(pending_);
        return;
    }
    const std::size_t needed = pending_.size() + size;
    if (needed > pending_.capacity())
        pending_.reserve(std::min(std::max(needed, 2 * pending_.capacity()), maxUnit_));
    pending_.append(reinterpret_cast<const char*>(data), size);
}

}  // namespace ZOR
