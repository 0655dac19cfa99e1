// The live player alone: frames of ffmpeg-made recordings pushed at their own
// rate (scaled time), pictures checked on display back-ends that record or hold
// them, against ffmpeg's own decoding.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "CH264Filter.h"
#include "CLivePlayer.h"
#include "Codes.h"
#include "ElementaryRecording.h"
#include "JpegRecording.h"
#include "Placeholder.h"
#include "PlaybackRecording.h"
#include "PluginWindow.h"
#include "RecordingVideo.h"
#include "Timing.h"

using ZOR_Player::CLivePlayer;
using Clock = std::chrono::steady_clock;

namespace {

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));
const std::int64_t kStartMs = 1800000000000LL;

template <class F>
bool waitFor(F done, int seconds = 30)
{
    const auto deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Counts the decoder's errors while it runs.
std::atomic<int> complaints{0};
void countComplaints(void*, int level, const char*, va_list)
{
    if (level <= AV_LOG_ERROR)
        ++complaints;
}

// The frames of a recording and ffmpeg's MD5 of its pictures.
struct Stream {
    int codec = CODEC_H264;
    int width = 0, height = 0;
    std::vector<FramePtr> frames;
    std::vector<std::string> oracle;
    // Pictures the decoder holds back at the end (B pictures wait for the
    // next reference picture).
    std::size_t heldBack = 0;
};

Stream playback(PlaybackRecording::Codec codec, int width = 320, int height = 240, int seconds = 2)
{
    PlaybackRecording::Shape shape;
    shape.codec = codec;
    shape.width = width;
    shape.height = height;
    shape.seconds = seconds;
    const std::string path = PlaybackRecording::make(LUMORRA_TEST_RECORDINGS, shape);
    Stream s;
    s.codec = PlaybackRecording::codecType(codec);
    s.width = width;
    s.height = height;
    for (const FramePtr& f : PlaybackRecording::frames(path, kStartMs))
        if (f->kind() != FRAME_END_OF_FILE)
            s.frames.push_back(f);
    s.oracle = PlaybackRecording::oracle(path);
    s.heldBack = codec == PlaybackRecording::MPEG4_BFRAMES ? 1 : 0;
    return s;
}

// H.264 of several slices a picture, cut by the H.264 filter: one frame per
// slice, the slices of a picture sharing its capture time.
Stream slicedH264(int slices)
{
    ElementaryRecording::Shape shape;
    shape.slices = slices;
    const std::string path = ElementaryRecording::make(shape);
    std::vector<std::string> units = ElementaryRecording::nalUnits(ElementaryRecording::read(path));
    units.push_back(units.front());  // a next SPS brings out the last slice
    Stream s;
    s.width = 320;
    s.height = 240;
    s.oracle = PlaybackRecording::oracle(path);
    CH264Filter filter(0);
    int au = -1;
    bool previousSlice = true;
    for (const std::string& unit : units) {
        const int type = unit[0] & 0x1F;
        const bool slice = type == 1 || type == 5;
        // A picture begins with the units before its first slice, or with a
        // slice whose first macroblock is 0 right after another slice.
        if (previousSlice && (!slice || (static_cast<unsigned char>(unit[1]) & 0x80)))
            ++au;
        previousSlice = slice;
        const std::int64_t ms = kStartMs + au * 40;
        timeval t{};
        t.tv_sec = ms / 1000;
        t.tv_usec = (ms % 1000) * 1000;
        int consumed = 0;
        filter.flags() = 0;
        if (FramePtr f = filter.process(unit.data(), static_cast<int>(unit.size()), consumed, t))
            s.frames.push_back(f);
    }
    return s;
}

// The same, where the camera's clock is tied to the sender's in the middle of
// a picture: from the second slice of the sixth predicted picture on, every
// time lies 600 ms later.
Stream clockTiedMidPicture()
{
    Stream s = slicedH264(4);
    int boundaries = 0;
    bool shifted = false;
    for (std::size_t i = 1; i < s.frames.size(); ++i) {
        const bool next = s.frames[i]->time() != s.frames[i - 1]->time();
        if (!shifted && !next && s.frames[i]->kind() == FRAME_PREDICTED && boundaries == 6)
            shifted = true;
        boundaries += next && s.frames[i]->kind() == FRAME_PREDICTED;
        if (shifted)
            s.frames[i]->setTime(s.frames[i]->time() + boost::posix_time::milliseconds(600));
    }
    return s;
}

// MJPEG pictures as a camera's multipart stream carries them.
Stream mjpeg(int width, int height, int count, const std::string& pixelFormat)
{
    JpegRecording::Shape shape;
    shape.width = width;
    shape.height = height;
    shape.count = count;
    shape.pixelFormat = pixelFormat;
    const JpegRecording::Stream jpeg = JpegRecording::pictures(LUMORRA_TEST_RECORDINGS, shape, false);
    Stream s;
    s.codec = CODEC_MJPEG;
    s.width = width;
    s.height = height;
    s.oracle = jpeg.oracle;
    std::size_t begin = 0;
    for (std::size_t i = 0; i < jpeg.ends.size(); ++i) {
        const int n = static_cast<int>(jpeg.ends[i] - begin);
        FramePtr f = Frame::Create(n);
        f->Append(jpeg.bytes.data() + begin, n);
        f->setKind(FRAME_KEY);
        f->setType(CODEC_MJPEG);
        f->setTime(kEpoch + boost::posix_time::milliseconds(kStartMs + static_cast<std::int64_t>(i) * 40));
        s.frames.push_back(f);
        begin = jpeg.ends[i];
    }
    return s;
}

// A display back-end that also notes the picture size of every ConfigAPI.
class SizeRecordingVideo : public RecordingVideo {
public:
    int ConfigAPI(ZOR_Player::tagRECT area, AVCodecContext* video, AVCodecContext* audio) override
    {
        {
            std::lock_guard<std::mutex> lock(sizesMutex_);
            sizes_.push_back(std::to_string(video->width) + "x" + std::to_string(video->height));
        }
        return RecordingVideo::ConfigAPI(area, video, audio);
    }
    std::vector<std::string> sizes()
    {
        std::lock_guard<std::mutex> lock(sizesMutex_);
        return sizes_;
    }

private:
    std::mutex sizesMutex_;
    std::vector<std::string> sizes_;
};

struct Rig {
    boost::shared_ptr<SizeRecordingVideo> video{new SizeRecordingVideo()};
    boost::shared_ptr<CLivePlayer> player;
    FB::PluginWindow window{1};

    explicit Rig(const Stream& s, bool notify = false, int fps = 25, ZOR_Player::VideoPtr display = {})
    {
        player.reset(new CLivePlayer(boost::shared_ptr<ZOR_Player::PlayerEventSink>(), "cam",
                                     display ? display : ZOR_Player::VideoPtr(video)));
        player->SetDisconnectNotify(notify);
        player->SetWindow(&window);
        player->Init(0, 0, s.width, s.height, s.codec, "", false, fps, 25);
    }
    ~Rig()
    {
        if (player)
            player->Stop();
    }
    // Pushes frames [from, to) at 40 ms of (scaled) time per picture; the
    // slices of a picture back to back.
    void feed(const std::vector<FramePtr>& frames, std::size_t from = 0, std::size_t to = SIZE_MAX)
    {
        to = std::min(to, frames.size());
        for (std::size_t i = from; i < to; ++i) {
            if (i > from && frames[i]->time() != frames[i - 1]->time())
                std::this_thread::sleep_for(std::chrono::milliseconds(ZOR::Timing::ms(40)));
            FramePtr frame = frames[i];
            ASSERT_EQ(player->PushFrame(frame), 1) << i;
        }
    }
    std::size_t shown() { return video->pictures().size(); }
    std::vector<std::string> shownSums()
    {
        std::vector<std::string> out;
        for (const auto& p : video->pictures())
            out.push_back(PlaybackRecording::md5(p->picture()));
        return out;
    }
};

class ScaledTime : public testing::Test {
protected:
    void TearDown() override { ZOR::Timing::set(1.0); }
};

struct StreamCase {
    const char* name;
    std::function<Stream()> make;
};

void PrintTo(const StreamCase& c, std::ostream* os)
{
    *os << c.name;
}

class LivePictures : public ScaledTime, public testing::WithParamInterface<StreamCase> {};

TEST_P(LivePictures, EveryPictureIsFfmpegsOwnInOrder)
{
    const Stream s = GetParam().make();
    ASSERT_FALSE(s.oracle.empty());
    ZOR::Timing::set(0.25);
    Rig rig(s);
    ASSERT_TRUE(rig.player->Start());
    complaints = 0;
    av_log_set_callback(countComplaints);
    rig.feed(s.frames);
    const std::size_t want = s.oracle.size() - s.heldBack;
    const bool all = waitFor([&] { return rig.shown() >= want; });
    av_log_set_callback(av_log_default_callback);
    rig.player->Stop();
    EXPECT_TRUE(all) << rig.shown() << " of " << want;
    // Every picture in order; the decoder may still hold a B picture back.
    const std::vector<std::string> sums = rig.shownSums();
    ASSERT_LE(sums.size(), s.oracle.size());
    EXPECT_EQ(sums, std::vector<std::string>(s.oracle.begin(), s.oracle.begin() + sums.size()));
    // No concealment complaint: the slices of a picture were decoded whole.
    EXPECT_EQ(complaints, 0);
    EXPECT_EQ(rig.video->calls().front(), "InitAPI 1");
    EXPECT_EQ(rig.video->sizes(), std::vector<std::string>{std::to_string(s.width) + "x" + std::to_string(s.height)});
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, LivePictures,
    testing::Values(StreamCase{"H264", [] { return playback(PlaybackRecording::H264); }},
                    StreamCase{"H264FourSlices", [] { return slicedH264(4); }},
                    StreamCase{"H264FourSlicesClockTiedMidPicture", clockTiedMidPicture},
                    StreamCase{"MPEG4", [] { return playback(PlaybackRecording::MPEG4_BFRAMES); }},
                    StreamCase{"MJPEG", [] { return playback(PlaybackRecording::MJPEG); }}),
    [](const testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// The camera pauses after three of a picture's four slices (its last slice
// comes out of the filter only with the next picture's units, here a second
// and a half later): the picture waits whole for it instead of being shown
// with its last quarter concealed, and every picture is ffmpeg's own.
TEST_F(ScaledTime, APictureShortOfItsSlicesWaitsAcrossAPause)
{
    const Stream s = slicedH264(4);
    ZOR::Timing::set(1.0);
    // The last slice of the sixth predicted picture.
    std::size_t cut = 0;
    int boundaries = 0;
    for (std::size_t i = 1; i + 1 < s.frames.size() && !cut; ++i)
        if (s.frames[i]->kind() == FRAME_PREDICTED && s.frames[i + 1]->time() != s.frames[i]->time() &&
            ++boundaries == 6)
            cut = i;
    ASSERT_GT(cut, 0u);
    std::size_t before = 0;  // pictures wholly fed before the cut
    for (std::size_t i = 1; i < cut; ++i)
        before += s.frames[i]->time() != s.frames[i - 1]->time();
    Rig rig(s);
    ASSERT_TRUE(rig.player->Start());
    complaints = 0;
    av_log_set_callback(countComplaints);
    rig.feed(s.frames, 0, cut);
    ASSERT_TRUE(waitFor([&] { return rig.shown() >= before; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(CLivePlayer::kSliceHoldMs * 3 / 2));
    EXPECT_EQ(rig.shown(), before) << "the picture short of a slice is held";
    rig.feed(s.frames, cut);
    const bool all = waitFor([&] { return rig.shown() >= s.oracle.size(); });
    av_log_set_callback(av_log_default_callback);
    rig.player->Stop();
    EXPECT_TRUE(all) << rig.shown() << " of " << s.oracle.size();
    const std::vector<std::string> sums = rig.shownSums();
    ASSERT_LE(sums.size(), s.oracle.size());
    EXPECT_EQ(sums, std::vector<std::string>(s.oracle.begin(), s.oracle.begin() + sums.size()));
    EXPECT_EQ(complaints, 0);
}

double meanOfFirstPlane(const AVFrame* p)
{
    double sum = 0;
    for (int y = 0; y < p->height; ++y)
        for (int x = 0; x < p->width; ++x)
            sum += p->data[0][y * p->linesize[0] + x];
    return sum / (static_cast<double>(p->width) * p->height);
}

struct OutageCase {
    const char* name;
    std::function<Stream()> make;
    bool notify;
};

void PrintTo(const OutageCase& c, std::ostream* os)
{
    *os << c.name;
}

class LiveOutage : public ScaledTime, public testing::WithParamInterface<OutageCase> {};

// No picture for 5 s of (scaled) time: the outage picture once, the state
// cleared by the next picture, and again once at the next outage.
TEST_P(LiveOutage, ShownOncePerOutage)
{
    const Stream s = GetParam().make();
    const bool notify = GetParam().notify;
    ZOR::Timing::set(0.05);
    const auto outage = std::chrono::milliseconds(ZOR::Timing::ms(CLivePlayer::kOutageMs));
    Rig rig(s, notify);
    ASSERT_TRUE(rig.player->Start());
    rig.feed(s.frames, 0, 5);
    ASSERT_TRUE(waitFor([&] { return rig.shown() >= 5; }));
    for (int round = 0; round < 2; ++round) {
        const std::size_t before = rig.shown();
        ASSERT_TRUE(waitFor([&] { return rig.shown() == before + 1; }));
        // Once per outage: nothing more however long it lasts.
        std::this_thread::sleep_for(3 * outage);
        ASSERT_EQ(rig.shown(), before + 1);
        const auto pictures = rig.video->pictures();
        const AVFrame* last = pictures[before - 1]->picture();
        const AVFrame* shown = pictures[before]->picture();
        if (!notify) {
            EXPECT_EQ(pictures[before], pictures[before - 1]);
        } else {
            // The placeholder in the display's own format and size, averaged
            // with the last picture.
            EXPECT_EQ(shown->width, last->width);
            EXPECT_EQ(shown->height, last->height);
            EXPECT_EQ(shown->format, last->format);
            const ZOR::CAVFramePtr placeholder = ZOR_Player::Placeholder::For(
                ZOR_Player::Placeholder::Draw(),
                {last->width, last->height, static_cast<AVPixelFormat>(last->format)});
            ASSERT_TRUE(placeholder);
            EXPECT_NEAR(meanOfFirstPlane(shown), (meanOfFirstPlane(last) + meanOfFirstPlane(placeholder->picture())) / 2,
                        3.0);
        }
        // A new frame: a real picture, and the next outage shows again.
        rig.feed(s.frames, 5 + round, 6 + round);
        ASSERT_TRUE(waitFor([&] { return rig.shown() == before + 2; }));
        EXPECT_EQ(PlaybackRecording::md5(rig.video->pictures().back()->picture()), s.oracle[5 + round]);
    }
    // The display stayed set up throughout.
    const auto calls = rig.video->calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ConfigAPI"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "CloseAPI"), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Notify, LiveOutage,
    testing::Values(OutageCase{"H264Placeholder", [] { return playback(PlaybackRecording::H264); }, true},
                    OutageCase{"H264LastPicture", [] { return playback(PlaybackRecording::H264); }, false},
                    OutageCase{"MjpegYuvj422Placeholder", [] { return mjpeg(320, 240, 10, "yuvj422p"); }, true}),
    [](const testing::TestParamInfo<OutageCase>& info) { return std::string(info.param.name); });

int threadsNamed(const std::string& name)
{
    int n = 0;
    for (const auto& task : boost::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path().string() + "/comm");
        std::string comm;
        std::getline(in, comm);
        n += comm == name;
    }
    return n;
}

TEST_F(ScaledTime, PauseThenPlayLeavesOneDecoderAndOneDisplayThread)
{
    const Stream s = playback(PlaybackRecording::H264);
    ZOR::Timing::set(0.25);
    Rig rig(s);
    ASSERT_TRUE(rig.player->Start());
    EXPECT_FALSE(rig.player->Start());  // running already
    rig.feed(s.frames, 0, 10);
    ASSERT_TRUE(waitFor([&] { return rig.shown() >= 3; }));
    for (int i = 0; i < 3; ++i) {
        rig.player->Pause();
        rig.player->Play();
        // The new threads name themselves as they start.
        EXPECT_TRUE(waitFor([] { return threadsNamed("cam::Decoder()") == 1 && threadsNamed("cam::Run()") == 1; }, 5));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(threadsNamed("cam::Decoder()"), 1);
        EXPECT_EQ(threadsNamed("cam::Run()"), 1);
    }
    // Still playing: later frames are shown.
    const std::size_t before = rig.shown();
    rig.feed(s.frames, 10, 20);
    EXPECT_TRUE(waitFor([&] { return rig.shown() > before; }));
    rig.player->Stop();
    EXPECT_EQ(threadsNamed("cam::Decoder()"), 0);
    EXPECT_EQ(threadsNamed("cam::Run()"), 0);
    // A player paused and let go: its last reference goes with one of its
    // own threads, which lets itself go rather than join itself.
    for (int i = 0; i < 5; ++i) {
        Rig other(s);
        ASSERT_TRUE(other.player->Start());
        other.feed(s.frames, 0, 3);
        boost::weak_ptr<CLivePlayer> weak = other.player;
        other.player->Pause();
        other.player.reset();
        EXPECT_TRUE(waitFor([&] { return weak.expired(); }, 10));
    }
    // Stop again, and a Stop after a Pause, return at once.
    rig.player->Stop();
    EXPECT_EQ(rig.player->Seek(3), false);
    EXPECT_EQ(rig.player->StartRecord(), true);
    FramePtr empty = Frame::Create(0);
    EXPECT_EQ(rig.player->PushFrame(empty), 0);
    FramePtr audio = Frame::Create(16);
    audio->Append("0123456789abcdef", 16);
    audio->setKind(FRAME_G711);
    EXPECT_EQ(rig.player->PushFrame(audio), 1);
}

// A display that holds every picture until opened, and keeps none: the
// pictures pile up in the player.
class GateVideo : public RecordingVideo {
public:
    int DisplayImage(boost::shared_ptr<ZOR::CAVFrame>) override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        condition_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
        ++shown_;
        return 0;
    }
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        condition_.notify_all();
    }
    int shown()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    bool open_ = false;
    int shown_ = 0;
};

// A 4K camera faster than the player: the pictures held stay within the byte
// budget, and the loader blocked on the full frame queue is let go by Pause
// and by Stop.
TEST_F(ScaledTime, OverloadHoldsTheBudgetAndPauseAndStopReleaseTheLoader)
{
    const Stream s = mjpeg(3840, 2160, 4, "yuvj420p");
    auto gate = boost::make_shared<GateVideo>();
    Rig rig(s, false, 25, gate);
    ASSERT_TRUE(rig.player->Start());
    auto blockedLoader = [&](std::atomic<Clock::time_point*>& asked, Clock::duration& released) {
        return std::thread([&, this] {
            for (std::size_t i = 0;; ++i) {
                FramePtr f = s.frames[i % s.frames.size()];
                rig.player->PushFrame(f);
                if (Clock::time_point* at = asked.load()) {
                    released = Clock::now() - *at;
                    return;
                }
            }
        });
    };
    for (bool pause : {true, false}) {
        std::atomic<Clock::time_point*> asked{nullptr};
        Clock::duration released{};
        std::thread loader = blockedLoader(asked, released);
        ASSERT_TRUE(waitFor([&] { return rig.player->QueuedFrames() == CLivePlayer::kQueueSlots; }));
        if (pause) {
            // The pictures decoded meanwhile: never over the budget.
            ASSERT_TRUE(waitFor([&] { return rig.player->QueuedPictures() >= 8; }));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            EXPECT_LE(rig.player->QueuedPictureBytes(), CLivePlayer::kPictureBudgetBytes);
            EXPECT_LT(rig.player->QueuedPictures(), CLivePlayer::kQueueSlots);
        }
        Clock::time_point at = Clock::now();
        asked = &at;
        if (pause)
            rig.player->Pause();
        else
            rig.player->Stop();
        loader.join();
        EXPECT_LT(released, std::chrono::milliseconds(200)) << (pause ? "Pause" : "Stop");
        if (pause) {
            gate->open();
            rig.player->Play();
        }
    }
}

// A second Init (a new decoder context) before Start: the display is set up
// for the pictures' real size. A camera switching resolution mid-stream: its
// pictures are shown in the configured size; a new context sets the display
// up for its own.
TEST_F(ScaledTime, GeometryFollowsTheDecoderContext)
{
    const Stream large = playback(PlaybackRecording::H264, 640, 360);
    const Stream small = playback(PlaybackRecording::H264, 320, 240);
    ZOR::Timing::set(0.25);
    Rig rig(large);
    rig.player->Init(0, 0, 640, 360, CODEC_H264, "", false, 25, 25);
    ASSERT_TRUE(rig.player->Start());
    std::vector<FramePtr> both(large.frames.begin(), large.frames.begin() + 25);
    both.insert(both.end(), small.frames.begin(), small.frames.begin() + 25);
    rig.feed(both);
    ASSERT_TRUE(waitFor([&] { return rig.shown() == 50; }));
    for (const auto& p : rig.video->pictures()) {
        ASSERT_EQ(p->picture()->width, 640);
        ASSERT_EQ(p->picture()->height, 360);
    }
    EXPECT_EQ(rig.video->sizes(), std::vector<std::string>{"640x360"});

    // A new context while running: the display follows its first picture.
    rig.player->Init(0, 0, 640, 360, CODEC_H264, "", false, 25, 25);
    rig.feed(small.frames, 25, 50);
    ASSERT_TRUE(waitFor([&] { return rig.shown() >= 70; }));
    const auto last = rig.video->pictures().back()->picture();
    EXPECT_EQ(last->width, 320);
    EXPECT_EQ(last->height, 240);
    EXPECT_EQ(rig.video->sizes(), (std::vector<std::string>{"640x360", "320x240"}));
}

}  // namespace

namespace {

// A back-end that cannot be bound: InitAPI fails, and each call is noted.
class UnboundVideo : public RecordingVideo {
public:
    int InitAPI(Platform::WindowHandle window) override
    {
        RecordingVideo::InitAPI(window);
        return -1;
    }
};

// A back-end whose pictures all fail; notes how many it had at each CloseAPI.
class FailingVideo : public RecordingVideo {
public:
    FailingVideo() { setDisplayResult(-1); }
    int CloseAPI() override
    {
        closedAt.push_back(pictures().size());
        return RecordingVideo::CloseAPI();
    }
    std::vector<std::size_t> closedAt;  // the display thread's
};

// A display that cannot be set up is tried again with growing pauses, not
// every 10 ms; one whose pictures fail is set up anew at the 61st failure.
TEST_F(ScaledTime, DisplayFailuresBackOffAndReconnect)
{
    const Stream s = playback(PlaybackRecording::H264);
    ZOR::Timing::set(0.1);
    {
        auto unbound = boost::make_shared<UnboundVideo>();
        Rig rig(s, false, 25, unbound);
        ASSERT_TRUE(rig.player->Start());
        // 10 s nominal: 10, 20, 40 ... 640 ms, then a try a second.
        std::this_thread::sleep_for(std::chrono::milliseconds(ZOR::Timing::ms(10000)));
        rig.player->Stop();
        const auto calls = unbound->calls();
        const auto tries = std::count(calls.begin(), calls.end(), "InitAPI 1");
        EXPECT_GE(tries, 8);
        EXPECT_LE(tries, 20);
    }
    auto failing = boost::make_shared<FailingVideo>();
    Rig rig(s, false, 25, failing);
    ASSERT_TRUE(rig.player->Start());
    rig.feed(s.frames, 0, 45);
    rig.feed(s.frames, 0, 45);
    ASSERT_TRUE(waitFor([&] { return failing->pictures().size() >= 62; }));
    rig.player->Stop();
    // The 61st failure ended the binding; the next picture came through a new one.
    ASSERT_GE(failing->closedAt.size(), 2u);
    EXPECT_EQ(failing->closedAt.front(), 61u);
    const auto calls = failing->calls();
    EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
              (std::vector<std::string>{"InitAPI 1", "ConfigAPI", "CloseAPI", "InitAPI 1"}));
    rig.player->Stop();
}

}  // namespace
