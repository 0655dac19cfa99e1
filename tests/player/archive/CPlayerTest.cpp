// The archive player end to end: frames of ffmpeg-made recordings pushed into
// its frame sink, pictures checked on a recording display back-end against
// ffmpeg's own decoding, pacing measured on a virtual clock.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/frame.h>
}

#include "CPlayer.h"
#include "Codes.h"
#include "PlayerFrameSink.h"
#include "PlayerTestSupport.h"
#include "ArchiveRecording.h"
#include "CArchiveFilter_V2.h"
#include "PluginWindow.h"
#include "RecordingVideo.h"
#include "WindowBuffer.h"
#include "Timing.h"

using namespace PlayerTestSupport;
using boost::posix_time::ptime;
using ZOR_Player::CPlayer;

namespace {

class EventLog : public ZOR_Player::PlayerEventSink {
public:
    void notifyPlayerEvent(int code) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        codes_.push_back(code);
    }
    std::vector<int> codes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_;
    }
    int count(int code)
    {
        auto c = codes();
        return static_cast<int>(std::count(c.begin(), c.end(), code));
    }

private:
    std::mutex mutex_;
    std::vector<int> codes_;
};

// Time stands still while a step runs and jumps by each pacing wait, so the
// media time shown per unit of (virtual) wall time is exact. Each wait also
// sleeps a little for real, to give the decoder thread its turn.
class VirtualClock : public ZOR_Player::PlayerClock {
public:
    std::int64_t NowMicroseconds() override { return now_.load(); }
    void Pace(std::unique_lock<std::mutex>& lock, std::condition_variable& condition, int ms,
              const std::function<bool()>& woken) override
    {
        now_ += static_cast<std::int64_t>(ms) * 1000 + lateUs.load();
        {
            std::lock_guard<std::mutex> record(mutex_);
            waits_.push_back(ms);
        }
        // The decoder catches up with everything queued first: playback on a
        // virtual clock must not run dry because real decoding takes time.
        for (int i = 0; i < 500 && idle && !idle(); ++i)
            condition.wait_for(lock, std::chrono::milliseconds(1), woken);
        condition.wait_for(lock, std::chrono::milliseconds(1), woken);
    }
    std::function<bool()> idle;
    // How much later than asked each wait wakes, as a loaded machine's do.
    std::atomic<std::int64_t> lateUs{0};
    std::int64_t now() const { return now_.load(); }
    // Time passing while the player works (a slow draw).
    void advance(std::int64_t us) { now_ += us; }
    std::vector<int> waits()
    {
        std::lock_guard<std::mutex> record(mutex_);
        return waits_;
    }

private:
    std::atomic<std::int64_t> now_{1000000};
    std::mutex mutex_;
    std::vector<int> waits_;
};

template <class F>
bool waitFor(F done, int seconds = 60)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

struct Rig {
    boost::shared_ptr<EventLog> events{new EventLog()};
    boost::shared_ptr<RecordingVideo> video{new RecordingVideo()};
    boost::shared_ptr<CPlayer> player;
    boost::shared_ptr<VirtualClock> clock{new VirtualClock()};
    FB::PluginWindow window{1};
    std::vector<FramePtr> frames;
    std::string file;
    int codec = CODEC_H264;

    // On the rig's own virtual clock unless one is given (a display that
    // stamps or takes time reads the same clock).
    explicit Rig(const PlaybackRecording::Shape& s, bool virtualClock = true,
                 const boost::shared_ptr<RecordingVideo>& display = {},
                 const boost::shared_ptr<VirtualClock>& sharedClock = {})
    {
        if (display)
            video = display;
        if (sharedClock)
            clock = sharedClock;
        file = recording(s);
        frames = PlaybackRecording::frames(file, kStartMs);
        codec = PlaybackRecording::codecType(s.codec);
        player.reset(new CPlayer(events, "cam", video));
        player->SetStartTime(timeOf(kStartMs));
        player->Init(0, 0, s.width, s.height, codec, "", false, s.fps, s.gop);
        if (virtualClock) {
            player->SetClock(clock);
            boost::weak_ptr<CPlayer> weak = player;
            clock->idle = [weak] {
                boost::shared_ptr<CPlayer> p = weak.lock();
                return !p || !p->Buffer() || p->Buffer()->Pending() == 0;
            };
        }
        player->SetWindow(&window);
    }
    ~Rig()
    {
        if (player)
            player->Stop();
    }
    // Pushes frames [from, to) (all by default), as a buffer would.
    void push(std::size_t from = 0, std::size_t to = SIZE_MAX)
    {
        to = std::min(to, frames.size());
        for (std::size_t i = from; i < to; ++i)
            ASSERT_GE(player->PushFrame(frames[i]), 0) << i;
    }
    std::vector<ptime> shownTimes()
    {
        std::vector<ptime> out;
        for (const auto& p : video->pictures())
            out.push_back(p->time());
        return out;
    }
    std::vector<std::string> shownSums()
    {
        std::vector<std::string> out;
        for (const auto& p : video->pictures())
            out.push_back(PlaybackRecording::md5(p->picture()));
        return out;
    }
    std::size_t shown() { return video->pictures().size(); }
    // Everything pushed, the player started and paused on its first picture,
    // or on the first picture of the given second. Paused before the start:
    // a Start plays, and a Pause after it may land only once playback has
    // shown a picture or two.
    void pausedOnTheFirstPicture(int seconds = 0)
    {
        push();
        player->Pause();
        player->Start();
        ASSERT_TRUE(player->Seek(seconds));
        ASSERT_TRUE(waitFor([&] { return shown() == 1; }));
    }
    // The oracle's sums by picture time.
    std::map<ptime, std::string> oracle()
    {
        const auto sums = PlaybackRecording::oracle(file);
        const auto times = pictureTimes(frames);
        std::map<ptime, std::string> out;
        for (std::size_t i = 0; i < std::min(sums.size(), times.size()); ++i)
            out[times[i]] = sums[i];
        return out;
    }
    // Every picture of the oracle was shown once, in display order, as ffmpeg
    // decodes it.
    void expectEveryPictureShownOnce(const std::map<ptime, std::string>& oracle)
    {
        std::vector<ptime> want;
        for (const auto& [t, sum] : oracle)
            want.push_back(t);
        EXPECT_EQ(shownTimes(), want);
        const auto sums = shownSums();
        for (std::size_t i = 0; i < std::min(sums.size(), want.size()); ++i)
            ASSERT_EQ(sums[i], oracle.at(want[i])) << i;
    }
};

PlaybackRecording::Shape small(PlaybackRecording::Codec codec, int seconds = 4)
{
    PlaybackRecording::Shape s = shape(codec);
    s.width = 320;
    s.height = 240;
    s.seconds = seconds;
    return s;
}

}  // namespace

class PlayerOracle : public ::testing::TestWithParam<PlaybackRecording::Codec> {};

TEST_P(PlayerOracle, ForwardToTheEndThenBackwardToTheStart)
{
    Rig rig(shape(GetParam()));
    const auto oracle = rig.oracle();
    const auto leading = leadingPictures(rig.frames);
    rig.push();
    rig.player->Start();
    rig.player->Play();
    ASSERT_TRUE(waitFor([&] { return rig.events->count(0) == 1; }));
    EXPECT_TRUE(rig.player->TestState(CPlayer::PAUSED));

    // Forward: every picture in display order, once, exactly as ffmpeg
    // decodes it; the B pictures in front of a key picture too, the groups
    // being decoded as one run.
    std::vector<ptime> want;
    for (const auto& [t, sum] : oracle)
        want.push_back(t);
    const auto times = rig.shownTimes();
    const auto sums = rig.shownSums();
    ASSERT_EQ(times, want);
    for (std::size_t i = 0; i < times.size(); ++i)
        ASSERT_EQ(sums[i], oracle.at(times[i])) << i;
    EXPECT_EQ(rig.player->GetPosition(), static_cast<int>((want.back() - timeOf(kStartMs)).total_milliseconds()));
    EXPECT_EQ(rig.events->count(9), 1);
    boost::shared_ptr<Frame> key;
    EXPECT_TRUE(rig.player->GetCurrentPicture(key));

    // Backward from the picture on screen: the rest reversed, each once. A
    // group decoded again on its own has no B pictures in front of its key
    // picture: those may be missing, nothing else.
    const std::size_t forwardCount = times.size();
    rig.player->SetDirection(ZOR_Player::PLAY_BACKWARD);
    rig.player->Play();
    ASSERT_TRUE(waitFor([&] { return rig.events->count(1) == 1; }));
    const auto back = rig.shownTimes();
    const auto backSums = rig.shownSums();
    const auto withoutLeading = [&](std::vector<ptime> v) {
        v.erase(std::remove_if(v.begin(), v.end(),
                               [&](const ptime& t) { return std::binary_search(leading.begin(), leading.end(), t); }),
                v.end());
        return v;
    };
    const std::vector<ptime> backShown(back.begin() + static_cast<long>(forwardCount), back.end());
    const std::vector<ptime> backWant(want.rbegin() + 1, want.rend());
    ASSERT_EQ(withoutLeading(backShown), withoutLeading(backWant));
    for (std::size_t i = forwardCount; i < back.size(); ++i)
        ASSERT_EQ(backSums[i], oracle.at(back[i])) << i;
    EXPECT_TRUE(rig.player->TestState(CPlayer::PAUSED));
    EXPECT_EQ(rig.player->GetPosition(), 0);
}

std::string playerCodecName(const ::testing::TestParamInfo<PlaybackRecording::Codec>& info)
{
    static const char* names[] = {"H264", "H264BFrames", "MPEG4BFrames", "MJPEG"};
    return names[info.param];
}

