// The direct camera session against real HTTP peers: the camera stand-in for
// exact answers (streams, single pictures, stalls, 404, logins), the ffmpeg
// tool's own MJPEG server and the GStreamer RTSP server; a port where nothing
// listens for a refusal; a scripted RTSP client for the choice of its run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <random>
#include <thread>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "ByteTarget.h"
#include "CAudioFrameFilter.h"
#include "CH264Filter.h"
#include "CJPEGPlaybackFilter.h"
#include "CMJPEGFilter.h"
#include "CameraStandIn.h"
#include "ChildProcess.h"
#include "HTTPCamera.h"
#include "HolderFixture.h"
#include "JpegRecording.h"
#include "LoopbackPeer.h"
#include "Poll.h"
#include "RecordingSink.h"
#include "RtspServerProcess.h"
#include "Timing.h"
#include "WindowBuffer.h"

namespace {

using Clock = std::chrono::steady_clock;

// Test timing: every wait and budget at a twentieth.
const double kFast = 0.05;
// kStream is cameraHolder's default request. kUser and kPassword are what CameraStandIn requires
// once requireLogin is called; the colon inside the password checks that the whole password is
// sent and that no part of it reaches any output.
const char* const kStream = "video.mjpg";
const char* const kUser = "viewer";
const char* const kPassword = "Pa55-w0rd:secret";

// Elapsed seconds on the steady clock, which changes to the wall clock do not move.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A camera holder as a camera make leaves it: protocol, stream request and
// port of the camera, and a video filter.
HolderPtr cameraHolder(int port, const std::string& protocol = "HTTP", const std::string& request = kStream,
                       FilterPtr filter = FilterPtr(new CMJPEGFilter("\r\n\r\n")))
{
    // Type 4001 and MJPEG only let the holder be built. Protocol, request and filter are set after
    // make(), so each test chooses them itself.
    HolderSetup shape;
    shape.type = 4001;
    shape.codec = "MJPEG";
    shape.videoPort = port;
    shape.username = kUser;
    shape.password = kPassword;
    HolderPtr holder = shape.make();
    // The transport is always TCP here, which the scripted RTSP client checks.
    holder->SetProtocolTransport(protocol, "TCP");
    holder->streamRequest = request;
    holder->videoFilter = std::move(filter);
    return holder;
}

// A window buffer whose frames go to a recording sink.
struct Window {
    // Both members are initialised before the body runs, so every frame the buffer hands on
    // reaches the sink.
    Window() { buffer->setFrameSink(sink); }
    boost::shared_ptr<RecordingSink> sink = boost::make_shared<RecordingSink>();
    boost::shared_ptr<WindowBuffer> buffer = boost::make_shared<WindowBuffer>(1 << 16, 1 << 16);

