// The live player's sound: camera audio made by the ffmpeg tool, pushed with
// H.264 pictures into a player whose back-end records the chunks it is
// handed, or sent by the RTSP camera stand-in through the RTSP client and the
// filters, checked against the ffmpeg tool's own decoding of the same audio.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <numeric>
#include <thread>

#include <unistd.h>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "CAudioFrameFilter.h"
#include "CH264Filter.h"
#include "CLivePlayer.h"
#include "CZORRTSPClient.h"
#include "Codes.h"
#include "PlaybackRecording.h"
#include "PluginWindow.h"
#include "Poll.h"
#include "RecordingCache.h"
#include "RecordingVideo.h"
#include "RtspServerProcess.h"
#include "Timing.h"
#include "WindowBuffer.h"

using ZOR_Player::CLivePlayer;

namespace {

const std::int64_t kStartMs = 1800000000000LL;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::int16_t> samplesOf(const std::string& bytes)
{
    std::vector<std::int16_t> out(bytes.size() / 2);
    std::memcpy(out.data(), bytes.data(), out.size() * 2);
    return out;
}

// A camera's audio: its frames as the camera sends them, and the ffmpeg
// tool's decoding of the whole of it.
struct Sound {
    const char* name;  // the camera description's codec name
    int kind;          // FrameKind
    std::vector<std::string> frames;
    std::vector<std::int16_t> oracle;
};

// Two seconds of a 440 Hz tone at 8000 Hz, encoded by ffmpeg with encode
// into a raw file, cut into frames of frameBytes, and decoded by ffmpeg with
// decode (its input options) to signed 16-bit mono at 8000 Hz.
Sound sound(const char* name, int kind, const std::string& file, const std::vector<std::string>& encode,
            const std::vector<std::string>& decode, std::size_t frameBytes)
{
    const std::string folder = LUMORRA_TEST_RECORDINGS;
    const std::string coded = RecordingCache::path(folder, file, [&] {
        std::vector<std::string> o{"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=2", "-ac", "1"};
        o.insert(o.end(), encode.begin(), encode.end());
        return o;
    });
    const std::string decoded = RecordingCache::path(folder, file + ".s16", [&] {
        std::vector<std::string> o = decode;
        o.insert(o.end(), {"-i", coded, "-ar", "8000", "-ac", "1", "-f", "s16le"});
        return o;
    });
    Sound s{name, kind, {}, samplesOf(readFile(decoded))};
    const std::string bytes = readFile(coded);
    for (std::size_t at = 0; at < bytes.size(); at += frameBytes)
        s.frames.push_back(bytes.substr(at, frameBytes));
    return s;
}

Sound mulaw()
{
    return sound("PCMU-64", FRAME_G711, "tone.ul", {"-f", "mulaw"}, {"-f", "mulaw", "-ar", "8000", "-ac", "1"}, 160);
}

Sound g726()
{
    return sound("G726-32", FRAME_G726, "tone.g726", {"-c:a", "g726", "-b:a", "32k", "-f", "g726"},
                 {"-f", "g726", "-code_size", "4", "-sample_rate", "8000"}, 80);
}

// A back-end that is also a sound output: it keeps every sample it is handed
// and what it was asked.
class SoundVideo
    : public RecordingVideo
    , public ZOR_Player::IAudioAPI {
public:
    explicit SoundVideo(int openResult = 0) : openResult_(openResult) { }

    void PushChunk(ZOR_Player::SoundChunkPtr sc) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto* p = reinterpret_cast<const std::int16_t*>(sc->data);
        samples_.insert(samples_.end(), p, p + sc->length / 2);
    }
    void SetVolume(int volume) override { volume_ = volume; }
    int GetVolume() override { return volume_; }
    bool Play() override { return ++plays_ >= 3; }  // answers true on the third attempt
    int Init() override { return 0; }
    // Reads the context as the SDL output does: a context freed meanwhile
    // shows under the address sanitizer.
    int Open(AVCodecContext* audio) override
    {
        frameSize_ = audio ? audio->frame_size : -1;
        ++opens_;
        return openResult_;
    }
    int Close() override
    {
        ++closes_;
        return 0;
    }
    ZOR_Player::SoundChunkPtr PopChunk() override { return {}; }

    std::vector<std::int16_t> samples()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return samples_;
    }

    std::atomic<int> volume_{-1}, plays_{0}, opens_{0}, closes_{0}, frameSize_{0};

private:
    const int openResult_;
    std::mutex mutex_;
    std::vector<std::int16_t> samples_;
};

