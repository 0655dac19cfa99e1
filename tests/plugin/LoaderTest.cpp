#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include <boost/make_shared.hpp>

#include "JSAPI.h"
#include "PluginHarness.h"
#include "ProgressReporter.h"
#include "Timing.h"

namespace {

using namespace std::chrono_literals;

// The loader's turns shrink to a hundredth: a second becomes 10 ms.
class Loader : public ::testing::Test {
protected:
    void SetUp() override { ZOR::Timing::set(0.01); }
    void TearDown() override { ZOR::Timing::set(1.0); }

    // Embeds and readies a plug-in whose sessions follow the script.
    FakeSession& ready(std::function<void(FakeSession&)> script)
    {
        h.prepareSession = std::move(script);
        h.embed(PluginHarness::page());
        h.ready();
        return *h.sessions.at(0);
    }
    // Waits (bounded) until the loader thread ended by itself.
    bool loaderEnded()
    {
        for (int i = 0; i < 3000 && h.plugin->loaderRunning(); ++i)
            std::this_thread::sleep_for(10ms);
        return !h.plugin->loaderRunning();
    }

    PluginHarness h;
};

TEST_F(Loader, FailedConnectsTryOncePerSecondAndRecord10009PastTheEleventh)
{
    FakeSession& s = ready([](FakeSession& s) { s.onConnect = [](FakeSession&) { return false; }; });
    const auto started = std::chrono::steady_clock::now();
    h.plugin->Start();
    ASSERT_TRUE(s.waitFor("connect", 10));
    EXPECT_EQ(h.plugin->loaderOutcome(), 0) << "ten failures in a row record nothing";
    // The twelfth try comes after the eleventh failure was recorded.
    ASSERT_TRUE(s.waitFor("connect", 12));
    EXPECT_EQ(h.plugin->loaderOutcome(), 10009);
    ASSERT_TRUE(s.waitFor("connect", 24)) << "connecting goes on";
    EXPECT_TRUE(h.plugin->loaderRunning());
    h.plugin->stopImageLoader();
    std::vector<std::string> log = s.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "connect"), static_cast<long>(log.size())) << "nothing but connects";
    // Each turn starts a second (scaled) after the one before started, and
    // connects after it started; how long a loaded machine takes from a turn's
    // start to its connect varies, so the tries are timed from the Start.
    const auto turn = std::chrono::milliseconds(ZOR::Timing::ms(1000));
    for (std::size_t i = 0; i < s.connectTimes.size(); ++i)
        EXPECT_GE(s.connectTimes[i] - started, turn * static_cast<int>(i)) << "try " << i;
}

TEST_F(Loader, NoConnectionFiresOnEveryOtherTurn)
{
    FakeSession& s = ready([](FakeSession& s) {
        s.onState = [](FakeSession&) { return 8; };
        s.onFrames = [](FakeSession&) { return 10007; };
    });
    h.plugin->Start();
    ASSERT_TRUE(s.waitFor("connect", 7));
    h.plugin->stopImageLoader();
    // Each turn: connect, seek, state, then either nothing (the event and a
    // pause) or play and frames.
    std::vector<std::string> log = s.log();
    int turn = 0, fired = 0;
    for (std::size_t i = 0; i + 2 < log.size(); ++i) {
        if (log[i] != "connect")
            continue;
        ASSERT_EQ(log[i + 1], "seek");
        ASSERT_EQ(log[i + 2], "state");
        bool played = i + 3 < log.size() && log[i + 3] == "play";
        if (i + 3 < log.size()) {
            EXPECT_EQ(played, turn % 2 == 1) << "turn " << turn;
        }
        fired += played ? 0 : 1;
        ++turn;
    }
    std::vector<std::string> events = h.events();
    EXPECT_GE(std::count(events.begin(), events.end(), "onnoconnection"), fired - 1);
    EXPECT_LE(std::count(events.begin(), events.end(), "onnoconnection"), fired);
    EXPECT_EQ(h.listener->offMainThread, 0) << "events reach the page on the host's thread";
}

