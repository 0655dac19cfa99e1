// The archive player's playback (Stepper) driven by a stand-in player: the
// order in which the page's controls and the intake's state reach a step.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Codes.h"
#include "GopBuffer.h"
#include "GopTestOwner.h"
#include "PlayMode.h"
#include "PlayerTestSupport.h"
#include "Stepper.h"

using namespace PlayerTestSupport;
using boost::posix_time::ptime;
using ZOR_Player::GopBuffer;
using ZOR_Player::Stepper;

namespace {

// The player as playback sees it. Buffer() is asked by a step first of all,
// before it takes the controls: a gate there holds the run thread at the
// start of a step.
class Player : public Stepper::Host {
public:
    explicit Player(const boost::shared_ptr<GopBuffer>& buffer) : buffer_(buffer) {}

    bool Stopped() override { return stopped; }
    bool Paused() override { return paused; }
    void SetPaused(bool p) override { paused = p; }
    bool Refilling() override { return refilling; }
    int CodecId() const override { return CODEC_H264; }
    int Fps() const override { return 25; }
    boost::shared_ptr<GopBuffer> Buffer() override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (gateArmed_) {
            gateArmed_ = false;
            atGate_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !atGate_; });
        }
        return buffer_;
    }
    ptime StartTime() override { return timeOf(kStartMs); }
    int Duration() override { return -1; }
    boost::shared_ptr<ZOR_Player::PlayerClock> Clock() override { return clock_; }
    void ShownGroup(const ZOR_Player::GopPtr&) override {}
    void ShowPicture(const ZOR::CAVFramePtr& picture) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        shown_.push_back(picture->time());
    }
    void Send(int) override {}
    void Notify(int) override {}
    void FlushNotifications() override {}

    // Holds the next step at its start; true once the run thread is held.
    bool holdNextStep()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        gateArmed_ = true;
        return changed_.wait_for(lock, std::chrono::seconds(10), [this] { return atGate_; });
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        atGate_ = false;
        changed_.notify_all();
    }
    std::vector<ptime> shown()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return shown_;
    }

    std::atomic<bool> stopped{false}, paused{false}, refilling{false};

private:
    boost::shared_ptr<GopBuffer> buffer_;
    boost::shared_ptr<ZOR_Player::PlayerClock> clock_{new ZOR_Player::PlayerClock()};
    std::mutex mutex_;
    std::condition_variable changed_;
    bool gateArmed_ = false, atGate_ = false;
    std::vector<ptime> shown_;
};

}  // namespace

// The page's seek outside the buffer posts its control, then the intake
// begins waiting for the refill: a step that takes the control in between
// shows no picture of the place left (nothing until the refill's group).
TEST(Stepper, ASeekOutsideTakenBeforeTheRefillBeginsShowsNothingOfThePlaceLeft)
{
    GopTestOwner owner(CODEC_H264, timeOf(kStartMs));
    PlaybackRecording::Shape s = shape(PlaybackRecording::H264);
    s.width = 320;
    s.height = 240;
    auto all = groups(PlaybackRecording::frames(recording(s), kStartMs), &owner, timeOf(kStartMs));
    ASSERT_GE(all.size(), 2u);
    boost::shared_ptr<GopBuffer> buffer(new GopBuffer(25, 50, 100));
    owner.Own(*buffer);
    for (const auto& [key, gop] : all)
        ASSERT_EQ(buffer->Add(key, gop), 1);
    buffer->Start();

    Player player(buffer);
    Stepper stepper(player);
    stepper.StartForward();
    std::thread run([&] {
        stepper.Begin();
        Stepper::RunState loop;
        while (!player.stopped) {
            if (!stepper.Acquire(*buffer, loop))
                break;
            stepper.QueueCurrentAndNext(*buffer);
            stepper.PlaySteps(*buffer, loop);
        }
    });
    for (int i = 0; i < 1000 && player.shown().size() < 3; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(player.shown().size(), 3u);

    // The page's Seek: Pause, the seek outside; the intake's refill begins
    // a moment later.
    ASSERT_TRUE(player.holdNextStep());
    stepper.Pause();
    stepper.SeekOutside(60000);
    const std::size_t before = player.shown().size();
    player.release();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    player.refilling = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto shown = player.shown();
    EXPECT_EQ(shown.size(), before) << "shown after the seek: "
                                    << (shown.size() > before ? (shown.back() - timeOf(kStartMs)).total_milliseconds() : -1)
                                    << " ms";
    player.stopped = true;
    stepper.Wake();
    run.join();
    buffer->Stop();
}
