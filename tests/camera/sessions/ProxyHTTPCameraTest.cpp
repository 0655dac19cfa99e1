// The live session through the archive server against the stand-in archive
// server: command states and the live requests they send, a live stream that
// runs on like a camera, stalls and drops, and stops from another thread.
#include <chrono>
#include <cstdio>
#include <future>
#include <thread>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "ArchiveRecording.h"
#include "ArchiveServerProcess.h"
#include "CCurlClient.h"
#include "HolderFixture.h"
#include "LoopbackPeer.h"
#include "Poll.h"
#include "ProxyHTTPCamera.h"
#include "RecordingServer.h"
#include "RecordingSink.h"
#include "Recordings.h"
#include "ServerSessionFixture.h"
#include "SessionRequests.h"
#include "Timing.h"
#include "WindowBuffer.h"

namespace {

using Clock = std::chrono::steady_clock;

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
// Test timing: every wait, sleep and budget at a twentieth.
const double kFast = 0.05;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Nominal time of a stalled loop's empty waits: 200 x (100 ms wait + 50 ms sleep).
double budgetSeconds()
{
    const long waits = ProxyHTTPCamera::kEmptyBudget / ProxyHTTPCamera::kEmptySleep;
    return waits * (ZOR::Timing::ms(ZOR::CCurlClient::kDataWait) + ZOR::Timing::ms(ProxyHTTPCamera::kEmptySleep)) /
           1000.0;
}

using Server = RecordingServer;

using Session = ServerSession<ProxyHTTPCamera, 2>;

// The pictures of one pass through the recording.
std::size_t picturesPerPass()
{
    std::size_t n = 0;
    for (const ArchivePart& p : ArchiveRecording::load(Recordings::path(Recordings::H264), 0))
        n += p.contentType.rfind("image/", 0) == 0;
    return n;
}

std::vector<std::int64_t> pictureTimes(const RecordingSink& sink)
{
    std::vector<std::int64_t> times;
    for (const FramePtr& f : sink.frames())
        times.push_back((f->time() - kEpoch).total_milliseconds());
    return times;
}

class ProxySession : public ::testing::Test {
protected:
    void SetUp() override { ZOR::Timing::set(kFast); }
};

}  // namespace

// Every operation in every state: the state it leaves and the live request it
// sends. A seek never reaches the server, and no state 8 ever comes.
TEST_F(ProxySession, StateAndOperationGiveNewStateAndRequest)
{
    Server server({"--pace", "fast"});
    const std::vector<StateRow> rows = {
        {0, StateRow::SEEK, 0, "", 0},
        {1, StateRow::SEEK, 1, "", 0},
        {2, StateRow::SEEK, 2, "", 0},
        {3, StateRow::SEEK, 3, "", 0},
        {0, StateRow::PLAY, 2, "play?id=%", 0},
        {1, StateRow::PLAY, 2, "play?id=%", 0},
        {2, StateRow::PLAY, 2, "", 0},
        {3, StateRow::PLAY, 2, "play?id=%", 0},
        {5, StateRow::PLAY, 5, "", 0},
        {0, StateRow::PAUSE, 3, "pause?id=%", 0},
        {1, StateRow::PAUSE, 3, "pause?id=%", 0},
        {2, StateRow::PAUSE, 3, "pause?id=%", 0},
        {3, StateRow::PAUSE, 3, "", 0},
        {5, StateRow::PAUSE, 5, "", 0},
        {0, StateRow::STOP, 5, "", 0},  // never connected: no request
        {1, StateRow::STOP, 5, "stop?id=%", 0},
        {2, StateRow::STOP, 5, "stop?id=%", 0},
        {3, StateRow::STOP, 5, "stop?id=%", 0},
        {5, StateRow::STOP, 5, "", 0},
        {0, StateRow::FRAMES, 0, "", RESULT_ENDED},
        {1, StateRow::FRAMES, 1, "?", RESULT_NOTHING},
        {5, StateRow::FRAMES, 5, "", RESULT_ENDED},
    };
    expectStateRows<Session>(server, rows);
}

