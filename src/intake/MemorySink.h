#pragma once
#include <sys/time.h>

#include <atomic>
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <log4cplus/logger.h>

#include "IAbstractBuffer.h"
#include "IWatchable.h"
#include "StopSignal.h"
#include "TimeRange.h"
#include "Watchdog.h"

namespace ZOR {

// Hands each unit an RTSP stream delivers, with its presentation time, to a
// stream buffer (the consumer), where the buffer's filter cuts frames. The
// sink of a session's video streams also watches for silence: when no unit
// came for kNoDataTimeout, it sets the stop signal to 30001 (no data in
// time), which ends the session.
//
// A unit reaches the consumer whole or not at all: one longer than the
// sink's limit is dropped with a log line. Whatever the consumer throws stays
// in the sink (logged; the unit is lost, the next one is delivered).
//
// The RTSP client's thread delivers and stops the sink; the watchdog calls
// back on its own thread. Hold the sink through a shared pointer; stopPlaying
// must be called before the last reference goes (the running watchdog holds
// one).
class MemorySink : public IWatchable, public boost::enable_shared_from_this<MemorySink> {
public:
    // Silence on the video streams that ends a session, in milliseconds
    // (scaled by Timing, ticking in the watchdog's steps).
    static constexpr int kNoDataTimeout = 20000;

    // consumer may be empty: units are then dropped. maxUnit: the longest
    // unit delivered, in bytes.
    static boost::shared_ptr<MemorySink> createNew(BufferPtr consumer, const TimeRange& range, StopSignalPtr signal,
                                                   int maxUnit);
    ~MemorySink() override;

    // Starts the no-data watchdog (video sink only); once.
    void startWatchdog();
    // Delivers one unit; false when it was dropped or the consumer failed.
    bool deliver(const char* bytes, int size, const timeval& time);
    // Stops the watchdog; a sink that had one sets the stop signal to 30001
    // when the signal still runs (the session's video has ended).
    void stopPlaying();

    void onExpired(int id) override;
    void onWarning(int id) override;

    // Units dropped for their length, and units the consumer failed on.
    int dropped() const { return dropped_.load(); }
    int failed() const { return failed_.load(); }

private:
    MemorySink(BufferPtr consumer, const TimeRange& range, StopSignalPtr signal, int maxUnit);
    // Sets 30001 when the signal still runs.
    void noData();

    BufferPtr consumer_;
    TimeRange range_;
    StopSignalPtr signal_;
    const int maxUnit_;
    boost::mutex watchdogMutex_;
    WatchdogPtr watchdog_;
    std::atomic<int> dropped_{0};
    std::atomic<int> failed_{0};
    log4cplus::Logger logger_;
};

typedef boost::shared_ptr<MemorySink> MemorySinkPtr;

}  // namespace ZOR
