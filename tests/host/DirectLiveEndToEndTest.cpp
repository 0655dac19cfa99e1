// Live pictures of cameras reached directly, end to end: lumorra-host embeds
// the plug-in in "live" mode under Xvfb, the RTSP camera stand-in serves a
// time-coded recording on each make's own path, and the tests read back which
// picture is on screen.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "LoopbackPeer.h"
#include "PlayerPage.h"
#include "RtspServerProcess.h"
#include "TimeCodedRecording.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;
using ::testing::Not;

// Bounds for what a loaded machine may take; a passing run takes far less.
constexpr int kPatienceSeconds = 25;
constexpr int kFps = TimeCodedRecording::kFps;
// A Stop returns within this, whatever the camera does.
constexpr long kPromptStopMs = 5000;
// How long a failing camera is watched for a picture that must not come.
constexpr milliseconds kFailureWatch = seconds(3);
const char* const kUser = "viewer";
const char* const kPassword = "s3cret-Pass";
const char* const kWrongPassword = "wrong-Pass-77";

// One camera make of a family: what its page gives and the path the
// camera must be asked for.
struct Make {
    const char* name;
    int type;
    const char* codec;
    const char* keys;  // further SRC keys
    bool restream;     // reached on the restream port, not the codec's port
    const char* path;
};

std::ostream& operator<<(std::ostream& out, const Make& make)
{
    return out << make.name;
}

// A page on a camera of the make at the port (user and password when given).
std::string srcOf(const Make& make, int port, const std::string& password = "")
{
    // A port where nothing listens stands for the port the make must not use.
    const std::string unused = std::to_string(LoopbackPeer::closedPort());
    const std::string video = make.restream ? unused : std::to_string(port);
    std::string src = "SRC=compname=e2e&camsite=site&camname=cam&url=127.0.0.1&type=" + std::to_string(make.type) +
                      "&codec=" + make.codec + "&admin_port=" + unused + "&h264_port=" + video +
                      "&mpeg4_port=" + video + "&restream_port=" + (make.restream ? std::to_string(port) : unused) +
                      "&fps=" + std::to_string(kFps) + make.keys;
    if (!password.empty())
        src += std::string("&username=") + kUser + "&password=" + password;
    return src;
}

class DirectPage : public PlayerPage {
protected:
    void TearDown() override
    {
        if (host) {
            const HostRun run = closePage();
            for (const std::string& line : run.lines) {
                EXPECT_THAT(line, Not(HasSubstr(kPassword)));
                EXPECT_THAT(line, Not(HasSubstr(kWrongPassword)));
            }
            EXPECT_THAT(logText(), Not(HasSubstr(kWrongPassword)));
            EXPECT_THAT(logText(), Not(HasSubstr(kPassword)));
        }
        PlayerPage::TearDown();
    }

    void open(const std::string& src, const std::string& codec = "H264")
    {
        openPage(src, codec, "live", {"disconnectnotify=enable"});
    }

    // Stop returns promptly; the page still answers afterwards.
    void stopsPromptly()
    {
        const auto stopping = Clock::now();
        call("Stop");
        ASSERT_TRUE(printed("result Stop undefined"));
        const long stopMs = msSince(stopping);
        std::cout << "Stop returned after " << stopMs << " ms" << std::endl;
        EXPECT_LT(stopMs, kPromptStopMs);
        call("echo alive");
        EXPECT_TRUE(printed("result echo \"alive\""));
    }

    // Started and playing, the window shows no picture for a while.
    void showsNoPicture()
    {
        call("Start");
        call("Play");
        ASSERT_TRUE(printed("result Play undefined"));
        EXPECT_LT(screen->waitFor([](int n) { return n >= 0; }, kFailureWatch), 0) << "a picture of a failing camera";
    }
};

class DirectLiveEndToEnd : public DirectPage, public ::testing::WithParamInterface<Make> {};

TEST_P(DirectLiveEndToEnd, ShowsTheCamerasPicturesInOrderFromItsPathAndStopsPromptly)
{
    RtspServerProcess camera;
    open(srcOf(GetParam(), camera.port()), GetParam().codec);
    const auto started = Clock::now();
    call("Start");
    call("Play");
    const int first = screen->waitFor([](int n) { return n >= 0; }, kPatience);
    ASSERT_GE(first, 0) << "no live picture on screen";
    std::cout << "start to first live picture: " << msSince(started) << " ms (picture " << first << ")" << std::endl;
    EXPECT_EQ(camera.describedPath(kPatienceSeconds), GetParam().path);

    // The pictures come as the camera sends them: forward, at its rate.
    const std::vector<int> seen = screen->watch(seconds(3));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    EXPECT_GE(seen.back() - seen.front(), kFps) << ::testing::PrintToString(seen);

    stopsPromptly();
    EXPECT_TRUE(camera.sawTeardown(kPatienceSeconds)) << "the session was not torn down";
    if (::testing::Test::HasFailure())
        std::cout << ::testing::PrintToString(host->lines()) << std::endl;
}

// An RTSP H.264 camera over UDP and one over TCP, an RTSP MPEG-4 camera, an
// encoder with its audio path and the stream server with its default names.
INSTANTIATE_TEST_SUITE_P(
    Makes, DirectLiveEndToEnd,
    ::testing::Values(Make{"PelcoH264OverUdp", 10001, "H264", "&channel=1", false, "/stream1"},
                      Make{"SpecoH264OverTcp", 8001, "H264", "&channel=3", false, "/Ch3"},
                      Make{"SamsungMpeg4", 9001, "MPEG4", "", false, "/mpeg4"},
                      Make{"CamtronH264WithAudio", 100012, "H264", "&channel=1&audio=enable", false,
                           "/video0+audio1"},
                      Make{"StreamServer", 101001, "H264", "", true, "/live/1.stream"}),
    [](const ::testing::TestParamInfo<Make>& info) { return std::string(info.param.name); });

const Make kPelco{"Pelco", 10001, "H264", "&channel=1", false, "/stream1"};

// Wrong credentials: the camera refuses the DESCRIBE; no picture, no crash, and
// neither password shows up in the output or the log.
TEST_F(DirectPage, ACameraRefusingTheLoginShowsNothingAndStopsPromptly)
{
    RtspServerProcess::Options options;
    options.auth = "basic";
    options.user = kUser;
    options.password = kPassword;
    RtspServerProcess camera(options);
    open(srcOf(kPelco, camera.port(), kWrongPassword));
    showsNoPicture();
    EXPECT_EQ(camera.askedPath(kPatienceSeconds), "/stream1");
    stopsPromptly();
}

// Nothing listens on the camera's port.
TEST_F(DirectPage, ARefusingCameraShowsNothingAndStopsPromptly)
{
    open(srcOf(kPelco, LoopbackPeer::closedPort()));
    showsNoPicture();
    stopsPromptly();
}

// The camera takes the connection and never answers.
TEST_F(DirectPage, ASilentCameraShowsNothingAndStopsPromptly)
{
    LoopbackPeer camera([](const LoopbackPeer::Request&, LoopbackPeer::Writer& out) { out.pause(60000); });
    open(srcOf(kPelco, camera.port()));
    showsNoPicture();
    stopsPromptly();
    const std::vector<LoopbackPeer::Request> requests = camera.requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_THAT(requests.front().line, HasSubstr(":" + std::to_string(camera.port()) + "/stream1 RTSP/1.0"));
}

}  // namespace