// The open answer gives the session id only when it is a whole, successful
// answer with a usable id: an empty body, an error status and a dropped
// connection fail the connect; an id with a line end is trimmed.
TEST_F(ProxySession, OpenAnswerGivesTheSessionIdOnlyWhenUsable)
{
    for (const char* answer : {"empty", "status:503"}) {
        SCOPED_TRACE(answer);
        Server server({"--open-answer", answer});
        Session s(server.port());
        EXPECT_EQ(s.camera->BeforeConnect(), "");
        EXPECT_FALSE(s.camera->Connect(s.buffer));
        EXPECT_EQ(s.camera->GetState(), SESSION_IDLE);
    }
    {
        // Half an answer, then the connection drops.
        LoopbackPeer peer([](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) {
            w.write("HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\nsession-");
        });
        testing::internal::CaptureStdout();
        Session s(peer.port());
        EXPECT_EQ(s.camera->BeforeConnect(), "");
        EXPECT_FALSE(s.camera->Connect(s.buffer));
        testing::internal::GetCapturedStdout();
    }
    Server server({"--open-answer", "crlf"});
    Session s(server.port());
    ASSERT_TRUE(s.camera->Connect(s.buffer));
    EXPECT_EQ(s.camera->sessionId().size(), 32u);
    s.camera->Play();
    EXPECT_EQ(server.lines().back(), s.command("play"));
    s.camera->Stop();
    ASSERT_TRUE(SessionRequests::ended());
}

// A play request that cannot reach the server still leaves state 2 (never 8);
// the frame loop that follows gives up with 10007 at once, without its empty
// waits. A stop before any connect sends nothing, and a later Play does
// nothing until a new connect.
TEST_F(ProxySession, UnreachableServerStopBeforeConnect)
{
    {
        // The server goes away between the connect and the play.
        Server gone;
        Session s(gone.port());
        ASSERT_TRUE(s.camera->Connect(s.buffer));
        gone.process.stop();
        testing::internal::CaptureStdout();
        s.camera->Play();
        const int state = s.camera->GetState();
        const Clock::time_point start = Clock::now();
        const int result = s.camera->GetFrames();
        const double seconds = secondsSince(start);
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(state, SESSION_PLAYING);
        EXPECT_EQ(result, RESULT_NO_DATA);
        EXPECT_LT(seconds, budgetSeconds() / 2);
        EXPECT_EQ(ZOR::CCurlClient::instances(), 0);
        s.camera->Stop();
        ASSERT_TRUE(SessionRequests::ended());
    }

    Server server({"--pace", "fast"});
    Session s(server.port());
    EXPECT_EQ(s.camera->Stop(), -1);
    EXPECT_EQ(s.camera->GetState(), SESSION_STOPPED);
    s.camera->Play();
    EXPECT_EQ(s.camera->GetState(), SESSION_STOPPED);
    EXPECT_EQ(s.camera->GetFrames(), RESULT_ENDED);
    ASSERT_TRUE(SessionRequests::ended());
    EXPECT_TRUE(server.lines().empty());
    ASSERT_TRUE(s.camera->Connect(s.buffer));
    EXPECT_EQ(s.camera->GetState(), SESSION_CONNECTED);
    s.camera->Stop();
    ASSERT_TRUE(SessionRequests::ended());
}