std::vector<FramePtr> video()
{
    PlaybackRecording::Shape shape;
    shape.codec = PlaybackRecording::H264;
    shape.width = 320;
    shape.height = 240;
    shape.seconds = 2;
    std::vector<FramePtr> frames;
    for (const FramePtr& f :
         PlaybackRecording::frames(PlaybackRecording::make(LUMORRA_TEST_RECORDINGS, shape), kStartMs))
        if (f->kind() != FRAME_END_OF_FILE)
            frames.push_back(f);
    return frames;
}

int threadsNamed(const std::string& prefix)
{
    int n = 0;
    for (const auto& task : boost::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path().string() + "/comm");
        std::string comm;
        std::getline(in, comm);
        n += comm.compare(0, prefix.size(), prefix) == 0;
    }
    return n;
}

struct Rig {
    boost::shared_ptr<SoundVideo> output;
    boost::shared_ptr<CLivePlayer> player;
    FB::PluginWindow window{1};
    std::vector<FramePtr> pictures = video();
    std::size_t fed = 0;

    Rig(const char* audioCodec, int openResult = 0) : output(new SoundVideo(openResult))
    {
        player.reset(
            new CLivePlayer(boost::shared_ptr<ZOR_Player::PlayerEventSink>(), "cam", ZOR_Player::VideoPtr(output)));
        player->SetWindow(&window);
        player->Init(0, 0, 320, 240, CODEC_H264, audioCodec, false, 25, 25);
    }
    ~Rig() { player->Stop(); }
    void feedPictures(std::size_t n)
    {
        for (std::size_t i = 0; i < n && fed < pictures.size(); ++i, ++fed) {
            FramePtr frame = pictures[fed];
            ASSERT_EQ(1, player->PushFrame(frame));
        }
    }
    void feedSound(const Sound& s, std::size_t from, std::size_t to)
    {
        for (std::size_t i = from; i < to && i < s.frames.size(); ++i) {
            FramePtr frame = Frame::Create(static_cast<int>(s.frames[i].size()));
            frame->Append(s.frames[i].data(), static_cast<int>(s.frames[i].size()));
            frame->setKind(s.kind);
            ASSERT_EQ(1, player->PushFrame(frame));
        }
    }
    std::size_t shown() { return output->pictures().size(); }
};

class LiveAudio : public testing::TestWithParam<Sound (*)()> { };

TEST_P(LiveAudio, SamplesAreFfmpegsOwnAndPauseAndPlayKeepThemFlowing)
{
    const Sound s = GetParam()();
    ASSERT_EQ(s.oracle.size(), 16000u);
    Rig rig(s.name);
    ASSERT_TRUE(rig.player->HasAudioDecoder());
    ASSERT_TRUE(rig.player->Start());
    rig.feedPictures(3);
    ASSERT_TRUE(Poll::until([&] { return rig.output->opens_ == 1 && rig.output->plays_ >= 3; }));
    EXPECT_EQ(0, rig.output->GetVolume()) << "silent until the page sets a volume";
    rig.player->SetVolume(64);
    EXPECT_EQ(64, rig.output->GetVolume());

    // Ten stretches of the sound, with a Pause and Play after each of the
    // first five: every sample arrives, in order.
    const std::size_t per = s.frames.size() / 10;
    for (std::size_t part = 0; part < 10; ++part) {
        const std::size_t to = part == 9 ? s.frames.size() : (part + 1) * per;
        rig.feedSound(s, part * per, to);
        rig.feedPictures(2);
        const std::size_t expected = std::min(s.oracle.size(), s.oracle.size() * to / s.frames.size());
        ASSERT_TRUE(Poll::until([&] { return rig.output->samples().size() >= expected; })) << part;
        if (part < 5) {
            rig.player->Pause();
            rig.player->Play();
            ASSERT_TRUE(Poll::until([&] { return rig.output->opens_ == static_cast<int>(part) + 2; })) << part;
            EXPECT_EQ(rig.output->closes_, static_cast<int>(part) + 1);
            EXPECT_EQ(64, rig.output->GetVolume()) << "the page's volume kept across the reconnection " << part;
            EXPECT_LE(threadsNamed("cam::Audio"), 1);
        }
    }
    EXPECT_EQ(s.oracle, rig.output->samples());
    rig.player->Stop();
    EXPECT_EQ(0, threadsNamed("cam::Audio"));
    EXPECT_EQ(rig.output->opens_, rig.output->closes_) << "each connection's output closed";
}

INSTANTIATE_TEST_SUITE_P(Codecs, LiveAudio, testing::Values(&mulaw, &g726),
                         [](const testing::TestParamInfo<Sound (*)()>& info) {
                             return std::string(info.param == &mulaw ? "PCMU" : "G726_32");
                         });