TEST_F(Loader, TheEndOfTheSessionEndsTheLoopAndALaterStopCollectsIt)
{
    FakeSession& s = ready([](FakeSession& s) { s.onFrames = [](FakeSession&) { return 10005; }; });
    int threads = PluginHarness::threadCount();
    h.plugin->Start();
    ASSERT_TRUE(loaderEnded());
    EXPECT_EQ(s.count("frames"), 1);
    EXPECT_EQ(h.plugin->loaderOutcome(), 10005);
    EXPECT_EQ(s.lastSeek, h.plugin->seekPosition());
    h.plugin->stopImageLoader();
    EXPECT_EQ(PluginHarness::settleThreads(threads), threads);
    EXPECT_EQ(s.stops, 1);
    // And it can be started again.
    h.plugin->Start();
    ASSERT_TRUE(loaderEnded());
    EXPECT_EQ(s.count("frames"), 2);
    h.plugin->stopImageLoader();
}

TEST_F(Loader, AFetchThatThrowsCounts10007AndTheNextTurnFollows)
{
    FakeSession& s = ready([](FakeSession& s) {
        s.onFrames = [](FakeSession& self) -> int {
            if (self.count("frames") == 1)
                throw std::runtime_error("transfer failed");
            self.waitStopped();
            return 10010;
        };
    });
    h.plugin->Start();
    ASSERT_TRUE(s.waitFor("frames", 2));
    EXPECT_EQ(s.connectTimes.size(), 2u);
    EXPECT_GE(s.connectTimes[1] - s.connectTimes[0], std::chrono::milliseconds(ZOR::Timing::ms(1000)) * 9 / 10)
        << "no turn shorter than a second";
    h.plugin->stopImageLoader();
    EXPECT_FALSE(h.plugin->loaderRunning());
}

TEST_F(Loader, StartWhileRunningDoesNothing)
{
    FakeSession& s = ready(nullptr);
    int threads = PluginHarness::threadCount();
    h.plugin->Start();
    ASSERT_TRUE(s.waitFor("frames", 1));
    h.plugin->Start();
    h.plugin->Start();
    EXPECT_EQ(PluginHarness::settleThreads(threads + 1), threads + 1);
    h.plugin->stopImageLoader();
    EXPECT_EQ(s.mostInFrames, 1);
    EXPECT_EQ(s.count("connect"), 1);
    EXPECT_EQ(PluginHarness::settleThreads(threads), threads);
    // Stopping twice, or with no loader, stops the session no more. (The
    // first stop may be issued again while the loader is joined.)
    const int stops = s.stops;
    EXPECT_GE(stops, 1);
    h.plugin->stopImageLoader();
    EXPECT_EQ(s.stops, stops);
}

TEST_F(Loader, AStopInAnyStepOrPauseIsNeverLost)
{
    // Full-length turns. Each blocking step waits until stopped and then
    // forgets the stop, as a session that resets its stop signals does; the
    // pauses are the rest of the second after a failed connect or after
    // reporting no connection. Nothing may follow the stop.
    ZOR::Timing::set(1.0);
    struct Case {
        const char* step;
        std::function<void(FakeSession&)> script;
        bool pause;
    };
    auto blockAndForget = [](FakeSession& s) {
        s.waitStopped();
        s.clearStopped();
    };
    const Case cases[] = {
        {"connect", [=](FakeSession& s) { s.onConnect = [=](FakeSession& self) { blockAndForget(self); return true; }; },
         false},
        {"state", [=](FakeSession& s) { s.onState = [=](FakeSession& self) { blockAndForget(self); return 2; }; }, false},
        {"play", [=](FakeSession& s) { s.onPlay = [=](FakeSession& self) { blockAndForget(self); }; }, false},
        {"frames",
         [=](FakeSession& s) {
             // The first stop is lost inside the fetch; only a second one ends it.
             s.onFrames = [=](FakeSession& self) {
                 blockAndForget(self);
                 self.waitStopped();
                 return 10010;
             };
         },
         false},
        {"connect", [](FakeSession& s) { s.onConnect = [](FakeSession&) { return false; }; }, true},
        {"state", [](FakeSession& s) { s.onState = [](FakeSession&) { return 8; }; }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.step) + (c.pause ? " then a pause" : ""));
        PluginHarness harness;
        harness.prepareSession = c.script;
        harness.embed(PluginHarness::page());
        harness.ready();
        FakeSession& s = *harness.sessions.at(0);
        int threads = PluginHarness::threadCount();
        harness.plugin->Start();
        ASSERT_TRUE(s.waitFor(c.step, 1));
        if (c.pause)
            std::this_thread::sleep_for(100ms);
        const std::vector<std::string> before = s.log();
        harness.plugin->stopImageLoader();
        EXPECT_EQ(PluginHarness::settleThreads(threads), threads) << "the loader was joined";
        EXPECT_EQ(s.log(), before) << "nothing after the stop";
        EXPECT_EQ(before.back(), c.step);
        EXPECT_EQ(s.count("connect"), 1);
    }
}

