// The whole live road for H.264 as cameras send it: the GStreamer RTSP camera
// stand-in serves a recording, the direct camera session runs the RTSP client,
// whose sink feeds a window buffer with the H.264 filter, which feeds the live
// player, whose back-end keeps every picture it shows. Each shown picture is
// checked against ffmpeg's own decoding of the same recording (framemd5).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/log.h>
}

#include "BaseCameraDataHolder.h"
#include "CH264Filter.h"
#include "CLivePlayer.h"
#include "Codes.h"
#include "HTTPCamera.h"
#include "PlaybackRecording.h"
#include "PlayerFrameSink.h"
#include "PluginWindow.h"
#include "Poll.h"
#include "RecordingCache.h"
#include "RecordingVideo.h"
#include "RtspServerProcess.h"
#include "Timing.h"
#include "WindowBuffer.h"

namespace {

using Clock = std::chrono::steady_clock;
using ZOR_Player::CLivePlayer;

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kFps = 25;
constexpr int kSeconds = 4;
constexpr int kWindowBytes = 1 << 20;
// Time past the recording's own length for the session to come up and show it.
constexpr int kSlackSeconds = 30;

// Errors the decoder (or anything else on ffmpeg's log) reports meanwhile,
// and reports of RTP packets lost or dropped on the way.
std::atomic<int> complaints{0};
std::atomic<int> losses{0};
void countComplaints(void*, int level, const char* format, va_list arguments)
{
    if (level > AV_LOG_WARNING)
        return;
    char line[256];
    vsnprintf(line, sizeof line, format, arguments);
    const std::string text(line);
    if (text.find("RTP: missed") != std::string::npos || text.find("RTP: dropping") != std::string::npos ||
        text.find("overrun") != std::string::npos)
        ++losses;
    if (level <= AV_LOG_ERROR)
        ++complaints;
}

// A display back-end that notes when it showed each picture.
class TimedVideo : public RecordingVideo {
public:
    int DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture) override
    {
        {
            std::lock_guard<std::mutex> lock(timesMutex_);
            times_.push_back(Clock::now());
        }
        return RecordingVideo::DisplayImage(picture);
    }
    std::vector<Clock::time_point> times() const
    {
        std::lock_guard<std::mutex> lock(timesMutex_);
        return times_;
    }

private:
    mutable std::mutex timesMutex_;
    std::vector<Clock::time_point> times_;
};

struct Shape {
    int slices;
    bool bframes;
    int gop;  // 1: every picture an IDR picture
};

// A recording whose pictures all differ (testsrc2 moves and counts), so that
// a smeared or misplaced picture never passes for another.
std::string recording(const Shape& s)
{
    const std::string name = "live-testsrc2-slices" + std::to_string(s.slices) + (s.bframes ? "-bframes" : "") +
                             "-g" + std::to_string(s.gop) + ".mkv";
    return RecordingCache::path(LUMORRA_TEST_RECORDINGS, name, [&s] {
        return std::vector<std::string>{
            "-f", "lavfi", "-i",
            "testsrc2=size=" + std::to_string(kWidth) + "x" + std::to_string(kHeight) + ":rate=" +
                std::to_string(kFps) + ":duration=" + std::to_string(kSeconds),
            "-c:v", "libx264", "-pix_fmt", "yuv420p", "-crf", "26", "-g", std::to_string(s.gop), "-bf",
            s.bframes ? "2" : "0", "-x264-params",
            "scenecut=0" + (s.slices > 1 ? ":slices=" + std::to_string(s.slices) : std::string())};
    });
}

// A direct RTSP camera as the plug-in runs one: the holder a camera make
// leaves, its session pulling on a thread of its own into the video buffer,
// whose frames go to the live player.
struct LiveRoad {
    boost::shared_ptr<TimedVideo> output{new TimedVideo()};
    boost::shared_ptr<CLivePlayer> player;
    FB::PluginWindow window{1};
    boost::shared_ptr<WindowBuffer> video{new WindowBuffer(kWindowBytes, kWindowBytes)};
    boost::shared_ptr<BaseCameraDataHolder> holder;
    std::unique_ptr<HTTPCamera> session;
    std::future<int> pull;

    LiveRoad(int port, const std::string& transport)
    {
        player.reset(new CLivePlayer(boost::shared_ptr<ZOR_Player::PlayerEventSink>(), "cam",
                                     ZOR_Player::VideoPtr(output)));
        player->SetWindow(&window);
        player->Init(0, 0, kWidth, kHeight, CODEC_H264, "", false, kFps, kFps);
        video->setFrameSink(ZOR_Player::PlayerFrameSink::of(player.get()));
        const auto start = boost::posix_time::time_from_string("2012-03-04 05:06:07");
        holder = boost::make_shared<BaseCameraDataHolder>("vault1", "site", "Camera7", 0, "127.0.0.1", 8080, port, 554,
                                                          9003, "", "", "H264", start,
                                                          start + boost::posix_time::hours(1), 0, kFps, kFps, "", 0, 0,
                                                          "", "", 0, "000000000000");
        holder->SetProtocolTransport("RTSP", transport);
        holder->streamRequest = "h264";
        holder->videoFilter = FilterPtr(new CH264Filter(0));
        session.reset(new HTTPCamera(holder));
        if (!player->Start())
            throw std::runtime_error("the player does not start");
        if (!session->ConnectBuffers(video, BufferPtr()))
            throw std::runtime_error("the session does not connect");
        session->Play();
        pull = std::async(std::launch::async, [this] { return session->GetFrames(); });
    }
    ~LiveRoad()
    {
        stop();
        player->Stop();
    }
    void stop()
    {
        if (!pull.valid())
            return;
        session->Stop();
        pull.wait_for(std::chrono::seconds(10));
        pull = std::future<int>();
    }
};

