#include "MemorySink.h"

#include <exception>

#include <log4cplus/loggingmacros.h>

namespace ZOR {

namespace {

// The watchdog's id for its callbacks (a sink has one).
constexpr int kWatchdogId = 1;
// Consumer failures are logged one by one up to this many, then every
// kFailureLogEvery-th, so a failing consumer cannot flood the log.
constexpr int kFailuresLogged = 5;
constexpr int kFailureLogEvery = 1000;

}  // namespace

MemorySink::MemorySink(BufferPtr consumer, const TimeRange& range, StopSignalPtr signal, int maxUnit)
    : consumer_(std::move(consumer)),
      range_(range),
      signal_(std::move(signal)),
      maxUnit_(maxUnit),
      logger_(log4cplus::Logger::getInstance("MemorySink"))
{
}

boost::shared_ptr<MemorySink> MemorySink::createNew(BufferPtr consumer, const TimeRange& range, StopSignalPtr signal,
                                                    int maxUnit)
{
    return boost::shared_ptr<MemorySink>(new MemorySink(std::move(consumer), range, std::move(signal), maxUnit));
}

MemorySink::~MemorySink()
{
    // A running watchdog holds the sink, so none runs any more here.
}

void MemorySink::startWatchdog()
{
    boost::mutex::scoped_lock lock(watchdogMutex_);
    if (watchdog_)
        return;
    watchdog_.reset(new Watchdog(shared_from_this(), kWatchdogId, false, kNoDataTimeout));
    watchdog_->start();
}

bool MemorySink::deliver(const char* bytes, int size, const timeval& time)
{
    WatchdogPtr watchdog;
    {
        boost::mutex::scoped_lock lock(watchdogMutex_);
        watchdog = watchdog_;
    }
    if (watchdog)
        watchdog->kick();
    if (size <= 0 || !bytes)
        return false;
    if (size > maxUnit_) {
        ++dropped_;
        LOG4CPLUS_WARN(logger_, "A unit of " << size << " bytes is longer than " << maxUnit_ << " and is dropped");
        return false;
    }
    if (!consumer_)
        return false;
    try {
        consumer_->AddDataBlock(bytes, size, time);
        return true;
    } catch (const std::exception& e) {
        int failures = ++failed_;
        if (failures <= kFailuresLogged || failures % kFailureLogEvery == 0)
            LOG4CPLUS_WARN(logger_, "The stream buffer failed on a unit (" << failures << " so far): " << e.what());
    } catch (...) {
        int failures = ++failed_;
        if (failures <= kFailuresLogged || failures % kFailureLogEvery == 0)
            LOG4CPLUS_WARN(logger_, "The stream buffer failed on a unit (" << failures << " so far)");
    }
    return false;
}

void MemorySink::stopPlaying()
{
    WatchdogPtr watchdog;
    {
        boost::mutex::scoped_lock lock(watchdogMutex_);
        watchdog.swap(watchdog_);
    }
    if (!watchdog)
        return;
    watchdog->stop();
    noData();
}

void MemorySink::onExpired(int)
{
    LOG4CPLUS_INFO(logger_, "No video arrived for " << kNoDataTimeout << " ms (nominal); the session ends");
    noData();
}

void MemorySink::onWarning(int) {}

void MemorySink::noData()
{
    if (!signal_)
        return;
    // Only a running session is ended for want of data: a stop or a failure
    // already recorded keeps its state.
    signal_->setIfRunning(STOP_NO_DATA);
}

}  // namespace ZOR
