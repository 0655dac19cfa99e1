#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include <boost/enable_shared_from_this.hpp>

#include "FBForward.h"

namespace FB {

// The browser side seen by a plug-in: its main thread and the page.
// Work scheduled from any thread runs on the main thread, in the order
// scheduled, when the main thread calls processEvents. Scheduling never waits
// for the main thread.
class BrowserHost : public boost::enable_shared_from_this<BrowserHost> {
public:
    // The thread that makes the host is its main thread.
    BrowserHost();
    virtual ~BrowserHost();
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;

    // Any thread. False once the host has shut down (the task is dropped).
    virtual bool ScheduleOnMainThread(std::function<void()> task);
    virtual bool isMainThread() const;

    // Main thread: runs the tasks queued so far (not those they queue in
    // turn); returns how many ran. A task that throws is logged and dropped.
    std::size_t processEvents();
    // Readable while tasks are queued, for the host's poll loop.
    int wakeFd() const { return wakeFd_; }
    std::size_t pendingEvents() const;

    // Stops taking tasks and drops what is queued.
    void shutdown();
    bool isShutDown() const;

    // The page function of the given name, or null when the page has none.
    virtual JSObjectPtr getPageFunction(const std::string& name);

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool shutDown_ = false;
    int wakeFd_ = -1;
    std::thread::id mainThread_;
};

}  // namespace FB
