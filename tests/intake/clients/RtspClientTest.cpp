// The RTSP client against GStreamer's RTSP server (tools/rtsp-server) serving
// the time-coded recordings, and against a scripted peer for the answers a
// real server does not give.
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "CH264Filter.h"
#include "CZORRTSPClient.h"
#include "Poll.h"
#include "RecordingSink.h"
#include "RtspServerProcess.h"
#include "ScriptedRtspPeer.h"
#include "TimeCodedRecording.h"
#include "Timing.h"
#include "WindowBuffer.h"

using ZOR::CZORRTSPClient;
using ZOR::RTSPClientPtr;
using ZOR::StopSignal;
using ZOR::StopSignalPtr;

namespace {

typedef std::chrono::steady_clock Clock;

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
                if (sliceTimes.empty())
                    EXPECT_EQ(nalType(units[i]), 5) << "the first picture is a key picture";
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
        std::vector<std::string> frames;
        for (const FramePtr& frame : session.sink->frames())
            frames.emplace_back(reinterpret_cast<const char*>(frame->data()), static_cast<std::size_t>(frame->length()));
        expectCounting(pictureNumbers(AV_CODEC_ID_H264, frames), 18);
    }
}
