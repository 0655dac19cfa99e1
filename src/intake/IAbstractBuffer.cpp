/*
 * Gives the buffer interface its defaults: adding and receiving store nothing, and the end flag is
 * the only state the base keeps. Two helpers convert between timeval and microseconds.
 */
#include "IAbstractBuffer.h"

#include <boost/date_time/gregorian/gregorian_types.hpp>

IAbstractBuffer::IAbstractBuffer() = default;

IAbstractBuffer::~IAbstractBuffer() = default;

int IAbstractBuffer::AddData(boost::posix_time::ptime*, const char*, int, timeval)
{
    return 0;
}

boost::posix_time::ptime IAbstractBuffer::AddDataBlock(const char*, int, timeval)
{
    return epoch();
}

bool IAbstractBuffer::receive(const char*, int)
{
    return false;
}

void IAbstractBuffer::setReceiveRoom(int) {}

char* IAbstractBuffer::getBlock()
{
    return nullptr;
}

void IAbstractBuffer::setEnd()
{
    end_ = true;
}

bool IAbstractBuffer::isEnd()
{
    return end_;
}

int IAbstractBuffer::frameCount()
{
    return 0;
}

std::int64_t IAbstractBuffer::toMicroseconds(const timeval* time)
{
    // Example: 2 s and 250000 us give 2250000. tv_sec is widened before multiplying, so large
    // times do not overflow.
    return static_cast<std::int64_t>(time->tv_sec) * kMicrosecondsPerSecond + time->tv_usec;
}

timeval* IAbstractBuffer::toTimeval(std::int64_t microseconds, timeval* out)
{
    // Example: 2250000 gives 2 s and 250000 us.
    out->tv_sec = static_cast<time_t>(microseconds / kMicrosecondsPerSecond);
    out->tv_usec = static_cast<suseconds_t>(microseconds % kMicrosecondsPerSecond);
    return out;
}

boost::posix_time::ptime IAbstractBuffer::epoch()
{
    // Built once on first use; C++11 makes the initialisation of a local static thread-safe.
    static const boost::posix_time::ptime value(boost::gregorian::date(1970, 1, 1));
    return value;
}