    // Copies each frame the sink took into a string, in the order taken, so whole pictures can be
    // compared.
    std::vector<std::string> pictures() const
    {
        std::vector<std::string> out;
        for (const FramePtr& f : sink->frames())
            out.emplace_back(reinterpret_cast<const char*>(f->data()), static_cast<std::size_t>(f->length()));
        return out;
    }
};

// Connects the session to a byte target and pulls once.
int pullInto(HTTPCamera& camera, const boost::shared_ptr<ByteTarget>& target)
{
    // A refusal at Connect returns 0 without calling Play or GetFrames, so no request goes out.
    if (!camera.Connect(target))
        return 0;
    camera.Play();
    return camera.GetFrames();
}

std::string jpegDir()
{
    // The directory of test recordings comes from a macro fixed at compile time.
    return LUMORRA_TEST_RECORDINGS;
}

// An RTSP client that keeps what the session asked of it.
class ScriptedRtspClient : public ZOR::IClient {
public:
    void setHost(const std::string& host, int port) override { where = host + ":" + std::to_string(port); }
    // Only the user is kept; the password is dropped.
    void setCredentials(const std::string& user, const std::string&) override { this->user = user; }
    void prepare(const std::string& transport, const std::string& path, int) override
    {
        this->transport = transport;
        this->path = path;
    }
    // start and runVariant answer RESULT_ERROR, so a session that called either of them instead of
    // run or runWithCallback would miss the expected result.
    int start(ZOR::StopSignalPtr, BufferPtr, bool) override { return RESULT_ERROR; }
    // run and runWithCallback return RESULT_NOTHING but set the status to outcome. A GetFrames
    // that answers outcome therefore shows the session reports the client's status, not its return
    // value.
    int run(ZOR::StopSignalPtr signal, BufferPtr video, TimeRange*, bool) override
    {
        ran = "run";
        this->video = video;
        // Records whether a stop signal was given and was still running when the client ran.
        signalRunning = signal && signal->isRunning();
        setStatus(outcome);
        return RESULT_NOTHING;
    }
    int runWithCallback(ZOR::StopSignalPtr signal, BufferPtr video, TimeRange*, BufferPtr audio) override
    {
        ran = "runWithCallback";
        this->video = video;
        this->audio = audio;
        signalRunning = signal && signal->isRunning();
        setStatus(outcome);
        return RESULT_NOTHING;
    }
    int runVariant(ZOR::StopSignalPtr, BufferPtr, TimeRange*, bool) override { return RESULT_ERROR; }
    // Hands back the video buffer it received, so the test can follow it to its filter.
    BufferPtr getDataCallback() override { return video; }
    // Counted, because a session must stop the client exactly once on the way out.
    void stop() override { ++stops; }

    int outcome = RESULT_COMPLETE;
    std::string where, user, transport, path, ran;
    BufferPtr video, audio;
    bool signalRunning = false;
    int stops = 0;
};

class DirectSession : public ::testing::Test {
protected:
    // Every wait and budget shrinks to kFast during the test. TearDown restores 1.0 even when the
    // test fails, since other tests read the same setting.
    void SetUp() override { ZOR::Timing::set(kFast); }
    void TearDown() override { ZOR::Timing::set(1.0); }
};

}  // namespace