// The live stream runs on like a camera: past the recording's end its times go
// on rising; pause holds it, play resumes it, and a stop from another thread
// ends the frame loop at once, with live_stop the last request of the session.
TEST_F(ProxySession, LiveStreamRunsOnUntilStopped)
{
    ZOR::Timing::set(1.0);
    Server server({"--pace", "fast"});
    Session s(server.port());
    ASSERT_TRUE(s.camera->Connect(s.buffer));
    s.camera->Seek(kEpoch);
    s.camera->Play();
    std::future<int> frames = std::async(std::launch::async, [&] { return s.camera->GetFrames(); });
    const std::size_t pass = picturesPerPass();
    ASSERT_TRUE(Poll::until([&] { return s.sink->taken() >= 2 * pass + 5; }, 30));
    s.camera->Pause();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const std::size_t atPause = s.sink->taken();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(s.sink->taken(), atPause);
    s.camera->Play();
    ASSERT_TRUE(Poll::until([&] { return s.sink->taken() >= atPause + 10; }, 30));
    ASSERT_EQ(frames.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

    const Clock::time_point stop = Clock::now();
    s.camera->Stop();
    ASSERT_EQ(frames.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const double returned = secondsSince(stop);
    EXPECT_EQ(frames.get(), RESULT_ENDED);
    std::fprintf(stderr, "live stream: GetFrames returned %.3f s after Stop\n", returned);
    RecordProperty("stop_to_return_ms", static_cast<int>(returned * 1000));
    EXPECT_LT(returned, 1.0);
    // Each pass's pictures come later than the same pictures of the pass before.
    const std::vector<std::int64_t> times = pictureTimes(*s.sink);
    ASSERT_GT(times.size(), 2 * pass);
    for (std::size_t i = pass; i < times.size(); ++i)
        ASSERT_GT(times[i], times[i - pass]) << i;

    ASSERT_TRUE(SessionRequests::ended());
    const std::vector<std::string> lines = server.lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].rfind("GET /live_connect?create=1&id=" + s.holder->uuidText() + "&", 0), 0u) << lines[0];
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 1, lines.end()),
              (std::vector<std::string>{s.command("play"), s.command("getFrames"), s.command("pause"),
                                        s.command("play"), s.command("stop")}));
    EXPECT_EQ(SessionRequests::count(lines, "camera_"), 0u);
    SessionRequests::expectEverySessionStoppedLast(lines);
    // Nothing the session does after its stop reaches the server.
    s.camera->Play();
    s.camera->Pause();
    EXPECT_EQ(s.camera->GetFrames(), RESULT_ENDED);
    ASSERT_TRUE(SessionRequests::ended());
    EXPECT_EQ(server.lines(), lines);
}