TEST_F(Loader, CreateWhileRunningStopsSwapsAndStartsAgain)
{
    FakeSession& first = ready(nullptr);
    h.plugin->Start();
    ASSERT_TRUE(first.waitFor("frames", 1));
    EXPECT_EQ(h.plugin->Create(), 0);
    EXPECT_GE(first.stops, 1);
    ASSERT_EQ(h.sessions.size(), 2u);
    EXPECT_EQ(h.plugin->session(), h.sessions[1]);
    ASSERT_TRUE(h.sessions[1]->waitFor("frames", 1)) << "the loader runs on the new session";
    EXPECT_EQ(first.count("frames"), 1);
    h.plugin->stopImageLoader();
}

TEST_F(Loader, ReleasingWithoutADetachStopsTheThreads)
{
    FakeSession& s = ready(nullptr);
    boost::shared_ptr<FakeSession> keep = h.sessions[0];
    int threads = PluginHarness::threadCount();
    h.plugin->Start();
    h.plugin->SetSpeed(2);
    h.plugin->StartProgressBar();
    ASSERT_TRUE(s.waitFor("frames", 1));
    EXPECT_EQ(PluginHarness::settleThreads(threads + 2), threads + 2);
    h.plugin.reset();
    EXPECT_GE(s.stops, 1);
    EXPECT_EQ(PluginHarness::settleThreads(threads), threads);
}

