/*
 * Tests for the browser host's main-thread queue. Events fired through a scripting object on any
 * thread wait on the host, and its wake descriptor becomes readable. Nothing reaches a page
 * listener until processEvents runs on the calling thread. Each test builds its own host, so no
 * queue state carries between tests. The tests also fix the name a listener sees, how throwing
 * tasks are skipped, when tasks queued during a round run, and how shutdown discards work.
 */
#include <gtest/gtest.h>

#include <poll.h>

#include <atomic>
#include <map>
#include <thread>

#include <boost/make_shared.hpp>

#include "BrowserHost.h"
#include "JSAPIAuto.h"
#include "JSObject.h"
#include "RecordingPageObject.h"

namespace {

// Registers only "seek_complete"; the second test also fires unregistered names to show that
// registration does not change the name delivered.
class PlainAPI : public FB::JSAPIAuto {
public:
    PlainAPI() { registerEvent("seek_complete"); }
};


// A zero timeout makes poll report readiness right now without blocking; 1 means the single
// descriptor has data waiting.
bool readable(int fd)
{
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(BrowserHost, EventsFiredOnOtherThreadsArriveOnTheMainThreadInOrderWithoutBlocking)
{
    auto host = boost::make_shared<FB::BrowserHost>();
    auto api = boost::make_shared<PlainAPI>();
    auto listener = boost::make_shared<RecordingPageObject>(host);
    api->addEventListener(listener);

    // 4 threads firing 500 events each gives 2000 deliveries, all expected from one processEvents
    // call.
    constexpr int kThreads = 4, kEvents = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&api, t] {
            for (int i = 0; i < kEvents; ++i)
                api->FireEvent("ev" + std::to_string(t), FB::VariantList{FB::variant(i)});
        });
    // The main thread does not deliver while it joins the firing threads: a
    // firing that waited for delivery would never finish.
    for (auto& thread : threads)
        thread.join();
    EXPECT_TRUE(listener->calls.empty()) << "delivered before the main thread asked";
    EXPECT_TRUE(readable(host->wakeFd()));

    // processEvents returns how many queued items it ran; once all 2000 are drained the wake
    // descriptor must no longer read as ready.
    EXPECT_EQ(host->processEvents(), std::size_t(kThreads * kEvents));
    EXPECT_FALSE(readable(host->wakeFd()));
    ASSERT_EQ(listener->calls.size(), std::size_t(kThreads * kEvents));
    EXPECT_EQ(listener->offMainThread, 0);
    // next counts calls per event name. Each thread fires its own name with arguments 0 to 499 in
    // order, so every argument must equal the count seen so far for that name, whatever the
    // interleaving between threads.
    std::map<std::string, int> next;
    for (const auto& call : listener->calls) {
        ASSERT_EQ(call.second.size(), 1u);
        EXPECT_EQ(call.second[0].convert_cast<int>(), next[call.first]++) << call.first << " out of order";
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next["ev" + std::to_string(t)], kEvents);
}

TEST(BrowserHost, EventsKeepTheNameFiredRegisteredOrNot)
{
    auto host = boost::make_shared<FB::BrowserHost>();
    auto api = boost::make_shared<PlainAPI>();
    auto listener = boost::make_shared<RecordingPageObject>(host);
    api->addEventListener(listener);
    api->FireEvent("onseek_complete", {});
    api->FireEvent("seek_complete", {});
    api->FireEvent("onspeed", FB::VariantList{FB::variant(4)});
    host->processEvents();
    ASSERT_EQ(listener->calls.size(), 3u);
    EXPECT_EQ(listener->calls[0].first, "onseek_complete");
    EXPECT_EQ(listener->calls[1].first, "seek_complete");
    EXPECT_EQ(listener->calls[2].first, "onspeed");
    EXPECT_EQ(listener->calls[2].second[0], FB::variant(4));

    api->removeEventListener(listener);
    api->FireEvent("onended", {});
    host->processEvents();
    EXPECT_EQ(listener->calls.size(), 3u);
}

TEST(BrowserHost, AFailingTaskIsDroppedAndTheRestRun)
{
    auto host = boost::make_shared<FB::BrowserHost>();
    int ran = 0;
    host->ScheduleOnMainThread([] { throw std::runtime_error("page gone"); });
    host->ScheduleOnMainThread([] { throw 5; });
    host->ScheduleOnMainThread([&ran] { ++ran; });
    // Both throwing tasks still count among the 3 run; one throws an int, so the host must catch
    // any exception type, not only std::exception.
    EXPECT_EQ(host->processEvents(), 3u);
    EXPECT_EQ(ran, 1);
}

TEST(BrowserHost, TasksQueuedByATaskRunInTheNextRound)
{
    auto host = boost::make_shared<FB::BrowserHost>();
    int ran = 0;
    host->ScheduleOnMainThread([&] {
        ++ran;
        host->ScheduleOnMainThread([&ran] { ++ran; });
    });
    // The task queued from inside the first round waits: the first call reports 1, and the second
    // call runs the new task.
    EXPECT_EQ(host->processEvents(), 1u);
    EXPECT_EQ(ran, 1);
    EXPECT_EQ(host->processEvents(), 1u);
    EXPECT_EQ(ran, 2);
}

TEST(BrowserHost, AfterShutdownNothingIsQueuedAndQueuedWorkIsDropped)
{
    auto host = boost::make_shared<FB::BrowserHost>();
    auto listener = boost::make_shared<RecordingPageObject>(host);
    // Before shutdown a queued call is accepted; shutdown must discard it, so pendingEvents and
    // processEvents both see nothing.
    EXPECT_TRUE(listener->InvokeAsync("", {}));
    host->shutdown();
    EXPECT_EQ(host->pendingEvents(), 0u);
    EXPECT_FALSE(listener->InvokeAsync("", {}));
    EXPECT_EQ(host->processEvents(), 0u);
    EXPECT_TRUE(listener->calls.empty());

    // A page object whose host is gone refuses calls instead of failing.
    auto orphan = boost::make_shared<RecordingPageObject>(FB::BrowserHostPtr());
    EXPECT_FALSE(orphan->InvokeAsync("", {}));
}

}  // namespace
