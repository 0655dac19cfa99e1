#pragma once
#include <sys/time.h>

#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <log4cplus/logger.h>

#include "Frame.h"
#include "IFilter.h"

// Byte store between a camera session and a player. Sessions and clients feed
// it chunks as they arrive; its filter cuts the chunks into frames.
class IAbstractBuffer {
public:
    virtual ~IAbstractBuffer() = default;

    // Stores a chunk and cuts it; the answer is negative when the frame sink
    // refused a frame.
    virtual int AddData(boost::posix_time::ptime* lastTime, char* data, int length, timeval time)
    {
        (void)lastTime;
        (void)data;
        (void)length;
        (void)time;
        return 0;
    }
    // Stores a chunk; answers the time of the last frame handed on.
    virtual boost::posix_time::ptime AddDataBlock(char* data, int length, timeval time)
    {
        (void)data;
        (void)length;
        (void)time;
        return boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1));
    }
    virtual const char* getBlock() { return nullptr; }
    virtual boost::shared_ptr<Frame> popFrame() = 0;
    virtual int available() = 0;
    virtual void reset() = 0;
    virtual void setFilter(boost::shared_ptr<IFilter> filter) = 0;
    virtual boost::shared_ptr<IFilter> getFilter() = 0;
    virtual void setEnd() { end_ = true; }
    virtual bool isEnd() { return end_; }
    virtual void resyncTime() = 0;
    virtual int frameCount() { return 0; }

    static std::int64_t toMicroseconds(const timeval* time)
    {
        return static_cast<std::int64_t>(time->tv_sec) * 1000000 + time->tv_usec;
    }
    static timeval* toTimeval(std::int64_t microseconds, timeval* out)
    {
        out->tv_sec = static_cast<time_t>(microseconds / 1000000);
        out->tv_usec = static_cast<suseconds_t>(microseconds % 1000000);
        return out;
    }

protected:
    log4cplus::Logger logger_;
    std::int64_t timeOffset_ = 0;
    bool resync_ = false;
    bool end_ = false;
};

typedef boost::shared_ptr<IAbstractBuffer> BufferPtr;
