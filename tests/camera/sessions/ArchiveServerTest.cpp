// Every archive-server request as the stand-in archive server receives and
// decodes it, and a frame stream cut by the make's filter.
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "ArchiveRequest.h"
#include "ArchiveServerProcess.h"
#include "ClientDrain.h"
#include "FilterFeeder.h"
#include "HolderFixture.h"
#include "OneRecording.h"
#include "Timing.h"

namespace {

// After the exchange the password is searched for in captured output, in the server's output and
// in the request lines, so it must be text that occurs nowhere else.
const std::string kUser = "viewer";
const std::string kPassword = "Digest-Pa55";

HolderSetup serverSpec(int port, int type)
{
    HolderSetup shape = HolderSetup::awkward(port, type);
    shape.username = kUser;
    shape.password = kPassword;
    // This end time becomes the stop parameter of the open and video_file requests expected below.
    shape.end = boost::posix_time::time_from_string("2012-03-04 05:08:00");
    return shape;
}

}  // namespace

TEST(ArchiveServerRequests, ExactRequestLinesDecodeToTheOriginalValues)
{
    OneRecording recording;
    // The server asks for digest authentication with the same credentials; each request is first
    // tried without them, which is why the request lines are de-duplicated later.
    ArchiveServerProcess server(recording.folder(), {"--auth", "digest", "--user", kUser, "--password", kPassword, "--pace", "fast"});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A single running stop signal is shared by every request here, while the other tests pass an
    // empty StopSignalPtr.
    const ZOR::StopSignalPtr signal(new ZOR::StopSignal());
    HolderSetup shape = serverSpec(server.port(), 0);
    auto archive = shape.created();
    ArchiveRequest::Opened opened = ArchiveRequest::open(*archive, "VaultorHTTPCamera", false, "", signal);
    ASSERT_TRUE(opened.ok);
    const std::string id = opened.id;
    auto send = [&](const BaseCameraDataHolder& holder, const std::string& path) {
        return ArchiveRequest::send(holder, "VaultorHTTPCamera", false, "", path, ArchiveRequest::kConnectTimeout,
                                    ArchiveRequest::kCommandTimeout, signal);
    };
    // The half second survives as .500000 in the seek's next parameter.
    EXPECT_EQ(send(*archive, ArchiveRequest::seek(*archive, id, boost::posix_time::time_from_string("2012-03-04 05:07:00.5"))), CURLE_OK);
    EXPECT_EQ(send(*archive, ArchiveRequest::command(*archive, "play", id)), CURLE_OK);
    EXPECT_EQ(send(*archive, ArchiveRequest::command(*archive, "pause", id)), CURLE_OK);
    EXPECT_EQ(send(*archive, ArchiveRequest::command(*archive, "stop", id)), CURLE_OK);

    // The same shape with type 2 opens a live session. Its open carries live->uuidText() as id,
    // and its play and stop use the id the server answered.
    shape.type = 2;
    auto live = shape.created();
    ArchiveRequest::Opened liveOpened = ArchiveRequest::open(*live, "ProxyHTTPCamera", false, "", signal);
    ASSERT_TRUE(liveOpened.ok);
    EXPECT_EQ(send(*live, ArchiveRequest::command(*live, "play", liveOpened.id)), CURLE_OK);
    EXPECT_EQ(send(*live, ArchiveRequest::command(*live, "stop", liveOpened.id)), CURLE_OK);

    // A type 1 holder needs no open: its streamRequest is the whole video_file request, with fps
    // and gopsize, and it is sent as it is.
    shape.type = 1;
    auto clip = shape.created();
    EXPECT_EQ(send(*clip, clip->streamRequest), CURLE_OK);

    // The holder's names as the query must carry them: a space as '+', and characters such as '#',
    // '/', '+' and '%' as %XX, so the server decodes them back to the holder's fields.
    const std::string names = "&compname=vault%231&camsite=Site+A%2FB%2BC&camname=Cam+100%25+%C3%A9%E6%97%A5";
    const std::vector<std::string> expected = {
        "GET /camera_V2?create=1" + names + "&codec=H264&start=2012-03-04T05:06:07.125000&stop=2012-03-04T05:08:00 HTTP/1.1",
        "GET /camera_seek?id=" + id + "&next=2012-03-04T05:07:00.500000 HTTP/1.1",
        "GET /camera_play?id=" + id + " HTTP/1.1",
        "GET /camera_pause?id=" + id + " HTTP/1.1",
        "GET /camera_stop?id=" + id + " HTTP/1.1",
        "GET /live_connect?create=1&id=" + live->uuidText() + names + "&codec=H264 HTTP/1.1",
        "GET /live_play?id=" + liveOpened.id + " HTTP/1.1",
        "GET /live_stop?id=" + liveOpened.id + " HTTP/1.1",
        "GET /video_file?" + names + "&codec=H264&fps=25&gopsize=50&start=2012-03-04T05:06:07.125000&stop=2012-03-04T05:08:00 HTTP/1.1",
    };
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    // Each request once, after its authentication challenge.
    std::vector<std::string> lines;
    // Only neighbouring repeats are dropped, which removes each unauthenticated first try; a
    // request repeated later in the sequence would still fail the comparison.
    for (const std::string& line : server.requestLines())
        if (lines.empty() || lines.back() != line)
            lines.push_back(line);
    EXPECT_EQ(lines, expected);

    const std::vector<ArchiveServerProcess::Request> logged = server.requests();
    ASSERT_FALSE(logged.empty());
    // The first logged request is the open. Its query, as the server decoded it, must equal the
    // holder's raw fields, which shows the encoding round-trips.
    std::map<std::string, std::string> values(logged.front().query.begin(), logged.front().query.end());
    EXPECT_EQ(values["compname"], shape.compname);
    EXPECT_EQ(values["camsite"], shape.camsite);
    EXPECT_EQ(values["camname"], shape.camname);
    EXPECT_EQ(values["start"], "2012-03-04T05:06:07.125000");

    // Neither the client's stdout and stderr, the server's own output nor any request line may
    // contain the password.
    EXPECT_EQ(out.find(kPassword), std::string::npos);
    EXPECT_EQ(server.output().find(kPassword), std::string::npos);
    for (const std::string& line : server.requestLines())
        EXPECT_EQ(line.find(kPassword), std::string::npos);
}

