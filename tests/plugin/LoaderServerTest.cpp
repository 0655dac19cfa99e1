#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "ArchiveServerProcess.h"
#include "PluginHarness.h"
#include "Poll.h"
#include "RecordingServer.h"
#include "SessionRequests.h"
#include "Timing.h"

namespace {

using Clock = std::chrono::steady_clock;

using Server = RecordingServer;

bool saw(const Server& server, const std::string& path)
{
    return SessionRequests::count(server.lines(), path) > 0;
}

// The page's archive description for a server on this machine.
std::map<std::string, std::string> pageFor(const Server& server, const std::string& extra = "")
{
    const std::string port = std::to_string(server.port());
    return PluginHarness::page("compname=vault1&camsite=site&camname=7&type=0&url=127.0.0.1&codec=H264&admin_port=" +
                               port + "&h264_port=" + port + "&starttime=2012-03-04T05:06:07" + extra);
}

// Embeds the plug-in with real archive sessions on the server; its player
// holds nothing yet, so the page's first Play restarts the loader.
FakePlayer& embedFresh(PluginHarness& h, const Server& server, const std::string& extra = "")
{
    h.realSessions = true;
    h.embed(pageFor(server, extra));
    EXPECT_EQ(h.ready(), "");
    FakePlayer& player = *h.players.at(0);
    player.position = -1;
    player.holds = false;
    return player;
}

double secondsOf(const std::function<void()>& call)
{
    const Clock::time_point start = Clock::now();
    call();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The page's Stop (a window detach) in every phase of the loader against the
// stand-in archive server: it returns, the loader thread is gone, no client is
// left, and the server hears nothing more from the plug-in.
TEST(LoaderAgainstTheServer, StopInEveryPhase)
{
    ZOR::Timing::set(1.0);
    const long never = 600000;
    struct Case {
        const char* phase;
        std::vector<std::string> options;
        std::function<bool(PluginHarness&, const Server&)> reached;
        bool refuse = false;
        bool opens = true;  // the server gives a session
    };
    const Case cases[] = {
        // The open is let finish, and the session it made is stopped.
        {"open answer delayed", {"--delay", "camera_V2:2000"},
         [](PluginHarness&, const Server& s) { return saw(s, "camera_V2"); }},
        {"seek never answered", {"--delay", "camera_seek:" + std::to_string(never)},
         [](PluginHarness&, const Server& s) { return saw(s, "camera_seek"); }},
        {"play never answered", {"--delay", "camera_play:" + std::to_string(never)},
         [](PluginHarness&, const Server& s) { return saw(s, "camera_play"); }},
        {"streaming", {}, [](PluginHarness& h, const Server&) { return h.players[0]->taken() >= 5; }},
        {"paused", {},
         [](PluginHarness& h, const Server&) {
             if (h.players[0]->taken() < 5)
                 return false;
             h.plugin->session()->Pause();
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             return true;
         }},
        {"player refusing", {"--pace", "fast"},
         [](PluginHarness& h, const Server&) { return h.players[0]->refused() >= 2; }, true},
        {"failed-connect sleep", {"--open-answer", "status:500"},
         [](PluginHarness&, const Server& s) {
             if (!saw(s, "camera_V2"))
                 return false;
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             return true;
         },
         false, false},
        {"stop request never answered", {"--delay", "camera_stop:" + std::to_string(never)},
         [](PluginHarness& h, const Server&) { return h.players[0]->taken() >= 5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        Server server(c.options);
        PluginHarness h;
        h.realSessions = true;
        h.embed(pageFor(server));
        EXPECT_EQ(h.ready(), "");
        ASSERT_EQ(h.players.size(), 1u);
        if (c.refuse)
            h.players[0]->refuseWhen([](const FramePtr&, std::size_t) { return true; });
        const int threads = PluginHarness::threadCount();
        h.plugin->Start();
        ASSERT_TRUE(Poll::until([&] { return c.reached(h, server); })) << "the phase was not reached";
        EXPECT_TRUE(h.plugin->loaderRunning());

        const Clock::time_point stop = Clock::now();
        h.plugin->Stop();
        std::fprintf(stderr, "%s: Stop returned after %.3f s\n", c.phase,
                     std::chrono::duration<double>(Clock::now() - stop).count());
        EXPECT_FALSE(h.plugin->loaderRunning());
        // The stop request, and an open it cut short, end within their time-outs.
        EXPECT_TRUE(SessionRequests::ended());
        EXPECT_EQ(PluginHarness::settleThreads(threads), threads) << "no thread is left";

        // Every session opened was stopped last; longer than a loader turn:
        // nothing more reaches the server.
        const std::vector<std::string> after = server.lines();
        if (c.opens) {
            ASSERT_FALSE(after.empty());
            EXPECT_EQ(after.back().rfind("GET /camera_stop?id=", 0), 0u) << after.back();
            EXPECT_EQ(SessionRequests::count(after, "camera_stop?id="), 1u);
        }
        EXPECT_EQ(SessionRequests::count(after, "camera_stop?id= "), 0u) << "no stop without a session id";
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(server.lines(), after);
    }
}

}  // namespace

namespace {

// A server that never answers the stop request: the page's Play (which
// restarts the loader when the player holds nothing yet), Stop and a window
// detach come back without waiting for it, and the server still hears each
// session's stop last.
TEST(LoaderAgainstTheServer, PageCallsDoNotWaitForAStopTheServerNeverAnswers)
{
    ZOR::Timing::set(1.0);
    Server server({"--delay", "camera_stop:600000"});
    PluginHarness h;
    FakePlayer& player = embedFresh(h, server);
    auto streaming = [&] {
        const std::size_t from = player.taken();
        return Poll::until([&] { return player.taken() >= from + 5; });
    };
    // Nominal: the stop request's whole time-out is 4 s; a page call takes the
    // loader's 250 ms restart pause and the end of aborted transfers.
    const double bound = 1.5;

    h.plugin->Start();
    ASSERT_TRUE(streaming());
    const double play = secondsOf([&] { h.plugin->Play(); });
    ASSERT_TRUE(streaming());
    const double stop = secondsOf([&] { h.plugin->Stop(); });
    h.plugin->Start();
    ASSERT_TRUE(streaming());
    const double detach = secondsOf([&] { h.plugin->onWindowDetached(nullptr, nullptr); });
    std::fprintf(stderr, "against a server that never answers the stop: Play %.3f s, Stop %.3f s, detach %.3f s\n",
                 play, stop, detach);
    EXPECT_LT(play, bound);
    EXPECT_LT(stop, bound);
    EXPECT_LT(detach, bound);

    // Each stop request ends with its own time-out.
    EXPECT_TRUE(SessionRequests::ended());
    const std::vector<std::string> lines = server.lines();
    EXPECT_EQ(SessionRequests::count(lines, "camera_V2?create=1"), 3u);
    SessionRequests::expectEverySessionStoppedLast(lines);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back().rfind("GET /camera_stop?id=", 0), 0u) << lines.back();
}

// Start, Play and Stop as a page does them, again and again, with the stop
// coming at once, while the session opens or seeks, or while it streams:
// every session the server made is stopped, none by an empty id, and no open
// is cut off. A stop at once may come before the loader's first turn, which
// then opens nothing; the other cycles wait for their open.
TEST(LoaderAgainstTheServer, StartPlayStopCyclesStopEverySessionTheyOpen)
{
    ZOR::Timing::set(0.2);
    Server server;
    PluginHarness h;
    FakePlayer& player = embedFresh(h, server);
    const int cycles = 20;
    std::size_t awaited = 0;
    testing::internal::CaptureStdout();
    for (int i = 0; i < cycles; ++i) {
        const std::size_t opened = SessionRequests::count(server.lines(), "camera_V2?create=1");
        h.plugin->Start();
        h.plugin->Play();
        if (i % 3 == 1) {
            const std::size_t from = player.taken();
            awaited += Poll::until([&] { return player.taken() > from; });
        } else if (i % 3 == 2) {
            awaited += Poll::until([&] { return SessionRequests::count(server.lines(), "camera_V2?create=1") > opened; });
            std::this_thread::sleep_for(std::chrono::milliseconds(i));
        }
        h.plugin->Stop();
    }
    EXPECT_TRUE(SessionRequests::ended());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out.find("Curl Error code = 22"), std::string::npos) << "an error answer";
    const std::vector<std::string> lines = server.lines();
    std::fprintf(stderr, "%d cycles: %zu opens, %zu stops\n", cycles,
                 SessionRequests::count(lines, "camera_V2?create=1"), SessionRequests::count(lines, "camera_stop?id="));
    EXPECT_EQ(awaited, static_cast<std::size_t>(cycles - (cycles + 2) / 3)) << "a cycle saw neither its open nor a picture";
    SessionRequests::expectEverySessionStoppedLast(lines);
    ZOR::Timing::set(1.0);
}

// A refused login through the loader: the loader keeps its turns and records
// 10009 past the eleventh failed connect, while the server sees the login
// ever more rarely; the password reaches no log.
TEST(LoaderAgainstTheServer, ARefusedLoginIsTriedEverMoreRarely)
{
    ZOR::Timing::set(0.05);
    Server server({"--auth", "basic", "--user", "viewer", "--password", "right"});
    PluginHarness h;
    embedFresh(h, server, "&username=viewer&password=wrong-secret");
    h.plugin->Start();
    ASSERT_TRUE(Poll::until([&] { return h.plugin->loaderOutcome() == RESULT_LOADER_CONNECT_FAILED; }));
    h.plugin->Stop();
    EXPECT_TRUE(SessionRequests::ended());
    // Eleven turns are 11 s nominal: logins at 0, 1, 3 and 7 s, each sent
    // once without and once with the credentials. A login every turn would
    // be 22 lines or more.
    const std::size_t logins = SessionRequests::count(server.lines(), "camera_V2?create=1");
    EXPECT_GE(logins, 2u);
    EXPECT_LE(logins, 2u * 5);
    std::ifstream log((h.logDir / "Lumorra.log").string());
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_NE(text.str().find("refused the login (HTTP 401)"), std::string::npos);
    EXPECT_EQ(text.str().find("wrong-secret"), std::string::npos);
    ZOR::Timing::set(1.0);
}

}  // namespace
