// The watchdog's count-down with a shortened tick.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <gtest/gtest.h>

#include "Timing.h"
#include "Watchdog.h"

namespace {

// Records the callbacks; optionally stops and releases its watchdog from one.
class Watched : public ZOR::IWatchable, public boost::enable_shared_from_this<Watched> {
public:
    // NOTHING only records the calls; the other two actions also stop the watchdog from inside the
    // callback of that kind.
    enum Action { NOTHING, STOP_ON_EXPIRY, STOP_ON_WARNING };
    explicit Watched(Action action = NOTHING) : action_(action) {}

    void onExpired(int id) override { record("expired " + std::to_string(id), action_ == STOP_ON_EXPIRY); }
    void onWarning(int id) override { record("warning " + std::to_string(id), action_ == STOP_ON_WARNING); }

    // Waits (bounded) until the watchdog's thread is done with it.
    bool waitUntil(const std::function<bool(const std::vector<std::string>&)>& done)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return done(calls_); });
    }
    std::vector<std::string> calls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }

    ZOR::WatchdogPtr dog;
    boost::weak_ptr<ZOR::Watchdog> released;

private:
    // The watchdog is stopped and released before mutex_ is taken, so the lock is never held while
    // the watchdog is being stopped. released keeps a weak handle, so the test can see when the
    // watchdog itself is gone.
    void record(const std::string& call, bool stopHere)
    {
        if (stopHere && dog) {
            released = dog;
            dog->stop();
            dog.reset();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(call);
        changed_.notify_all();
    }

    Action action_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
};

// A run has ended when the last recorded call is an expiry; any warnings come before it.
bool ended(const std::vector<std::string>& calls)
{
    return !calls.empty() && calls.back().rfind("expired", 0) == 0;
}

}  // namespace

TEST(Watchdog, CountsDownToExpiry)
{
    // A scale of 0.02 turns the 500 ms tick into 10 ms, so each case ends in a fraction of a
    // second.
    ZOR::Timing::set(0.02);
    struct Case {
        bool warnings;
        int timeout;
        int warningCount;
    } cases[] = {
        {true, 5000, 8},  // warnings from the third tick (3500 left) to the tenth (0 left)
        {false, 1500, 0},
        {true, 500, 1},   // expires on the first tick, warned once just before
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.timeout);
        // A fresh watched object and a fresh watchdog for each case, so the calls of one case
        // never mix with the next.
        boost::shared_ptr<Watched> watched(new Watched());
        ZOR::WatchdogPtr dog(new ZOR::Watchdog(watched, 4, c.warnings, c.timeout));
        dog->start();
        // The wait is bounded at 30 s, so a watchdog that never expires fails the case instead of
        // hanging the test.
        ASSERT_TRUE(watched->waitUntil(ended));
        dog->stop();
        std::vector<std::string> expected(static_cast<std::size_t>(c.warningCount), "warning 4");
        expected.push_back("expired 4");
        EXPECT_EQ(watched->calls(), expected);
    }
}

TEST(Watchdog, KickedEveryTickStaysSilent)
{
    ZOR::Timing::set(0.02);  // 10 ms ticks
    boost::shared_ptr<Watched> watched(new Watched());
    // 50000 ms is 100 ticks, fewer than the about 150 the loop spans, so without the kicks it
    // would expire during the loop.
    ZOR::WatchdogPtr dog(new ZOR::Watchdog(watched, 1, true, 50000));
    dog->start();
    for (int i = 0; i < 150; ++i) {  // about 150 ticks
        dog->kick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        dog->kick();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    dog->stop();
    EXPECT_TRUE(watched->calls().empty());
}

TEST(Watchdog, StopBeforeTheFirstTickCallsNothing)
{
    // Full 500 ms tick: stop must not wait for it. (The first callback could
    // only come three ticks in.)
    ZOR::Timing::set(1.0);
    boost::shared_ptr<Watched> watched(new Watched());
    ZOR::WatchdogPtr dog(new ZOR::Watchdog(watched, 2, true, 5000));
    dog->start();
    // A second stop must be harmless, and so must destroying the watchdog right after it.
    dog->stop();
    dog->stop();
    dog.reset();
    EXPECT_TRUE(watched->calls().empty());

    // Never started.
    ZOR::WatchdogPtr idle(new ZOR::Watchdog(watched, 3, true, 500));
    // stop on a watchdog that was never started must still return.
    idle->stop();
}

TEST(Watchdog, StopAndReleaseFromInsideItsCallbacks)
{
    ZOR::Timing::set(0.02);
    for (Watched::Action action : {Watched::STOP_ON_EXPIRY, Watched::STOP_ON_WARNING}) {
        boost::shared_ptr<Watched> watched(new Watched(action));
        // watched->dog is the test's only handle on this watchdog, so the reset inside the
        // callback leaves the watchdog to whatever its own thread holds. The loop below waits up
        // to 3000 × 10 ms for the weak handle to expire.
        watched->dog.reset(new ZOR::Watchdog(watched, 9, action == Watched::STOP_ON_WARNING, 2000));
        watched->dog->start();
        ASSERT_TRUE(watched->waitUntil([](const std::vector<std::string>& calls) { return !calls.empty(); }));
        // The watchdog goes once its thread has ended.
        for (int i = 0; i < 3000 && !watched->released.expired(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        EXPECT_TRUE(watched->released.expired());
        const std::vector<std::string> calls = watched->calls();
        // A stop from inside the first callback must prevent every later callback.
        ASSERT_EQ(calls.size(), 1u);  // nothing after the stop
        EXPECT_EQ(calls[0], action == Watched::STOP_ON_EXPIRY ? "expired 9" : "warning 9");
    }
}