// The best normalised correlation of two sample runs over shifts of up to
// maxLag samples either way.
double bestCorrelation(const std::vector<std::int16_t>& x, const std::vector<std::int16_t>& y, std::size_t maxLag)
{
    double best = 0;
    for (std::size_t lag = 0; lag <= maxLag; ++lag) {
        for (int side = 0; side < 2; ++side) {
            const std::vector<std::int16_t>& a = side ? y : x;
            const std::vector<std::int16_t>& b = side ? x : y;
            double ab = 0, aa = 0, bb = 0;
            for (std::size_t i = 0; i + lag < a.size() && i < b.size(); ++i) {
                ab += double(a[i + lag]) * b[i];
                aa += double(a[i + lag]) * a[i + lag];
                bb += double(b[i]) * b[i];
            }
            if (aa > 0 && bb > 0)
                best = std::max(best, ab / std::sqrt(aa * bb));
        }
    }
    return best;
}

constexpr std::size_t kAdtsHeader = 7;

// An ADTS stream cut into its frames, headers included; empty when it is
// not one.
std::vector<std::string> adtsFrames(const std::string& bytes)
{
    std::vector<std::string> frames;
    for (std::size_t at = 0; at + kAdtsHeader <= bytes.size();) {
        const auto* b = reinterpret_cast<const unsigned char*>(bytes.data() + at);
        const std::size_t length = ((b[3] & 3u) << 11) | (b[4] << 3) | (b[5] >> 5);
        if (b[0] != 0xFF || (b[1] & 0xF0) != 0xF0 || length < kAdtsHeader)
            return {};
        frames.push_back(bytes.substr(at, length));
        at += length;
    }
    return frames;
}

// The two-second tone as AAC in ADTS, cut into frames.
Sound aacTone()
{
    Sound s = sound("MPEG4-GENERIC", FRAME_G726, "tone.aac", {"-c:a", "aac", "-b:a", "32k", "-f", "adts"}, {},
                    std::size_t(1) << 20);  // whole, cut below
    std::string bytes;
    for (const std::string& b : s.frames)
        bytes += b;
    s.frames = adtsFrames(bytes);
    return s;
}

// AAC in ADTS, one frame per ADTS frame (the audio filter marks every audio
// frame FRAME_G726): the decoder's own priming delay and
// float output make it close to ffmpeg's, not equal; the same tone, though.
TEST(LiveAudioAac, SamplesMatchFfmpegsBySampleCountAndCorrelation)
{
    const Sound s = aacTone();
    ASSERT_FALSE(s.frames.empty());
    ASSERT_LT(s.frames.size(), static_cast<std::size_t>(CLivePlayer::kQueueSlots));

    Rig rig(s.name);
    ASSERT_TRUE(rig.player->HasAudioDecoder());
    ASSERT_TRUE(rig.player->Start());
    rig.feedPictures(3);
    ASSERT_TRUE(Poll::until([&] { return rig.output->opens_ == 1; }));
    rig.feedSound(s, 0, s.frames.size());
    // One AAC frame (1024 samples) of priming more or less than ffmpeg's.
    constexpr std::size_t kFrameSamples = 1024;
    const std::size_t least = s.oracle.size() - kFrameSamples;
    ASSERT_TRUE(Poll::until([&] { return rig.output->samples().size() >= least; }))
        << rig.output->samples().size() << " of " << s.oracle.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<std::int16_t> got = rig.output->samples();
    EXPECT_LE(got.size(), s.oracle.size() + kFrameSamples);

    EXPECT_GT(bestCorrelation(got, s.oracle, 2 * kFrameSamples), 0.99);
}

// Positive-going zero crossings per second: the tone's frequency.
double frequencyOf(const std::vector<std::int16_t>& samples, int rate)
{
    int crossings = 0;
    for (std::size_t i = 1; i < samples.size(); ++i)
        crossings += samples[i - 1] < 0 && samples[i] >= 0;
    return samples.empty() ? 0 : crossings * double(rate) / samples.size();
}