INSTANTIATE_TEST_SUITE_P(Codecs, PlayerOracle,
                         ::testing::Values(PlaybackRecording::H264, PlaybackRecording::H264_BFRAMES,
                                           PlaybackRecording::MPEG4_BFRAMES, PlaybackRecording::MJPEG),
                         playerCodecName);

TEST(CPlayerPacing, DelayTable)
{
    struct {
        std::int64_t wait, elapsed;
        int speed, delay;
    } cases[] = {
        {40, 5, 1, 35}, {40, 50, 1, 2}, {40, 0, 4, 10}, {2000, 0, 32, 62}, {0, 0, 1, 2}, {40, 39, 1, 2},
    };
    for (auto c : cases)
        EXPECT_EQ(CPlayer::PacingDelay(c.wait, c.elapsed, c.speed), c.delay) << c.wait << " " << c.elapsed;
}

namespace {

// Stamps every picture shown with the time of the player's clock.
class StampingVideo : public RecordingVideo {
public:
    explicit StampingVideo(const boost::shared_ptr<ZOR_Player::PlayerClock>& clock) : clock_(clock) {}
    int DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stamps_.push_back(clock_->NowMicroseconds());
        }
        return RecordingVideo::DisplayImage(picture);
    }
    std::vector<std::int64_t> stamps()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return stamps_;
    }

private:
    boost::shared_ptr<ZOR_Player::PlayerClock> clock_;
    std::mutex mutex_;
    std::vector<std::int64_t> stamps_;
};

// Media time over (virtual) wall time of the pictures shown from the first
// index on. One pacing wait follows every picture but the last: the wall time
// from the first picture to the last is the sum of those waits.
double playRate(Rig& rig, std::size_t firstShown, std::size_t firstWait)
{
    const auto times = rig.shownTimes();
    const auto waits = rig.clock->waits();
    EXPECT_EQ(waits.size() - firstWait + 1, times.size() - firstShown);
    if (times.size() < firstShown + 2)
        return 0;
    const auto span = times.back() - times[firstShown];
    const double media = std::abs(static_cast<double>(span.total_milliseconds()));
    double wall = 0;
    for (std::size_t i = firstWait; i < waits.size(); ++i)
        wall += waits[i];
    return wall > 0 ? media / wall : 0;
}

}  // namespace

TEST(CPlayerPacing, SpeedNPlaysNTimesFaster)
{
    // Media time over (virtual) wall time per codec and speed. With MJPEG every
    // step shows one picture, and 40 ms / 32 is below the 2 ms least wait.
    for (auto codec : {PlaybackRecording::H264, PlaybackRecording::H264_BFRAMES, PlaybackRecording::MPEG4_BFRAMES,
                       PlaybackRecording::MJPEG}) {
        for (int speed : {1, 2, 4, 8, 16, 32}) {
            Rig rig(small(codec, 8));
            rig.push();
            rig.player->Start();
            rig.player->SetSpeed(speed);
            rig.player->Play();
            ASSERT_TRUE(waitFor([&] { return rig.events->count(0) == 1; }));
            const double rate = playRate(rig, 0, 0);
            const double want = codec == PlaybackRecording::MJPEG && speed == 32 ? 20.0 : speed;
            std::printf("codec %d speed %2d: %6.2f x real time (%zu pictures)\n", codec, speed, rate, rig.shown());
            EXPECT_NEAR(rate, want, want * 0.05) << "codec " << codec << " speed " << speed;
            EXPECT_EQ(rig.player->GetSpeed(), speed);
        }
    }
}

// Each wait of a loaded machine wakes a little late and every step takes its
// time: playback still keeps the recording's rate, forward and backward at
// every speed, since each picture is timed from the start of playing rather
// than from the picture before it. 0.7 ms late on a 40 ms wait alone would
// play 1.7 % slow.
TEST(CPlayerPacing, LateWakeUpsAreMadeUpSoTheRecordingPlaysInItsOwnTime)
{
    struct Case {
        int speed;
        bool backward;
    } cases[] = {{1, false}, {2, false}, {4, false}, {1, true}, {4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "speed " << c.speed << (c.backward ? " backward" : " forward"));
        boost::shared_ptr<VirtualClock> clock(new VirtualClock());
        boost::shared_ptr<StampingVideo> display(new StampingVideo(clock));
        Rig rig(small(PlaybackRecording::H264, 8), true, display, clock);
        clock->lateUs = 700;
        std::size_t from = 0;
        if (c.backward) {
            rig.push();
            rig.player->Start();
            rig.player->Play();
            ASSERT_TRUE(waitFor([&] { return rig.events->count(ZOR_Player::NOTIFY_FORWARD_END) == 1; }));
            from = rig.shown();
            rig.player->SetDirection(ZOR_Player::PLAY_BACKWARD);
            rig.player->SetSpeed(c.speed);
            rig.player->Play();
            ASSERT_TRUE(waitFor([&] { return rig.events->count(ZOR_Player::NOTIFY_BACKWARD_START) == 1; }));
        } else {
            rig.push();
            rig.player->Start();
            rig.player->SetSpeed(c.speed);
            rig.player->Play();
            ASSERT_TRUE(waitFor([&] { return rig.events->count(ZOR_Player::NOTIFY_FORWARD_END) == 1; }));
        }
        const auto times = rig.shownTimes();
        const auto stamps = display->stamps();
        ASSERT_EQ(times.size(), stamps.size());
        ASSERT_GT(times.size(), from + 40);
        // From the second picture of the run: the first one's step began the count.
        const std::size_t first = from + 1;
        const double media = std::abs(static_cast<double>((times.back() - times[first]).total_microseconds()));
        const double wall = static_cast<double>(stamps.back() - stamps[first]);
        const double rate = media / wall;
        std::printf("speed %d %s: %.5f x real time over %.0f ms\n", c.speed, c.backward ? "backward" : "forward", rate,
                    media / 1000);
        EXPECT_NEAR(rate, c.speed, c.speed * 0.001);
        EXPECT_EQ(rig.player->GetSpeed(), c.speed);
    }
}

namespace {

// The first draw of a run sets up the display: it takes the time given on
// the virtual clock, the draws after it none.
class SlowFirstDrawVideo : public RecordingVideo {
public:
    SlowFirstDrawVideo(const boost::shared_ptr<VirtualClock>& clock, std::int64_t firstUs)
        : clock_(clock), firstUs_(firstUs)
    {
    }
    int DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture) override
    {
        if (!drawn_.exchange(true))
            clock_->advance(firstUs_);
        return RecordingVideo::DisplayImage(picture);
    }

private:
    boost::shared_ptr<VirtualClock> clock_;
    std::int64_t firstUs_;
    std::atomic<bool> drawn_{false};
};

}  // namespace

// A first draw slower than a picture's time (the window and its textures set
// up) does not come off the first picture's time on screen: it stays up its
// whole time, whether it came by playing or as the picture a seek showed, and
// the pictures after it keep the recording's rate.
TEST(CPlayerPacing, ASlowFirstDrawLeavesTheFirstPictureItsWholeTime)
{
    for (const bool seek : {false, true}) {
        for (const std::int64_t drawUs : {60000, 250000}) {
            SCOPED_TRACE(::testing::Message() << (seek ? "seek, " : "") << "first draw " << drawUs / 1000 << " ms");
            boost::shared_ptr<VirtualClock> clock(new VirtualClock());
            boost::shared_ptr<SlowFirstDrawVideo> display(new SlowFirstDrawVideo(clock, drawUs));
            Rig rig(small(PlaybackRecording::H264, 2), true, display, clock);
            rig.push();
            rig.player->Start();
            if (seek)
                ASSERT_TRUE(rig.player->Seek(0));
            rig.player->Play();
            ASSERT_TRUE(waitFor([&] { return rig.events->count(ZOR_Player::NOTIFY_FORWARD_END) == 1; }));
            const auto waits = clock->waits();
            ASSERT_GT(waits.size(), 10u);
            EXPECT_GE(waits[0], 38) << "the first picture's time on screen, in ms";
            EXPECT_NEAR(playRate(rig, 1, 1), 1.0, 0.05);
        }
    }
}

namespace {

// Index of the first frame at or after ms from the start.
std::size_t frameAt(const Rig& rig, std::int64_t ms)
{
    std::size_t i = 0;
    while (i < rig.frames.size() && rig.frames[i]->time() < timeOf(kStartMs + ms))
        ++i;
    return i;
}

// The rate played over the last steps (where playback paused at the end, the
// last picture is followed by no wait).
double tailRate(Rig& rig, std::size_t steps)
{
    const std::size_t shown = rig.shown();
    const std::size_t waits = rig.clock->waits().size();
    if (shown <= steps || waits < steps)
        return 0;
    return playRate(rig, shown - 1 - steps, waits - steps);
}

}  // namespace