TEST_F(DirectSession, HttpPullAnswersTheCameraOutcome)
{
    CameraStandIn camera;
    camera.requireLogin(kUser, kPassword);
    const std::string picture = "\xFF\xD8 a picture \xFF\xD9";
    camera.serve("/ends", CameraStandIn::multipart(picture + picture, 5, 1, false));
    camera.serve("/stalls", CameraStandIn::multipart("", 0, 0, true));
    camera.serve("/stalls-later", CameraStandIn::multipart(picture, 0, 0, true));
    // The longest a silent pull should take: kEmptyWaits empty waits of the scaled kEmptyWait
    // milliseconds, converted to seconds.
    const double budget = HTTPCamera::kEmptyWaits * ZOR::Timing::ms(HTTPCamera::kEmptyWait) / 1000.0;
    struct Row {
        const char* name;
        bool listening;
        const char* path;
        int result;
        int stopState;  // of the first stop signal afterwards
        std::size_t bytes;
        BaseHTTPCamera::FetchYield yield;
    } rows[] = {
        {"refused", false, "ends", RESULT_CONNECT_FAILED, STOP_RUNNING, 0, BaseHTTPCamera::FETCH_FAILED_QUICKLY},
        {"not found", true, "nothing-here", RESULT_ERROR, STOP_RUNNING, 0, BaseHTTPCamera::FETCH_FAILED_QUICKLY},
        {"stream ends", true, "ends", RESULT_COMPLETE, STOP_RUNNING, 2 * picture.size(),
         BaseHTTPCamera::FETCH_DELIVERED},
        {"silent from the start", true, "stalls", RESULT_NO_DATA, STOP_NO_DATA, 0, BaseHTTPCamera::FETCH_UNTOLD},
        {"silent after a picture", true, "stalls-later", RESULT_NO_DATA, STOP_NO_DATA, picture.size(),
         BaseHTTPCamera::FETCH_DELIVERED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The refused row points at a port where nothing listens; the other rows share one
        // CameraStandIn and differ only by path.
        HTTPCamera session(cameraHolder(row.listening ? camera.port() : LoopbackPeer::closedPort(), "HTTP", row.path));
        auto target = boost::make_shared<ByteTarget>();
        const auto start = Clock::now();
        EXPECT_EQ(pullInto(session, target), row.result);
        // Only a silent stream leaves the stop signal in STOP_NO_DATA; a refusal, a 404 and an
        // ended stream all leave it running.
        EXPECT_EQ(session.stopSignal()->getState(), row.stopState);
        EXPECT_EQ(target->count(), row.bytes);
        // FETCH_DELIVERED follows as soon as any byte arrived, even when the stream later went
        // silent; FETCH_UNTOLD follows silence from the start.
        EXPECT_EQ(session.lastFetch(), row.yield);
        if (row.result == RESULT_NO_DATA) {
            // Every empty wait ran its whole length, no longer.
            EXPECT_GE(secondsSince(start), budget * 0.95);
            // The upper bound allows three budgets plus two seconds for machine load.
            EXPECT_LT(secondsSince(start), budget * 3 + 2);
        }
    }
}

TEST_F(DirectSession, RequestIsOneGetOfTheStreamPathWithTheLoginAndNoPasswordInAnyOutput)
{
    CameraStandIn camera;
    camera.requireLogin(kUser, kPassword);
    camera.serve("/axis-cgi/mjpg/video.cgi?resolution=640x480&fps=5", CameraStandIn::multipart("\xFF\xD8xy\xFF\xD9", 0, 0, false));
    // Standard output, and standard error with the log's warnings and errors.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        HTTPCamera good(cameraHolder(camera.port(), "HTTP", "axis-cgi/mjpg/video.cgi?resolution=640x480&fps=5"));
        EXPECT_EQ(pullInto(good, boost::make_shared<ByteTarget>()), RESULT_COMPLETE);
        HolderPtr wrong = cameraHolder(camera.port(), "HTTP", "axis-cgi/mjpg/video.cgi?resolution=640x480&fps=5");
        // A password one character too long makes the camera refuse the login, and the session
        // answers that with RESULT_ERROR.
        wrong->password = std::string(kPassword) + "x";
        HTTPCamera refused(wrong);
        EXPECT_EQ(pullInto(refused, boost::make_shared<ByteTarget>()), RESULT_ERROR);
        HTTPCamera unreachable(cameraHolder(LoopbackPeer::closedPort()));
        EXPECT_EQ(pullInto(unreachable, boost::make_shared<ByteTarget>()), RESULT_CONNECT_FAILED);
    }
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout() + err;
    // Finding curl's error 22 on stderr proves the log reached the capture, so the checks below
    // that the password is absent are not empty.
    EXPECT_NE(err.find("Curl Error code = 22"), std::string::npos) << "the log was captured";
    EXPECT_EQ(out.find(kPassword), std::string::npos) << out;
    // A fragment of the password is searched for as well, so a cut or partly masked password would
    // still be caught.
    EXPECT_EQ(out.find("Pa55"), std::string::npos) << out;
    const std::vector<LoopbackPeer::Request> requests = camera.requests();
    // The good and the refused session each reach the camera at least once; the unreachable one
    // cannot.
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].line.substr(0, 4), "GET ");
    EXPECT_EQ(CameraStandIn::targetOf(requests[0].line), "/axis-cgi/mjpg/video.cgi?resolution=640x480&fps=5");
    bool loggedIn = false;
    for (const LoopbackPeer::Request& r : requests) {
        EXPECT_EQ(r.line.substr(0, 4), "GET ");
        // Some request must carry exactly this Basic header; an earlier try may lack it.
        loggedIn |= r.header("Authorization") == "Basic dmlld2VyOlBhNTUtdzByZDpzZWNyZXQ=";
    }
    EXPECT_TRUE(loggedIn);
}