// G.726 at each bit rate a camera names: the ffmpeg tool encodes the tone,
// the live audio decoder decodes it 20 ms a frame, and the samples are the
// ffmpeg tool's own decoding, the tone's frequency and close to the tone sent
// (fewer bits, further from it).
TEST(LiveAudioG726, EveryBitRateDecodesToFfmpegsSamplesAndTheSentTone)
{
    struct Case {
        const char* name;
        const char* bitRate;
        const char* codeSize;
        std::size_t frameBytes;  // 20 ms
        double leastCorrelation;
    };
    const Case cases[] = {
        {"G726-16", "16k", "2", 40, 0.99},
        {"G726-24", "24k", "3", 60, 0.998},
        {"G726-32", "32k", "4", 80, 0.999},
        {"G726-40", "40k", "5", 100, 0.999},
    };
    const std::string sent = RecordingCache::path(LUMORRA_TEST_RECORDINGS, "tone.s16", [] {
        return std::vector<std::string>{
            "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=2", "-ac", "1", "-f", "s16le"};
    });
    const std::vector<std::int16_t> tone = samplesOf(readFile(sent));
    ASSERT_EQ(16000u, tone.size());
    constexpr std::size_t kOnePeriod = 8000 / 440 + 1;  // samples
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Sound s = sound(c.name, FRAME_G726, std::string("tone-") + c.bitRate + ".g726",
                              {"-c:a", "g726", "-b:a", c.bitRate, "-f", "g726"},
                              {"-f", "g726", "-code_size", c.codeSize, "-sample_rate", "8000"}, c.frameBytes);
        ZOR_Player::AudioParamsPtr params(new ZOR_Player::AUDIOCODECPARAMS);
        ASSERT_TRUE(ZOR_Player::LiveAudioDecoder::OpenAudioDecoder(c.name, *params));
        ZOR_Player::LiveAudioDecoder decoder;
        decoder.Reset(params);
        std::vector<std::int16_t> got;
        for (const std::string& frame : s.frames) {
            ZOR_Player::SoundChunk chunk;
            ASSERT_TRUE(decoder.DecodeAudio(reinterpret_cast<const std::uint8_t*>(frame.data()),
                                            static_cast<int>(frame.size()), chunk));
            const auto* p = reinterpret_cast<const std::int16_t*>(chunk.data);
            got.insert(got.end(), p, p + chunk.length / 2);
        }
        EXPECT_EQ(s.oracle, got);
        EXPECT_NEAR(440.0, frequencyOf(got, 8000), 2.0);
        EXPECT_GT(bestCorrelation(got, tone, kOnePeriod), c.leastCorrelation);
    }
}

TEST(LiveAudioQueue, FramesBeforeTheAudioThreadKeepTheNewestHundred)
{
    const Sound s = mulaw();
    Rig rig(s.name);
    ASSERT_TRUE(rig.player->Start());
    rig.feedSound(s, 0, 100);  // 50 frames lost as the next 50 come
    rig.feedSound(s, 0, 50);
    EXPECT_EQ(CLivePlayer::kQueueSlots, rig.player->QueuedAudioFrames());
    rig.feedPictures(3);
    ASSERT_TRUE(Poll::until([&] { return rig.output->samples().size() >= 100 * 160; }));
    std::vector<std::int16_t> expected(s.oracle.begin() + 50 * 160, s.oracle.end());
    expected.insert(expected.end(), s.oracle.begin(), s.oracle.begin() + 50 * 160);
    EXPECT_EQ(expected, rig.output->samples());
}

// The page's volume is the page's: set before the first picture (before the
// connection opens the output) or between connections, every connection
// plays at it; silent only while the page never set one.
TEST(LiveAudioVolume, ThePagesLastVolumeHoldsForEveryConnection)
{
    const Sound s = mulaw();
    Rig rig(s.name);
    ASSERT_TRUE(rig.player->Start());
    rig.player->SetVolume(100);  // right after Play, no picture yet
    rig.feedPictures(3);
    ASSERT_TRUE(Poll::until([&] { return rig.output->opens_ == 1 && rig.output->plays_ >= 3; }));
    EXPECT_EQ(100, rig.output->GetVolume());
    const int volumes[] = {100, 0, 128};  // kept, then set between connections
    for (int round = 0; round < 3; ++round) {
        rig.player->Pause();
        if (round > 0)
            rig.player->SetVolume(volumes[round]);
        rig.player->Play();
        rig.feedPictures(2);
        ASSERT_TRUE(Poll::until([&] { return rig.output->opens_ == round + 2; })) << round;
        EXPECT_EQ(volumes[round], rig.output->GetVolume()) << round;
    }
    rig.player->Stop();
    rig.player->Start();
    rig.feedPictures(2);
    ASSERT_TRUE(Poll::until([&] { return rig.output->opens_ == 5; }));
    EXPECT_EQ(128, rig.output->GetVolume()) << "after Stop and Start";
}

// Raw AAC as a camera sends it over RTSP: the AudioSpecificConfig, then
// access units without headers.
struct RawAac {
    std::string config;
    std::vector<std::string> units;
};

