// The SDL sound output on SDL's dummy driver. The device stays paused, so
// SDL never calls back: the tests call the callback's work (Fill) themselves.
#include <stdlib.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
}

#include "SDLAudio.h"

using ZOR_Player::SDLAudio;
using ZOR_Player::SoundChunk;
using ZOR_Player::SoundChunkPtr;
using Clock = std::chrono::steady_clock;

namespace {

SoundChunkPtr chunkOf(const std::vector<std::int16_t>& samples)
{
    SoundChunkPtr chunk(new SoundChunk);
    chunk->length = static_cast<std::uint32_t>(samples.size() * sizeof(std::int16_t));
    chunk->data = static_cast<std::uint8_t*>(av_malloc(chunk->length));
    std::memcpy(chunk->data, samples.data(), chunk->length);
    return chunk;
}

std::vector<std::int16_t> ramp(int count, int from)
{
    std::vector<std::int16_t> samples(count);
    for (int i = 0; i < count; ++i)
        samples[i] = static_cast<std::int16_t>(from + i * 7);
    return samples;
}

// One device buffer of samples, as the callback leaves it; the buffer starts
// as garbage, which must never be played.
std::vector<std::int16_t> fill(SDLAudio& audio, int samples)
{
    std::vector<std::int16_t> out(samples, 0x5555);
    audio.Fill(reinterpret_cast<std::uint8_t*>(out.data()), samples * 2);
    return out;
}

struct Context {
    explicit Context(int frameSize) : context(avcodec_alloc_context3(nullptr)) { context->frame_size = frameSize; }
    ~Context() { avcodec_free_context(&context); }
    AVCodecContext* context;
};

class SDLAudioTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        ASSERT_EQ(0, audio.Init());
    }

    SDLAudio audio;
};

TEST_F(SDLAudioTest, ChunksPlayInOrderAcrossBuffersWithNoSampleLost)
{
    // chunk lengths against the device buffer: shorter, equal, longer than
    // one buffer and than two, mixed.
    struct Case {
        std::vector<int> chunks;
        int buffer;
    };
    const Case cases[] = {{{100, 100, 100}, 256}, {{256, 256}, 256}, {{600}, 256}, {{1, 700, 3, 255, 90}, 128}};
    for (const Case& c : cases) {
        SDLAudio output;
        output.SetVolume(SDLAudio::kMaxVolume);
        std::vector<std::int16_t> pushed;
        for (int length : c.chunks) {
            const std::vector<std::int16_t> samples = ramp(length, static_cast<int>(pushed.size()) * 3 + 1);
            pushed.insert(pushed.end(), samples.begin(), samples.end());
            output.PushChunk(chunkOf(samples));
        }
        std::vector<std::int16_t> played;
        while (played.size() < pushed.size() + c.buffer) {
            const std::vector<std::int16_t> buffer = fill(output, c.buffer);
            played.insert(played.end(), buffer.begin(), buffer.end());
        }
        const std::vector<std::int16_t> head(played.begin(), played.begin() + pushed.size());
        EXPECT_EQ(pushed, head) << "buffer " << c.buffer;
        for (std::size_t i = pushed.size(); i < played.size(); ++i)
            ASSERT_EQ(0, played[i]) << "silence after the last chunk, at " << i;
    }
}

TEST_F(SDLAudioTest, VolumeIsClampedAndScalesTheSamples)
{
    struct Case {
        int set, get;
        std::int16_t in, out;
    };
    const Case cases[] = {{-5, 0, 1000, 0},      {0, 0, 1000, 0},          {64, 64, 1000, 500},
                          {64, 64, -1000, -500}, {128, 128, 32767, 32767}, {500, 128, -32768, -32768}};
    for (const Case& c : cases) {
        audio.SetVolume(c.set);
        EXPECT_EQ(c.get, audio.GetVolume()) << c.set;
        audio.PushChunk(chunkOf(std::vector<std::int16_t>(64, c.in)));
        EXPECT_EQ(std::vector<std::int16_t>(64, c.out), fill(audio, 64)) << c.set << " " << c.in;
    }
}

TEST_F(SDLAudioTest, UnderrunPlaysSilenceWithinAPeriod)
{
    Context context(2048);  // 256 ms
    ASSERT_EQ(0, audio.Open(context.context));
    audio.SetVolume(SDLAudio::kMaxVolume);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(std::vector<std::int16_t>(512, 0), fill(audio, 512));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, audio.Period() - std::chrono::milliseconds(5));
    EXPECT_LT(took, audio.Period() + std::chrono::seconds(2));

    // A buffer partly covered: the rest is silence.
    audio.PushChunk(chunkOf(std::vector<std::int16_t>(100, 9)));
    std::vector<std::int16_t> expected(512, 0);
    std::fill(expected.begin(), expected.begin() + 100, 9);
    EXPECT_EQ(expected, fill(audio, 512));
}

TEST_F(SDLAudioTest, ChunkPushedDuringTheWaitPlaysAtOnce)
{
    Context context(40000);  // 5 s
    ASSERT_EQ(0, audio.Open(context.context));
    audio.SetVolume(SDLAudio::kMaxVolume);
    const std::vector<std::int16_t> samples = ramp(160, 3);
    const Clock::time_point start = Clock::now();
    auto played = std::async(std::launch::async, [&] { return fill(audio, 160); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    audio.PushChunk(chunkOf(samples));
    EXPECT_EQ(samples, played.get());
    EXPECT_LT(Clock::now() - start, audio.Period() / 2);
}

TEST_F(SDLAudioTest, FullRingDropsItsOldestChunk)
{
    audio.SetVolume(SDLAudio::kMaxVolume);
    const int extra = 5;
    for (int i = 0; i < SDLAudio::kRingSlots + extra; ++i)
        audio.PushChunk(chunkOf({static_cast<std::int16_t>(i)}));
    EXPECT_EQ(SDLAudio::kRingSlots, audio.QueuedChunks());
    const std::vector<std::int16_t> played = fill(audio, SDLAudio::kRingSlots);
    for (int i = 0; i < SDLAudio::kRingSlots; ++i)
        ASSERT_EQ(i + extra, played[i]);
    EXPECT_EQ(0, audio.QueuedChunks());
}

TEST_F(SDLAudioTest, OpenReplacesAnOpenDeviceAndSoundReturnsAfterCloseWithoutTheLastConnectionsChunks)
{
    Context context(256);
    audio.SetVolume(SDLAudio::kMaxVolume);
    ASSERT_EQ(0, audio.Open(context.context));
    ASSERT_EQ(0, audio.Open(context.context)) << "open twice";
    EXPECT_TRUE(audio.Play());
    // Left unplayed when the connection ends: dropped with it.
    audio.PushChunk(chunkOf({1, 2}));
    ASSERT_EQ(0, audio.Close());
    EXPECT_EQ(0, audio.QueuedChunks());

    // Closed: nothing is handed out, at once, though chunks wait.
    audio.PushChunk(chunkOf({11, 12}));
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(audio.PopChunk());
    EXPECT_EQ(std::vector<std::int16_t>(4, 0), fill(audio, 4));
    EXPECT_LT(Clock::now() - start, audio.Period());
    EXPECT_FALSE(audio.Play());

    // Opened again (a reconnection): the waiting chunk plays.
    ASSERT_EQ(0, audio.Open(context.context));
    EXPECT_EQ(std::vector<std::int16_t>({11, 12, 0, 0}), fill(audio, 4));
    EXPECT_TRUE(audio.Play());
}

}  // namespace
