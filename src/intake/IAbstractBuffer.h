#pragma once
#include <sys/time.h>

#include <atomic>
#include <cstdint>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <log4cplus/logger.h>

#include "Frame.h"
#include "IFilter.h"

class ICamera;
namespace ZOR {
template <class T>
class SharedEvent;
}

// Byte store between a camera session, which feeds it chunks as they arrive,
// and whatever consumes them (a player's frame sink, or a clip file).
class IAbstractBuffer {
public:
    IAbstractBuffer();
    virtual ~IAbstractBuffer();

    // Stores a chunk and cuts what it can. lastTime receives the time of the
    // last frame handed on in this call (1970-01-01 00:00 when none). The base
    // stores nothing and answers 0.
    virtual int AddData(boost::posix_time::ptime* lastTime, const char* data, int length, timeval time);
    // Stores a chunk for a caller that never retries; answers the time of the
    // last frame handed on (1970-01-01 00:00 when none).
    virtual boost::posix_time::ptime AddDataBlock(const char* data, int length, timeval time);
    // Receiving side, for a buffer that keeps bytes for a later cut (any one
    // thread, beside the feeding one): stores the bytes as they are, to be cut
    // by the next AddData (which may bring no bytes of its own). False when
    // they are not stored; the base stores nothing.
    virtual bool receive(const char* data, int length);
    // While a cut runs, receive may store this many bytes without moving the
    // stored ones; the base keeps none.
    virtual void setReceiveRoom(int bytes);
    // The stored bytes, when the buffer keeps them as one block; null otherwise.
    virtual char* getBlock();
    virtual FramePtr popFrame() = 0;
    // Stored bytes not yet consumed.
    virtual int available() = 0;
    virtual void reset() = 0;
    virtual boost::shared_ptr<ZOR::SharedEvent<ICamera>> getEvent() = 0;
    virtual void setFilter(FilterPtr filter) = 0;
    virtual FilterPtr getFilter() = 0;
    virtual void setEnd();
    virtual bool isEnd();
    // The next AddData moves the time offset so that the chunk's time is now.
    virtual void resyncTime() = 0;
    virtual int frameCount();

    static constexpr std::int64_t kMicrosecondsPerSecond = 1000000;
    static constexpr std::int64_t kMicrosecondsPerMillisecond = 1000;

    static std::int64_t toMicroseconds(const timeval* time);
    // Truncating division: -1500000 gives -1 s and -500000 us.
    static timeval* toTimeval(std::int64_t microseconds, timeval* out);
    // 1970-01-01 00:00, the "no frame" time of the add operations.
    static boost::posix_time::ptime epoch();

protected:
    log4cplus::Logger logger_;
    std::int64_t timeOffset_ = 0;  // microseconds added to every incoming time
    bool resync_ = false;
    std::atomic<bool> end_{false};
};

typedef boost::shared_ptr<IAbstractBuffer> BufferPtr;
