#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

#include "LivePicturePool.h"
#include "Recordings.h"
#include "Sanitized.h"

using ZOR_Player::LivePicturePool;

namespace {

struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Picture = std::unique_ptr<AVFrame, FrameFree>;

// This process's resident memory in KiB (VmRSS).
long residentKiB()
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// Every picture of a recording, decoded by a one-thread decoder that takes
// its buffers from the pool when there is one, else from its own.
std::vector<Picture> decodeAll(const std::string& path, LivePicturePool* pool)
{
    std::vector<Picture> pictures;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0) {
        ADD_FAILURE() << "cannot open " << path;
        return pictures;
    }
    avformat_find_stream_info(format, nullptr);
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVCodec* codec = avcodec_find_decoder(format->streams[stream]->codecpar->codec_id);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, format->streams[stream]->codecpar);
    context->thread_count = 1;
    EXPECT_EQ(avcodec_open2(context, codec, nullptr), 0);
    if (pool)
        pool->Attach(context);
    AVPacket* packet = av_packet_alloc();
    const auto receive = [&] {
        for (;;) {
            Picture picture(av_frame_alloc());
            if (avcodec_receive_frame(context, picture.get()) < 0)
                break;
            pictures.push_back(std::move(picture));
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream && avcodec_send_packet(context, packet) >= 0)
            receive();
        av_packet_unref(packet);
    }
    avcodec_send_packet(context, nullptr);
    receive();
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return pictures;
}

bool samePicture(const AVFrame* a, const AVFrame* b)
{
    if (a->width != b->width || a->height != b->height || a->format != b->format)
        return false;
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? a->height : (a->height + 1) / 2;
        const int columns = plane == 0 ? a->width : (a->width + 1) / 2;
        for (int y = 0; y < rows; ++y)
            if (std::memcmp(a->data[plane] + static_cast<std::ptrdiff_t>(y) * a->linesize[plane],
                            b->data[plane] + static_cast<std::ptrdiff_t>(y) * b->linesize[plane],
                            static_cast<std::size_t>(columns)) != 0)
                return false;
    }
    return true;
}

}  // namespace

// A burst of pictures held at once (a queue filled by a camera's first
// seconds) comes back when they are let go: the pool keeps its few spares,
// reuses them, and gives every other buffer back to the system; a buffer of
// another size replaces the spares of the old one.
TEST(LivePicturePool, ABurstGoesBackToTheSystemBeyondTheSpares)
{
    constexpr std::size_t kSize = 1382400 + 4096;  // a 720p picture in 4:2:0, and some
    const struct {
        std::size_t burst, spares;
    } cases[] = {{50, 8}, {8, 8}, {3, 8}, {20, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.burst << " held, " << c.spares << " spares");
        std::shared_ptr<LivePicturePool> pool = LivePicturePool::Create(c.spares);
        const long before = residentKiB();
        std::vector<AVBufferRef*> held;
        for (std::size_t i = 0; i < c.burst; ++i) {
            held.push_back(pool->Get(kSize));
            ASSERT_NE(held.back(), nullptr);
            std::memset(held.back()->data, static_cast<int>(i), kSize);  // resident
        }
        EXPECT_EQ(pool->HandedOut(), c.burst);
        const long full = residentKiB();
        EXPECT_GE(full - before, static_cast<long>(c.burst * kSize / 1024 * 9 / 10));
        for (AVBufferRef*& buffer : held)
            av_buffer_unref(&buffer);
        const std::size_t kept = std::min(c.burst, c.spares);
        EXPECT_EQ(pool->HandedOut(), 0u);
        EXPECT_EQ(pool->Spare(), kept);
        const long returned = static_cast<long>((c.burst - kept) * kSize / 1024);
        // Up to a MiB for the process's own bookkeeping meanwhile (the thread
        // sanitizer's shadow pages among it); AddressSanitizer's quarantine
        // moves the figure further.
        constexpr long kSlackKiB = 1024;
        if (!kSanitized) {
            EXPECT_LE(residentKiB() - before, full - before - returned * 9 / 10 + kSlackKiB);
        }

        AVBufferRef* again = pool->Get(kSize);
        ASSERT_NE(again, nullptr);
        EXPECT_EQ(pool->Spare(), kept > 0 ? kept - 1 : 0) << "a spare is reused";
        AVBufferRef* other = pool->Get(kSize / 4);
        ASSERT_NE(other, nullptr);
        EXPECT_EQ(pool->Spare(), 0u) << "the spares of the old size go";
        av_buffer_unref(&again);
        EXPECT_EQ(pool->Spare(), 0u) << "a buffer of the old size is not kept";
        av_buffer_unref(&other);
        EXPECT_EQ(pool->Spare(), c.spares > 0 ? 1u : 0u);
    }
}

// A decoder given the pool decodes into its buffers exactly what it decodes
// into its own, and the pictures stay readable after the decoder and every
// other reference to the pool are gone.
TEST(LivePicturePool, PicturesDecodedIntoItAreFfmpegsOwnAndOutliveDecoderAndPool)
{
    const std::string path = Recordings::path(Recordings::H264);
    const std::vector<Picture> reference = decodeAll(path, nullptr);
    ASSERT_GT(reference.size(), 10u);
    std::shared_ptr<LivePicturePool> pool = LivePicturePool::Create();
    std::vector<Picture> pooled = decodeAll(path, pool.get());
    EXPECT_EQ(pool->HandedOut(), pooled.size()) << "every picture lives in a buffer of the pool";
    pool.reset();
    ASSERT_EQ(pooled.size(), reference.size());
    for (std::size_t i = 0; i < pooled.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(samePicture(pooled[i].get(), reference[i].get()));
        EXPECT_EQ(pooled[i]->pts, reference[i]->pts);
    }
}