// The speed the page asked for is the ceiling the player climbs back to after
// it started slowly or lowered the speed itself: kept across Start, Stop and a
// seek the buffer misses, and set again when the page asks for the speed shown.
TEST(CPlayerPacing, ThePagesSpeedHoldsAcrossRestartsAndSeeks)
{
    struct Case {
        const char* name;
        int want;
        std::function<void(Rig&)> play;
    } cases[] = {
        {"SetSpeed before the first Play", 4,
         [](Rig& rig) {
             rig.push();
             rig.player->SetSpeed(4);
             rig.player->Play();
         }},
        {"a seek outside the buffer, as the plug-in does it", 4,
         [](Rig& rig) {
             rig.push(0, frameAt(rig, 2200));
             rig.player->SetSpeed(4);
             rig.player->Play();
             ASSERT_TRUE(waitFor([&] { return rig.shown() > 0; }));
             rig.player->Stop();
             ASSERT_FALSE(rig.player->Seek(4));
             rig.player->Start();
             rig.push(frameAt(rig, 4000));
             ASSERT_TRUE(rig.player->Seek(4));
             rig.player->Start();
             rig.player->Play();
         }},
        {"a seek outside the buffer while running at the page's speed", 4,
         [](Rig& rig) {
             rig.push(0, frameAt(rig, 2200));
             rig.player->Start();
             rig.player->Pause();
             rig.player->SetSpeed(4);
             ASSERT_FALSE(rig.player->Seek(4));
             rig.player->Play();
             // The run loop waits for the refill: that is no starvation.
             std::this_thread::sleep_for(std::chrono::milliseconds(300));
             rig.push(frameAt(rig, 4000));
         }},
        {"SetSpeed with the speed shown after the player lowered it", 1,
         [](Rig& rig) {
             const std::size_t cut = frameAt(rig, 2200);
             rig.push(0, cut);
             rig.player->Start();
             rig.player->SetSpeed(8);
             rig.player->Play();
             ASSERT_TRUE(waitFor([&] { return rig.player->SpeedCeiling() == 6; }));
             ASSERT_EQ(rig.player->GetSpeed(), 1);
             rig.player->SetSpeed(rig.player->GetSpeed());
             rig.push(cut);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(small(PlaybackRecording::H264, 16));
        ASSERT_NO_FATAL_FAILURE(c.play(rig));
        ASSERT_TRUE(waitFor([&] { return rig.events->count(0) == 1; }));
        EXPECT_EQ(rig.player->SpeedCeiling(), c.want);
        EXPECT_EQ(rig.player->GetSpeed(), c.want);
        // Starting at speed 1, the speed doubles every 1.5 x fps steps: the
        // last 40 steps play at the ceiling.
        const double rate = tailRate(rig, 40);
        std::printf("%s: %.2f x real time\n", c.name, rate);
        EXPECT_NEAR(rate, c.want, c.want * 0.05);
    }
}

// Backward play over a recording that is buffered whole runs at the speed
// asked for, as forward play does: nothing is missing, so the speed never
// steps down. From the end after playing forward (more groups than stay
// decoded, released in the order they were decoded), and from a seek onto a
// group's first picture (the first backward step moves to the group before).
TEST(CPlayerPacing, BackwardSpeedNPlaysNTimesFasterWhenAllIsBuffered)
{
    for (auto codec : {PlaybackRecording::H264, PlaybackRecording::MJPEG}) {
        for (bool fromTheEnd : {true, false}) {
            double rates[2] = {0, 0};
            for (int speed : {1, 4}) {
                SCOPED_TRACE(::testing::Message() << "codec " << codec << (fromTheEnd ? " from the end" : " from a seek")
                                                  << " speed " << speed);
                Rig rig(small(codec, 14));
                if (fromTheEnd) {
                    rig.push();
                    rig.player->Start();
                    rig.player->Play();
                    ASSERT_TRUE(waitFor([&] { return rig.events->count(ZOR_Player::NOTIFY_FORWARD_END) == 1; }));
                } else {
                    ASSERT_NO_FATAL_FAILURE(rig.pausedOnTheFirstPicture(12));
                }
                const std::size_t shownBefore = rig.shown();
                const std::size_t waitsBefore = rig.clock->waits().size();
                const std::size_t codesBefore = rig.events->codes().size();
                rig.player->SetDirection(ZOR_Player::PLAY_BACKWARD);
                rig.player->SetSpeed(speed);
                rig.player->Play();
                ASSERT_TRUE(waitFor([&] { return rig.events->count(ZOR_Player::NOTIFY_BACKWARD_START) == 1; }));
                const double rate = playRate(rig, shownBefore, waitsBefore);
                rates[speed == 1 ? 0 : 1] = rate;
                std::printf("codec %d %s speed %d: %5.2f x real time\n", codec, fromTheEnd ? "from the end" : "from a seek",
                            speed, rate);
                EXPECT_NEAR(rate, speed, speed * 0.1);
                const auto codes = rig.events->codes();
                EXPECT_EQ(std::count(codes.begin() + static_cast<long>(codesBefore), codes.end(),
                                     ZOR_Player::NOTIFY_SPEED_CHANGED), 0);
                EXPECT_EQ(rig.player->GetSpeed(), speed);
                EXPECT_EQ(rig.shownTimes().back(), timeOf(kStartMs));
            }
            EXPECT_NEAR(rates[1] / rates[0], 4.0, 0.4) << "codec " << codec;
        }
    }
}

// A server that sends at the recording's rate: each group is filed only when
// the next key frame arrives, while the group before it plays. Playback starts
// as the plug-in starts it (a seek to the start that the empty buffer misses)
// and goes on without stalling at group boundaries: the first picture of each
// group follows the one before after about its media gap. Fifty pictures a
// second, so that decoding a group takes longer than the wait for one picture.
TEST(CPlayerPacing, RealTimeStreamPlaysOnAcrossGroupBoundaries)
{
    // A hiccup: more than a busy machine's late wake-up. A group decoded only
    // at the boundary costs a wait in the run loop's 100 ms passes; a stall
    // for the group after it, most of a second. The first boundary's group is
    // filed just as its first picture is due, so its lateness is the time to
    // decode it, which a loaded machine stretches to a third of a second: it
    // is held to the stall bound only. Playback is behind the stream by that
    // much from then on, and the boundaries after it show the hiccups.
    const std::int64_t kHiccupMs = 60;
    const std::int64_t kStallMs = 650;
    for (auto codec : {PlaybackRecording::H264, PlaybackRecording::H264_BFRAMES}) {
        SCOPED_TRACE(::testing::Message() << "codec " << codec);
        PlaybackRecording::Shape s = shape(codec);
        s.fps = 50;
        s.gop = 50;
        s.seconds = 4;
        boost::shared_ptr<ZOR_Player::PlayerClock> clock(new ZOR_Player::PlayerClock());
        boost::shared_ptr<StampingVideo> display(new StampingVideo(clock));
        Rig rig(s, false, display);
        rig.player->SetClock(clock);
        rig.player->Start();
        EXPECT_FALSE(rig.player->Seek(0));
        rig.player->Play();
        const std::int64_t t0 = clock->NowMicroseconds();
        std::set<ptime> keys;
        for (FramePtr& f : rig.frames) {
            const std::int64_t due = t0 + (f->time() - timeOf(kStartMs)).total_microseconds();
            const std::int64_t now = clock->NowMicroseconds();
            if (due > now)
                std::this_thread::sleep_for(std::chrono::microseconds(due - now));
            ASSERT_TRUE(waitFor([&] { return rig.player->PushFrame(f) >= 0; }));
            if (f->kind() == FRAME_KEY)
                keys.insert(f->time());
        }
        ASSERT_TRUE(waitFor([&] { return rig.events->count(ZOR_Player::NOTIFY_FORWARD_END) == 1; }));
        const auto times = rig.shownTimes();
        const auto stamps = display->stamps();
        ASSERT_EQ(times, pictureTimes(rig.frames));
        // A busy machine may decode one group later than it is due; the player
        // is further ahead of the stream from then on.
        int hiccups = 0;
        bool firstBoundary = true;
        for (std::size_t i = 1; i < times.size(); ++i) {
            if (!keys.count(times[i]))
                continue;
            const std::int64_t late = (stamps[i] - stamps[i - 1]) / 1000 - (times[i] - times[i - 1]).total_milliseconds();
            std::printf("codec %d: the picture at %lld ms came %lld ms after its media gap\n", codec,
                        static_cast<long long>((times[i] - timeOf(kStartMs)).total_milliseconds()),
                        static_cast<long long>(late));
            EXPECT_LE(late, kStallMs);
            hiccups += !firstBoundary && late > kHiccupMs ? 1 : 0;
            firstBoundary = false;
        }
        EXPECT_LE(hiccups, 1);
    }
}

TEST(CPlayerPacing, StarvationDropsTheSpeedAndLowersTheCeiling)
{
    Rig rig(small(PlaybackRecording::H264, 4));
    // Two groups filed (0 and 1 s) and no end: playback runs dry.
    std::size_t cut = 0;
    while (cut < rig.frames.size() && rig.frames[cut]->time() < timeOf(kStartMs + 2200))
        ++cut;
    rig.push(0, cut);
    rig.player->Start();
    rig.player->SetSpeed(8);
    rig.player->Play();
    ASSERT_TRUE(waitFor([&] { return rig.player->GetSpeed() == 1 && rig.events->count(6) > 0; }));
    EXPECT_EQ(rig.player->SpeedCeiling(), 6);
    const auto codes = rig.events->codes();
    EXPECT_GE(std::count(codes.begin(), codes.end(), 2), 2);  // Start, then the drop
    EXPECT_GE(std::count(codes.begin(), codes.end(), 6), 1);  // next group wanted
    // The group that ran out is not played again while waiting.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto times = rig.shownTimes();
    EXPECT_TRUE(std::is_sorted(times.begin(), times.end()));
    EXPECT_EQ(std::adjacent_find(times.begin(), times.end()), times.end());
    // The rest arrives: playback moves on to the end.
    rig.push(cut);
    ASSERT_TRUE(waitFor([&] { return rig.events->count(0) == 1; }));
    const auto all = rig.shownTimes();
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end());
}

TEST(CPlayerControl, SeekInsideTheBufferShowsTheTargetWhilePaused)
{
    Rig rig(small(PlaybackRecording::H264_BFRAMES, 4));
    rig.push();
    rig.player->Pause();
    rig.player->Start();
    EXPECT_TRUE(rig.player->Seek(2));
    ASSERT_TRUE(waitFor([&] { return rig.shown() == 1; }));
    EXPECT_EQ(rig.shownTimes().back(), timeOf(kStartMs + 2000));
    EXPECT_EQ(rig.player->GetPosition(), 2000);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rig.shown(), 1u);  // shown once, still paused

    // Backward: the last picture at or before the target.
    rig.player->SetDirection(ZOR_Player::PLAY_BACKWARD);
    EXPECT_TRUE(rig.player->Seek(1));
    ASSERT_TRUE(waitFor([&] { return rig.shown() == 2; }));
    EXPECT_EQ(rig.shownTimes().back(), timeOf(kStartMs + 1000));

    // Out of range seeks are clamped, never fatal.
    EXPECT_TRUE(rig.player->Seek(-5));
    ASSERT_TRUE(waitFor([&] { return rig.shown() == 3; }));
    EXPECT_EQ(rig.shownTimes().back(), timeOf(kStartMs));
    EXPECT_FALSE(rig.player->Seek(2147483647));
    EXPECT_TRUE(rig.player->TestState(CPlayer::REFILL));
}

