// The RTSP client against GStreamer's RTSP server (tools/rtsp-server) serving
// the time-coded recordings, and against a scripted peer for the answers a
// real server does not give.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "CH264Filter.h"
#include "CMPEG4Filter.h"
#include "CZORRTSPClient.h"
#include "MemorySink.h"
#include "Poll.h"
#include "RecordingSink.h"
#include "RtspServerProcess.h"
#include "ScriptedCamera.h"
#include "ScriptedRtspPeer.h"
#include "TimeCodedRecording.h"
#include "Timing.h"
#include "WindowBuffer.h"
#include "Sanitized.h"

using ZOR::CZORRTSPClient;
using ZOR::RTSPClientPtr;
using ZOR::StopSignal;
using ZOR::StopSignalPtr;

namespace {

typedef std::chrono::steady_clock Clock;

// A stop ends the run within the client's own bounds: the interrupt check,
// then the TEARDOWN's budget; the rest is room for a loaded machine. A run
// blocked in a socket wait would take the request time-out (10 s).
constexpr long kStopBoundMs = CZORRTSPClient::kStopLatency + CZORRTSPClient::kTeardownBudget + 800;

// A target that keeps every delivery as it came, with its time, and tells
// whether its filter knew the parameter sets when the first one came.
class UnitTarget : public IAbstractBuffer {
public:
    // filter, sink: every delivery also goes through a window buffer with
    // that filter to that sink.
    UnitTarget(FilterPtr filter = FilterPtr(), FrameSinkPtr sink = FrameSinkPtr())
    {
        if (filter) {
            window_.reset(new WindowBuffer(kWindowCapacity, kWindowCapacity));
            window_->setFilter(filter);
            window_->setFrameSink(sink);
        }
    }
    boost::posix_time::ptime AddDataBlock(const char* data, int length, timeval time) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (units_.empty() && window_) {
            auto h264 = boost::dynamic_pointer_cast<CH264Filter>(window_->getFilter());
            setsFirst_ = h264 && h264->hasParameterSets();
        }
        units_.emplace_back(data, static_cast<std::size_t>(length));
        times_.push_back(toMicroseconds(&time));
        last_ = Clock::now();
        if (window_)
            window_->AddDataBlock(data, length, time);
        return epoch();
    }
    FramePtr popFrame() override { return {}; }
    int available() override { return 0; }
    void reset() override {}
    boost::shared_ptr<ZOR::SharedEvent<ICamera>> getEvent() override { return {}; }
    void setFilter(FilterPtr) override {}
    FilterPtr getFilter() override { return window_ ? window_->getFilter() : FilterPtr(); }
    void resyncTime() override { ++resyncs_; }

    std::vector<std::string> units() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return units_;
    }
    std::vector<std::int64_t> times() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return times_;
    }
    std::size_t count() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return units_.size();
    }
    Clock::time_point last() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }
    bool setsFirst() const { return setsFirst_; }
    int resyncs() const { return resyncs_.load(); }

private:
    static constexpr int kWindowCapacity = 1 << 20;
    mutable std::mutex mutex_;
    std::unique_ptr<WindowBuffer> window_;
    std::vector<std::string> units_;
    std::vector<std::int64_t> times_;
    Clock::time_point last_;
    bool setsFirst_ = false;
    std::atomic<int> resyncs_{0};
};
typedef boost::shared_ptr<UnitTarget> UnitTargetPtr;

// One client run on a thread of its own, as the loader thread runs it.
class Session {
public:
    Session(int port, const std::string& path, const std::string& transport, const std::string& user = "",
            const std::string& password = "", bool withAudio = false, FilterPtr filter = FilterPtr())
        : client(new CZORRTSPClient()),
          signal(new StopSignal()),
          sink(new RecordingSink()),
          video(new UnitTarget(filter, sink)),
          audio(new UnitTarget())
    {
        client->setHost("127.0.0.1", port);
        client->setCredentials(user, password);
        client->prepare(transport, path, 5);
        signal->Reset();
        thread = std::thread([this, withAudio] {
            if (withAudio)
                client->runWithCallback(signal, video, nullptr, audio);
            else
                client->run(signal, video, nullptr, false);
            ended = Clock::now();
            done = true;
        });
    }
    ~Session()
    {
        signal->Stop();
        thread.join();
    }
    bool waitUnits(std::size_t n, double seconds = 30)
    {
        return Poll::until([&] { return video->count() >= n || done; }, seconds) && video->count() >= n;
    }
    bool waitEnd(double seconds = 30) { return Poll::until([&] { return done.load(); }, seconds); }

