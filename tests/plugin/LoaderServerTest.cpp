#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <functional>
#include <thread>

#include "ArchiveServerProcess.h"
#include "RecordingServer.h"
#include "CCurlClient.h"
#include "PluginHarness.h"
#include "Timing.h"

namespace {

using Clock = std::chrono::steady_clock;

using Server = RecordingServer;

bool waitFor(const std::function<bool()>& condition, double seconds = 30)
{
    const Clock::time_point end = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                     std::chrono::duration<double>(seconds));
    while (!condition()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool saw(const Server& server, const std::string& path)
{
    for (const std::string& line : server.lines())
        if (line.find("GET /" + path) == 0)
            return true;
    return false;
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
    };
    const Case cases[] = {
        {"open answer delayed", {"--delay", "camera_V2:" + std::to_string(never)},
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
         }},
        {"stop request never answered", {"--delay", "camera_stop:" + std::to_string(never)},
         [](PluginHarness& h, const Server&) { return h.players[0]->taken() >= 5; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.phase);
        Server server(c.options);
        PluginHarness h;
        h.realSessions = true;
        const std::string port = std::to_string(server.port());
        h.embed(PluginHarness::page("compname=vault1&camsite=site&camname=7&type=0&url=127.0.0.1&codec=H264&admin_port=" +
                                    port + "&h264_port=" + port + "&starttime=2012-03-04T05:06:07"));
        EXPECT_EQ(h.ready(), "");
        ASSERT_EQ(h.players.size(), 1u);
        if (c.refuse)
            h.players[0]->refuseWhen([](const FramePtr&, std::size_t) { return true; });
        const int threads = PluginHarness::threadCount();
        h.plugin->Start();
        ASSERT_TRUE(waitFor([&] { return c.reached(h, server); })) << "the phase was not reached";
        EXPECT_TRUE(h.plugin->loaderRunning());

        const Clock::time_point stop = Clock::now();
        h.plugin->Stop();
        std::fprintf(stderr, "%s: Stop returned after %.3f s\n", c.phase,
                     std::chrono::duration<double>(Clock::now() - stop).count());
        EXPECT_FALSE(h.plugin->loaderRunning());
        EXPECT_EQ(PluginHarness::settleThreads(threads), threads) << "no thread is left";
        EXPECT_EQ(ZOR::CCurlClient::instances(), 0);

        // Longer than a loader turn: nothing more reaches the server.
        const std::vector<std::string> after = server.lines();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_EQ(server.lines(), after);
    }
}

}  // namespace