// Each server answer mode maps to an ok and a code. An id ending in CRLF is accepted without its
// line end, an empty body fails with CURLE_OK, and a 503 fails with CURLE_HTTP_RETURNED_ERROR.
TEST(ArchiveServerRequests, OpenAnswers)
{
    OneRecording recording;
    struct Case {
        const char* mode;
        bool ok;
        int code;
    } cases[] = {{"crlf", true, CURLE_OK}, {"empty", false, CURLE_OK}, {"status:503", false, CURLE_HTTP_RETURNED_ERROR}};
    testing::internal::CaptureStdout();
    for (const Case& c : cases) {
        ArchiveServerProcess server(recording.folder(), {"--open-answer", c.mode});
        for (int type : {0, 2}) {
            auto holder = serverSpec(server.port(), type).created();
            // This server is started without --auth, so the username is cleared and no credentials
            // are offered.
            holder->username.clear();
            ArchiveRequest::Opened opened = ArchiveRequest::open(*holder, "test", false, "", ZOR::StopSignalPtr());
            EXPECT_EQ(opened.ok, c.ok) << c.mode << " type " << type;
            EXPECT_EQ(opened.code, c.code) << c.mode;
            if (c.ok) {
                EXPECT_EQ(opened.id.find_first_of("\r\n"), std::string::npos);
            }
        }
    }
    testing::internal::GetCapturedStdout();
}

TEST(ArchiveServerRequests, FrameStreamThroughTheMakesFilter)
{
    OneRecording recording;
    ArchiveServerProcess server(recording.folder(), {"--pace", "fast"});
    HolderSetup shape = serverSpec(server.port(), 0);
    shape.username.clear();
    shape.password.clear();
    auto holder = shape.created();
    ArchiveRequest::Opened opened = ArchiveRequest::open(*holder, "test", false, "", ZOR::StopSignalPtr());
    ASSERT_TRUE(opened.ok);
    ASSERT_EQ(ArchiveRequest::send(*holder, "test", false, "", ArchiveRequest::command(*holder, "play", opened.id),
                                   ArchiveRequest::kConnectTimeout, ArchiveRequest::kCommandTimeout,
                                   ZOR::StopSignalPtr()),
              CURLE_OK);
    // The frame stream gets a client of its own, whose last timeout argument is 0 instead of the
    // kCommandTimeout used for the short commands.
    ZOR::CurlClientPtr frames = ArchiveRequest::client(*holder, "test", false, "",
                                                       ArchiveRequest::command(*holder, "getFrames", opened.id),
                                                       ArchiveRequest::kConnectTimeout, 0);
    frames->start(ZOR::StopSignalPtr(), BufferPtr(), false);
    // Bytes drained from the client go to a FilterFeeder over the holder's own video filter, so
    // the frame count checks how the make's filter cuts the stream.
    FilterFeeder feeder(*holder->videoFilter);
    ClientDrain::run(*frames, [&](const char* bytes, std::size_t length) { feeder.add(bytes, length); });
    EXPECT_EQ(frames->getStatus(), RESULT_COMPLETE);
    // Four seconds at 25 pictures a second, then the end-of-recording part.
    ASSERT_EQ(feeder.frames.size(), 101u);
    EXPECT_EQ(feeder.frames.front()->kind(), FRAME_KEY);
    EXPECT_EQ(feeder.frames.back()->kind(), FRAME_END_OF_FILE);
    // The first frame, a key frame, carries the holder's start time.
    EXPECT_EQ(feeder.frames.front()->time(), shape.start);
}

TEST(ArchiveServerRequests, SilentServerEndsAtTheTotalTimeOut)
{
    OneRecording recording;
    // Scaling Timing to 0.05 shortens the total time-outs, so a silent server fails quickly. It is
    // set back to 1.0 at the end, and the EXPECTs before that do not skip the reset.
    ZOR::Timing::set(0.05);
    ArchiveServerProcess server(recording.folder(), {"--fault", "silent"});
    testing::internal::CaptureStdout();
    auto holder = serverSpec(server.port(), 0).created();
    ArchiveRequest::Opened opened = ArchiveRequest::open(*holder, "test", false, "", ZOR::StopSignalPtr());
    // The stop is sent with kStopTimeout and a fixed id, because the open has failed and gave
    // none.
    const int stop = ArchiveRequest::send(*holder, "test", false, "", "camera_stop?id=1", ArchiveRequest::kConnectTimeout,
                                          ArchiveRequest::kStopTimeout, ZOR::StopSignalPtr());
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(stop, CURLE_OPERATION_TIMEDOUT);
    ZOR::Timing::set(1.0);
}