    RTSPClientPtr client;
    StopSignalPtr signal;
    boost::shared_ptr<RecordingSink> sink;
    UnitTargetPtr video;
    UnitTargetPtr audio;
    std::atomic<bool> done{false};
    Clock::time_point ended;
    std::thread thread;
};

bool startsWithStartCode(const std::string& unit)
{
    return (unit.size() >= 3 && unit.compare(0, 3, std::string("\0\0\1", 3)) == 0) ||
           (unit.size() >= 4 && unit.compare(0, 4, std::string("\0\0\0\1", 4)) == 0);
}

int nalType(const std::string& unit)
{
    return static_cast<unsigned char>(unit[0]) & 0x1f;
}

// The numbers the pictures show, decoding the given blocks in order.
std::vector<int> pictureNumbers(AVCodecID codec, const std::vector<std::string>& blocks, const std::string& extradata = "")
{
    std::vector<int> numbers;
    const AVCodec* decoder = avcodec_find_decoder(codec);
    AVCodecContext* context = avcodec_alloc_context3(decoder);
    if (codec == AV_CODEC_ID_H264)
        context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    if (!extradata.empty()) {
        context->extradata = static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(context->extradata, extradata.data(), extradata.size());
        context->extradata_size = static_cast<int>(extradata.size());
    }
    avcodec_open2(context, decoder, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    auto drain = [&] {
        while (avcodec_receive_frame(context, picture) == 0)
            numbers.push_back(TimeCodedRecording::decode(picture->width, picture->height, [&](int x, int y) {
                return picture->data[0][y * picture->linesize[0] + x];
            }));
    };
    for (const std::string& block : blocks) {
        av_new_packet(packet, static_cast<int>(block.size()));
        std::memcpy(packet->data, block.data(), block.size());
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        drain();
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return numbers;
}

std::vector<std::string> frameBytes(const RecordingSink& sink)
{
    std::vector<std::string> frames;
    for (const FramePtr& frame : sink.frames())
        frames.emplace_back(reinterpret_cast<const char*>(frame->data()), static_cast<std::size_t>(frame->length()));
    return frames;
}

// The resident memory of this process, in bytes.
long residentBytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, 6, "VmRSS:") == 0)
            return std::atol(line.c_str() + 6) * 1024;
    return 0;
}

// Pictures numbered from 0 without a gap.
void expectCounting(const std::vector<int>& numbers, std::size_t atLeast)
{
    ASSERT_GE(numbers.size(), atLeast);
    for (std::size_t i = 0; i < numbers.size(); ++i)
        ASSERT_EQ(numbers[i], static_cast<int>(i)) << "picture " << i;
}

}  // namespace