RawAac rawAac(const Sound& adts)
{
    RawAac raw;
    for (const std::string& frame : adts.frames)
        raw.units.push_back(frame.substr(kAdtsHeader));
    const auto* b = reinterpret_cast<const unsigned char*>(adts.frames.front().data());
    const unsigned objectType = (b[2] >> 6) + 1;
    const unsigned rateIndex = (b[2] >> 2) & 0xFu;
    const unsigned channels = ((b[2] & 1u) << 2) | (b[3] >> 6);
    const unsigned config = (objectType << 11) | (rateIndex << 7) | (channels << 3);
    raw.config = {static_cast<char>(config >> 8), static_cast<char>(config & 0xFFu)};
    return raw;
}

// The configuration came first and more than a queue's worth of units after
// it, before the output opened: the full queue lost its oldest units, never
// the configuration, and the units left decode.
TEST(LiveAudioQueue, TheAacConfigurationOutlivesAFullQueue)
{
    const RawAac raw = rawAac(aacTone());
    ASSERT_FALSE(raw.units.empty());
    Rig rig("MPEG4-GENERIC");
    ASSERT_TRUE(rig.player->Start());
    auto push = [&](const std::string& bytes, int kind) {
        FramePtr frame = Frame::Create(static_cast<int>(bytes.size()));
        frame->Append(bytes.data(), static_cast<int>(bytes.size()));
        frame->setKind(kind);
        ASSERT_EQ(1, rig.player->PushFrame(frame));
    };
    push(raw.config, FRAME_AUDIO_CONFIG);
    const std::size_t units = CLivePlayer::kQueueSlots + 20;
    for (std::size_t i = 0; i < units; ++i)
        push(raw.units[i % raw.units.size()], FRAME_G726);
    EXPECT_EQ(CLivePlayer::kQueueSlots, rig.player->QueuedAudioFrames());
    rig.feedPictures(3);
    // 1024 samples a unit at the tone's 8000 Hz; the first may give none.
    const std::size_t least = (CLivePlayer::kQueueSlots - 1) * 1024;
    ASSERT_TRUE(Poll::until([&] { return rig.output->samples().size() >= least; }))
        << rig.output->samples().size() << " of " << least;
}

// Reconnections while configurations keep coming: the output reads the
// decoder's context as the audio thread replaces it (the address sanitizer
// build shows a context read after it was freed).
TEST(LiveAudioQueue, ReconnectionsWhileTheAacConfigurationIsReplaced)
{
    const RawAac raw = rawAac(aacTone());
    ASSERT_FALSE(raw.units.empty());
    Rig rig("MPEG4-GENERIC");
    ASSERT_TRUE(rig.player->Start());
    rig.feedPictures(3);
    ASSERT_TRUE(Poll::until([&] { return rig.output->opens_ == 1; }));
    std::atomic<bool> done{false};
    struct Joined {
        std::atomic<bool>& done;
        std::thread thread;
        ~Joined()
        {
            done = true;
            thread.join();
        }
    } feeder{done, std::thread([&] {
        for (std::size_t i = 0; !done; ++i) {
            const std::string& bytes = i % 2 ? raw.units[i % raw.units.size()] : raw.config;
            FramePtr frame = Frame::Create(static_cast<int>(bytes.size()));
            frame->Append(bytes.data(), static_cast<int>(bytes.size()));
            frame->setKind(i % 2 ? FRAME_G726 : FRAME_AUDIO_CONFIG);
            rig.player->PushFrame(frame);
            std::this_thread::yield();
        }
    })};
    constexpr int kRounds = 30;
    for (int round = 0; round < kRounds; ++round) {
        rig.player->Pause();
        rig.player->Play();
        rig.feedPictures(1);
        if (rig.fed >= rig.pictures.size())
            rig.fed = 0;
        ASSERT_TRUE(Poll::until([&] { return rig.output->opens_ == round + 2; })) << round;
        EXPECT_GE(rig.output->frameSize_.load(), 0) << round;
    }
}

TEST(LiveAudioFailure, NoSoundStillShowsThePictures)
{
    struct Case {
        const char* codec;
        int openResult;
        int opens, closes;
    };
    const Case cases[] = {
        {"PCMU-64", -1, 1, 1},  // no audio device: the output is closed at once
        {"pcmu-64", 0, 0, 0},   // names are case-sensitive
        {"G726-48", 0, 0, 0},   // not in the table
        {nullptr, 0, 0, 0},
    };
    const Sound s = mulaw();
    for (const Case& c : cases) {
        Rig rig(c.codec, c.openResult);
        EXPECT_EQ(c.opens > 0, rig.player->HasAudioDecoder());
        ASSERT_TRUE(rig.player->Start());
        rig.feedSound(s, 0, 10);
        rig.feedPictures(10);
        ASSERT_TRUE(Poll::until([&] { return rig.shown() >= 5; })) << (c.codec ? c.codec : "null");
        EXPECT_EQ(0, threadsNamed("cam::Audio"));
        EXPECT_TRUE(rig.output->samples().empty());
        EXPECT_EQ(c.opens, rig.output->opens_.load());
        EXPECT_EQ(c.closes, rig.output->closes_.load());
    }
}