TEST(CPlayerControl, SeekOutsideTheBufferWaitsForTheRefill)
{
    Rig rig(small(PlaybackRecording::H264, 4));
    // Groups at 0 and 1 s buffered; the seek to 3 s misses.
    std::size_t cut = 0;
    while (cut < rig.frames.size() && rig.frames[cut]->time() < timeOf(kStartMs + 2200))
        ++cut;
    rig.push(0, cut);
    rig.player->Start();
    rig.player->Play();
    ASSERT_TRUE(waitFor([&] { return rig.shown() > 0; }));
    EXPECT_FALSE(rig.player->Seek(3));
    EXPECT_TRUE(rig.player->TestState(CPlayer::REFILL));
    const std::size_t before = rig.shown();
    // The session restarts at 3 s.
    std::size_t at3 = cut;
    while (at3 < rig.frames.size() && rig.frames[at3]->time() < timeOf(kStartMs + 3000))
        ++at3;
    rig.push(at3);
    ASSERT_TRUE(waitFor([&] { return rig.events->count(7) == 1; }));
    EXPECT_FALSE(rig.player->TestState(CPlayer::REFILL));
    ASSERT_TRUE(waitFor([&] { return rig.shown() > before; }));
    const auto times = rig.shownTimes();
    EXPECT_EQ(times[before], timeOf(kStartMs + 3000));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(rig.shown(), before + 1);  // paused after the seek
}

// The plug-in's seek outside the buffer: the player is stopped, the session
// restarted at the target, and only then does the player seek again; the
// target's group may have begun to arrive in between.
TEST(CPlayerControl, SeekAfterARestartKeepsTheGroupAlreadyArriving)
{
    Rig rig(small(PlaybackRecording::H264, 4));
    rig.player->Start();
    rig.player->Stop();
    std::size_t at2 = 0;
    while (at2 < rig.frames.size() && rig.frames[at2]->time() < timeOf(kStartMs + 2000))
        ++at2;
    // The key frame at 2 s and a few after it, before the seek.
    ASSERT_LT(at2 + 5, rig.frames.size());
    rig.push(at2, at2 + 5);
    EXPECT_FALSE(rig.player->Seek(2));
    rig.player->Start();
    rig.push(at2 + 5);
    ASSERT_TRUE(waitFor([&] { return rig.shown() > 0; }));
    EXPECT_EQ(rig.shownTimes().front(), timeOf(kStartMs + 2000)) << "not the next group's picture";
    EXPECT_EQ(rig.player->GetPosition(), 2000);
}

// Every single step shows the next picture, also when it has to wait for its
// group to decode: with one-picture groups (MJPEG) every step moves to another
// group, and steps asked for in a burst are taken back to back, ahead of the
// decoder.
TEST(CPlayerControl, StepsShowOnePictureEachAcrossGroups)
{
    for (auto codec : {PlaybackRecording::H264_BFRAMES, PlaybackRecording::MJPEG}) {
        for (bool burst : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "codec " << codec << (burst ? ", steps in a burst" : ", step by step"));
            Rig rig(small(codec, 4));
            const auto all = pictureTimes(rig.frames);
            ASSERT_NO_FATAL_FAILURE(rig.pausedOnTheFirstPicture());
            auto steps = [&](int mode, int count) {
                const std::size_t before = rig.shown();
                for (int i = 1; i <= count; ++i) {
                    rig.player->Step(mode);
                    if (!burst) {
                        ASSERT_TRUE(waitFor([&] { return rig.shown() == before + static_cast<std::size_t>(i); })) << i;
                    }
                }
                ASSERT_TRUE(waitFor([&] { return rig.shown() == before + static_cast<std::size_t>(count); }))
                    << rig.shown() - before << " of " << count;
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                ASSERT_EQ(rig.shown(), before + static_cast<std::size_t>(count));
            };
            // Forward over the boundary at 1 s (pictures 24, 25, 26 ...).
            ASSERT_NO_FATAL_FAILURE(steps(ZOR_Player::PLAY_FORWARD, 30));
            EXPECT_EQ(rig.shownTimes(), std::vector<ptime>(all.begin(), all.begin() + 31));
            // Backward again over the same boundary.
            ASSERT_NO_FATAL_FAILURE(steps(ZOR_Player::PLAY_BACKWARD, 10));
            const auto times = rig.shownTimes();
            for (int i = 1; i <= 10; ++i)
                EXPECT_EQ(times[static_cast<std::size_t>(30 + i)], all[static_cast<std::size_t>(30 - i)]) << i;
        }
    }
}

// Turned round in the middle of a group, the player has the groups ahead in
// the new direction decoded while it still plays the pictures before them,
// not only once it reaches them (then at speed the first would not be ready).
TEST(CPlayerControl, TurningRoundDecodesTheGroupsAheadInTheNewDirection)
{
    Rig rig(small(PlaybackRecording::H264, 4));
    ASSERT_NO_FATAL_FAILURE(rig.pausedOnTheFirstPicture(2));
    for (std::size_t i = 2; i <= 12; ++i) {
        rig.player->Step(ZOR_Player::PLAY_FORWARD);
        ASSERT_TRUE(waitFor([&] { return rig.shown() == i; })) << i;
    }
    rig.player->Step(ZOR_Player::PLAY_BACKWARD);
    ASSERT_TRUE(waitFor([&] { return rig.shown() == 13; }));
    EXPECT_EQ(rig.shownTimes().back(), timeOf(kStartMs + 2400));
    const auto ahead = rig.player->Buffer()->PeekAhead(1, ZOR_Player::PLAY_BACKWARD);
    ASSERT_EQ(ahead.size(), 1u);
    EXPECT_EQ(ahead[0]->KeyTime(), timeOf(kStartMs + 1000));
    EXPECT_TRUE(waitFor([&] { return ahead[0]->IsDecoded(); }, 5));
}

