#pragma once
#include <atomic>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <log4cplus/logger.h>

#include "IWatchable.h"

namespace ZOR {

// Count-down on a thread of its own: the watched object kicks it while it is
// active; when the kicks stop, the watchdog warns (optionally) and then reports
// expiry once.
//
// Hold it through a shared pointer: while its thread runs, the thread keeps it
// alive, so the watched object may stop and release it from inside a callback.
class Watchdog : public boost::enable_shared_from_this<Watchdog> {
public:
    static constexpr int kTick = 500;  // milliseconds, scaled by Timing
    // Warnings come on every tick with less than this share of the time-out left.
    static constexpr double kWarnBelow = 0.75;

    Watchdog(boost::shared_ptr<IWatchable> watched, int id, bool warnings, int timeout);
    ~Watchdog();
    Watchdog(const Watchdog&) = delete;
    Watchdog& operator=(const Watchdog&) = delete;

    // Starts the count-down thread once.
    void start();
    void kick() { kicked_.store(true); }
    // Ends the count-down without a callback. From any other thread it waits
    // for the watchdog's thread; from inside a callback it returns at once and
    // the thread ends after the callback.
    void stop();

private:
    void run();
    // Waits one tick; false when stopped.
    bool tick();
    bool stopping();

    boost::shared_ptr<IWatchable> watched_;
    const bool warnings_;
    const int timeout_;
    const int id_;
    std::atomic<bool> kicked_{false};

    boost::mutex mutex_;
    boost::condition_variable wake_;
    bool stop_ = false;
    boost::shared_ptr<boost::thread> thread_;
    boost::shared_ptr<Watchdog> self_;  // handed to the thread as it starts
    log4cplus::Logger logger_;
};

typedef boost::shared_ptr<Watchdog> WatchdogPtr;

}  // namespace ZOR