struct Case {
    const char* name;
    Shape shape;
    const char* transport;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.name;
}

class LiveRtspPictures : public testing::TestWithParam<Case> {
protected:
    void SetUp() override { ZOR::Timing::set(1.0); }
    void TearDown() override { av_log_set_callback(av_log_default_callback); }
};

// Every shown picture is ffmpeg's, in order, nearly all are shown, and the
// decoder never complains. Over UDP on loopback a packet may be
// lost on a loaded machine (libavformat reports it), and the pictures that
// depend on it are concealed: then the pictures equal to ffmpeg's must still
// come once each, in order, and make up most of the stream.
TEST_P(LiveRtspPictures, ShownPicturesAreFfmpegsOwnInOrder)
{
    const Case& c = GetParam();
    const std::string path = recording(c.shape);
    const std::vector<std::string> oracle = PlaybackRecording::oracle(path);
    ASSERT_EQ(oracle.size(), static_cast<std::size_t>(kFps * kSeconds));
    std::map<std::string, int> index;
    for (std::size_t i = 0; i < oracle.size(); ++i)
        index[oracle[i]] = static_cast<int>(i);
    ASSERT_EQ(index.size(), oracle.size()) << "every picture of the recording differs";

    RtspServerProcess::Options options;
    options.h264 = path;
    RtspServerProcess server(options);
    complaints = 0;
    losses = 0;
    av_log_set_callback(countComplaints);
    LiveRoad road(server.port(), c.transport);
    // The pictures of the stream's last 0.4 s may stay behind when the camera
    // ends it (in the client, the filter, the decoder's B-picture delay), and
    // on a loaded machine the display may skip one to work off a backlog.
    const std::size_t nearlyAll = oracle.size() - kFps * 2 / 5;
    // Until the camera ends the stream, then what the player still shows: a
    // player behind on a loaded machine works off its queue, so it is done
    // once no picture came for half a second.
    Poll::until([&] { return road.pull.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                kSeconds + kSlackSeconds);
    std::size_t seen = road.output->times().size();
    auto lastNew = Clock::now();
    Poll::until(
        [&] {
            const std::size_t now = road.output->times().size();
            if (now != seen) {
                seen = now;
                lastNew = Clock::now();
            }
            return Clock::now() - lastNew >= std::chrono::milliseconds(500);
        },
        kSlackSeconds);
    road.stop();
    const int complained = complaints.load();
    const int lost = losses.load();
    av_log_set_callback(av_log_default_callback);

    const auto pictures = road.output->pictures();
    const auto times = road.output->times();
    std::vector<int> shown;
    for (const auto& p : pictures) {
        const auto found = index.find(PlaybackRecording::md5(p->picture()));
        shown.push_back(found == index.end() ? -1 : found->second);
    }
    std::vector<int> equal;
    std::copy_if(shown.begin(), shown.end(), std::back_inserter(equal), [](int i) { return i >= 0; });
    double seconds = 0;
    if (times.size() > 1)
        seconds = std::chrono::duration<double>(times.back() - times.front()).count();
    std::printf("%s: %zu pictures shown, %zu equal to ffmpeg's, %.1f equal pictures a second, %d losses reported\n",
                c.name, pictures.size(), equal.size(), seconds > 0 ? equal.size() / seconds : 0.0, lost);

    std::string order;
    for (int i : shown)
        order += " " + std::to_string(i);
    EXPECT_TRUE(std::is_sorted(equal.begin(), equal.end()) &&
                std::adjacent_find(equal.begin(), equal.end()) == equal.end())
        << "pictures equal to ffmpeg's come once each, in order (-1: none of ffmpeg's):" << order;
    const bool tcp = std::string(c.transport) == "TCP";
    if (tcp || lost == 0) {
        EXPECT_EQ(lost, 0);
        EXPECT_EQ(equal.size(), shown.size()) << "every picture shown is ffmpeg's";
        EXPECT_GE(equal.size(), nearlyAll) << "shown:" << order;
        EXPECT_EQ(complained, 0) << "the decoder was given whole pictures";
    } else {
        // A lost packet spoils its picture and those that refer to it, up to
        // the next key picture a second later: two losses at worst cost half.
        // A sliced stream cut wrongly shows one picture in twenty-five.
        EXPECT_GE(equal.size() * 2, oracle.size());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LiveRtspPictures,
    testing::Values(Case{"OneSliceTcp", {1, false, 25}, "TCP"}, Case{"OneSliceUdp", {1, false, 25}, "UDP"},
                    Case{"FourSlicesTcp", {4, false, 25}, "TCP"}, Case{"FourSlicesUdp", {4, false, 25}, "UDP"},
                    Case{"EightSlicesTcp", {8, false, 25}, "TCP"}, Case{"EightSlicesUdp", {8, false, 25}, "UDP"},
                    Case{"OneSliceBFramesTcp", {1, true, 25}, "TCP"}, Case{"OneSliceBFramesUdp", {1, true, 25}, "UDP"},
                    Case{"FourSlicesBFramesTcp", {4, true, 25}, "TCP"},
                    Case{"FourSlicesBFramesUdp", {4, true, 25}, "UDP"},
                    Case{"EightSlicesBFramesTcp", {8, true, 25}, "TCP"},
                    Case{"EightSlicesBFramesUdp", {8, true, 25}, "UDP"},
                    // Every picture an IDR picture, the parameter sets in the
                    // session description only (after the first picture).
                    Case{"AllKeyOneSliceTcp", {1, false, 1}, "TCP"}, Case{"AllKeyFourSlicesUdp", {4, false, 1}, "UDP"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
