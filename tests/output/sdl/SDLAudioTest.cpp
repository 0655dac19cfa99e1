// The SDL sound output on SDL's dummy driver. The device stays paused, so
// SDL never calls back: the tests call the callback's work (Fill) themselves.
#include <stdlib.h>

#include <algorithm>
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

// SDL's audio thread must never stall in the callback: an empty ring is
// silence at once, well within a period, and a chunk pushed afterwards
// plays in the next buffer.
TEST_F(SDLAudioTest, UnderrunIsSilenceAtOnceAndTheNextChunkPlaysInTheNextBuffer)
{
    Context context(1024);  // AAC's and G.726's frames: a 64 ms device buffer
    ASSERT_EQ(0, audio.Open(context.context));
    ASSERT_EQ(std::chrono::milliseconds(64), audio.Period());
    audio.SetVolume(SDLAudio::kMaxVolume);
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(std::vector<std::int16_t>(512, 0), fill(audio, 512));
    EXPECT_LT(Clock::now() - start, audio.Period() / 2) << "the callback waited for sound";

    // A buffer partly covered: the rest is silence.
    const std::vector<std::int16_t> samples = ramp(100, 3);
    audio.PushChunk(chunkOf(samples));
    std::vector<std::int16_t> expected(512, 0);
    std::copy(samples.begin(), samples.end(), expected.begin());
    EXPECT_EQ(expected, fill(audio, 512));
}

// A device slower than the camera: the ring keeps a quarter second of sound
// ahead of the newest chunk, dropping the oldest; what stays plays in order.
TEST_F(SDLAudioTest, BacklogIsBoundedByDroppingTheOldestSound)
{
    struct Case {
        int chunkSamples, chunks;
        int kept;  // the newest chunks left
    };
    const Case cases[] = {
        {160, 30, 13},   // 20 ms blocks (G.711): 12 ahead of the newest, 240 ms
        {1024, 6, 2},    // 128 ms blocks (AAC): one ahead of the newest
        {4000, 3, 1},    // a block longer than the bound stays alone
        {160, 12, 12},   // 240 ms: all kept
    };
    for (const Case& c : cases) {
        SDLAudio output;
        output.SetVolume(SDLAudio::kMaxVolume);
        for (int i = 0; i < c.chunks; ++i)
            output.PushChunk(chunkOf(std::vector<std::int16_t>(c.chunkSamples, static_cast<std::int16_t>(i + 1))));
        ASSERT_EQ(c.kept, output.QueuedChunks()) << c.chunkSamples << " x " << c.chunks;
        EXPECT_LE(output.QueuedMs() - c.chunkSamples / 8, SDLAudio::kMaxBacklogMs);
        const std::vector<std::int16_t> played = fill(output, c.kept * c.chunkSamples);
        for (int k = 0; k < c.kept; ++k)
            ASSERT_EQ(c.chunks - c.kept + k + 1, played[k * c.chunkSamples]) << k;
    }
}

// What the player asks to line its sound up: how long until a sample pushed
// now plays, the rest of the buffer being played and the waiting sound.
TEST_F(SDLAudioTest, BacklogIsTheBufferInPlayAndTheWaitingSound)
{
    Context context(512);  // 64 ms
    ASSERT_EQ(0, audio.Open(context.context));
    std::chrono::microseconds backlog;
    ASSERT_TRUE(audio.Backlog(backlog));
    EXPECT_EQ(0, backlog.count()) << "nothing played or waiting";
    audio.PushChunk(chunkOf(std::vector<std::int16_t>(1280, 1)));  // 160 ms
    ASSERT_TRUE(audio.Backlog(backlog));
    EXPECT_EQ(160000, backlog.count());
    const Clock::time_point filled = Clock::now();
    fill(audio, 512);  // 64 ms handed to the device, 96 ms waiting
    ASSERT_TRUE(audio.Backlog(backlog));
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - filled);
    EXPECT_LE(backlog.count(), 160000);
    EXPECT_GE(backlog.count(), 160000 - since.count() - 1000);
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