// A stream that goes quiet and resumes before the empty waits are spent keeps
// the loop running; one quiet for longer ends it with 10007, as does a drop or
// a stream of garbage at once, and the next connect gets pictures again.
TEST_F(ProxySession, QuietDroppedAndGarbageStreams)
{
    ZOR::Timing::set(0.2);  // empty waits of 6 s
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool endsLoop;
        bool atOnce;
    } cases[] = {
        {"short pause", {"--fault", "pause", "--pause-ms", "2000", "--fault-after", "10"}, false, false},
        {"long pause", {"--fault", "pause", "--pause-ms", "15000", "--fault-after", "10"}, true, false},
        {"drop mid-part", {"--fault", "close-mid-part", "--fault-after", "10"}, true, true},
        {"garbage", {"--fault", "garbage", "--fault-after", "10"}, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> options = c.options;
        options.insert(options.end(), {"--fault-streams", "1"});
        Server server(options);
        Session s(server.port());
        ASSERT_TRUE(s.camera->Connect(s.buffer));
        s.camera->Play();
        testing::internal::CaptureStdout();
        std::future<int> frames = std::async(std::launch::async, [&] { return s.camera->GetFrames(); });
        ASSERT_TRUE(Poll::until([&] { return s.sink->taken() >= 10; }, 30));
        const Clock::time_point fault = Clock::now();
        if (c.endsLoop) {
            ASSERT_EQ(frames.wait_for(std::chrono::seconds(30)), std::future_status::ready);
            const double seconds = secondsSince(fault);
            EXPECT_EQ(frames.get(), RESULT_NO_DATA);
            if (c.atOnce)
                EXPECT_LT(seconds, budgetSeconds() / 2);
            else
                EXPECT_GE(seconds, budgetSeconds() * 0.9);
            // The loader's next turn: a new session on the server, pictures again.
            const std::size_t before = s.sink->taken();
            ASSERT_TRUE(s.camera->Connect(s.buffer));
            s.camera->Play();
            frames = std::async(std::launch::async, [&] { return s.camera->GetFrames(); });
            ASSERT_TRUE(Poll::until([&] { return s.sink->taken() >= before + 10; }, 30));
        } else {
            ASSERT_TRUE(Poll::until([&] { return s.sink->taken() >= 20; }, 30));
            EXPECT_GE(secondsSince(fault), 1.5) << "the pictures came back after the pause";
            EXPECT_EQ(frames.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        }
        s.camera->Stop();
        ASSERT_EQ(frames.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_EQ(frames.get(), RESULT_ENDED);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(SessionRequests::ended());
        SessionRequests::expectEverySessionStoppedLast(server.lines());
    }
}

// Stop from another thread while the session opens, plays, is paused or its
// player refuses frames: the waiting operation returns soon, the stop stays in
// force and live_stop is the last the server hears of the session.
TEST_F(ProxySession, StopFromAnotherThreadEndsWhatIsInFlight)
{
    ZOR::Timing::set(1.0);
    enum Step { CONNECT, PLAY, PAUSED, REFUSED };
    struct Case {
        const char* name;
        std::vector<std::string> options;
        Step step;
        int result;  // of the operation Stop interrupts (GetFrames, or Connect as 0 / 1)
    };
    const Case cases[] = {
        {"open answer delayed", {"--delay", "live_connect:2000"}, CONNECT, 0},
        {"slow play", {"--delay", "live_play:2000"}, PLAY, -1},
        {"paused", {}, PAUSED, RESULT_ENDED},
        {"player refusing", {"--pace", "fast"}, REFUSED, RESULT_ENDED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Server server(c.options);
        Session s(server.port());
        if (c.step != CONNECT) {
            ASSERT_TRUE(s.camera->Connect(s.buffer));
        }
        if (c.step == PAUSED || c.step == REFUSED)
            s.camera->Play();
        if (c.step == REFUSED)
            s.sink->refuseWhen([](const FramePtr&, std::size_t) { return true; });
        std::future<int> operation = std::async(std::launch::async, [&]() -> int {
            switch (c.step) {
            case CONNECT: return s.camera->Connect(s.buffer) ? 1 : 0;
            case PLAY: s.camera->Play(); return -1;
            default: return s.camera->GetFrames();
            }
        });
        switch (c.step) {
        case PAUSED:
            ASSERT_TRUE(Poll::until([&] { return s.sink->taken() >= 5; }));
            s.camera->Pause();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            break;
        case REFUSED: ASSERT_TRUE(Poll::until([&] { return s.sink->refused() >= 2; })); break;
        default: std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        ASSERT_EQ(operation.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        const Clock::time_point stop = Clock::now();
        EXPECT_EQ(s.camera->Stop(), -1);
        ASSERT_EQ(operation.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const double returned = secondsSince(stop);
        EXPECT_EQ(operation.get(), c.result);
        EXPECT_LT(returned, 1.5);
        std::fprintf(stderr, "%s: the interrupted operation returned %.3f s after Stop\n", c.name, returned);
        EXPECT_EQ(s.camera->GetState(), SESSION_STOPPED);
        ASSERT_TRUE(SessionRequests::ended());
        const std::vector<std::string> lines = server.lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.back().rfind("GET /live_stop?id=", 0), 0u) << lines.back();
        EXPECT_EQ(SessionRequests::count(lines, "live_stop?id="), 1u);
        SessionRequests::expectEverySessionStoppedLast(lines);
    }
}