// Where a decoded block goes against when it is due: held while due beyond
// the lead, handed on unchanged within the tolerance, led by silence when
// it would play early, cut at its head when it would play late.
TEST(LiveSoundSync, PlacesABlockByWhenItWouldPlayAgainstWhenItIsDue)
{
    using ZOR_Player::LiveSoundSync;
    constexpr std::int64_t ms = 1000;
    struct Case {
        std::int64_t now, playsAt, due;
        bool hold;
        std::int64_t silence, cut;
    };
    const Case cases[] = {
        {0, 0, 151 * ms, true, 0, 0},              // beyond the lead
        {0, 100 * ms, 151 * ms, true, 0, 0},       // the output's sound does not shorten the hold
        {0, 0, 150 * ms, false, 150 * ms, 0},      // at the lead, nothing before it: all silence
        {0, 110 * ms, 150 * ms, false, 0, 0},      // 40 ms early: in step
        {0, 109 * ms, 150 * ms, false, 41 * ms, 0},
        {0, 190 * ms, 150 * ms, false, 0, 0},      // 40 ms late: in step
        {0, 191 * ms, 150 * ms, false, 0, 41 * ms},
        {0, 250 * ms, -ms, false, 0, 251 * ms},    // due already: late by all that waits
        {0, 0, 5001 * ms, false, 0, 0},            // beyond any picture's wait: the clock was set
    };
    for (const Case& c : cases) {
        const LiveSoundSync::Placement p = LiveSoundSync::Place(c.now, c.playsAt, c.due);
        EXPECT_EQ(c.hold, p.hold) << c.playsAt << " " << c.due;
        EXPECT_EQ(c.silence, p.silenceUs) << c.playsAt << " " << c.due;
        EXPECT_EQ(c.cut, p.cutUs) << c.playsAt << " " << c.due;
    }

    // The delay is the median of the last pictures': one held-up picture
    // does not move it, a lasting change does.
    LiveSoundSync sync;
    std::int64_t delay = 0;
    EXPECT_FALSE(sync.PictureDelay(delay));
    for (int i = 0; i < LiveSoundSync::kAveraged; ++i)
        sync.PictureShown(1000 * ms * i, 1000 * ms * i + (i == 4 ? 900 : 300) * ms);
    ASSERT_TRUE(sync.PictureDelay(delay));
    EXPECT_EQ(300 * ms, delay);
    for (int i = 0; i < LiveSoundSync::kAveraged / 2 + 1; ++i)
        sync.PictureShown(0, 200 * ms);
    ASSERT_TRUE(sync.PictureDelay(delay));
    EXPECT_EQ(200 * ms, delay);
    sync.Reset();
    EXPECT_FALSE(sync.PictureDelay(delay));
}

// ---- from the RTSP camera stand-in -----------------------------------------

// Where a window buffer hands its frames: the player, keeping the audio
// frames it handed on.
class PlayerFeed : public FrameSink {
public:
    explicit PlayerFeed(boost::shared_ptr<CLivePlayer> player) : player_(std::move(player)) {}
    int PushFrame(FramePtr& frame) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (frame && frame->kind() >= FRAME_G711)
            audio_.push_back(frame);
        return player_->PushFrame(frame);
    }
    // Runs the call with the feed held: no frame reaches the player meanwhile.
    // A paused live player drops what arrives; held across a Pause and a Play,
    // every frame recorded here reaches a playing player.
    void holding(const std::function<void()>& call)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        call();
    }
    std::vector<FramePtr> audio()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return audio_;
    }

private:
    const boost::shared_ptr<CLivePlayer> player_;
    std::mutex mutex_;
    std::vector<FramePtr> audio_;
};

// A camera session as the direct camera runs it: the RTSP client delivers
// into window buffers with the H.264 and the audio filter, which feed the
// player, whose back-end records the sound.
struct RtspRig {
    static constexpr int kWindowBytes = 1 << 20;
    boost::shared_ptr<SoundVideo> output{new SoundVideo()};
    boost::shared_ptr<CLivePlayer> player;
    FB::PluginWindow window{1};
    boost::shared_ptr<PlayerFeed> feed;
    BufferPtr video{new WindowBuffer(kWindowBytes, kWindowBytes)};
    BufferPtr audio{new WindowBuffer(kWindowBytes, kWindowBytes)};
    ZOR::RTSPClientPtr client{new ZOR::CZORRTSPClient()};
    ZOR::StopSignalPtr signal{new ZOR::StopSignal()};
    std::thread thread;

