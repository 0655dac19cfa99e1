/*
 * Drives the plug-in's page controls through PluginHarness with a fake player and session,
 * checking what reaches the player, the session and the page. Each test starts from a readied page
 * with exactly one player and one session, time shrunk a hundredfold, and an empty player call
 * log. Page events are queued on the host and reach the listener only when processEvents runs,
 * which delivered() does first. Tests that start the image loader wait for the first frames and
 * stop it before ending. State shared with callbacks that the loader's or session's thread may
 * still run is owned by those callbacks.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/weak_ptr.hpp>

#include "LumorraAPI.h"
#include "PlayerNotification.h"
#include "PluginHarness.h"
#include "Poll.h"
#include "Timing.h"
#include "script_error.h"

namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

class Controls : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Shortens the plug-in's waits a hundredfold; TearDown restores real speed for other
        // tests.
        ZOR::Timing::set(0.01);
        h.embed(PluginHarness::page());
        h.ready();
        ASSERT_EQ(h.players.size(), 1u);
        ASSERT_EQ(h.sessions.size(), 1u);
        player = h.players[0];
        session = h.sessions[0];
        api = h.plugin->getRootJSAPI();
        player->clearCalls();
    }
    void TearDown() override { ZOR::Timing::set(1.0); }

    // The page events delivered so far, with their arguments.
    std::vector<std::pair<std::string, FB::VariantList>> delivered()
    {
        h.host->processEvents();
        return h.listener->calls;
    }
    // onplugin_version comes from embedding, not from the control under test, so it is left out.
    std::vector<std::string> eventNames()
    {
        std::vector<std::string> names;
        for (const auto& call : delivered())
            if (call.first != "onplugin_version")
                names.push_back(call.first);
        return names;
    }
    // Polls up to 3000 times with 1 ms sleeps, about three seconds, until the plug-in's queue of
    // session commands has drained; false means it never did.
    bool sessionIdle()
    {
        for (int i = 0; i < 3000; ++i) {
            if (h.plugin->sessionCommandsIdle())
                return true;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }

    PluginHarness h;
    boost::shared_ptr<FakePlayer> player;
    boost::shared_ptr<FakeSession> session;
    FB::JSAPIPtr api;
};

// When the player holds the asked position, the player alone answers the seek. Invoke gives false
// and onseek_complete fires, while the session is neither stopped nor connected again.
TEST_F(Controls, ASeekThePlayerHoldsLeavesTheLoaderAlone)
{
    h.plugin->Start();
    ASSERT_TRUE(session->waitFor("frames", 1));
    EXPECT_EQ(api->Invoke("Seek", {FB::variant(30)}), FB::variant(false));
    EXPECT_THAT(player->calls(), ElementsAre("Seek 30"));
    EXPECT_THAT(eventNames(), ElementsAre("onseek_complete"));
    EXPECT_EQ(session->stops, 0);
    EXPECT_EQ(session->count("connect"), 1);
    EXPECT_TRUE(h.plugin->loaderRunning());
    h.plugin->stopImageLoader();
}

TEST_F(Controls, ASeekThePlayerMissesRestartsTheLoaderAtTheNewPosition)
{
    player->holds = false;
    const boost::posix_time::ptime start = h.plugin->archiveStart();
    // The loader's thread may still be in these callbacks when this test ends
    // (a stop gives up waiting for it after its budget): what they note is
    // their own, and the plug-in is reached only while it lives.
    struct Seen {
        std::mutex mutex;
        // Where the loader would seek the session next, seen as it is stopped.
        std::vector<boost::posix_time::ptime> atStop;
        // What the player had been asked when the new loader first connected.
        std::vector<std::vector<std::string>> atConnect;
    };
    // The shared pointer keeps Seen alive for callbacks that outlive the test; the references
    // below are read by the test's thread only under the mutex.
    const auto noted = std::make_shared<Seen>();
    std::mutex& seen = noted->mutex;
    const auto& atStop = noted->atStop;
    const auto& atConnect = noted->atConnect;
    // A weak pointer lets the callback reach the plug-in only while lock() still finds it, without
    // keeping it alive.
    const boost::weak_ptr<Lumorra> plugin = h.plugin;
    session->onFrames = [noted, plugin](FakeSession& s) {
        if (s.waitStopped()) {
            if (const boost::shared_ptr<Lumorra> p = plugin.lock()) {
                std::lock_guard<std::mutex> lock(noted->mutex);
                noted->atStop.push_back(p->seekPosition());
            }
        }
        return 10010;
    };
    session->onConnect = [noted, asked = player](FakeSession&) {
        std::lock_guard<std::mutex> lock(noted->mutex);
        noted->atConnect.push_back(asked->calls());
        return true;
    };
    h.plugin->Start();
    ASSERT_TRUE(session->waitFor("frames", 1));
    // While the old loader runs, its turns still seek to the old position.
    std::vector<boost::posix_time::ptime> positions;
    // The first player seek sees the old start, and the two after the restart already see start +
    // 30 s.
    player->onSeek = [&](int) { positions.push_back(h.plugin->seekPosition()); };
    EXPECT_FALSE(h.plugin->seek(30));
    player->onSeek = nullptr;
    // Seek 30 reaches the player three times, with Stop after the first and Start after each of
    // the other two.
    EXPECT_THAT(player->calls(), ElementsAre("Seek 30", "Stop", "Seek 30", "Start", "Seek 30", "Start"));
    EXPECT_THAT(positions, ElementsAre(start, start + boost::posix_time::seconds(30), start + boost::posix_time::seconds(30)));
    // The new loader may connect after the settle pause on a loaded machine;
    // the session notes a connect before it asks the test's callback.
    ASSERT_TRUE(Poll::until([&] {
        std::lock_guard<std::mutex> lock(seen);
        return atConnect.size() >= 2;
    })) << "a new loader connects";
    {
        std::lock_guard<std::mutex> lock(seen);
        ASSERT_FALSE(atStop.empty());
        EXPECT_EQ(atStop[0], start) << "the position changes only after the loader stopped";
        // The player takes frames again before the new loader fetches any:
        // it was readied before the loader started, whenever that connects.
        ASSERT_GE(atConnect.size(), 2u);
        ASSERT_GE(atConnect[1].size(), 4u) << ::testing::PrintToString(atConnect[1]);
        EXPECT_THAT(std::vector<std::string>(atConnect[1].begin(), atConnect[1].begin() + 4),
                    ElementsAre("Seek 30", "Stop", "Seek 30", "Start"));
    }
    // A stop ends the first loader, and a second frames call with lastSeek at start + 30 s shows
    // its successor fetched from the new position.
    EXPECT_GE(session->stops, 1) << "the old loader was stopped";
    ASSERT_TRUE(session->waitFor("frames", 2)) << "a new loader fetches";
    EXPECT_EQ(session->lastSeek, start + boost::posix_time::seconds(30));
    EXPECT_THAT(eventNames(), ElementsAre("onseek_complete"));
    h.plugin->stopImageLoader();
}

// Durations are in milliseconds and cap the asked seconds at the whole seconds they hold: 120999
// ms caps 121 at 120. A duration of -1 or 0 leaves 500 and 7 unchanged.
TEST_F(Controls, SeekClampsToTheDurationAndRefusesWhileOneIsUnderWay)
{
    struct Case {
        int duration, asked, expected;
    };
    for (const Case& c : {Case{120000, 500, 120}, Case{120000, 120, 120}, Case{120999, 121, 120},
                          Case{-1, 500, 500}, Case{0, 7, 7}}) {
        SCOPED_TRACE(c.asked);
        player->clearCalls();
        player->duration = c.duration;
        h.plugin->seek(c.asked);
        EXPECT_THAT(player->calls(), ElementsAre("Seek " + std::to_string(c.expected)));
    }
    // A seek asked for while one runs (here from inside the player) answers at
    // once and does nothing.
    player->clearCalls();
    player->duration = -1;
    bool inner = true;
    player->onSeek = [&](int seconds) {
        if (seconds == 10)
            inner = h.plugin->seek(11);
    };
    h.plugin->seek(10);
    player->onSeek = nullptr;
    EXPECT_FALSE(inner);
    EXPECT_THAT(player->calls(), ElementsAre("Seek 10"));
    h.plugin->seek(12);
    EXPECT_THAT(player->calls(), ElementsAre("Seek 10", "Seek 12")) << "the flag was cleared";
}

// With no position (-1), Play logs two Seek 0 calls before Play and starts the progress bar; at
// position 5000 it plays straight away.
TEST_F(Controls, PlayFromNoPositionSeeksToTheStartThenPlaysAndReports)
{
    player->position = -1;
    api->Invoke("Play", {});
    EXPECT_THAT(player->calls(), ElementsAre("Seek 0", "Seek 0", "Play"));
    EXPECT_TRUE(h.plugin->progressRunning());
    player->clearCalls();
    player->position = 5000;
    api->Invoke("Play", {});
    EXPECT_THAT(player->calls(), ElementsAre("Play"));
    h.plugin->StopProgressBar();
}

TEST_F(Controls, PageMethodsForwardAndFireTheirEvents)
{
    struct Case {
        const char* method;
        FB::VariantList args;
        std::vector<std::string> calls;
        FB::variant answer;
    };
    // Step passes 5 and 1 on, while 0, -1 and 4 become Step 1. SetDirection passes 5 and turns 2
    // into 1. SetWindowSize reaches the player with nothing, and Stop sends StopRecord true before
    // Stop.
    const std::vector<Case> cases = {
        {"Pause", {}, {"Pause"}, FB::variant()},
        {"Step", {FB::variant(5)}, {"Step 5"}, FB::variant()},
        {"Step", {FB::variant(1)}, {"Step 1"}, FB::variant()},
        {"Step", {FB::variant(0)}, {"Step 1"}, FB::variant()},
        {"Step", {FB::variant(-1)}, {"Step 1"}, FB::variant()},
        {"Step", {FB::variant(4)}, {"Step 1"}, FB::variant()},
        {"SetDirection", {FB::variant(5)}, {"SetDirection 5"}, FB::variant()},
        {"SetDirection", {FB::variant(2)}, {"SetDirection 1"}, FB::variant()},
        {"SetSpeed", {FB::variant(4)}, {"SetSpeed 4"}, FB::variant()},
        {"ClearScreen", {}, {"ClearScreen"}, FB::variant()},
        {"SetVolume", {FB::variant(7)}, {"SetVolume 7"}, FB::variant()},
        {"ResizePlayer", {FB::variant(643), FB::variant(481)}, {"Resize 643x481"}, FB::variant()},
        {"SetWindowSize", {FB::variant(1), FB::variant(2), FB::variant(3), FB::variant(4)}, {}, FB::variant()},
        {"Snapshot", {}, {"Snapshot"}, FB::variant()},
        {"SnapshotAlt", {}, {"SnapshotAlt"}, FB::variant()},
        {"StartRecord", {}, {"StartRecord"}, FB::variant()},
        {"StopRecord", {}, {"StopRecord true"}, FB::variant()},
        {"Stop", {}, {"StopRecord true", "Stop"}, FB::variant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        player->clearCalls();
        EXPECT_EQ(api->Invoke(c.method, c.args), c.answer);
        EXPECT_EQ(player->calls(), c.calls);
    }
    // Pause and Stop tell the page with their fixed arguments.
    const FB::VariantList paused{FB::variant("foobar"), FB::variant(true), FB::variant(1)};
    const FB::VariantList stopped{FB::variant("foo"), FB::variant(true), FB::variant(1)};
    const auto events = delivered();
    // Over all these calls only three events arrive: the version event from embedding, then one
    // each for Pause and Stop.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], std::make_pair(std::string("onpaused"), paused));
    EXPECT_EQ(events[2], std::make_pair(std::string("onstopped"), stopped));
}

TEST_F(Controls, ResizeStoresMultiplesOfFourForTheNextSource)
{
    struct Case {
        int width, height, storedWidth, storedHeight;
    };
    // Stored sizes are rounded toward zero to a multiple of four: 643x481 becomes 640x480, -3 and
    // 3 become 0, and -7x-9 becomes -4x-8. The player still gets the size as asked.
    for (const Case& c : {Case{643, 481, 640, 480}, Case{-3, 10, 0, 8}, Case{4, 3, 4, 0}, Case{-7, -9, -4, -8}}) {
        player->clearCalls();
        EXPECT_TRUE(h.plugin->ResizePlayer(c.width, c.height));
        EXPECT_EQ(h.plugin->width(), c.storedWidth);
        EXPECT_EQ(h.plugin->height(), c.storedHeight);
        EXPECT_THAT(player->calls(),
                    ElementsAre("Resize " + std::to_string(c.width) + "x" + std::to_string(c.height)));
    }
}

TEST_F(Controls, NotificationsFireEventsAndSteerTheSession)
{
    struct Case {
        int code;
        std::vector<std::string> events;
        int pauses, plays;
    };
    player->speed = 4;
    // Forward end and backward start fire onended and pause the session. Buffer full pauses and
    // more data plays, both without an event. Speed changed and seek complete only fire their
    // events, and the other codes do nothing.
    for (const Case& c : {Case{ZOR_Player::NOTIFY_FORWARD_END, {"onended"}, 1, 0},
                          Case{ZOR_Player::NOTIFY_BACKWARD_START, {"onended"}, 1, 0},
                          Case{ZOR_Player::NOTIFY_SPEED_CHANGED, {"onspeed"}, 0, 0},
                          Case{ZOR_Player::NOTIFY_BUFFER_FULL, {}, 1, 0},
                          Case{ZOR_Player::NOTIFY_MORE_DATA, {}, 0, 1},
                          Case{ZOR_Player::NOTIFY_SEEK_COMPLETE, {"onseek_complete"}, 0, 0},
                          Case{9, {}, 0, 0}, Case{3, {}, 0, 0}, Case{4, {}, 0, 0}, Case{-1, {}, 0, 0},
                          Case{1000, {}, 0, 0}}) {
        SCOPED_TRACE(c.code);
        h.listener->calls.clear();
        int pauses = session->count("pause"), plays = session->count("play");
        h.plugin->notifyPlayerEvent(c.code);
        // Session commands leave from another thread, so the counts are read only once the queue
        // is idle.
        ASSERT_TRUE(sessionIdle());
        EXPECT_EQ(eventNames(), c.events);
        EXPECT_EQ(session->count("pause") - pauses, c.pauses);
        EXPECT_EQ(session->count("play") - plays, c.plays);
    }
    h.listener->calls.clear();
    h.plugin->notifyPlayerEvent(ZOR_Player::NOTIFY_SPEED_CHANGED);
    const auto events = delivered();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, FB::VariantList{FB::variant(4)}) << "the player's speed";
    EXPECT_TRUE(player->calls().empty()) << "nothing asked of the player but its speed";
}

TEST_F(Controls, TheSenderNeverWaitsForTheSessionAndAStopIsTheLastWord)
{
    h.plugin->Start();
    ASSERT_TRUE(session->waitFor("frames", 1));
    // The archive server is slow to answer a pause. The session notes a pause
    // before it answers, so the session's thread may still be in here when
    // this test ends: the gate is the callback's own.
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
    };
    // The gate lives through a shared pointer so a session thread still waiting after the test
    // ends finds it valid; the wait gives up after 30 s anyway.
    const auto gate = std::make_shared<Gate>();
    session->onPause = [gate](FakeSession&) {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->opened.wait_for(lock, 30s, [&] { return gate->open; });
    };
    h.plugin->notifyPlayerEvent(ZOR_Player::NOTIFY_BUFFER_FULL);
    ASSERT_TRUE(session->waitFor("pause", 1));
    // The sender got back while the request is still under way, and later
    // requests only replace each other.
    h.plugin->notifyPlayerEvent(ZOR_Player::NOTIFY_MORE_DATA);
    h.plugin->notifyPlayerEvent(ZOR_Player::NOTIFY_BUFFER_FULL);
    h.plugin->notifyPlayerEvent(ZOR_Player::NOTIFY_MORE_DATA);
    // Every notify call has returned though the pause is still blocked inside the session.
    EXPECT_FALSE(h.plugin->sessionCommandsIdle());
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->open = true;
    }
    gate->opened.notify_all();
    // Once the gate opens, two plays arrive in all, the loader's and the last request, with still
    // one pause: the later buffer-full was replaced before it was sent.
    ASSERT_TRUE(session->waitFor("play", 2)) << "the loader's play and the latest request";
    ASSERT_TRUE(sessionIdle());
    EXPECT_EQ(session->count("pause"), 1);

    // After a stop nothing more is asked of the session until the loader runs
    // again.
    api->Invoke("Stop", {});
    // This is the log right after Stop; the 50 ms sleep below gives any command sent against the
    // rule time to show in it.
    const std::vector<std::string> stopped = session->log();
    for (int code : {ZOR_Player::NOTIFY_BUFFER_FULL, ZOR_Player::NOTIFY_MORE_DATA, ZOR_Player::NOTIFY_FORWARD_END})
        h.plugin->notifyPlayerEvent(code);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(session->log(), stopped);
    // Restarting the loader lets a buffer-full reach the session again as a second pause.
    h.plugin->Start();
    ASSERT_TRUE(session->waitFor("frames", 2));
    h.plugin->notifyPlayerEvent(ZOR_Player::NOTIFY_BUFFER_FULL);
    EXPECT_TRUE(session->waitFor("pause", 2));
    h.plugin->stopImageLoader();
}

// A harness embedded with only a source makes no player. Controls still fire onplaying, onpaused
// and onstopped, Seek answers false and GetAVIClip a list holding 0.
TEST_F(Controls, WithoutAPlayerControlsDoNothingButTheirEvents)
{
    PluginHarness bare;
    bare.embed({{"SRC", PluginHarness::kSrc}});  // no size: no player is made
    bare.ready();
    ASSERT_TRUE(bare.players.empty());
    FB::JSAPIPtr page = bare.plugin->getRootJSAPI();
    for (const char* method : {"Play", "Pause", "Stop", "ClearScreen", "Snapshot", "StartRecord"})
        EXPECT_NO_THROW(page->Invoke(method, {})) << method;
    EXPECT_EQ(page->Invoke("Seek", {FB::variant(10)}), FB::variant(false));
    EXPECT_EQ(page->Invoke("GetAVIClip", {FB::variant(10), FB::variant(70)}),
              FB::variant(FB::VariantList{FB::variant(0)}));
    EXPECT_FALSE(bare.plugin->progressRunning()) << "Play without a player starts nothing";
    bare.host->processEvents();
    std::vector<std::string> names;
    for (const auto& call : bare.listener->calls)
        names.push_back(call.first);
    EXPECT_THAT(names, ElementsAre("onplugin_version", "onplaying", "onpaused", "onstopped"));
}

TEST_F(Controls, APageCallAfterThePluginIsGoneIsAScriptError)
{
    // The plug-in is released while the test still holds its page object, so each call below finds
    // no plug-in behind it.
    h.plugin.reset();
    struct Call {
        const char* method;
        FB::VariantList args;
    };
    for (const Call& c : std::vector<Call>{{"Play", {}}, {"Seek", {FB::variant(1)}}, {"Step", {FB::variant(5)}},
                                           {"ResizePlayer", {FB::variant(1), FB::variant(2)}},
                                           {"GetAVIClip", {FB::variant(1), FB::variant(2)}}, {"SetVolume", {FB::variant(1)}}}) {
        try {
            api->Invoke(c.method, c.args);
            ADD_FAILURE() << c.method << " did not throw";
        } catch (const FB::script_error& e) {
            EXPECT_STREQ(e.what(), "The plugin is invalid") << c.method;
        }
    }
    EXPECT_EQ(api->Invoke("echo", {FB::variant(3)}), FB::variant(3)) << "echo needs no plug-in";
}

}  // namespace