// H.264 arrives one whole NAL unit per delivery, without start code, the
// parameter sets at the filter before the first, and decodes to the
// recording's pictures in order, on either transport; multi-slice pictures
// arrive slice by slice under one time.
TEST(RtspClient, H264UnitsDecodeOverUdpAndTcp)
{
    RtspServerProcess server;
    struct Case {
        const char* transport;
        const char* mount;
        int slices;
    } cases[] = {{"UDP", "h264", 1}, {"TCP", "h264", 1}, {"TCP", "h264-slices", 4}, {"UDP", "h264-slices", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.transport) + " " + c.mount);
        Session session(server.port(), c.mount, c.transport, "", "", false, FilterPtr(new CH264Filter(0)));
        EXPECT_EQ(session.client->overTcp(), std::string(c.transport) == "TCP");
        ASSERT_TRUE(session.waitUnits(20 * c.slices));
        session.signal->Stop();
        ASSERT_TRUE(session.waitEnd());
        EXPECT_EQ(session.client->getStatus(), RESULT_ENDED);

        std::vector<std::string> units = session.video->units();
        std::vector<std::int64_t> times = session.video->times();
        EXPECT_TRUE(session.video->setsFirst());
        std::vector<std::int64_t> sliceTimes;
        for (std::size_t i = 0; i < units.size(); ++i) {
            ASSERT_FALSE(startsWithStartCode(units[i]));
            ASSERT_EQ(static_cast<unsigned char>(units[i][0]) & 0x80, 0);
            ASSERT_GE(nalType(units[i]), 1);
            ASSERT_LE(nalType(units[i]), 12);
            if (nalType(units[i]) == 1 || nalType(units[i]) == 5) {
                if (sliceTimes.empty()) {
                    EXPECT_EQ(nalType(units[i]), 5) << "the first picture is a key picture";
                }
                sliceTimes.push_back(times[i]);
            }
        }
        // The slices of one picture share its time.
        std::size_t run = 1;
        for (std::size_t i = 1; i < sliceTimes.size(); ++i) {
            if (sliceTimes[i] == sliceTimes[i - 1]) {
                ++run;
                continue;
            }
            ASSERT_EQ(run, static_cast<std::size_t>(c.slices)) << "slice " << i;
            run = 1;
        }

        // Through the H.264 filter, as a player gets them (a slice a frame:
        // the decoder takes partial pictures).
        expectCounting(pictureNumbers(AV_CODEC_ID_H264, frameBytes(*session.sink)), 18);
    }
}

// MPEG-4 delivers the session description's configuration first, then whole
// frames; JPEG over RTP whole pictures with their headers. Both decode to the
// recording's pictures in order.
TEST(RtspClient, Mpeg4ConfigurationFirstAndWholeJpegPictures)
{
    RtspServerProcess server;
    {
        Session session(server.port(), "mpeg4", "TCP", "", "", false, FilterPtr(new CMPEG4Filter(0)));
        ASSERT_TRUE(session.waitUnits(15));
        session.signal->Stop();
        ASSERT_TRUE(session.waitEnd());
        std::vector<std::string> units = session.video->units();
        // Visual object sequence or video object first, with a video object
        // layer header (start codes 0x20 to 0x2F) in it.
        const std::string& config = units.front();
        ASSERT_GE(config.size(), 4u);
        EXPECT_EQ(config.compare(0, 3, std::string("\0\0\1", 3)), 0);
        bool vol = false;
        for (std::size_t i = 0; i + 3 < config.size(); ++i)
            vol = vol || (config.compare(i, 3, std::string("\0\0\1", 3)) == 0 && (config[i + 3] & 0xf0) == 0x20);
        EXPECT_TRUE(vol);
        // Through the MPEG-4 filter, as a player gets them.
        expectCounting(pictureNumbers(AV_CODEC_ID_MPEG4, frameBytes(*session.sink)), 12);
    }
    {
        Session session(server.port(), "jpeg", "UDP");
        ASSERT_TRUE(session.waitUnits(15));
        session.signal->Stop();
        ASSERT_TRUE(session.waitEnd());
        std::vector<std::string> units = session.video->units();
        for (const std::string& unit : units) {
            ASSERT_GE(unit.size(), 4u);
            EXPECT_EQ(unit.compare(0, 2, "\xff\xd8"), 0);
            EXPECT_EQ(unit.compare(unit.size() - 2, 2, "\xff\xd9"), 0);
        }
        expectCounting(pictureNumbers(AV_CODEC_ID_MJPEG, units), 15);
    }
}