    RtspRig(int port, const char* mount, const char* audioCodec)
    {
        player.reset(
            new CLivePlayer(boost::shared_ptr<ZOR_Player::PlayerEventSink>(), "cam", ZOR_Player::VideoPtr(output)));
        player->SetWindow(&window);
        player->Init(0, 0, 320, 240, CODEC_H264, audioCodec, false, 25, 25);
        feed.reset(new PlayerFeed(player));
        video->setFilter(FilterPtr(new CH264Filter(0)));
        audio->setFilter(FilterPtr(new CAudioFrameFilter(0)));
        static_cast<WindowBuffer*>(video.get())->setFrameSink(feed);
        static_cast<WindowBuffer*>(audio.get())->setFrameSink(feed);
        client->setHost("127.0.0.1", port);
        client->prepare("TCP", mount, 5);
        signal->Reset();
        if (!player->Start())
            throw std::runtime_error("the player does not start");
        thread = std::thread([this] { client->runWithCallback(signal, video, nullptr, audio); });
    }
    ~RtspRig()
    {
        stopClient();
        player->Stop();
    }
    void stopClient()
    {
        if (!thread.joinable())
            return;
        signal->Stop();
        thread.join();
    }
};

// ffmpeg's decoding of a stream held in memory (input options given) to
// signed 16-bit mono at 8000 Hz.
std::vector<std::int16_t> ffmpegDecode(const std::string& stream, const std::vector<std::string>& input)
{
    static std::atomic<int> serial{0};
    const std::string folder = LUMORRA_TEST_RECORDINGS;
    const std::string name = "derived-audio-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    const std::string coded = folder + "/" + name;
    {
        std::ofstream out(coded, std::ios::binary | std::ios::trunc);
        out.write(stream.data(), static_cast<std::streamsize>(stream.size()));
    }
    const std::string decoded = RecordingCache::path(folder, name + ".s16", [&] {
        std::vector<std::string> o = input;
        o.insert(o.end(), {"-i", coded, "-ar", "8000", "-ac", "1", "-f", "s16le"});
        return o;
    });
    std::vector<std::int16_t> samples = samplesOf(readFile(decoded));
    std::remove(coded.c_str());
    std::remove(decoded.c_str());
    return samples;
}

// Raw AAC access units with the AudioSpecificConfig they need, as an ADTS
// stream the ffmpeg tool reads.
std::string adtsOf(const std::string& config, const std::vector<FramePtr>& units)
{
    constexpr std::size_t kHeader = 7;
    const auto* c = reinterpret_cast<const unsigned char*>(config.data());
    const unsigned objectType = c[0] >> 3;
    const unsigned rateIndex = ((c[0] & 7u) << 1) | (c[1] >> 7);
    const unsigned channels = (c[1] >> 3) & 0xFu;
    std::string out;
    for (const FramePtr& unit : units) {
        const std::size_t length = kHeader + static_cast<std::size_t>(unit->length());
        const unsigned char header[kHeader] = {
            0xFF,
            0xF1,  // MPEG-4, layer 0, no CRC
            static_cast<unsigned char>(((objectType - 1) << 6) | (rateIndex << 2) | (channels >> 2)),
            static_cast<unsigned char>(((channels & 3u) << 6) | (length >> 11)),
            static_cast<unsigned char>((length >> 3) & 0xFFu),
            static_cast<unsigned char>(((length & 7u) << 5) | 0x1Fu),
            0xFC,
        };
        out.append(reinterpret_cast<const char*>(header), kHeader);
        out.append(reinterpret_cast<const char*>(unit->data()), static_cast<std::size_t>(unit->length()));
    }
    return out;
}