TEST_F(DirectSession, ABufferThatThrowsEndsThePullWithTheClientStopped)
{
    // A clip store that overflows throws; the camera would go on sending.
    CameraStandIn camera;
    // The camera sends 5000 bytes and then stalls, like the stalling paths above, so only the
    // target's throw can end the pull.
    camera.serve("/clip.avi", CameraStandIn::multipart(std::string(5000, 'x'), 0, 0, true));
    HTTPCamera session(cameraHolder(camera.port(), "HTTP", "clip.avi"));
    auto target = boost::make_shared<ByteTarget>();
    target->setThrowing(true);
    // Counting CCurlClient instances before and after the pull shows the transfer's client is gone
    // once the pull returns.
    const int clients = ZOR::CCurlClient::instances();
    testing::internal::CaptureStdout();
    const auto start = Clock::now();
    const int result = pullInto(session, target);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(result, RESULT_NOTHING);
    EXPECT_LT(secondsSince(start), 1.0) << "no empty waits after the failure";
    EXPECT_EQ(ZOR::CCurlClient::instances(), clients) << "the transfer ended with the pull";
    EXPECT_NE(out.find("target failed\n"), std::string::npos) << "the failure is written to standard output";
}

TEST_F(DirectSession, EveryByteOfAnEndedStreamIsHandedOverBeforeThePullReturns)
{
    // The camera sends its last bytes and closes at once: the transfer's end
    // races the pull's last take, 200 times.
    CameraStandIn camera;
    // A fixed seed makes the 200 sizes and bodies the same on every run.
    std::mt19937 random(19);
    std::string body(400000, '\0');
    for (char& c : body)
        c = static_cast<char>(random());
    for (int run = 0; run < 200; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        // The size lies between 1 and 400000 bytes, so each answer is a random prefix of body.
        const std::size_t size = std::uniform_int_distribution<std::size_t>(1, body.size())(random);
        CameraStandIn::Answer answer;
        answer.contentType = "video/avi";
        answer.body = body.substr(0, size);
        // Some answers come in two writes, the second right before the close.
        answer.piece = run % 2 ? size / 2 + 1 : 0;
        camera.serve("/clip.avi", answer);
        HTTPCamera session(cameraHolder(camera.port(), "HTTP", "clip.avi"));
        auto target = boost::make_shared<ByteTarget>();
        ASSERT_EQ(pullInto(session, target), RESULT_COMPLETE);
        ASSERT_EQ(target->count(), size);
        // The comparison uses == inside ASSERT_TRUE, so a failure does not print two strings of up
        // to 400000 bytes.
        ASSERT_TRUE(target->bytes() == answer.body);
    }
}

TEST_F(DirectSession, NothingToFetchIsRefusedAtConnectAndMakesNoRequest)
{
    CameraStandIn camera;
    camera.serve("/video.mjpg", CameraStandIn::multipart("\xFF\xD8xy\xFF\xD9", 0, 0, false));
    struct Row {
        const char* name;
        const char* protocol;
        const char* request;
        bool filter;
        bool window;  // a window buffer (else a clip's byte store, which cuts nothing)
        bool connects;
    } rows[] = {
        {"no video filter for a window buffer", "HTTP", kStream, false, true, false},
        {"a push protocol", "HTTP_PUSH", kStream, true, true, false},
        {"a protocol name in lower case", "rtsp", kStream, true, true, false},
        {"no protocol", "", kStream, true, true, false},
        {"no stream request", "HTTP", "", true, true, false},
        {"no RTSP path", "RTSP", "", true, true, false},
        {"a clip store needs no filter", "HTTP", kStream, false, false, true},
    };
    // Each row must refuse or accept at both ConnectBuffers and Connect. A refusal means GetFrames
    // answers RESULT_ERROR with FETCH_FAILED_QUICKLY, and the camera's request count does not
    // grow.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::size_t before = camera.requests().size();
        // Protocol names are compared exactly: the lower-case "rtsp", "HTTP_PUSH" and an empty
        // name all refuse.
        HolderPtr holder = cameraHolder(camera.port(), row.protocol, row.request,
                                        row.filter ? FilterPtr(new CMJPEGFilter("\r\n\r\n")) : FilterPtr());
        HTTPCamera session(holder);
        Window window;
        // A ByteTarget takes the place of a clip store; only a window buffer needs a video filter
        // to cut frames.
        BufferPtr video = row.window ? BufferPtr(window.buffer) : BufferPtr(boost::make_shared<ByteTarget>());
        EXPECT_EQ(session.ConnectBuffers(video, boost::make_shared<WindowBuffer>(1024, 1024)), row.connects);
        EXPECT_EQ(session.Connect(video), row.connects);
        session.Play();
        const int result = session.GetFrames();
        if (row.connects) {
            EXPECT_EQ(result, RESULT_COMPLETE);
            EXPECT_EQ(camera.requests().size(), before + 1);
        } else {
            EXPECT_EQ(result, RESULT_ERROR);
            EXPECT_EQ(session.lastFetch(), BaseHTTPCamera::FETCH_FAILED_QUICKLY);
            EXPECT_EQ(camera.requests().size(), before) << "nothing went out";
        }
    }
    // Never connected: nothing to fetch either.
    HTTPCamera fresh(cameraHolder(camera.port()));
    // Play without a Connect leaves nothing to fetch, so GetFrames answers RESULT_ERROR and sends
    // no request.
    fresh.Play();
    const std::size_t before = camera.requests().size();
    EXPECT_EQ(fresh.GetFrames(), RESULT_ERROR);
    EXPECT_EQ(camera.requests().size(), before);
}