// Audio payloads reach the audio target, a block per delivery, video the
// video target; run without an audio target drops the audio.
TEST(RtspClient, AudioReachesTheAudioTarget)
{
    RtspServerProcess server;
    struct Case {
        const char* mount;
        std::size_t blockSize;  // 0: varies
    } cases[] = {{"h264-pcmu", 160}, {"h264-g726", 0}, {"h264-aac", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mount);
        Session session(server.port(), c.mount, "TCP", "", "", true);
        ASSERT_TRUE(Poll::until([&] { return session.audio->count() >= 20 && session.video->count() >= 10; }));
        session.signal->Stop();
        ASSERT_TRUE(session.waitEnd());
        EXPECT_TRUE(session.client->getFlag());
        for (const std::string& block : session.audio->units()) {
            if (c.blockSize)
                ASSERT_EQ(block.size(), c.blockSize);
            else
                ASSERT_GT(block.size(), 0u);
        }
        for (const std::string& unit : session.video->units())
            ASSERT_LE(nalType(unit), 12);
    }
    Session videoOnly(server.port(), "h264-pcmu", "TCP");
    ASSERT_TRUE(videoOnly.waitUnits(10));
    EXPECT_EQ(videoOnly.audio->count(), 0u);
    EXPECT_FALSE(videoOnly.client->getFlag());
}

// Right credentials play, wrong ones end the run with 10011 and 30002 before
// any data; Basic and Digest; a password with reserved characters; none of
// it (nor its encoded form) appears in any output.
TEST(RtspClient, CredentialsBasicAndDigestNeverShown)
{
    const std::string user = "cam user";
    const std::string password = "p@ss:w/rd%41 secret";
    for (const char* auth : {"basic", "digest"}) {
        SCOPED_TRACE(auth);
        RtspServerProcess::Options options;
        options.auth = auth;
        options.user = user;
        options.password = password;
        RtspServerProcess server(options);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        {
            Session right(server.port(), "h264", "TCP", user, password);
            EXPECT_TRUE(right.waitUnits(5));
        }
        Session wrong(server.port(), "h264", "TCP", user, "not" + password);
        EXPECT_TRUE(wrong.waitEnd());
        const std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(wrong.client->getStatus(), RESULT_COMPLETE);
        EXPECT_EQ(wrong.signal->getState(), STOP_PACKETS_STOPPED);
        EXPECT_EQ(wrong.video->count(), 0u);
        for (const std::string& secret : {std::string("p@ss"), std::string("secret"), std::string("p%40ss")})
            EXPECT_EQ(output.find(secret), std::string::npos) << secret << " in: " << output;
    }
}

// A camera that goes quiet ends the run with 30001 once the (scaled) no-data
// time has passed since the last unit; a camera that ends its stream ends
// the run with 10011, also for a run given no stop signal.
TEST(RtspClient, SilenceAndEndOfStream)
{
    ZOR::Timing::set(0.05);
    const long watchdog = ZOR::Timing::ms(ZOR::MemorySink::kNoDataTimeout);
    RtspServerProcess::Options options;
    options.silentAfter = 1.0;
    RtspServerProcess server(options);
    for (const char* transport : {"UDP", "TCP"}) {
        SCOPED_TRACE(transport);
        Session silent(server.port(), "silent", transport);
        ASSERT_TRUE(silent.waitUnits(5));
        ASSERT_TRUE(silent.waitEnd());
        EXPECT_EQ(silent.signal->getState(), STOP_NO_DATA);
        EXPECT_EQ(silent.client->getStatus(), RESULT_COMPLETE);
        const long quiet =
            std::chrono::duration_cast<std::chrono::milliseconds>(silent.ended - silent.video->last()).count();
        // The watchdog counts in ticks of 500 ms (scaled) from the last unit.
        EXPECT_GE(quiet, watchdog - ZOR::Timing::ms(ZOR::Watchdog::kTick));
        EXPECT_LE(quiet, watchdog + 2 * ZOR::Timing::ms(ZOR::Watchdog::kTick) + 2000);
    }
    ZOR::Timing::set(1.0);

    for (const char* transport : {"UDP", "TCP"}) {
        SCOPED_TRACE(transport);
        RTSPClientPtr client(new CZORRTSPClient());
        client->setHost("127.0.0.1", server.port());
        client->prepare(transport, "ends", 5);
        UnitTargetPtr video(new UnitTarget());
        client->run(StopSignalPtr(), video, nullptr, false);
        EXPECT_EQ(client->getStatus(), RESULT_COMPLETE);
        EXPECT_GE(video->count(), 15u);  // two seconds at ten pictures a second
    }
}