// A single step past either end shows nothing and tells the end once (not
// again and again without a pause); the next step the other way shows its
// picture.
TEST(CPlayerControl, AStepPastEitherEndTellsTheEndOnce)
{
    Rig rig(small(PlaybackRecording::H264, 2));
    const auto all = pictureTimes(rig.frames);
    ASSERT_NO_FATAL_FAILURE(rig.pausedOnTheFirstPicture());

    auto step = [&](int mode) {
        const std::size_t before = rig.shown();
        rig.player->Step(mode);
        return waitFor([&] { return rig.shown() > before; }, 10);
    };
    auto pastTheEnd = [&](int mode, int code) {
        const std::size_t before = rig.shown();
        const int told = rig.events->count(code);
        rig.player->Step(mode);
        ASSERT_TRUE(waitFor([&] { return rig.events->count(code) > told; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(rig.events->count(code), told + 1);
        EXPECT_EQ(rig.shown(), before);
    };
    pastTheEnd(ZOR_Player::PLAY_BACKWARD, ZOR_Player::NOTIFY_BACKWARD_START);
    ASSERT_TRUE(step(ZOR_Player::PLAY_FORWARD));
    EXPECT_EQ(rig.shownTimes().back(), all[1]);

    for (std::size_t i = 2; i < all.size(); ++i)
        ASSERT_TRUE(step(ZOR_Player::PLAY_FORWARD)) << i;
    ASSERT_EQ(rig.shownTimes().back(), all.back());
    pastTheEnd(ZOR_Player::PLAY_FORWARD, ZOR_Player::NOTIFY_FORWARD_END);
    ASSERT_TRUE(step(ZOR_Player::PLAY_BACKWARD));
    EXPECT_EQ(rig.shownTimes().back(), all[all.size() - 2]);
}

// Play after Stop starts the player again: what a restarted loader brings is
// taken and played from the start.
TEST(CPlayerControl, PlayAfterStopPlaysAgain)
{
    Rig rig(small(PlaybackRecording::H264, 2));
    const auto all = pictureTimes(rig.frames);
    rig.push();
    rig.player->Start();
    rig.player->Play();
    ASSERT_TRUE(waitFor([&] { return rig.events->count(0) == 1; }));
    EXPECT_EQ(rig.player->Stop(), 0);
    rig.player->Play();
    EXPECT_TRUE(rig.player->TestState(CPlayer::RUNNING));
    ASSERT_NO_FATAL_FAILURE(rig.push());
    ASSERT_TRUE(waitFor([&] { return rig.events->count(0) == 2; }));
    const auto times = rig.shownTimes();
    ASSERT_EQ(times.size(), 2 * all.size());
    EXPECT_EQ(std::vector<ptime>(times.begin() + static_cast<long>(all.size()), times.end()), all);
}

// Groups whose pictures would exceed the decoded-picture budget play the
// pictures they keep, each once and in order, and playback goes on to the end.
TEST(CPlayerControl, GroupsBeyondTheDecodedBudgetPlayWhatTheyKeep)
{
    Rig rig(small(PlaybackRecording::H264, 4));
    const std::size_t picture = 320 * 240 * 3 / 2;
    const std::size_t budget = 12 * picture;
    rig.player->Buffer()->SetBudgets(budget, ZOR_Player::GopBuffer::kDefaultEncodedBudget);
    const auto all = pictureTimes(rig.frames);
    std::vector<ptime> want;  // the first 12 pictures of each group of 25
    for (std::size_t i = 0; i < all.size(); ++i)
        if (i % 25 < 12)
            want.push_back(all[i]);
    rig.push();
    rig.player->Start();
    rig.player->Play();
    ASSERT_TRUE(waitFor([&] { return rig.events->count(0) == 1; }));
    EXPECT_EQ(rig.shownTimes(), want);
    EXPECT_LE(rig.player->Buffer()->DecodedBytes(), 2 * budget);
}

// The decoded budget holds the groups playback needs: over many short groups,
// forward to the end and back to the start, every picture shows and no group
// is decoded more than once each way (none decoded ahead is let go before it
// plays).
TEST(CPlayerControl, TheDecodedBudgetHoldsWhatPlaybackNeedsBothWays)
{
    PlaybackRecording::Shape s = small(PlaybackRecording::H264, 4);
    s.gop = 5;
    Rig rig(s);
    const auto all = pictureTimes(rig.frames);
    const auto groups = static_cast<std::uint64_t>(std::count_if(
        rig.frames.begin(), rig.frames.end(), [](const FramePtr& f) { return f->kind() == FRAME_KEY; }));
    ASSERT_GT(groups, 2u * ZOR_Player::GopBuffer::kDecodedGroups);
    rig.push();
    rig.player->Start();
    rig.player->Play();
    ASSERT_TRUE(waitFor([&] { return rig.events->count(0) == 1; }));
    EXPECT_EQ(rig.shownTimes(), all);
    const std::uint64_t forward = rig.player->Buffer()->Decodes();
    EXPECT_LE(forward, groups);
    rig.player->SetDirection(ZOR_Player::PLAY_BACKWARD);
    rig.player->Play();
    ASSERT_TRUE(waitFor([&] { return rig.events->count(1) == 1; }));
    const auto times = rig.shownTimes();
    EXPECT_EQ(std::vector<ptime>(times.begin() + static_cast<long>(all.size()), times.end()),
              std::vector<ptime>(all.rbegin() + 1, all.rend()));
    EXPECT_LE(rig.player->Buffer()->Decodes() - forward, groups);
}

// A group whose key picture does not decode is passed over, never played
// back to: every other picture shows once, in order, also when the broken
// group is the last one or the group after it arrives only later.
TEST(CPlayerControl, AnUndecodableKeyPictureCostsItsGroupOnly)
{
    struct Case {
        const char* name;
        int broken;  // the second whose key picture is noise
        bool late;   // the group after it arrives once playback waits for it
    };
    for (const Case c : {Case{"middle", 2, false}, Case{"last", 3, false}, Case{"before a late group", 1, true}}) {
        SCOPED_TRACE(c.name);
        Rig rig(small(PlaybackRecording::H264, 4));
        const std::size_t key = frameAt(rig, c.broken * 1000);
        ASSERT_EQ(rig.frames[key]->kind(), FRAME_KEY);
        std::memset(rig.frames[key]->data(), 0xA5, static_cast<std::size_t>(rig.frames[key]->length()));
        std::vector<ptime> want;
        for (const ptime& t : pictureTimes(rig.frames))
            if (t < timeOf(kStartMs + c.broken * 1000) || t >= timeOf(kStartMs + (c.broken + 1) * 1000))
                want.push_back(t);
        // Late: the broken group is filed (the next key frame came), the rest
        // of the group after it not yet.
        const std::size_t cut = c.late ? frameAt(rig, (c.broken + 1) * 1000) + 1 : rig.frames.size();
        rig.push(0, cut);
        rig.player->Start();
        rig.player->Play();
        if (c.late) {
            // Every picture before the broken group shown: playback waits there.
            ASSERT_TRUE(waitFor([&] { return rig.shown() >= static_cast<std::size_t>(25 * c.broken); }));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            rig.push(cut);
        }
        ASSERT_TRUE(waitFor([&] { return rig.events->count(0) == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(rig.shownTimes(), want);
        EXPECT_TRUE(rig.player->TestState(CPlayer::PAUSED));
    }
}

// Back below speed 16 from key pictures only, the groups decoded ahead from
// their key frame alone are decoded again: every picture of the groups after
// the one on screen shows.
TEST(CPlayerControl, GroupsDecodedFromTheirKeyAloneAreDecodedAgainBelowSpeed16)
{
    Rig rig(small(PlaybackRecording::H264, 20));
    rig.push();
    rig.player->Start();
    rig.player->SetSpeed(20);
    rig.player->Play();
    // The groups decoded before the switch turned on play every 20th picture;
    // from the fifth group on only key pictures show.
    ASSERT_TRUE(waitFor([&] {
        const auto times = rig.shownTimes();
        return !times.empty() && times.back() >= timeOf(kStartMs + 4000) &&
               (times.back() - timeOf(kStartMs)).total_milliseconds() % 1000 == 0;
    }));
    rig.player->Pause();
    std::size_t before = 0;
    ASSERT_TRUE(waitFor([&] {
        const std::size_t now = rig.shown();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        before = rig.shown();
        return before == now;
    }));
    const ptime last = rig.shownTimes().back();
    ASSERT_EQ((last - timeOf(kStartMs)).total_milliseconds() % 1000, 0) << "key pictures only at speed 20";
    ASSERT_LT(last, timeOf(kStartMs + 16000)) << "groups ahead of the one on screen were decoded";
    EXPECT_GT(rig.player->Buffer()->Decodes(), 0u);
    rig.player->SetSpeed(1);
    rig.player->Play();
    ASSERT_TRUE(waitFor([&] { return rig.events->count(0) == 1; }));
    std::vector<ptime> want;
    for (const ptime& t : pictureTimes(rig.frames))
        if (t >= last + boost::posix_time::seconds(1))
            want.push_back(t);
    const auto times = rig.shownTimes();
    EXPECT_EQ(std::vector<ptime>(times.begin() + static_cast<long>(before), times.end()), want);
}

TEST(CPlayerControl, StopEndsALongGapAtOnce)
{
    // A time-lapse recording: a picture a minute. The pacing wait (capped at
    // 2 s) ends as soon as the player is stopped.
    Rig rig(small(PlaybackRecording::MJPEG, 2), false);
    for (std::size_t i = 0; i < rig.frames.size(); ++i)
        rig.frames[i]->setTime(timeOf(kStartMs + 60000 * static_cast<std::int64_t>(i)));
    rig.push(0, rig.frames.size() - 1);
    rig.player->Start();
    rig.player->Play();
    ASSERT_TRUE(waitFor([&] { return rig.shown() >= 2; }));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(rig.player->Stop(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    EXPECT_EQ(rig.player->Stop(), 1);
}

// The run thread waits for groups to arrive and decode on their events, not
// in fixed slices: a player waiting with nothing buffered shows the first
// picture as soon as its groups are filed and decoded. Waking in slices costs
// at least one whole 100 ms slice after the groups come; the best of a few
// starts shows whether one ever went faster.
TEST(CPlayerControl, AStartWaitingForGroupsPlaysAsSoonAsTheyCome)
{
    const auto kSlice = std::chrono::milliseconds(100);
    auto best = std::chrono::steady_clock::duration::max();
    for (int run = 0; run < 5; ++run) {
        Rig rig(small(PlaybackRecording::H264, 2), false);
        rig.player->Start();
        rig.player->Play();
        // The run thread is well into its wait for a group.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const auto t0 = std::chrono::steady_clock::now();
        rig.push();
        ASSERT_TRUE(waitFor([&] { return rig.shown() > 0; }));
        best = std::min(best, std::chrono::steady_clock::now() - t0);
        EXPECT_EQ(rig.shownTimes().front(), timeOf(kStartMs));
    }
    EXPECT_LT(best, kSlice * 3 / 4);
}

// Started before its frames arrive, the player shows the first group's key
// picture as soon as it is decoded, not once the group is complete (the next
// key frame), and then plays every picture once; paused, it shows nothing.
// The pictures of the frames arrived so far may follow it, in order.
TEST(CPlayerControl, TheFirstPictureShowsWhileItsGroupIsStillArriving)
{
    for (auto codec : {PlaybackRecording::H264, PlaybackRecording::MPEG4_BFRAMES, PlaybackRecording::MJPEG}) {
        for (bool paused : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "codec " << codec << (paused ? ", paused" : ""));
            Rig rig(small(codec, 2));
            const auto all = pictureTimes(rig.frames);
            rig.player->Start();
            if (paused)
                rig.player->Pause();
            else
                rig.player->Play();
            // The key frame and a few after it: the group is still open.
            rig.push(0, 4);
            if (paused) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                EXPECT_EQ(rig.shown(), 0u);
                continue;
            }
            ASSERT_TRUE(waitFor([&] { return rig.shown() >= 1; }));
            EXPECT_EQ(rig.shownTimes().front(), all.front());
            // With MJPEG every picture is a group: those filed play at once.
            if (codec != PlaybackRecording::MJPEG) {
                const auto shown = rig.shownTimes();
                EXPECT_LE(shown.size(), 4u);
                EXPECT_TRUE(std::equal(shown.begin(), shown.end(), all.begin()));
                EXPECT_EQ(rig.player->Buffer()->Count(), 0);
            }
            rig.push(4);
            ASSERT_TRUE(waitFor([&] { return rig.events->count(0) == 1; }));
            EXPECT_EQ(rig.shownTimes(), all);
        }
    }
}

// Frames fed at the recording's own pace, each at its decoding time, as a
// paced archive server sends them: the first group's pictures go up as its
// frames arrive, most of them before the next group's key frame comes (the
// old player showed its key picture alone until then, and the rest a second
// later), and the groups after it play on as they arrive without a stall at
// each group boundary: how late a picture goes up after its frame's time
// stays what the decoder's reordering makes it. Shown in order, each once,
// exactly as ffmpeg decodes them.
TEST(CPlayerControl, TheFirstGroupPlaysAsItsFramesArrive)
{
    // A stall at a group boundary (a wait in the run loop's 100 ms passes)
    // adds to the lateness of every picture after it.
    const std::int64_t kStallMs = 60;
    for (auto codec : {PlaybackRecording::H264, PlaybackRecording::H264_BFRAMES, PlaybackRecording::MPEG4_BFRAMES}) {
        SCOPED_TRACE(::testing::Message() << "codec " << codec);
        const PlaybackRecording::Shape s = small(codec, 3);
        boost::shared_ptr<ZOR_Player::PlayerClock> clock(new ZOR_Player::PlayerClock());
        boost::shared_ptr<StampingVideo> display(new StampingVideo(clock));
        Rig rig(s, false, display);
        rig.player->SetClock(clock);
        const auto oracle = rig.oracle();
        rig.player->Start();
        rig.player->Play();
        const std::int64_t t0 = clock->NowMicroseconds();
        const std::int64_t frameUs = 1000000 / s.fps;
        std::size_t firstGroup = 0;      // pictures of the first group
        std::size_t shownBeforeKey = 0;  // shown when the second group's key frame came
        for (std::size_t i = 0; i < rig.frames.size(); ++i) {
            FramePtr& f = rig.frames[i];
            const std::int64_t due = t0 + static_cast<std::int64_t>(i) * frameUs;
            const std::int64_t now = clock->NowMicroseconds();
            if (due > now)
                std::this_thread::sleep_for(std::chrono::microseconds(due - now));
            if (i > 0 && f->kind() == FRAME_KEY && firstGroup == 0) {
                firstGroup = i;
                shownBeforeKey = rig.shown();
            }
            ASSERT_TRUE(waitFor([&] { return rig.player->PushFrame(f) >= 0; }));
        }
        ASSERT_TRUE(waitFor([&] { return rig.events->count(ZOR_Player::NOTIFY_FORWARD_END) == 1; }));
        // Decoding takes a millisecond a picture here: all but the last few,
        // which the decoder holds back for reordering, are up. Half of them
        // is the bound a loaded machine keeps.
        std::printf("codec %d: %zu of the first group's %zu pictures shown before the next key frame\n", codec,
                    shownBeforeKey, firstGroup);
        EXPECT_GE(shownBeforeKey, firstGroup / 2);
        rig.expectEveryPictureShownOnce(oracle);
        const auto times = rig.shownTimes();
        const auto stamps = display->stamps();
        ASSERT_EQ(stamps.size(), times.size());
        auto late = [&](std::size_t k) {
            return (stamps[k] - t0) / 1000 - (times[k] - timeOf(kStartMs)).total_milliseconds();
        };
        // From a few pictures in, once the decoder's delay is there, to the
        // last of the third group.
        std::printf("codec %d: picture 5 went up %lld ms after its time, the last %lld ms\n", codec,
                    static_cast<long long>(late(5)), static_cast<long long>(late(times.size() - 1)));
        EXPECT_LE(late(times.size() - 1) - late(5), kStallMs);
    }
}

// The page starts an archive player as it seeks outside the buffer: Stop,
// Seek, Start, the frames coming, and after a settling time the same Seek and
// Start again, then Play. The refill's seek shows the first picture while
// the frames arrive; the second seek finds it on screen: it stays there,
// shown once, and the next picture goes up when Play comes.
TEST(CPlayerControl, ASecondSeekToThePictureOnScreenShowsItOnce)
{
    // The page's wait for the refill to settle, nominal ms.
    const long kSettleMs = 250;
    // Beyond a picture's time: late wake-ups and a loaded machine.
    const std::int64_t kMarginUs = 60000;
    for (auto codec : {PlaybackRecording::H264, PlaybackRecording::H264_BFRAMES}) {
        SCOPED_TRACE(::testing::Message() << "codec " << codec);
        const PlaybackRecording::Shape s = small(codec, 2);
        boost::shared_ptr<ZOR_Player::PlayerClock> clock(new ZOR_Player::PlayerClock());
        boost::shared_ptr<StampingVideo> display(new StampingVideo(clock));
        Rig rig(s, false, display);
        rig.player->SetClock(clock);
        const auto oracle = rig.oracle();
        rig.player->Stop();
        rig.player->Seek(0);
        rig.player->Start();
        const std::int64_t t0 = clock->NowMicroseconds();
        const std::int64_t settledUs = t0 + ZOR::Timing::ms(kSettleMs) * 1000;
        const std::int64_t frameUs = 1000000 / s.fps;
        std::int64_t playUs = -1;
        std::size_t shownBeforePlay = 0;
        for (std::size_t i = 0; i < rig.frames.size(); ++i) {
            const std::int64_t due = t0 + static_cast<std::int64_t>(i) * frameUs;
            const std::int64_t now = clock->NowMicroseconds();
            if (due > now)
                std::this_thread::sleep_for(std::chrono::microseconds(due - now));
            if (playUs < 0 && clock->NowMicroseconds() >= settledUs && rig.shown() > 0) {
                shownBeforePlay = rig.shown();
                rig.player->Seek(0);
                rig.player->Start();
                playUs = clock->NowMicroseconds();
                rig.player->Play();
            }
            ASSERT_TRUE(waitFor([&] { return rig.player->PushFrame(rig.frames[i]) >= 0; }));
        }
        ASSERT_TRUE(waitFor([&] { return rig.events->count(ZOR_Player::NOTIFY_FORWARD_END) == 1; }));
        // Paused by the seeks until Play: the first picture alone was up.
        ASSERT_GE(playUs, 0) << "the first picture was not shown while the frames came";
        EXPECT_EQ(shownBeforePlay, 1u);
        rig.expectEveryPictureShownOnce(oracle);
        const auto times = rig.shownTimes();
        const auto stamps = display->stamps();
        ASSERT_EQ(stamps.size(), times.size());
        ASSERT_GE(oracle.size(), 2u);
        const auto second = std::find(times.begin(), times.end(), std::next(oracle.begin())->first);
        ASSERT_NE(second, times.end());
        const std::int64_t secondUs = stamps[second - times.begin()];
        std::printf("codec %d: picture 0 up at %lld ms, Play at %lld ms, picture 1 at %lld ms\n", codec,
                    static_cast<long long>((stamps[0] - t0) / 1000), static_cast<long long>((playUs - t0) / 1000),
                    static_cast<long long>((secondUs - t0) / 1000));
        // Its time after the first went up is long past: it goes up at Play.
        EXPECT_LE(secondUs - playUs, frameUs + kMarginUs);
    }
}

// The feeder and the run loop may queue two groups the other way round: the
// second decoded before the first. The first's last pictures wait in the
// decoder for a group to follow it there; playback does not stall on them,
// and every picture shows once.
TEST(CPlayerControl, AGroupDecodedBeforeTheOneInFrontOfItStallsNothing)
{
    Rig rig(small(PlaybackRecording::MPEG4_BFRAMES, 2));
    const auto oracle = rig.oracle();
    rig.push();
    const ZOR_Player::GopPtr first = rig.player->Buffer()->GetGopAt(0);
    const ZOR_Player::GopPtr second = rig.player->Buffer()->PeekNext(ZOR_Player::PLAY_FORWARD);
    ASSERT_TRUE(first && second && second->Follows(first));
    // Queued before the player starts: the decoder takes it first.
    rig.player->Buffer()->Queue(second);
    rig.player->Start();
    rig.player->Play();
    ASSERT_TRUE(waitFor([&] { return rig.events->count(ZOR_Player::NOTIFY_FORWARD_END) == 1; }, 20));
    rig.expectEveryPictureShownOnce(oracle);
}

TEST(CPlayerIntake, FramesBuildGroupsAndTheEndClosesTheLast)
{
    Rig rig(small(PlaybackRecording::H264, 4));
    boost::shared_ptr<Frame> none;
    EXPECT_FALSE(rig.player->GetCurrentPicture(none));
    // Before the first key frame: dropped. Empty: 0. Audio: dropped.
    FramePtr before = Frame::Create(10);
    before->setKind(FRAME_PREDICTED);
    before->setTime(timeOf(kStartMs));
    EXPECT_EQ(rig.player->PushFrame(before), 1);
    FramePtr empty = Frame::Create(0);
    empty->setKind(FRAME_KEY);
    EXPECT_EQ(rig.player->PushFrame(empty), 0);
    rig.push(0, rig.frames.size() - 1);
    FramePtr audio = Frame::Create(160);
    audio->setKind(FRAME_G711);
    audio->setTime(timeOf(kStartMs + 3990));
    EXPECT_EQ(rig.player->PushFrame(audio), 1);
    EXPECT_EQ(rig.player->Buffer()->Count(), 3);  // the fourth is still building
    // The end marker may come later than the last picture.
    FramePtr end = Frame::Create(0);
    end->setKind(FRAME_END_OF_FILE);
    end->setTime(timeOf(kStartMs + 4500));
    EXPECT_EQ(rig.player->PushFrame(end), 0);
    EXPECT_EQ(rig.player->Buffer()->Count(), 4);
    EXPECT_EQ(rig.player->GetDuration(), 3960);
    EXPECT_EQ(rig.events->count(9), 1);
    EXPECT_EQ(rig.player->GetBufferedRange(), std::make_pair(0, 3));
    // A second end frame files nothing more and keeps the end.
    EXPECT_EQ(rig.player->PushFrame(end), 0);
    EXPECT_EQ(rig.player->Buffer()->Count(), 4);
    EXPECT_EQ(rig.player->GetDuration(), 3960);
}

TEST(CPlayerIntake, InitCapacityCodecsAndRepeats)
{
    EXPECT_EQ(CPlayer::Capacity(30, 30), 600);
    EXPECT_EQ(CPlayer::Capacity(30, 15), 1200);
    EXPECT_EQ(CPlayer::Capacity(0, 0), 600);
    EXPECT_EQ(CPlayer::Capacity(1000000, 1), 36000);
    boost::shared_ptr<EventLog> events(new EventLog());
    boost::shared_ptr<CPlayer> player(new CPlayer(events, "cam", boost::shared_ptr<RecordingVideo>(new RecordingVideo())));
    for (int codec : {0, 1, 5}) {
        try {
            player->Init(0, 0, 320, 240, codec, "", false, 25, 25);
            ADD_FAILURE() << codec;
        } catch (const std::exception& e) {
            EXPECT_STREQ(e.what(), "codec not supported");
        }
    }
    player->Init(0, 0, 320, 240, CODEC_H264, "", false, 25, 25);
    player->Init(0, 0, 320, 240, CODEC_MPEG4, "", false, 30, 15);
    EXPECT_EQ(player->Buffer()->Capacity(), 1200);
    player->SetSpeed(0);
    EXPECT_EQ(player->GetSpeed(), 1);
    player->SetSpeed(40);
    EXPECT_EQ(player->GetSpeed(), 32);
}

TEST(CPlayerConcurrency, ControlsHammeredDuringStartAndPlayback)
{
    Rig rig(small(PlaybackRecording::H264_BFRAMES, 8), false);
    std::atomic<bool> done{false};
    auto work = std::async(std::launch::async, [&] {
        std::atomic<bool> fed{false};
        std::thread feeder([&] {
            // A stopped player refuses frames; the feeder gives up once done.
            for (std::size_t i = 0; i < rig.frames.size() && !fed; ++i)
                while (rig.player->PushFrame(rig.frames[i]) < 0 && !fed)
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        std::thread hammer([&] {
            for (int i = 0; !done; ++i) {
                switch (i % 6) {
                case 0: rig.player->SetDirection(i % 12 == 0 ? ZOR_Player::PLAY_BACKWARD : ZOR_Player::PLAY_FORWARD); break;
                case 1: rig.player->SetSpeed(1 + i % 20); break;
                case 2: rig.player->Seek(i % 9); break;
                case 3: rig.player->Play(); break;
                case 4: rig.player->Step(i % 4 == 0 ? ZOR_Player::PLAY_BACKWARD : ZOR_Player::PLAY_FORWARD); break;
                case 5: rig.player->GetBufferedRange(); rig.player->GetPosition(); break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(300));
            }
        });
        for (int round = 0; round < 3; ++round) {
            rig.player->Start();
            rig.player->Play();
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            rig.player->Stop();
        }
        rig.player->Start();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        done = true;
        hammer.join();
        rig.player->Stop();
        fed = true;
        feeder.join();
    });
    ASSERT_EQ(work.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "deadlock";
    work.get();
}

TEST(CPlayerControl, SingleGroupRecordingPlaysThroughBothWays)
{
    PlaybackRecording::Shape s = small(PlaybackRecording::H264_BFRAMES, 2);
    s.gop = 250;
    Rig rig(s);
    const auto all = pictureTimes(rig.frames);
    ASSERT_EQ(std::count_if(rig.frames.begin(), rig.frames.end(), [](const FramePtr& f) { return f->kind() == FRAME_KEY; }), 1);
    rig.push();
    rig.player->Start();
    rig.player->Play();
    ASSERT_TRUE(waitFor([&] { return rig.events->count(0) == 1; }));
    EXPECT_EQ(rig.shownTimes(), all);
    rig.player->SetDirection(ZOR_Player::PLAY_BACKWARD);
    rig.player->Play();
    ASSERT_TRUE(waitFor([&] { return rig.events->count(1) == 1; }));
    EXPECT_EQ(rig.shown(), 2 * all.size() - 1);
    EXPECT_EQ(rig.shownTimes().back(), all.front());
}

TEST(CPlayerIntake, ArchiveStreamThroughTheWindowBufferWithASmallBuffer)
{
    // The archive stream cut by the window buffer's filter into a player whose
    // Gop buffer holds six groups: the session offers refused chunks again
    // until trimming behind the playing group makes room. Every picture is
    // still shown once, in order.
    PlaybackRecording::Shape s = small(PlaybackRecording::MJPEG, 4);
    Rig rig(s);
    rig.player->Init(0, 0, s.width, s.height, CODEC_MJPEG, "", false, 1, 100);  // capacity: 6 groups
    ASSERT_EQ(rig.player->Buffer()->Capacity(), 6);
    const auto oracle = rig.oracle();
    const std::string stream = ArchiveRecording::stream(ArchiveRecording::load(rig.file, kStartMs));
    WindowBuffer buffer(64 * 1024, 64 * 1024);
    buffer.setFilter(FilterPtr(new CArchiveFilter_V2("\r\n\r\n")));
    buffer.setFrameSink(ZOR_Player::PlayerFrameSink::of(rig.player.get()));
    // Paused at first: the buffer fills and stays full until the refusal.
    rig.player->Start();
    rig.player->Pause();
    int refusals = 0;
    boost::posix_time::ptime last;
    // Room is made by the run thread, at its own pace on a loaded machine:
    // the chunk is offered again after a short wait, within a time bound.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (std::size_t pos = 0; pos < stream.size();) {
        const int n = static_cast<int>(std::min<std::size_t>(4096, stream.size() - pos));
        if (buffer.AddData(&last, stream.data() + pos, n, timeval{}) < 0) {
            ++refusals;  // the same chunk again, as the session does
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << refusals << " refusals";
            rig.player->Play();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        pos += static_cast<std::size_t>(n);
    }
    ASSERT_TRUE(waitFor([&] { return rig.events->count(0) == 1; }));
    EXPECT_GT(refusals, 0);
    EXPECT_GT(rig.events->count(5), 0);
    EXPECT_GT(rig.events->count(6), 0);
    rig.expectEveryPictureShownOnce(oracle);
}

// The stream breaks off inside a part and the session fetches it again from
// the start into its emptied buffer, as the loader does after a drop: every
// picture shows once, in order and decoded right; the group the drop cut
// short is built again from the new stream, and the groups already held are
// not filed twice.
TEST(CPlayerIntake, AStreamFetchedAgainAfterADropShowsEveryPictureOnce)
{
    struct Case {
        const char* name;
        std::size_t part;  // the part cut in the middle of its payload
    } cases[] = {{"in a predicted picture", 40}, {"in a group's key picture", 50}, {"in the first picture", 0}};
    // Running, the player is waiting for its first picture while both streams
    // come (paused here, so that nothing shows before the second ends): the
    // refetched stream's groups are not the first of a fill.
    for (const Case& c : cases)
    for (bool running : {false, true}) {
        SCOPED_TRACE(::testing::Message() << c.name << (running ? ", running" : ""));
        Rig rig(small(PlaybackRecording::H264, 4));
        if (running) {
            rig.player->Start();
            rig.player->Pause();
        }
        const auto oracle = rig.oracle();
        const std::vector<ArchivePart> parts = ArchiveRecording::load(rig.file, kStartMs);
        ASSERT_GT(parts.size(), c.part);
        const std::string stream = ArchiveRecording::stream(parts);
        std::size_t at = 0;
        for (std::size_t i = 0; i <= c.part; ++i)
            at = stream.find("--myboundary", i ? at + 1 : 0);
        const std::size_t cut = stream.find("\r\n\r\n", at) + 4 + parts[c.part].payload.size() / 2;
        WindowBuffer buffer(64 * 1024, 64 * 1024);
        buffer.setFilter(FilterPtr(new CArchiveFilter_V2("\r\n\r\n")));
        buffer.setFrameSink(ZOR_Player::PlayerFrameSink::of(rig.player.get()));
        boost::posix_time::ptime last;
        auto feed = [&](std::size_t size) {
            for (std::size_t pos = 0; pos < size; pos += 4096)
                ASSERT_GE(buffer.AddData(&last, stream.data() + pos, static_cast<int>(std::min<std::size_t>(4096, size - pos)),
                                         timeval{}),
                          0);
        };
        feed(cut);
        buffer.reset();
        feed(stream.size());
        EXPECT_EQ(rig.player->Buffer()->Count(), 4);
        if (!running)
            rig.player->Start();
        rig.player->Play();
        ASSERT_TRUE(waitFor([&] { return rig.events->count(0) == 1; }));
        rig.expectEveryPictureShownOnce(oracle);
    }
}

// Playing, a turn takes effect at the next picture: the one being drawn as
// the page turns round may be the last forward, and from there every picture
// is the one before, across group boundaries too. (Without B pictures: a
// group decoded again on its own may rightly lack those before its key.)
TEST(CPlayerControl, TurningRoundWhilePlayingGoesBackFromThePictureOnScreen)
{
    for (auto codec : {PlaybackRecording::H264, PlaybackRecording::MJPEG}) {
        SCOPED_TRACE(::testing::Message() << "codec " << codec);
        Rig rig(small(codec, 4), false);
        const auto all = pictureTimes(rig.frames);
        rig.push();
        rig.player->Start();
        rig.player->Play();
        // Past the second group's start, so that going back crosses a boundary.
        ASSERT_TRUE(waitFor([&] { return rig.shown() >= all.size() / 3; }));
        rig.player->SetDirection(ZOR_Player::PLAY_BACKWARD);
        const std::size_t atTurn = rig.shown();
        ASSERT_TRUE(waitFor([&] { return rig.events->count(ZOR_Player::NOTIFY_BACKWARD_START) == 1; }));
        std::vector<long> index;
        for (const ptime& t : rig.shownTimes())
            index.push_back(std::lower_bound(all.begin(), all.end(), t) - all.begin());
        ASSERT_GT(index.size(), atTurn + 1);
        const auto turn = std::max_element(index.begin() + static_cast<long>(atTurn) - 1, index.end());
        EXPECT_LE(turn - index.begin(), static_cast<long>(atTurn)) << ::testing::PrintToString(index);
        for (auto it = turn; it + 1 != index.end(); ++it)
            ASSERT_EQ(*it - *(it + 1), 1) << ::testing::PrintToString(index);
        EXPECT_EQ(index.back(), 0);
    }
}

namespace {

// A display that, while it shows one chosen picture, has another thread turn
// the player round, and lingers: the turn lands while the step's picture is
// drawn.
class TurningVideo : public RecordingVideo {
public:
    ~TurningVideo() override
    {
        if (turner.joinable())
            turner.join();
    }
    int DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture) override
    {
        const int r = RecordingVideo::DisplayImage(picture);
        if (pictures().size() == turnAt) {
            if (auto p = player.lock())
                turner = std::thread([p] { p->SetDirection(ZOR_Player::PLAY_BACKWARD); });
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return r;
    }
    std::size_t turnAt = 0;
    boost::weak_ptr<CPlayer> player;
    std::thread turner;
};

}  // namespace

// MJPEG groups hold one picture each: every step moves the Gop buffer's cursor
// to the next group, in the direction the step began with.
TEST(CPlayerControl, TurningRoundDuringAStepSkipsNoPicture)
{
    boost::shared_ptr<TurningVideo> display(new TurningVideo());
    display->turnAt = 20;
    Rig rig(small(PlaybackRecording::MJPEG, 2), false, display);
    display->player = rig.player;
    const auto all = pictureTimes(rig.frames);
    rig.push();
    rig.player->Start();
    rig.player->Play();
    ASSERT_TRUE(waitFor([&] { return rig.events->count(1) == 1; })) << "backward to the start";
    // Forward to the picture where the turn took hold (picture 20, or a little
    // later when the turning thread is slow to start), then back from it to
    // the first, each picture once.
    const std::vector<ptime> shown = rig.shownTimes();
    auto peak = std::find(all.begin(), all.end(), *std::max_element(shown.begin(), shown.end()));
    ASSERT_NE(peak, all.end());
    const std::size_t turned = static_cast<std::size_t>(peak - all.begin()) + 1;
    EXPECT_GE(turned, 20u);
    std::vector<ptime> want(all.begin(), all.begin() + turned);
    want.insert(want.end(), all.rend() - static_cast<long>(turned) + 1, all.rend());
    EXPECT_EQ(shown, want);
}

namespace {

// A display whose drawing of one chosen picture holds until the test lets it
// go (at most 5 s).
class HoldingVideo : public RecordingVideo {
public:
    int DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture) override
    {
        const int r = RecordingVideo::DisplayImage(picture);
        if (pictures().size() == holdAt) {
            std::unique_lock<std::mutex> lock(mutex_);
            holding_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(5), [this] { return released_; });
            holding_ = false;
        }
        return r;
    }
    bool waitHolding()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [this] { return holding_; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    std::size_t holdAt = 0;

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool holding_ = false;
    bool released_ = false;
};

}  // namespace

// The run thread draws a step's picture after the step has let its locks go:
// a page's Step or SetDirection made while a picture is being drawn returns at
// once, and the step it asked for is taken once the drawing is done.
TEST(CPlayerControl, PageCallsDoNotWaitForAPictureBeingDrawn)
{
    boost::shared_ptr<HoldingVideo> display(new HoldingVideo());
    display->holdAt = 2;
    Rig rig(small(PlaybackRecording::H264, 2), false, display);
    const auto all = pictureTimes(rig.frames);
    ASSERT_NO_FATAL_FAILURE(rig.pausedOnTheFirstPicture());
    rig.player->Step(ZOR_Player::PLAY_FORWARD);
    ASSERT_TRUE(display->waitHolding());

    const auto t0 = std::chrono::steady_clock::now();
    rig.player->Step(ZOR_Player::PLAY_FORWARD);
    rig.player->SetDirection(ZOR_Player::PLAY_FORWARD);
    const auto took = std::chrono::steady_clock::now() - t0;
    display->release();
    // The drawing holds for 5 s unless released: a call that waited for it
    // took most of that.
    EXPECT_LT(took, std::chrono::seconds(2));

    ASSERT_TRUE(waitFor([&] { return rig.shown() == 3; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rig.shownTimes(), std::vector<ptime>(all.begin(), all.begin() + 3));
}

// A Step asked for right after a Pause, while a picture of playback is still
// being drawn, shows the next picture: the step under way when the pause
// landed was playback's, not the single step.
TEST(CPlayerControl, AStepRightAfterAPauseShowsTheNextPicture)
{
    boost::shared_ptr<HoldingVideo> display(new HoldingVideo());
    display->holdAt = 5;
    Rig rig(small(PlaybackRecording::H264, 2), false, display);
    const auto all = pictureTimes(rig.frames);
    rig.push();
    rig.player->Start();
    rig.player->Play();
    ASSERT_TRUE(display->waitHolding());
    rig.player->Pause();
    rig.player->Step(ZOR_Player::PLAY_FORWARD);
    display->release();
    ASSERT_TRUE(waitFor([&] { return rig.shown() == 6; }, 10)) << rig.shown();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rig.shownTimes(), std::vector<ptime>(all.begin(), all.begin() + 6));
}

// Controls from several page threads at once, while the run thread is held
// drawing a picture: every single step asked for is taken, one picture each,
// whatever else (a direction, a pause) came between them.
TEST(CPlayerControl, StepsFromSeveralThreadsWhileAPictureIsDrawnAreEachTaken)
{
    constexpr int kThreads = 4;
    constexpr int kStepsEach = 40;
    boost::shared_ptr<HoldingVideo> display(new HoldingVideo());
    display->holdAt = 2;
    Rig rig(small(PlaybackRecording::H264, 8), false, display);
    const auto all = pictureTimes(rig.frames);
    ASSERT_GT(all.size(), static_cast<std::size_t>(2 + kThreads * kStepsEach));
    ASSERT_NO_FATAL_FAILURE(rig.pausedOnTheFirstPicture());
    rig.player->Step(ZOR_Player::PLAY_FORWARD);
    ASSERT_TRUE(display->waitHolding());

    std::vector<std::thread> pages;
    for (int t = 0; t < kThreads; ++t)
        pages.emplace_back([&rig, t] {
            for (int i = 0; i < kStepsEach; ++i) {
                rig.player->Step(ZOR_Player::PLAY_FORWARD);
                if (t == 0)
                    rig.player->SetDirection(ZOR_Player::PLAY_FORWARD);
                else if (t == 1)
                    rig.player->Pause();
            }
        });
    for (std::thread& page : pages)
        page.join();
    display->release();

    const std::size_t want = 2 + kThreads * kStepsEach;
    ASSERT_TRUE(waitFor([&] { return rig.shown() == want; }, 30)) << rig.shown() << " of " << want;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(rig.shownTimes(), std::vector<ptime>(all.begin(), all.begin() + static_cast<long>(want)));
}

// A seek made while the run thread draws a picture of playback is shown once
// the drawing is done, not after the pacing wait to the next picture (a second
// at one picture a second): the page's Seek pauses, and a control that came
// during the step ends the wait after it.
TEST(CPlayerControl, ASeekMadeWhileAPictureIsDrawnIsShownWithoutThePacingWait)
{
    boost::shared_ptr<HoldingVideo> display(new HoldingVideo());
    display->holdAt = 2;
    PlaybackRecording::Shape s = small(PlaybackRecording::H264, 8);
    s.fps = 1;
    s.gop = 2;
    Rig rig(s, false, display);
    rig.push();
    rig.player->Start();
    rig.player->Play();
    ASSERT_TRUE(display->waitHolding());
    // Back to the start, which playback showed first.
    ASSERT_TRUE(rig.player->Seek(0));
    const auto released = std::chrono::steady_clock::now();
    display->release();
    ASSERT_TRUE(waitFor([&] { return rig.shown() == 3; }, 10)) << rig.shown();
    const auto took = std::chrono::steady_clock::now() - released;
    EXPECT_EQ(rig.shownTimes().back(), timeOf(kStartMs));
    // The next picture of playback was due a second after the one drawn.
    EXPECT_LT(took, std::chrono::milliseconds(500))
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
}