// Raw AAC over RTSP: the stream's AudioSpecificConfig comes ahead of the
// access units as a configuration frame, and with it the player's decoder
// gives the tone ffmpeg decodes from the same units.
TEST(LiveAudioRtsp, AacDecodesWithTheStreamsConfiguration)
{
    RtspServerProcess server;
    RtspRig rig(server.port(), "h264-aac", "MPEG4-GENERIC");
    constexpr std::size_t kUnits = 30;  // 1024 samples each: about four seconds
    ASSERT_TRUE(Poll::until([&] { return rig.feed->audio().size() >= kUnits + 1; }, 30));
    rig.stopClient();
    const std::vector<FramePtr> frames = rig.feed->audio();
    ASSERT_EQ(FRAME_AUDIO_CONFIG, frames.front()->kind());
    const std::string config(reinterpret_cast<const char*>(frames.front()->data()),
                             static_cast<std::size_t>(frames.front()->length()));
    ASSERT_GE(config.size(), 2u);
    const std::vector<FramePtr> units(frames.begin() + 1, frames.end());
    for (const FramePtr& unit : units)
        ASSERT_EQ(FRAME_G726, unit->kind());
    const std::vector<std::int16_t> oracle = ffmpegDecode(adtsOf(config, units), {"-f", "aac"});
    ASSERT_GT(oracle.size(), 0u);

    constexpr std::size_t kFrameSamples = 1024;
    const std::size_t least = oracle.size() - kFrameSamples;
    ASSERT_TRUE(Poll::until([&] { return rig.output->samples().size() >= least; }))
        << rig.output->samples().size() << " of " << oracle.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<std::int16_t> got = rig.output->samples();
    EXPECT_LE(got.size(), oracle.size() + kFrameSamples);
    EXPECT_GT(bestCorrelation(got, oracle, 2 * kFrameSamples), 0.99);
}

// G.711 mu-law and G.726-32 over RTSP reach the sound output as the ffmpeg
// tool decodes the same payloads, sample for sample; Pause and Play five
// times on the way keep the sound flowing.
struct RtspSound {
    const char* mount;
    const char* codec;                // the camera description's codec name
    std::vector<std::string> input;   // ffmpeg's input options for the payloads
};

void PrintTo(const RtspSound& sound, std::ostream* out) { *out << sound.mount; }

class LiveAudioFromRtsp : public testing::TestWithParam<RtspSound> { };

TEST_P(LiveAudioFromRtsp, SamplesAreFfmpegsOwnAndPauseAndPlayKeepThemFlowing)
{
    const RtspSound& c = GetParam();
    RtspServerProcess server;
    RtspRig rig(server.port(), c.mount, c.codec);
    ASSERT_TRUE(Poll::until([&] { return rig.output->opens_ == 1; }, 30));
    for (int round = 0; round < 5; ++round) {
        const std::size_t before = rig.output->samples().size();
        rig.feed->holding([&] {
            rig.player->Pause();
            rig.player->Play();
        });
        ASSERT_TRUE(Poll::until([&] { return rig.output->opens_ == round + 2; })) << round;
        // Half a second more sound after each Play.
        ASSERT_TRUE(Poll::until([&] { return rig.output->samples().size() >= before + 4000; })) << round;
    }
    // Three seconds of sound past the first to compare.
    constexpr std::size_t kCompared = 4 * ZOR_Player::LiveAudioDecoder::kOutputRate;
    ASSERT_TRUE(Poll::until([&] { return rig.output->samples().size() >= kCompared; }, 30));
    rig.stopClient();
    const std::vector<FramePtr> frames = rig.feed->audio();
    std::string payloads;
    for (const FramePtr& frame : frames)
        payloads.append(reinterpret_cast<const char*>(frame->data()), static_cast<std::size_t>(frame->length()));
    const std::vector<std::int16_t> oracle = ffmpegDecode(payloads, c.input);
    ASSERT_GE(oracle.size(), kCompared);
    ASSERT_TRUE(Poll::until([&] { return rig.output->samples().size() >= oracle.size(); }))
        << rig.output->samples().size() << " of " << oracle.size();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::vector<std::int16_t> got = rig.output->samples();
    ASSERT_EQ(got.size(), oracle.size());
    // Every frame the filter cut was decoded, in order, so the runs are
    // aligned; all after the first second (the decoders settled) must match.
    const std::size_t skip = ZOR_Player::LiveAudioDecoder::kOutputRate;
    const auto differ = std::mismatch(oracle.begin() + skip, oracle.end(), got.begin() + skip);
    EXPECT_TRUE(differ.first == oracle.end()) << "first difference at sample " << (differ.first - oracle.begin());
}

INSTANTIATE_TEST_SUITE_P(
    Mounts, LiveAudioFromRtsp,
    testing::Values(RtspSound{"h264-pcmu", "PCMU-64", {"-f", "mulaw", "-ar", "8000", "-ac", "1"}},
                    RtspSound{"h264-g726", "G726-32", {"-f", "g726", "-code_size", "4", "-sample_rate", "8000"}}),
    [](const testing::TestParamInfo<RtspSound>& info) { return std::string(info.param.codec).substr(0, 4); });

}  // namespace
