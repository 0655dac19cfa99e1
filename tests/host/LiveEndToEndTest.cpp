// Live pictures through the archive server, end to end: lumorra-host embeds
// the plug-in in "live" mode under Xvfb, the stand-in archive server relays a
// time-coded recording as a camera's live stream, and the tests read back
// which picture is on screen.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>

#include "ServerPage.h"
#include "TimeCodedRecording.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kFps = TimeCodedRecording::kFps;
// The live player's outage: this long without pictures shows the placeholder.
constexpr milliseconds kOutage(5000);

class LiveEndToEnd : public ServerPage {
protected:
    // The server relaying the recording live (with further options), and a
    // live page on it with disconnect notification on.
    void open(const std::vector<std::string>& options = {})
    {
        const int port = startServer(options);
        const std::string codec = GetParam().name;
        openPage(serverSource(2, codec, port, kFps), codec, "live", {"disconnectnotify=enable"});
    }

    // Waits until every live session the server opened was stopped; the
    // request lines then, none of them for the archive or a seek.
    std::vector<std::string> requestsOnceStopped()
    {
        const std::vector<std::string> lines =
            ServerPage::requestsOnceStopped("live_connect?create=1", "live_stop?id=");
        EXPECT_EQ(requestCount(lines, "camera_"), 0) << "a live page asks nothing of the archive";
        EXPECT_EQ(requestCount(lines, "live_seek"), 0);
        return lines;
    }
};

TEST_P(LiveEndToEnd, ShowsLivePicturesInOrderPausesAndStopsPromptly)
{
    open();
    const auto started = Clock::now();
    call("Start");
    call("Play");
    const int first = showing([](int n) { return n >= 0; });
    ASSERT_GE(first, 0) << "no live picture on screen";
    std::cout << "start to first live picture: " << msSince(started) << " ms (picture " << first << ")" << std::endl;
    EXPECT_TRUE(printed("result Play undefined"));
    EXPECT_TRUE(printed("event onplaying \"bar\", true, 1"));

    // The pictures come as the camera sends them: forward, at its rate.
    const std::vector<int> seen = screen->watch(seconds(3));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    EXPECT_GE(seen.back() - seen.front(), kFps) << ::testing::PrintToString(seen);

    // Pause holds a picture. A live player has no position, so the page's
    // Play starts the loader anew: a new live session, whose pictures move
    // on again (the stand-in camera starts its new session from its first).
    call("Pause");
    ASSERT_TRUE(printed("result Pause undefined"));
    const int paused = steadyPicture();
    ASSERT_GE(paused, seen.back()) << "the paused picture";
    call("Play");
    EXPECT_TRUE(printed("event onplaying \"bar\", true, 1"));
    const int again = showing([paused](int n) { return n >= 0 && n < paused; });
    ASSERT_GE(again, 0) << "the new session's pictures after Play";
    const std::vector<int> resumed = screen->watch(seconds(2));
    ASSERT_GE(resumed.size(), 2u);
    EXPECT_TRUE(std::is_sorted(resumed.begin(), resumed.end())) << ::testing::PrintToString(resumed);
    EXPECT_GE(resumed.back() - resumed.front(), kFps / 2) << ::testing::PrintToString(resumed);

    // Stop returns promptly; live_stop is the last the server hears, and
    // nothing comes after it while the page goes on.
    const auto stopping = Clock::now();
    call("Stop");
    ASSERT_TRUE(printed("result Stop undefined"));
    const long stopMs = msSince(stopping);
    std::cout << "Stop returned after " << stopMs << " ms" << std::endl;
    EXPECT_LT(stopMs, 5000);
    const std::vector<std::string> requests = requestsOnceStopped();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().rfind("GET /live_stop?id=", 0), 0u) << requests.back();
    // Each server session was stopped once, and heard nothing after its stop.
    std::set<std::string> stopped;
    for (const std::string& line : requests) {
        const std::size_t id = line.find("?id=");
        if (line.rfind("GET /live_connect", 0) == 0 || id == std::string::npos)
            continue;
        const std::string session = line.substr(id + 4, line.find(' ', id) - id - 4);
        EXPECT_EQ(stopped.count(session), 0u) << line << " after the stop of its session";
        if (line.rfind("GET /live_stop?id=", 0) == 0)
            stopped.insert(session);
    }
    call("wait 1.5");
    call("echo done");
    ASSERT_TRUE(printed("result echo \"done\""));
    EXPECT_EQ(server->requestLines(), requests);
    EXPECT_THAT(host->lines(), Not(Contains(HasSubstr("off the main thread"))));
    if (::testing::Test::HasFailure())
        std::cout << ::testing::PrintToString(host->lines()) << std::endl;
}

// The camera's stream stalls for 16 s after 3 s of pictures: the last picture
// stays, the placeholder replaces it about 5 s after the last one came, and
// the pictures come back when the stream resumes. The stall is that long
// because a loaded machine's display may come up seconds after the first
// pictures arrived and then work off those queued meanwhile: the last picture
// before the stall shows late, and the screen still has to go 5 s without one.
TEST_P(LiveEndToEnd, AStallShowsThePlaceholderAndPicturesComeBack)
{
    const int before = 3 * kFps;
    open({"--fault", "pause", "--pause-ms", "16000", "--fault-after", std::to_string(before), "--fault-streams", "1"});
    call("Start");
    call("Play");
    ASSERT_GE(showing([](int n) { return n >= 0; }), 0);
    // The last picture before the stall, then the screen until it changes.
    ASSERT_EQ(showing([before](int n) { return n == before - 1; }), before - 1);
    const auto lastPicture = Clock::now();
    const int placeholder = showing([](int n) { return n == ScreenPictureReader::kNoPicture; }, seconds(15));
    const long outageMs = msSince(lastPicture);
    std::cout << "last picture to placeholder: " << outageMs << " ms" << std::endl;
    EXPECT_EQ(placeholder, ScreenPictureReader::kNoPicture) << "the placeholder hides the last picture";
    EXPECT_GE(outageMs, kOutage.count() - 500);
    EXPECT_LT(outageMs, kOutage.count() + 3000);
    // The stream resumes 9 s after it stalled: pictures after the stall.
    const int back = showing([before](int n) { return n >= before; }, seconds(20));
    EXPECT_GE(back, before) << "pictures come back after the stall";
    std::cout << "last picture to pictures again: " << msSince(lastPicture) << " ms" << std::endl;
    const std::vector<int> seen = screen->watch(seconds(1));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
}

LUMORRA_INSTANTIATE_FOR_CODECS(LiveEndToEnd);

}  // namespace
