/*
 * Keeps one process-wide count of background requests. run raises it before starting a detached
 * thread, and the thread lowers it and wakes the waiters once its work ends, whether or not it
 * threw. waitIdle waits, within a scaled time, for the count to reach zero, and running reads it.
 */
#include "BackgroundRequests.h"

#include <exception>

#include <boost/chrono.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <log4cplus/loggingmacros.h>

#include "ThreadName.h"
#include "Timing.h"

namespace {

struct Pending {
    boost::mutex mutex;
    boost::condition_variable changed;
    int count = 0;
};

// Never destroyed: a request may still end while the process exits.
Pending& pending()
{
    static Pending* const shared = new Pending();
    return *shared;
}

}  // namespace

log4cplus::Logger BackgroundRequests::logger()
{
    return log4cplus::Logger::getInstance("BackgroundRequests");
}

bool BackgroundRequests::run(const char* what, std::function<void()> work)
{
    Pending& p = pending();
    {
        boost::mutex::scoped_lock lock(p.mutex);
        // Counted before the thread exists, so a waitIdle right after run cannot see zero while
        // the work has yet to start.
        ++p.count;
    }
    try {
        boost::thread([what, work = std::move(work)] {
            ZOR::ThreadName::setCurrent("ArchiveRequest");
            try {
                work();
            } catch (const std::exception& e) {
                LOG4CPLUS_WARN(logger(), what << " failed: " << e.what());
            } catch (...) {
                LOG4CPLUS_WARN(logger(), what << " failed");
            }
            Pending& p = pending();
            boost::mutex::scoped_lock lock(p.mutex);
            --p.count;
            p.changed.notify_all();
        }).detach();
        return true;
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(logger(), what << " not sent: no thread for it: " << e.what());
    }
    // Reached only when no thread could be started, so the count raised above is taken back here.
    boost::mutex::scoped_lock lock(p.mutex);
    --p.count;
    p.changed.notify_all();
    return false;
}

bool BackgroundRequests::waitIdle(long nominalMs)
{
    Pending& p = pending();
    boost::unique_lock<boost::mutex> lock(p.mutex);
    // The predicate is checked under the lock before any wait, so a count already at zero answers
    // true at once. False means the time ran out with requests still running.
    return p.changed.wait_for(lock, boost::chrono::milliseconds(ZOR::Timing::ms(nominalMs)), [&p] { return p.count == 0; });
}

int BackgroundRequests::running()
{
    Pending& p = pending();
    boost::mutex::scoped_lock lock(p.mutex);
    return p.count;
}