TEST_F(DirectSession, StopEndsAPullAndNoLaterPlayUndoesIt)
{
    CameraStandIn camera;
    camera.serve("/video.mjpg", CameraStandIn::multipart("", 0, 0, true));
    HTTPCamera session(cameraHolder(camera.port()));
    auto target = boost::make_shared<ByteTarget>();
    ASSERT_TRUE(session.Connect(target));
    session.Play();
    // The pull runs on another thread and stays in the stalled stream until Stop.
    auto pull = std::async(std::launch::async, [&] { return session.GetFrames(); });
    // Waiting until the camera has seen the request makes sure Stop interrupts a running transfer,
    // not a pull that has yet to start.
    ASSERT_TRUE(Poll::until([&] { return camera.requests().size() == 1; }, 10));
    const auto stopped = Clock::now();
    session.Stop();
    ASSERT_EQ(pull.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_EQ(pull.get(), RESULT_NOTHING);
    // One abort latency and one scheduling slice, with room for load.
    EXPECT_LT(secondsSince(stopped), 1.0);
    // STOP_REQUESTED, not STOP_NO_DATA, shows the pull ended because of the stop and not because
    // the empty-wait budget ran out.
    EXPECT_EQ(session.stopSignal()->getState(), STOP_REQUESTED);

    // A Play after the stop leaves it in force: nothing is fetched.
    session.Play();
    EXPECT_EQ(session.stopSignal()->getState(), STOP_REQUESTED);
    // The second stop signal is held too, so neither path fetches.
    EXPECT_EQ(session.secondStopSignal()->getState(), STOP_REQUESTED);
    EXPECT_EQ(session.GetFrames(), RESULT_NOTHING);
    EXPECT_EQ(camera.requests().size(), 1u);

    // A new connect starts a new round.
    camera.serve("/video.mjpg", CameraStandIn::multipart("\xFF\xD8xy\xFF\xD9", 0, 0, false));
    // Only a new Connect sets the stop signals back to STOP_RUNNING.
    ASSERT_TRUE(session.Connect(target));
    session.Play();
    EXPECT_EQ(session.stopSignal()->getState(), STOP_RUNNING);
    EXPECT_EQ(session.GetFrames(), RESULT_COMPLETE);
    // GetState reads 0 after a complete pull.
    EXPECT_EQ(session.GetState(), 0);
}

TEST_F(DirectSession, StopsRacingPlayAndThePullAreNeverLost)
{
    CameraStandIn camera;
    camera.serve("/video.mjpg", CameraStandIn::multipart("", 0, 0, true));
    for (int run = 0; run < 30; ++run) {
        SCOPED_TRACE("run " + std::to_string(run));
        HTTPCamera session(cameraHolder(camera.port()));
        ASSERT_TRUE(session.Connect(boost::make_shared<ByteTarget>()));
        auto pull = std::async(std::launch::async, [&] {
            session.Play();
            return session.GetFrames();
        });
        // The delays grow from 0 to 8.7 ms over the 30 runs, so Stop falls before Play, between
        // Play and GetFrames, or during the pull.
        std::this_thread::sleep_for(std::chrono::microseconds(run * 300));
        session.Stop();
        // A lost stop would leave the pull waiting in the stalled stream; five seconds tells that
        // apart from a slow stop.
        ASSERT_EQ(pull.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "the stop was lost";
        EXPECT_EQ(pull.get(), RESULT_NOTHING);
        EXPECT_EQ(session.stopSignal()->getState(), STOP_REQUESTED);
    }
}

TEST_F(DirectSession, PicturesReachTheWindowBufferWholeAndInOrder)
{
    JpegRecording::Shape shape;
    shape.count = 12;
    // bare uses "\n" line ends in its part headers; single holds the same pictures back to back,
    // with their end offsets in ends.
    const JpegRecording::Stream bare = JpegRecording::multipart(jpegDir(), shape, "\n");
    const JpegRecording::Stream single = JpegRecording::pictures(jpegDir(), shape, false);
    std::vector<std::string> pictures;
    // Splits single.bytes at its end offsets: ends {100, 250} give the pictures [0,100) and
    // [100,250).
    for (std::size_t i = 0, begin = 0; i < single.ends.size(); begin = single.ends[i++])
        pictures.push_back(single.bytes.substr(begin, single.ends[i] - begin));
    CameraStandIn camera;
    // A camera whose part headers end in bare line feeds, in odd pieces.
    camera.serve("/nph-mjpeg.cgi", CameraStandIn::multipart(bare.bytes, 1237, 1, false));
    CameraStandIn::Answer one;
    one.body = pictures[3];
    camera.serve("/SnapshotJPEG?Resolution=640x480", one);

    {
        SCOPED_TRACE("multipart with \\n\\n headers");
        // The filter is given "\n\n" to match those part headers.
        HTTPCamera session(cameraHolder(camera.port(), "HTTP", "nph-mjpeg.cgi", FilterPtr(new CMJPEGFilter("\n\n"))));
        Window window;
        ASSERT_TRUE(session.ConnectBuffers(window.buffer, BufferPtr()));
        session.Play();
        EXPECT_EQ(session.GetFrames(), RESULT_COMPLETE);
        EXPECT_TRUE(window.pictures() == pictures) << window.pictures().size() << " pictures";
    }
    {
        SCOPED_TRACE("a single picture");
        HTTPCamera session(
            cameraHolder(camera.port(), "HTTP", "SnapshotJPEG?Resolution=640x480", FilterPtr(new CJPEGPlaybackFilter())));
        Window window;
        ASSERT_TRUE(session.ConnectBuffers(window.buffer, BufferPtr()));
        session.Play();
        EXPECT_EQ(session.GetFrames(), RESULT_COMPLETE);
        ASSERT_EQ(window.pictures().size(), 1u);
        EXPECT_TRUE(window.pictures()[0] == pictures[3]);
    }
}

TEST_F(DirectSession, PicturesFromTheFfmpegMjpegServerArriveWholeAndInOrder)
{
    JpegRecording::Shape shape;
    shape.count = 25;
    const JpegRecording::Stream single = JpegRecording::pictures(jpegDir(), shape, false);
    std::vector<std::string> pictures;
    for (std::size_t i = 0, begin = 0; i < single.ends.size(); begin = single.ends[i++])
        pictures.push_back(single.bytes.substr(begin, single.ends[i] - begin));
    // The pictures are written to a file in the recordings directory for ffmpeg to read, and the
    // file is removed once the pull is over.
    const std::string file = jpegDir() + "/direct-session-peer.mjpeg";
    {
        FILE* out = std::fopen(file.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(single.bytes.data(), 1, single.bytes.size(), out);
        std::fclose(out);
    }
    // A free port is chosen first, because the server is told on its command line where to listen.
    const int port = LoopbackPeer::freePort();
    // -re: the pictures go out at 25 a second, as a camera sends them.
    ChildProcess ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "mjpeg", "-framerate", "25", "-i",
                         file, "-c", "copy", "-f", "mpjpeg", "-listen", "1",
                         "http://127.0.0.1:" + std::to_string(port) + "/live/video.mjpg"});
    HTTPCamera session(cameraHolder(port, "HTTP", "live/video.mjpg", FilterPtr(new CMJPEGFilter("\r\n\r\n"))));
    Window window;
    int result = RESULT_CONNECT_FAILED;
    // The peer listens once it has started.
    for (int tries = 0; tries < 200 && result == RESULT_CONNECT_FAILED; ++tries) {
        ASSERT_TRUE(session.ConnectBuffers(window.buffer, BufferPtr()));
        session.Play();
        result = session.GetFrames();
        if (result == RESULT_CONNECT_FAILED)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    std::remove(file.c_str());
    EXPECT_EQ(result, RESULT_COMPLETE);
    // Every picture of the file must arrive, whole and in order, before the server ends the
    // stream.
    ASSERT_EQ(window.pictures().size(), pictures.size());
    for (std::size_t i = 0; i < pictures.size(); ++i)
        EXPECT_TRUE(window.pictures()[i] == pictures[i]) << "picture " << i;
}

TEST_F(DirectSession, RtspPullRunsTheClientWithAudioOnlyWhereItCanBeCut)
{
    struct Row {
        const char* name;
        int audioEnabled;
        bool audioFilter;
        bool audioBuffer;
        const char* run;
    } rows[] = {
        {"audio on, filter and buffer", 1, true, true, "runWithCallback"},
        {"audio on, no filter", 1, false, true, "run"},
        {"audio on, no buffer", 1, true, false, "run"},
        {"audio off", 0, true, true, "run"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Port 554 is never contacted: the scripted client only records the host and port.
        HolderPtr holder = cameraHolder(554, "RTSP", "live/ch00_0");
        holder->audioEnabled = row.audioEnabled;
        if (row.audioFilter)
            holder->audioFilter = FilterPtr(new CJPEGPlaybackFilter());
        auto client = boost::make_shared<ScriptedRtspClient>();
        // RESULT_ENDED differs from what run returns, so GetFrames' answer has to come from the
        // client's status.
        client->outcome = RESULT_ENDED;
        // The factory hands the session this client instead of a real one.
        HTTPCamera session(holder, [client] { return client; });
        Window video;
        auto audio = boost::make_shared<WindowBuffer>(1024, 1024);
        // An audio buffer is offered only in rows that have one. Audio goes to the client only
        // when the buffer, an audio filter and audioEnabled are all present.
        ASSERT_TRUE(session.ConnectBuffers(video.buffer, row.audioBuffer ? BufferPtr(audio) : BufferPtr()));
        session.Play();
        EXPECT_EQ(session.GetFrames(), RESULT_ENDED);
        EXPECT_EQ(client->ran, row.run);
        // The video target leads to the video buffer and its filter.
        ASSERT_TRUE(client->video);
        // The client's buffer and the window buffer both hold the holder's own video filter, so
        // frames are cut by the make's filter.
        EXPECT_EQ(client->video->getFilter(), holder->videoFilter);
        EXPECT_EQ(video.buffer->getFilter(), holder->videoFilter);
        EXPECT_EQ(client->audio, std::string(row.run) == "run" ? BufferPtr() : BufferPtr(audio));
        EXPECT_TRUE(client->signalRunning);
        EXPECT_EQ(client->where, "127.0.0.1:554");
        EXPECT_EQ(client->user, kUser);
        EXPECT_EQ(client->transport, "TCP");
        EXPECT_EQ(client->path, "live/ch00_0");
        EXPECT_EQ(client->stops, 1) << "the client is stopped on the way out";
    }
    // Without a client: 10008, and the loader backs off.
    HTTPCamera none(cameraHolder(554, "RTSP", "live/ch00_0"), [] { return ZOR::ClientPtr(); });
    Window video;
    ASSERT_TRUE(none.ConnectBuffers(video.buffer, BufferPtr()));
    none.Play();
    // A factory that returns no client fails as a connect failure and marks the fetch
    // FETCH_FAILED_QUICKLY.
    EXPECT_EQ(none.GetFrames(), RESULT_CONNECT_FAILED);
    EXPECT_EQ(none.lastFetch(), BaseHTTPCamera::FETCH_FAILED_QUICKLY);
}

TEST_F(DirectSession, RtspCameraFeedsTheBuffersUntilStoppedOrEnded)
{
    // The RTSP client's own limits stay nominal: the peer runs in real time.
    ZOR::Timing::set(1.0);
    // RtspServerProcess serves the mounts the rows name.
    RtspServerProcess server;
    struct Row {
        const char* name;
        const char* mount;
        bool audioFilter;
        bool stop;  // stopped from another thread, else the camera ends the stream
        int result;
    } rows[] = {
        {"H.264 with audio and an audio filter", "h264-pcmu", true, true, RESULT_ENDED},
        {"H.264 with audio and no audio filter", "h264-pcmu", false, true, RESULT_ENDED},
        {"a stream the camera ends", "ends", false, false, RESULT_COMPLETE},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        HolderPtr holder = cameraHolder(server.port(), "RTSP", row.mount, FilterPtr(new CH264Filter(0)));
        holder->audioEnabled = 1;
        if (row.audioFilter)
            holder->audioFilter = FilterPtr(new CAudioFrameFilter(0));
        HTTPCamera session(holder);
        Window video;
        Window audio;
        ASSERT_TRUE(session.ConnectBuffers(video.buffer, audio.buffer));
        session.Play();
        auto pull = std::async(std::launch::async, [&] { return session.GetFrames(); });
        if (row.stop) {
            // The stop comes only after ten video frames, and ten audio frames where there is an
            // audio filter, so it lands in a flowing stream.
            ASSERT_TRUE(Poll::until([&] { return video.sink->taken() >= 10 && (!row.audioFilter || audio.sink->taken() >= 10); }));
            const auto stopped = Clock::now();
            session.Stop();
            ASSERT_EQ(pull.wait_for(std::chrono::seconds(5)), std::future_status::ready);
            // The stop must end the pull within a second, and the server must record a TEARDOWN.
            EXPECT_LT(secondsSince(stopped), 1.0);
            EXPECT_TRUE(server.sawTeardown(10));
        } else {
            ASSERT_EQ(pull.wait_for(std::chrono::seconds(60)), std::future_status::ready);
            EXPECT_GE(video.sink->taken(), 10u);
        }
        // A stopped stream answers RESULT_ENDED and a stream the camera ends answers
        // RESULT_COMPLETE, both with FETCH_DELIVERED.
        EXPECT_EQ(pull.get(), row.result);
        EXPECT_EQ(session.lastFetch(), BaseHTTPCamera::FETCH_DELIVERED);
        if (!row.audioFilter) {
            EXPECT_EQ(audio.sink->offered(), 0u) << "no audio without a filter to cut it";
        }
    }
    // Nothing listens: a quick failure, with no byte.
    HTTPCamera refused(cameraHolder(LoopbackPeer::closedPort(), "RTSP", "h264", FilterPtr(new CH264Filter(0))));
    Window video;
    ASSERT_TRUE(refused.ConnectBuffers(video.buffer, BufferPtr()));
    refused.Play();
    // Unlike an HTTP refusal, an RTSP refusal answers RESULT_COMPLETE; the failure shows only in
    // the STOP_PACKETS_STOPPED state and in FETCH_FAILED_QUICKLY.
    EXPECT_EQ(refused.GetFrames(), RESULT_COMPLETE);
    EXPECT_EQ(refused.stopSignal()->getState(), STOP_PACKETS_STOPPED);
    EXPECT_EQ(refused.lastFetch(), BaseHTTPCamera::FETCH_FAILED_QUICKLY);
}
