// The archive session against the stand-in archive server: command states and
// the requests they send, the frame loop into a window buffer, stalls, drops
// and stops racing the session's requests.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>
#include <log4cplus/appender.h>
#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

#include "ArchiveRecording.h"
#include "ArchiveServerProcess.h"
#include "CCurlClient.h"
#include "HolderFixture.h"
#include "LoopbackPeer.h"
#include "Poll.h"
#include "RecordingServer.h"
#include "RecordingSink.h"
#include "Recordings.h"
#include "ServerSessionFixture.h"
#include "SessionRequests.h"
#include "Timing.h"
#include "VaultorHTTPCamera.h"
#include "WindowBuffer.h"

namespace {

using Clock = std::chrono::steady_clock;

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
// Test timing: every wait, sleep and budget at a twentieth.
const double kFast = 0.05;

std::int64_t msOf(const boost::posix_time::ptime& t)
{
    return (t - kEpoch).total_milliseconds();
}

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Nominal time of a stalled loop's empty waits: 200 x (100 ms wait + 50 ms sleep).
double budgetSeconds()
{
    const long waits = VaultorHTTPCamera::kEmptyBudget / VaultorHTTPCamera::kEmptySleep;
    return waits * (ZOR::Timing::ms(ZOR::CCurlClient::kDataWait) + ZOR::Timing::ms(VaultorHTTPCamera::kEmptySleep)) / 1000.0;
}

using Server = RecordingServer;

using Session = ServerSession<VaultorHTTPCamera, 0>;

// The parts the server streams for the holder's start, in the order it sends them.
std::vector<std::int64_t> servedTimes()
{
    const std::int64_t start = msOf(HolderSetup().start);
    std::vector<std::int64_t> times;
    for (const ArchivePart& p : ArchiveRecording::load(Recordings::path(Recordings::H264), start))
        times.push_back(p.timeMs);
    return times;
}

std::vector<std::int64_t> pictureTimes(const RecordingSink& sink)
{
    std::vector<std::int64_t> times;
    for (const FramePtr& f : sink.frames())
        if (f->kind() != FRAME_END_OF_FILE)
            times.push_back(msOf(f->time()));
    return times;
}

// What the session writes to its log while the object lives.
class SessionLog : public log4cplus::Appender {
public:
    ~SessionLog() override { destructorImpl(); }
    void close() override {}
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    std::size_t count(const std::string& part)
    {
        std::size_t n = 0;
        for (const std::string& line : lines())
            n += line.find(part) != std::string::npos;
        return n;
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(log4cplus::getLogLevelManager().toString(event.getLogLevel()) + " " + event.getMessage());
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

struct CapturedLog {
    CapturedLog() : log(new SessionLog()), handle(log) { logger.addAppender(handle); }
    ~CapturedLog() { logger.removeAppender(handle); }
    log4cplus::Logger logger = log4cplus::Logger::getInstance("VaultorHTTPCamera");
    SessionLog* log;
    log4cplus::SharedAppenderPtr handle;
};

class VaultorSession : public ::testing::Test {
protected:
    void SetUp() override { ZOR::Timing::set(kFast); }
};

}  // namespace

TEST_F(VaultorSession, StateAndOperationGiveNewStateAndRequest)
{
    Server server({"--pace", "fast"});
    const std::vector<StateRow> rows = {
        {0, StateRow::SEEK, 0, "", 0},
        {1, StateRow::SEEK, 3, "seek?id=%&next=2012-03-04T05:07:00", 0},
        {2, StateRow::SEEK, 3, "seek?id=%&next=2012-03-04T05:07:00", 0},
        {3, StateRow::SEEK, 3, "seek?id=%&next=2012-03-04T05:07:00", 0},
        {5, StateRow::SEEK, 5, "", 0},
        {8, StateRow::SEEK, 8, "", 0},
        {0, StateRow::PLAY, 2, "play?id=%", 0},
        {1, StateRow::PLAY, 2, "play?id=%", 0},
        {2, StateRow::PLAY, 2, "", 0},
        {3, StateRow::PLAY, 2, "play?id=%", 0},
        {5, StateRow::PLAY, 5, "", 0},
        {8, StateRow::PLAY, 2, "play?id=%", 0},
        {0, StateRow::PAUSE, 3, "pause?id=%", 0},
        {1, StateRow::PAUSE, 3, "pause?id=%", 0},
        {2, StateRow::PAUSE, 3, "pause?id=%", 0},
        {3, StateRow::PAUSE, 3, "", 0},
        {5, StateRow::PAUSE, 5, "", 0},
        {8, StateRow::PAUSE, 3, "pause?id=%", 0},
        {0, StateRow::STOP, 5, "", 0},  // no session id: no server session to stop
        {1, StateRow::STOP, 5, "stop?id=%", 0},
        {2, StateRow::STOP, 5, "stop?id=%", 0},
        {3, StateRow::STOP, 5, "stop?id=%", 0},
        {5, StateRow::STOP, 5, "", 0},
        {8, StateRow::STOP, 5, "stop?id=%", 0},
        {0, StateRow::FRAMES, 0, "", RESULT_ENDED},
        {1, StateRow::FRAMES, 1, "?", RESULT_NOTHING},
        {5, StateRow::FRAMES, 5, "", RESULT_ENDED},
        {8, StateRow::FRAMES, 8, "", RESULT_NOTHING},
    };
    expectStateRows<Session>(server, rows);
}

TEST_F(VaultorSession, UnreachableServerGivesNoConnection)
{
    Session s(LoopbackPeer::closedPort());
    EXPECT_FALSE(s.camera->Connect(s.buffer));
    EXPECT_EQ(s.camera->GetState(), SESSION_IDLE);
    s.camera->SetState(SESSION_CONNECTED);
    s.camera->Seek(boost::posix_time::time_from_string("2012-03-04 05:07:00"));
    EXPECT_EQ(s.camera->GetState(), SESSION_NO_CONNECTION);
    s.camera->Play();
    EXPECT_EQ(s.camera->GetState(), SESSION_NO_CONNECTION);
    EXPECT_EQ(s.camera->GetFrames(), RESULT_NOTHING);
    EXPECT_EQ(ZOR::CCurlClient::instances(), 0);
}

TEST_F(VaultorSession, OpenAnswersWithoutASessionIdFailTheConnect)
{
    for (const char* answer : {"status:500", "empty"}) {
        SCOPED_TRACE(answer);
        Server server({"--open-answer", answer});
        Session s(server.port());
        CapturedLog captured;
        EXPECT_EQ(s.camera->BeforeConnect(), "CURL_ERROR");
        EXPECT_FALSE(s.camera->Connect(s.buffer));
        EXPECT_EQ(s.camera->GetState(), SESSION_IDLE);
        // An answer that came but names no usable session says why in the log.
        if (std::string(answer) == "empty") {
            EXPECT_EQ(captured.log->count("ERROR the archive server's answer to the open was refused: the answer is empty"),
                      2u);
        }
    }
}

// A refused login is not tried again before its wait is over; the wait
// doubles up to its cap, each refusal is logged once, and a session id from
// the server starts the waits over.
TEST_F(VaultorSession, ARefusedLoginWaitsLongerEachTimeUntilOneSucceeds)
{
    struct Step {
        long wait, next;
    };
    for (const Step& step : {Step{1000, 2000}, Step{2000, 4000}, Step{32000, 60000}, Step{60000, 60000}})
        EXPECT_EQ(VaultorHTTPCamera::nextLoginWait(step.wait), step.next) << step.wait;

    Server server({"--auth", "basic", "--user", "viewer", "--password", "right"});
    HolderSetup shape;
    shape.adminPort = server.port();
    shape.username = "viewer";
    shape.password = "wrong";
    HolderPtr holder = shape.created();
    VaultorHTTPCamera camera(holder, false, "");
    camera.ResetStopSignals();
    CapturedLog captured;
    auto opens = [&] { return SessionRequests::count(server.lines(), "camera_V2?create=1"); };
    // Connects as often as a loader turn would, noting when one reached the server.
    const double turn = ZOR::Timing::ms(50) / 1000.0;
    std::vector<Clock::time_point> attempts;
    auto connectFor = [&](double seconds) {
        const Clock::time_point start = Clock::now();
        while (secondsSince(start) < seconds) {
            const std::size_t before = opens();
            const Clock::time_point asked = Clock::now();
            const bool connected = camera.Connect(BufferPtr());
            if (opens() > before)
                attempts.push_back(asked);
            if (connected)
                return true;
            std::this_thread::sleep_for(std::chrono::duration<double>(turn));
        }
        return false;
    };
    // Nominal 30 s: the attempts at 0, 1, 3, 7 and 15 s, with room for a slow machine.
    const long firstWaits[] = {1000, 2000, 4000, 8000};
    EXPECT_FALSE(connectFor(30000 * kFast / 1000.0));
    ASSERT_GE(attempts.size(), 5u);
    for (std::size_t i = 0; i < 4; ++i) {
        const double gap = std::chrono::duration<double>(attempts[i + 1] - attempts[i]).count();
        EXPECT_GE(gap, ZOR::Timing::ms(firstWaits[i]) / 1000.0) << "attempt " << i + 1;
    }
    EXPECT_EQ(captured.log->count("ERROR the archive server refused the login (HTTP 401)"), attempts.size());

    // The right password once the wait is over, then a wrong one again: the
    // waits start over at the first.
    holder->SetCredentials("viewer", "right");
    ASSERT_TRUE(connectFor(60000 * kFast / 1000.0 + 5));
    camera.Stop();
    // The stop request reads the holder too.
    ASSERT_TRUE(SessionRequests::ended());
    holder->SetCredentials("viewer", "wrong");
    attempts.clear();
    EXPECT_FALSE(connectFor(1000 * kFast / 1000.0 + 1));
    EXPECT_GE(attempts.size(), 2u) << "the second attempt came after the first wait";
    for (const std::string& line : captured.log->lines())
        EXPECT_EQ(line.find("wrong"), std::string::npos) << line;
    ASSERT_TRUE(SessionRequests::ended());
}

// Every part served reaches the sink once and in the order served, also when
// the player refuses frames, once or many times in a row.
TEST_F(VaultorSession, EveryPartReachesTheSinkOnceInOrder)
{
    const std::vector<std::int64_t> served = servedTimes();
    ASSERT_GT(served.size(), 50u);
    Server server({"--pace", "fast"});
    const std::vector<std::set<std::size_t>> refusals = {{}, {0}, {7, 8, 9, 10, 11, 12}, {20, 40, 41, 90}};
    for (const std::set<std::size_t>& refuse : refusals) {
        SCOPED_TRACE("refusals " + std::to_string(refuse.size()));
        Session s(server.port());
        s.sink->refuseWhen([&refuse](const FramePtr&, std::size_t offered) { return refuse.count(offered) > 0; });
        ASSERT_TRUE(s.camera->Connect(s.buffer));
        s.camera->Play();
        // The server ends the stream after the recording; the loop ends with
        // it, and with it the session's fetching (not after its empty waits).
        EXPECT_EQ(s.camera->GetFrames(), RESULT_ENDED);
        EXPECT_EQ(pictureTimes(*s.sink), served);
        EXPECT_EQ(s.sink->refused(), refuse.size());
        ASSERT_FALSE(s.sink->frames().empty());
        EXPECT_EQ(s.sink->frames().back()->kind(), FRAME_END_OF_FILE);
        EXPECT_EQ(ZOR::CCurlClient::instances(), 0);
    }
}

// While paused the server sends nothing and the loop sleeps: a pause longer
// than the loop's whole empty-wait budget does not end it, and the stream
// goes on where it stopped after Play.
TEST_F(VaultorSession, PauseSleepsWithoutSpendingTheEmptyWaits)
{
    const std::vector<std::int64_t> served = servedTimes();
    Server server;  // paced like the recording
    Session s(server.port());
    ASSERT_TRUE(s.camera->Connect(s.buffer));
    s.camera->Play();
    std::future<int> frames = std::async(std::launch::async, [&] { return s.camera->GetFrames(); });
    ASSERT_TRUE(Poll::until([&] { return s.sink->taken() >= 10; }));
    s.camera->Pause();
    EXPECT_EQ(s.camera->GetState(), SESSION_PAUSED);
    // A block already in the buffer's hands when the pause came is finished.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t atPause = s.sink->taken();
    EXPECT_EQ(frames.wait_for(std::chrono::duration<double>(2 * budgetSeconds())), std::future_status::timeout);
    EXPECT_EQ(s.sink->taken(), atPause);
    EXPECT_LT(atPause, served.size());
    s.camera->Play();
    EXPECT_EQ(frames.get(), RESULT_ENDED);
    EXPECT_EQ(pictureTimes(*s.sink), served);
    const std::vector<std::string> lines = server.lines();
    const std::vector<std::string> tail(lines.end() - 2, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{s.command("pause"), s.command("play")}));
}

// A stream that stops in the middle of a part with the connection held open
// (stall) ends the loop with 10007 once its empty waits are spent; one that
// the server closes there (drop) ends it at once with the transfer's result.
// The frames before the fault are delivered either way. A server that goes
// quiet right after a whole part (pause, longer than the empty waits) sends
// no byte of the next part: the last part still reaches the sink, since a
// part is complete at its declared length, not when the next one begins.
TEST_F(VaultorSession, StallEndsAfterTheEmptyWaitsADropAtOnce)
{
    struct Case {
        const char* fault;
        int result;
        double scale;  // the drop's at full scale: 30 s of empty waits against "at once"
    } cases[] = {{"stall", RESULT_NO_DATA, kFast}, {"close-mid-part", RESULT_ERROR, 1.0}, {"pause", RESULT_NO_DATA, kFast}};
    // The pause outlasts the empty waits at kFast (budgetSeconds, 1.5 s) well.
    const std::string pauseMs = "20000";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        ZOR::Timing::set(c.scale);
        Server server({"--pace", "fast", "--fault", c.fault, "--fault-after", "5", "--pause-ms", pauseMs});
        Session s(server.port());
        ASSERT_TRUE(s.camera->Connect(s.buffer));
        s.camera->Play();
        std::atomic<bool> done{false};
        Clock::time_point lastFrame = Clock::now();
        std::mutex lastMutex;
        std::thread watch([&] {
            std::size_t seen = 0;
            while (!done) {
                if (s.sink->taken() != seen) {
                    seen = s.sink->taken();
                    std::lock_guard<std::mutex> lock(lastMutex);
                    lastFrame = Clock::now();
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        testing::internal::CaptureStdout();
        EXPECT_EQ(s.camera->GetFrames(), c.result);
        const Clock::time_point returned = Clock::now();
        testing::internal::GetCapturedStdout();
        done = true;
        watch.join();
        EXPECT_EQ(s.sink->taken(), 5u);
        const std::vector<std::int64_t> served = servedTimes();
        EXPECT_EQ(pictureTimes(*s.sink), std::vector<std::int64_t>(served.begin(), served.begin() + 5));
        double seconds = 0;
        {
            std::lock_guard<std::mutex> lock(lastMutex);
            seconds = std::chrono::duration<double>(returned - lastFrame).count();
        }
        std::fprintf(stderr, "%s: fault to GetFrames return %.3f s at time scale %.2f (%.1f s nominal; budget %.3f s)\n",
                     c.fault, seconds, c.scale, seconds / c.scale, budgetSeconds());
        RecordProperty(std::string(c.fault) + "_to_return_ms", static_cast<int>(seconds * 1000));
        if (c.result == RESULT_NO_DATA) {
            EXPECT_GE(seconds, budgetSeconds() * 0.9) << "the empty waits were spent";
        } else {
            EXPECT_LT(seconds, budgetSeconds() / 2) << "a closed stream is noticed without the empty waits";
        }
        EXPECT_TRUE(Poll::until([] { return ZOR::CCurlClient::instances() == 0; }, 5));
    }
}

// After a drop in the middle of a part the loader's next turn opens a new
// session, seeks to its position and fetches again into the same buffer: the
// new stream starts on an empty buffer, so the dropped half part is not
// completed with its bytes, and every part of the new stream arrives.
TEST_F(VaultorSession, AFetchAfterADropStartsOnAnEmptyBuffer)
{
    Server server({"--pace", "fast", "--fault", "close-mid-part", "--fault-after", "5", "--fault-streams", "1"});
    Session s(server.port());
    ASSERT_TRUE(s.camera->Connect(s.buffer));
    s.camera->Play();
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.camera->GetFrames(), RESULT_ERROR);
    EXPECT_GT(s.buffer->available(), 0) << "the half part waits in the buffer";
    ASSERT_TRUE(s.camera->Connect(s.buffer));
    s.camera->Seek(HolderSetup().start);
    s.camera->Play();
    EXPECT_EQ(s.camera->GetFrames(), RESULT_ENDED);
    testing::internal::GetCapturedStdout();
    const std::vector<std::int64_t> served = servedTimes();
    std::vector<std::int64_t> want(served.begin(), served.begin() + 5);
    want.insert(want.end(), served.begin(), served.end());
    EXPECT_EQ(pictureTimes(*s.sink), want);
    EXPECT_TRUE(SessionRequests::ended());
}

// A frame request the server refuses ends the loop at once with the client's
// result and the HTTP status in the log; a redirect is a refusal, and neither
// answer's body reaches the buffer. An open answered with a redirect opens
// nothing.
TEST_F(VaultorSession, RefusedFrameRequestEndsTheLoopAtOnceWithItsReason)
{
    ZOR::Timing::set(1.0);  // the empty waits take their full 30 s
    for (int status : {302, 401, 500}) {
        SCOPED_TRACE(status);
        LoopbackPeer peer([status](const LoopbackPeer::Request& r, LoopbackPeer::Writer& w) {
            const std::string part = ArchiveRecording::header("--myboundary", 1000, 1040, "image/jpeg", 4) + "JPEG";
            if (r.line.find("/camera_V2?") != std::string::npos)
                w.write(LoopbackPeer::answer(200, "session-1"));
            else if (r.line.find("/camera_getFrames?") != std::string::npos)
                w.write(LoopbackPeer::answer(status, part, status == 302 ? "Location: /camera_getFrames?id=2\r\n" : ""));
            else
                w.write(LoopbackPeer::answer(200, ""));
        });
        Session s(peer.port());
        ASSERT_TRUE(s.camera->Connect(s.buffer));
        s.camera->Play();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        const Clock::time_point start = Clock::now();
        EXPECT_EQ(s.camera->GetFrames(), RESULT_ERROR);
        const double seconds = secondsSince(start);
        testing::internal::GetCapturedStdout();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_LT(seconds, 5.0) << "not after the empty waits";
        EXPECT_NE(log.find("camera_getFrames: Curl Error code = 22 (HTTP response code said error: HTTP status " +
                           std::to_string(status) + ")"),
                  std::string::npos)
            << log;
        EXPECT_EQ(s.sink->taken(), 0u);
        EXPECT_EQ(peer.requests().back().line, s.command("getFrames")) << "no redirect was followed";
    }

    LoopbackPeer redirecting([](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) {
        w.write(LoopbackPeer::answer(302, "session-2", "Location: /camera_V2?create=2\r\n"));
    });
    testing::internal::CaptureStdout();
    Session s(redirecting.port());
    EXPECT_EQ(s.camera->BeforeConnect(), "CURL_ERROR");
    EXPECT_FALSE(s.camera->Connect(s.buffer));
    EXPECT_EQ(s.camera->GetState(), SESSION_IDLE);
    EXPECT_EQ(redirecting.requests().size(), 2u) << "one request per open, none followed";
    testing::internal::GetCapturedStdout();
}

// A buffer that throws on every chunk: the loop reports the exception and
// still stops its client.
TEST_F(VaultorSession, AnExceptionInTheLoopStopsTheClient)
{
    struct ThrowingBuffer : WindowBuffer {
        ThrowingBuffer() : WindowBuffer(1024, 1024) {}
        int AddData(boost::posix_time::ptime*, const char*, int, timeval) override
        {
            throw std::runtime_error("buffer broke");
        }
    };
    Server server;
    Session s(server.port());
    ASSERT_TRUE(s.camera->Connect(BufferPtr(new ThrowingBuffer())));
    s.camera->Play();
    testing::internal::CaptureStdout();
    EXPECT_EQ(s.camera->GetFrames(), RESULT_NOTHING);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("buffer broke\n"), std::string::npos);
    EXPECT_EQ(ZOR::CCurlClient::instances(), 0);
}

// The loader connects again on a session still open (its stream failed), and
// once more after a stop that came before the connect: every server session
// is stopped once, by its id, and hears nothing after its stop.
TEST_F(VaultorSession, EveryServerSessionAConnectOpensIsStoppedOnceAndLast)
{
    Server server({"--pace", "fast"});
    Session s(server.port());
    std::vector<std::string> ids;
    ASSERT_TRUE(s.camera->Connect(s.buffer));
    ids.push_back(s.camera->sessionId());
    s.camera->Play();
    ASSERT_TRUE(s.camera->Connect(s.buffer));
    ids.push_back(s.camera->sessionId());
    s.camera->Play();
    s.camera->Stop();
    s.camera->Stop();
    ASSERT_TRUE(s.camera->Connect(s.buffer));
    ids.push_back(s.camera->sessionId());
    s.camera->Stop();
    ASSERT_TRUE(SessionRequests::ended());

    const std::vector<std::string> lines = server.lines();
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size());
    for (const std::string& id : ids) {
        SCOPED_TRACE(id);
        std::vector<std::string> own;
        for (const std::string& line : lines)
            if (line.find("?id=" + id) != std::string::npos)
                own.push_back(line);
        ASSERT_FALSE(own.empty());
        EXPECT_EQ(own.back(), s.line("camera_stop?id=" + id));
        EXPECT_EQ(std::count(own.begin(), own.end(), own.back()), 1);
    }
    EXPECT_EQ(SessionRequests::count(lines, "camera_stop?id="), ids.size());
    SessionRequests::expectEverySessionStoppedLast(lines);
}

// Stop from another thread while the session waits on the server, sleeps or
// streams: the waiting operation returns soon, the stop stays in force, and
// the stop request is the last the server sees of the session.
class VaultorStopRace : public ::testing::Test {
protected:
    void SetUp() override { ZOR::Timing::set(1.0); }
};

TEST_F(VaultorStopRace, StopEndsWhatIsInFlight)
{
    enum Step { CONNECT, SEEK, PLAY, STREAM, PAUSED, REFUSED };
    struct Case {
        const char* name;
        std::vector<std::string> options;
        Step step;
        int result;  // of the operation Stop interrupts (GetFrames, or Connect as 0 / 1)
    };
    const Case cases[] = {
        {"open answer delayed", {"--delay", "camera_V2:2000"}, CONNECT, 0},
        {"slow seek", {"--delay", "camera_seek:2000"}, SEEK, -1},
        {"slow play", {"--delay", "camera_play:2000"}, PLAY, -1},
        {"streaming", {}, STREAM, RESULT_ENDED},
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
        if (c.step == STREAM || c.step == PAUSED || c.step == REFUSED)
            s.camera->Play();
        if (c.step == REFUSED)
            s.sink->refuseWhen([](const FramePtr&, std::size_t) { return true; });
        std::future<int> operation = std::async(std::launch::async, [&]() -> int {
            switch (c.step) {
            case CONNECT: return s.camera->Connect(s.buffer) ? 1 : 0;
            case SEEK: s.camera->Seek(boost::posix_time::time_from_string("2012-03-04 05:07:00")); return -1;
            case PLAY: s.camera->Play(); return -1;
            default: return s.camera->GetFrames();
            }
        });
        switch (c.step) {
        case STREAM: ASSERT_TRUE(Poll::until([&] { return s.sink->taken() >= 5; })); break;
        case PAUSED:
            ASSERT_TRUE(Poll::until([&] { return s.sink->taken() >= 5; }));
            s.camera->Pause();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            break;
        case REFUSED: ASSERT_TRUE(Poll::until([&] { return s.sink->refused() >= 2; })); break;
        default: std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        ASSERT_EQ(operation.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
        const std::string id = s.camera->sessionId();
        const Clock::time_point stop = Clock::now();
        EXPECT_EQ(s.camera->Stop(), -1);
        const double stopReturned = secondsSince(stop);
        // Far beyond the expected latency: fails instead of hanging.
        ASSERT_EQ(operation.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        const double opReturned = secondsSince(stop);
        EXPECT_EQ(operation.get(), c.result);
        std::fprintf(stderr, "%s: Stop returned after %.3f s, the interrupted operation after %.3f s\n", c.name,
                     stopReturned, opReturned);
        RecordProperty(std::string(c.name) + "_stop_ms", static_cast<int>(opReturned * 1000));

        // The stop stays in force: nothing restarts the session.
        EXPECT_EQ(s.camera->GetState(), SESSION_STOPPED);
        s.camera->Play();
        s.camera->Pause();
        EXPECT_EQ(s.camera->GetFrames(), RESULT_ENDED);
        EXPECT_EQ(s.camera->GetState(), SESSION_STOPPED);
        ASSERT_TRUE(SessionRequests::ended());

        // The stop request goes to the server once, after everything else of
        // the session; an open the stop cut short is let finish, and the
        // session its answer names is stopped.
        const std::vector<std::string> lines = server.lines();
        ASSERT_FALSE(lines.empty());
        const std::string stopPrefix = "GET /camera_stop?id=";
        EXPECT_EQ(lines.back().rfind(stopPrefix, 0), 0u) << lines.back();
        if (c.step == CONNECT)
            EXPECT_NE(lines.back(), s.line("camera_stop?id=")) << "the id is the one the open's answer gave";
        else
            EXPECT_EQ(lines.back(), s.line("camera_stop?id=" + id));
        EXPECT_EQ(SessionRequests::count(lines, "camera_stop?id="), 1u);
    }
}