// A report every 21 ticks of (1000 / speed) / 20 ms: about every 1.05 s at
// speed 1, 0.25 s at speed 4; speeds outside 1 to 50 pace like the nearest.
TEST(ProgressPacing, TickFollowsTheSpeedWithinItsRange)
{
    struct Case {
        int speed;
        long tickMs;
    } cases[] = {{1, 50}, {2, 25}, {4, 12}, {32, 1}, {50, 1}, {0, 50}, {-3, 50}, {51, 1}, {1000, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(ProgressReporter::tickMs(c.speed), c.tickMs) << "speed " << c.speed;
    EXPECT_EQ((ProgressReporter::kTicks + 1) * ProgressReporter::tickMs(1), 1050);
}

TEST_F(Loader, ProgressReportsAtAnySpeedAndStops)
{
    ready(nullptr);
    auto callback = boost::make_shared<RecordingPageObject>(h.host);
    auto api = h.plugin->getRootJSAPI();
    int threads = PluginHarness::threadCount();
    for (int speed : {1, 0, -3, 50, 51, 1000}) {
        SCOPED_TRACE(speed);
        callback->calls.clear();
        h.plugin->SetSpeed(speed);
        api->Invoke("StartProgressBar", {FB::variant(FB::JSObjectPtr(callback))});
        EXPECT_TRUE(h.plugin->progressRunning());
        for (int i = 0; i < 3000 && callback->calls.size() < 2; ++i) {
            std::this_thread::sleep_for(1ms);
            h.host->processEvents();
        }
        api->Invoke("StopProgressBar", {FB::variant(FB::JSObjectPtr(callback))});
        EXPECT_EQ(PluginHarness::settleThreads(threads), threads);
        ASSERT_GE(callback->calls.size(), 2u);
        EXPECT_EQ(callback->calls[0].first, "");
        ASSERT_EQ(callback->calls[0].second.size(), 4u);
        EXPECT_EQ(callback->calls[0].second[1], FB::variant(42)) << "the position in seconds";
        EXPECT_EQ(callback->calls[0].second[2], FB::variant(3));
        EXPECT_EQ(callback->calls[0].second[3], FB::variant(9));
    }
    // One progress thread at most, none in live mode.
    h.plugin->StartProgressBar();
    h.plugin->StartProgressBar();
    EXPECT_EQ(PluginHarness::settleThreads(threads + 1), threads + 1);
    h.plugin->StopProgressBar();
    EXPECT_EQ(PluginHarness::settleThreads(threads), threads);
    // The calls hold the scripting object, which holds the function.
    callback->calls.clear();
}

}  // namespace

namespace {

// A live page's Stop, Play and ChangeSource wait for no session that is slow
// to close (a camera slow to answer the TEARDOWN): the stopped loader ends
// by itself, the next one fetches only once it has ended (never two fetches
// at once), and a window detach still collects every thread. A page call
// that waited for the closing would take all of it.
TEST(LiveLoader, PageCallsWaitForNoSessionThatIsSlowToClose)
{
    ZOR::Timing::set(1.0);
    const auto closing = 500ms;
    const auto bound = 250ms;
    PluginHarness h;
    h.prepareSession = [closing](FakeSession& s) {
        // Every stop the session hears is forgotten at the next play.
        s.onPlay = [](FakeSession& s) { s.clearStopped(); };
        s.onFrames = [closing](FakeSession& s) {
            s.waitStopped();
            std::this_thread::sleep_for(closing);
            return 10010;
        };
    };
    std::map<std::string, std::string> page = PluginHarness::page();
    page["mode"] = "live";
    h.embed(page);
    h.ready();
    const int threads = PluginHarness::threadCount();
    FakePlayer& player = *h.players.at(0);
    // A live player: no position, and a seek it cannot do itself.
    player.position = -1;
    player.holds = false;

    auto timed = [](const std::function<void()>& call) {
        const auto start = std::chrono::steady_clock::now();
        call();
        return std::chrono::steady_clock::now() - start;
    };
    h.plugin->Start();
    h.plugin->Play();
    FakeSession& first = *h.sessions.at(0);
    ASSERT_TRUE(first.waitFor("frames", 1));
    EXPECT_LT(timed([&] { h.plugin->Stop(); }), bound) << "Stop";
    EXPECT_LT(timed([&] { h.plugin->Play(); }), bound) << "Play";
    ASSERT_TRUE(first.waitFor("frames", 2));
    EXPECT_LT(timed([&] { h.plugin->ChangeSource(PluginHarness::kSrc); }), bound) << "ChangeSource";
    ASSERT_EQ(h.sessions.size(), 2u);
    ASSERT_TRUE(h.sessions[1]->waitFor("frames", 1));
    EXPECT_EQ(first.mostInFrames.load(), 1);
    EXPECT_EQ(first.inFrames.load(), 0) << "the first session's fetch ended before the second began";
    // The player was restarted for each new loader, off the page's thread.
    const std::vector<std::string> calls = player.calls();
    EXPECT_GE(std::count(calls.begin(), calls.end(), "Start"), 2) << ::testing::PrintToString(calls);

    h.plugin->onWindowDetached(nullptr, nullptr);
    EXPECT_FALSE(h.plugin->loaderRunning());
    EXPECT_EQ(h.sessions[1]->inFrames.load(), 0);
    EXPECT_EQ(PluginHarness::settleThreads(threads), threads) << "no thread is left";
}

}  // namespace