// A stop from another thread ends the run promptly with 10005, and the
// camera is told (TEARDOWN).
TEST(RtspClient, StopFromAnotherThreadTearsDown)
{
    RtspServerProcess server;
    for (const char* transport : {"UDP", "TCP"}) {
        SCOPED_TRACE(transport);
        Session session(server.port(), "h264", transport);
        ASSERT_TRUE(session.waitUnits(5));
        const Clock::time_point stopped = Clock::now();
        session.signal->Stop();
        ASSERT_TRUE(session.waitEnd());
        EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(session.ended - stopped).count(), kStopBoundMs);
        EXPECT_EQ(session.client->getStatus(), RESULT_ENDED);
        EXPECT_EQ(session.signal->getState(), STOP_REQUESTED);
        EXPECT_TRUE(server.sawTeardown(10));
    }
}

// Refusals at each step of the set-up end the run with 10011 and 30002; every
// request names the application "ZORVaultor"; a host that cannot be a host makes no
// session (10008).
TEST(RtspClient, RefusedStepsEndTheRun)
{
    typedef ScriptedRtspPeer::Answer Answer;
    auto status = [](int code, const char* reason) {
        Answer answer;
        answer.status = code;
        answer.reason = reason;
        return answer;
    };
    struct Case {
        const char* name;
        ScriptedRtspPeer::Script script;
        const char* lastMethod;
    } cases[] = {
        {"OPTIONS 500", [&](const std::string&, const std::string&) { return status(500, "Internal Server Error"); },
         "OPTIONS"},
        {"DESCRIBE 404",
         [&](const std::string& method, const std::string&) {
             return method == "OPTIONS" ? Answer() : status(404, "Not Found");
         },
         "DESCRIBE"},
        {"no media",
         [&](const std::string& method, const std::string&) {
             return method == "DESCRIBE" ? ScriptedRtspPeer::description(false) : Answer();
         },
         "DESCRIBE"},
        {"PLAY 454",
         [&](const std::string& method, const std::string&) {
             if (method == "DESCRIBE")
                 return ScriptedRtspPeer::description(true);
             if (method == "SETUP")
                 return ScriptedRtspPeer::tcpSetup();
             return method == "PLAY" ? status(454, "Session Not Found") : Answer();
         },
         "PLAY"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedRtspPeer peer(c.script);
        Session session(peer.port(), "cam", "TCP");
        ASSERT_TRUE(session.waitEnd());
        EXPECT_EQ(session.client->getStatus(), RESULT_COMPLETE);
        EXPECT_EQ(session.signal->getState(), STOP_PACKETS_STOPPED);
        std::vector<std::string> methods = peer.methods();
        ASSERT_FALSE(methods.empty());
        EXPECT_NE(std::find(methods.begin(), methods.end(), c.lastMethod), methods.end());
        for (const std::string& agent : peer.userAgents())
            EXPECT_EQ(agent, "ZORVaultor");
    }

    {
        // A stop while a request waits for its answer ends the run at once.
        ScriptedRtspPeer stalling([](const std::string& method, const std::string&) {
            if (method == "DESCRIBE")
                std::this_thread::sleep_for(std::chrono::seconds(2));
            return Answer();
        });
        Session session(stalling.port(), "cam", "TCP");
        ASSERT_TRUE(Poll::until([&] { return stalling.methods().size() >= 2; }));
        const Clock::time_point stopped = Clock::now();
        session.signal->Stop();
        ASSERT_TRUE(session.waitEnd());
        EXPECT_LE(std::chrono::duration_cast<std::chrono::milliseconds>(session.ended - stopped).count(), kStopBoundMs);
        EXPECT_EQ(session.client->getStatus(), RESULT_ENDED);
        EXPECT_EQ(session.signal->getState(), STOP_REQUESTED);
    }

    RTSPClientPtr client(new CZORRTSPClient());
    client->setHost("no host/../x", 554);
    client->prepare("TCP", "cam", 5);
    StopSignalPtr signal(new StopSignal());
    signal->Reset();
    client->run(signal, UnitTargetPtr(new UnitTarget()), nullptr, false);
    EXPECT_EQ(client->getStatus(), RESULT_CONNECT_FAILED);
    EXPECT_EQ(client->start(signal, BufferPtr(), true), RESULT_ERROR);
    client->prepare("tcp", "cam", 5);
    EXPECT_TRUE(client->overTcp());  // set once, never cleared
    RTSPClientPtr udp(new CZORRTSPClient());
    udp->prepare("tcp", "cam", 5);
    EXPECT_FALSE(udp->overTcp());
}

// Once RTCP has tied both streams to the sender's clock, the video target is
// re-based once, and the units carry the sender's time (on this host, close
// to the arrival time) in order.
TEST(RtspClient, SenderClockOnceSynchronised)
{
    RtspServerProcess server;
    Session session(server.port(), "h264-pcmu", "UDP", "", "", true);
    ASSERT_TRUE(Poll::until([&] { return session.video->resyncs() > 0; }, 30));
    const std::size_t synchronisedAt = session.video->count();
    ASSERT_TRUE(session.waitUnits(synchronisedAt + 20));
    session.signal->Stop();
    ASSERT_TRUE(session.waitEnd());
    EXPECT_EQ(session.video->resyncs(), 1);
    const std::vector<std::int64_t> times = session.video->times();
    timeval now{};
    gettimeofday(&now, nullptr);
    for (std::size_t i = synchronisedAt + 1; i < times.size(); ++i)
        ASSERT_GE(times[i], times[i - 1]) << "unit " << i;
    EXPECT_LT(std::llabs(times.back() - IAbstractBuffer::toMicroseconds(&now)), 2 * IAbstractBuffer::kMicrosecondsPerSecond);
}

// A camera may list tracks the page does not use: only the video is set up,
// and the audio only with an audio target; a refused audio SETUP costs only
// the sound; a data track (metadata) is never set up, and nothing of it
// reaches the video filter. The pictures decode in order through the H.264
// filter in every case.
TEST(RtspClient, OnlyTheTracksUsedAreSetUp)
{
    struct Case {
        const char* name;
        int audioSetupStatus;
        bool withAudio;
        std::vector<std::string> setups;  // the tracks asked for, in order
    } cases[] = {
        {"audio refused", 404, true, {"trackID=0", "trackID=1", "trackID=0"}},
        {"no audio target", 200, false, {"trackID=0"}},
        {"audio target", 200, true, {"trackID=0", "trackID=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCamera::Options options;
        options.audioTrack = true;
        options.audioSetupStatus = c.audioSetupStatus;
        options.dataTrack = true;
        ScriptedCamera camera(options);
        Session session(camera.port(), "cam", "TCP", "", "", c.withAudio, FilterPtr(new CH264Filter(0)));
        ASSERT_TRUE(session.waitUnits(30));
        session.signal->Stop();
        ASSERT_TRUE(session.waitEnd());
        EXPECT_EQ(session.client->getStatus(), RESULT_ENDED);

        std::vector<std::string> setups = camera.setups();
        ASSERT_EQ(setups.size(), c.setups.size()) << ::testing::PrintToString(setups);
        for (std::size_t i = 0; i < setups.size(); ++i)
            EXPECT_NE(setups[i].find(c.setups[i]), std::string::npos) << setups[i];
        for (const std::string& unit : session.video->units()) {
            ASSERT_EQ(unit.find("MetadataStream"), std::string::npos);
            ASSERT_LE(nalType(unit), 12);
        }
        expectCounting(pictureNumbers(AV_CODEC_ID_H264, frameBytes(*session.sink)), 8);
    }
}

// A data track that goes on sending while the video is quiet does not keep
// the session alive: the no-data watchdog ends it as it would without.
TEST(RtspClient, ADataTrackDoesNotHideADeadVideo)
{
    ZOR::Timing::set(0.05);
    const long watchdog = ZOR::Timing::ms(ZOR::MemorySink::kNoDataTimeout);
    ScriptedCamera::Options options;
    options.dataTrack = true;
    options.pictures = 10;
    ScriptedCamera camera(options);
    Session session(camera.port(), "cam", "TCP", "", "", false, FilterPtr(new CH264Filter(0)));
    ASSERT_TRUE(session.waitUnits(10));
    ASSERT_TRUE(session.waitEnd());
    ZOR::Timing::set(1.0);
    EXPECT_EQ(session.signal->getState(), STOP_NO_DATA);
    const long quiet = std::chrono::duration_cast<std::chrono::milliseconds>(session.ended - session.video->last()).count();
    EXPECT_LE(quiet, watchdog + 2 * ZOR::Timing::ms(ZOR::Watchdog::kTick) + 2000);
    for (const std::string& unit : session.video->units())
        ASSERT_EQ(unit.find("MetadataStream"), std::string::npos);
    EXPECT_GT(camera.sent(), 0u);
}

// An H.264 unit whose fragments never end (parameter sets, an FU-A start,
// then middle fragments at about 32 MB/s) holds at most the unit limit: the
// process's memory stays bounded, nothing of the endless unit is handed on,
// a stop ends the session at once, and so does the no-data watchdog (no unit
// came since the parameter sets).
TEST(RtspClient, AnEndlessFragmentHoldsBoundedMemoryAndStopsPromptly)
{
    // Far below what the flood sends in its time, far above the unit limit
    // and what the session needs besides.
    constexpr long kMemoryBound = 64L << 20;
    constexpr double kFloodSeconds = 4;
    {
        ScriptedCamera::Options options;
        options.floodSeconds = 60;
        ScriptedCamera camera(options);
        const long before = residentBytes();
        Session session(camera.port(), "cam", "TCP", "", "", false, FilterPtr(new CH264Filter(0)));
        long peak = before;
        const Clock::time_point start = Clock::now();
        while (Clock::now() - start < std::chrono::duration<double>(kFloodSeconds) && !session.done) {
            peak = std::max(peak, residentBytes());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        const std::size_t flooded = camera.sent();
        const Clock::time_point stopped = Clock::now();
        session.signal->Stop();
        ASSERT_TRUE(session.waitEnd());
        const long stopMs = std::chrono::duration_cast<std::chrono::milliseconds>(session.ended - stopped).count();
        std::cout << "flood: " << flooded / 1000000 << " MB sent in " << kFloodSeconds << " s, memory grew by "
                  << (peak - before) / 1000000 << " MB at most, the stop took " << stopMs << " ms" << std::endl;
        EXPECT_GT(flooded, static_cast<std::size_t>(2 * CZORRTSPClient::kMaxUnit)) << "the flood did not flow";
        // Under AddressSanitizer freed blocks are kept aside (hundreds of
        // megabytes of a flood's packets): the resident memory tells nothing
        // of what the client holds.
        if (!kSanitized) {
            EXPECT_LT(peak - before, kMemoryBound);
        }
        EXPECT_LE(stopMs, kStopBoundMs);
        EXPECT_EQ(session.client->getStatus(), RESULT_ENDED);
        for (const std::string& unit : session.video->units())
            EXPECT_TRUE(nalType(unit) == 7 || nalType(unit) == 8) << nalType(unit) << " of " << unit.size() << " bytes";
    }
    {
        ZOR::Timing::set(0.05);
        const long watchdog = ZOR::Timing::ms(ZOR::MemorySink::kNoDataTimeout);
        ScriptedCamera::Options options;
        options.floodSeconds = 60;
        ScriptedCamera camera(options);
        const Clock::time_point start = Clock::now();
        Session session(camera.port(), "cam", "TCP");
        ASSERT_TRUE(session.waitEnd(20));
        ZOR::Timing::set(1.0);
        EXPECT_EQ(session.signal->getState(), STOP_NO_DATA);
        // From the parameter sets, the last units that came.
        const long quiet =
            std::chrono::duration_cast<std::chrono::milliseconds>(session.ended - std::max(start, session.video->last()))
                .count();
        std::cout << "the flooded session ended " << quiet << " ms after its last unit (watchdog " << watchdog
                  << " ms)" << std::endl;
        EXPECT_LE(quiet, watchdog + 2 * ZOR::Timing::ms(ZOR::Watchdog::kTick) + kStopBoundMs);
    }
}
