#pragma once
#include <atomic>
#include <cstdint>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <log4cplus/logger.h>

#include "Gop.h"
#include "GopBuffer.h"
#include "FrameGrouper.h"
#include "GopOwner.h"
#include "IVideoAPI.h"
#include "PictureCopier.h"
#include "PictureSaver.h"
#include "PlayerBase.h"
#include "PlayerClock.h"
#include "PlayerEventSink.h"
#include "Stepper.h"
#include "VideoDecoder.h"

struct AVCodecContext;
struct AVFrame;

namespace ZOR_Player {

// The archive player: groups the archive stream's frames into groups of
// pictures held in a Gop buffer, and plays them on its run thread with seek,
// single steps, speed and direction.
//
// Threads. The page's thread calls the controls; they post commands to the
// run thread's playback (Stepper), which takes them at its next step or wait,
// and wait for nothing but Seek's answer, which the Gop buffer gives under
// its own lock. The feeding thread (PushFrame) hands frames to the
// FrameGrouper, which files whole groups into the Gop buffer and hands it the
// group being built, which forward play at speed 1 goes on into as it is
// decoded; a group filed within the read-ahead of the group playing is queued
// for decoding after those in front of it, under the step lock, as the run
// thread queues them.
// The Gop buffer's decoder thread decodes the queued groups and tells the
// player (GopOwner) of pictures and groups decoded, which wakes the run
// thread. The run thread (run) owns the playback state and the pacing, in
// the Stepper: it acquires a group, sets up the display at the first
// picture, and takes steps, each showing a picture with no lock held, then
// waits until the next one is due. Saving threads work on copies and hold no
// reference to the player.
class CPlayer : public PlayerBase,
                public GopOwner,
                private FrameGrouper::Listener,
                private Stepper::Host,
                public boost::enable_shared_from_this<CPlayer> {
public:
    // State word bits.
    enum State : std::uint16_t {
        DISPLAY_READY = 1,
        RUNNING = 2,
        PAUSED = 4,
        REFILL = 8,
        STOPPED = 32,
        FIRST_PICTURE = 64,
    };
    // backendId: a VideoBackendId; the display back-end is made for it, with
    // the plug-in as its host when the plug-in is one (IDisplayHost).
    CPlayer(const boost::shared_ptr<PlayerEventSink>& plugin, std::string name, int backendId);
    // With a display back-end made by the caller (tests, benchmarks).
    CPlayer(const boost::shared_ptr<PlayerEventSink>& plugin, std::string name, const VideoPtr& display);
    ~CPlayer() override;

    // Keeps a window's native handle for the display; null (the window is
    // taken away) closes the display of a stopped player and keeps the handle.
    void SetWindow(FB::PluginWindow* window) override;
    void Init(int x, int y, int width, int height, int codecId, const char* audioCodec, bool hwaccel, int fps,
              int gopsize) override;
    void Resize(int width, int height) override { display_->Resize(width, height); }
    void ClearScreen() override { display_->ClearScreen(); }
    void SetStartTime(boost::posix_time::ptime start) override;
    bool Start() override;
    int Stop() override;
    void Halt() override { Stop(); }
    void Play() override;
    void Pause() override;
    // Snapshot, SnapshotAlt, ExportAVI and CanExportAVI are the saver's
    // (PictureSaver): one save at a time, on a thread that never holds the player.
    void Snapshot() override { saver_.Snapshot(Name()); }
    bool StartRecord() override { return true; }
    void StopRecord(bool) override {}
    int Refresh() override { return 0; }
    void Redraw() override { display_->Redraw(); }
    void BeginZoom(int x, int y) override { display_->BeginZoom(x, y); }
    void ResetZoom() override { display_->ResetZoom(); }
    void EndZoom(int x, int y) override { display_->EndZoom(x, y); }
    void VideoHintA() override { display_->VideoHintA(); }
    void VideoHintB() override { display_->VideoHintB(); }
    bool Seek(int seconds) override;
    int Step(int mode) override;
    void SetDirection(int mode) override;
    void SetSpeed(int speed) override;
    void SnapshotAlt() override { saver_.SnapshotAlt(Name()); }
    void SetDuration(int milliseconds) override { grouper_.SetDuration(milliseconds); }
    bool CanExportAVI() override { return saver_.CanExportAVI(); }
    bool ExportAVI(const boost::shared_ptr<AVIFileBuffer>& clip, std::int64_t bytes,
                   boost::posix_time::ptime clipStart, int clipSeconds) override;
    int GetLastPosition() override { return lastPosition_; }
    int GetDuration() override { return grouper_.Duration(); }
    std::pair<int, int> GetBufferedRange() override;
    int GetPosition() override { return stepper_.Position(); }
    int GetPlayMode() override { return stepper_.AskedMode(); }
    int GetSpeed() override { return stepper_.Speeds().Speed(); }
    boost::posix_time::ptime GetStartTime() override;
    int PushFrame(boost::shared_ptr<Frame>& frame) override;
    void Reset() override;
    bool GetCurrentPicture(boost::shared_ptr<Frame>& picture) override;
    void SetVolume(int) override {}

    // GopOwner.
    void PictureDecoded() override;
    void GroupDecoded() override { stepper_.Signal(); }
    boost::posix_time::ptime StartTime() override { return GetStartTime(); }
    int Duration() override { return grouper_.Duration(); }
    int LastPosition() override { return grouper_.RecordingStart(); }
    void Notify(int code) override;

    static int PacingDelay(std::int64_t wait, std::int64_t elapsed, int speed)
    {
        return Stepper::PacingDelay(wait, elapsed, speed);
    }
    // Gop buffer capacity for a frame rate and group size: ten minutes of groups.
    static int Capacity(int fps, int gopsize);

    // Test hooks: the clock, the Gop buffer's byte budgets, and counters.
    void SetClock(const boost::shared_ptr<PlayerClock>& clock);
    boost::shared_ptr<GopBuffer> Buffer() override;
    bool TestState(std::uint16_t bit);
    int CodecId() const override { return config().codecId; }
    int SpeedCeiling() { return stepper_.Speeds().Ceiling(); }

private:
    // What Init sets: replaced whole by each Init and read as one.
    struct Config {
        int x = 0, y = 0, width = 0, height = 0;  // the picture area
        int codecId = 0;                          // a CodecId
        int fps = 2;                              // below 1 given: 2
        int gopsize = 1;                          // below 1 given: 1
    };
    // Any thread: the configuration of the last Init.
    Config config() const;

    // The run thread: until stopped, acquire groups to play, set up the
    // display once, and play steps.
    void run();
    // FrameGrouper::Listener, on the feeding thread.
    boost::posix_time::ptime StartsAt(boost::posix_time::ptime keyTime) override;
    void GroupFiled(const GopPtr& gop) override;
    // A new first group after a start or seek: the run thread may begin
    // with it while it arrives.
    void FillBegun(const GopPtr& gop) override;
    void RefillArrived(int key) override;
    void SeekComplete() override;
    void BufferFull() override;
    void RecordingEnded() override;
    // Waiting for the first key frame after a seek outside the buffer.
    bool refilling() { return grouper_.Refilling(); }

    int InitDisplay();
    // Stepper::Host, on the run thread. ShowPicture hands a picture to the
    // display unless the player is stopped; called with no lock held.
    void ShowPicture(const ZOR::CAVFramePtr& picture) override;
    bool Stopped() override { return TestState(STOPPED); }
    bool Paused() override { return TestState(PAUSED); }
    void SetPaused(bool paused) override { paused ? setState(PAUSED) : clearState(PAUSED); }
    bool Refilling() override { return refilling(); }
    int Fps() const override { return config().fps; }
    boost::shared_ptr<PlayerClock> Clock() override { return playerClock(); }
    void ShownGroup(const GopPtr& gop) override { saver_.ShownGroup(gop); }
    void Send(int code) override { send(code); }
    void FlushNotifications() override { flushNotifications(); }

    void setState(std::uint16_t bit);
    void clearState(std::uint16_t bit);
    void send(int code);
    void flushNotifications();
    boost::shared_ptr<PlayerClock> playerClock();
    void stopThread();
    static void redirectSfmlErrors();

    // Each member below says which thread owns it or which lock guards it.
    // Locks are taken in this order, each held briefly: runMutex_, the
    // Stepper's step lock, the grouper's, the Stepper's
    // wake lock, setupMutex_, and the saver's; the Gop buffer's own locks
    // come after any of them.

    // The set-up, under setupMutex_: the start time (the first key frame's
    // when unset), what Init set and made (the configuration, the Gop
    // buffer), and the clock.
    mutable std::mutex setupMutex_;
    boost::posix_time::ptime startTime_;
    bool startTimeUnset_ = false;
    Config config_;
    boost::shared_ptr<GopBuffer> buffer_;
    boost::shared_ptr<PlayerClock> clock_{new PlayerClock()};

    // Intake: the feeding thread's frames into groups filed into the buffer;
    // guarded by its own lock.
    FrameGrouper grouper_{*this, *this};

    // Snapshots, the viewer and clip export: told by the run thread what is
    // on screen, by Init and SetWindow the stream and the window; its own lock.
    PictureSaver saver_;

    // Notifications raised inside a step, sent after it; under notesMutex_
    // (a run thread that Stop left to end on its own may still add some).
    std::mutex notesMutex_;
    std::vector<int> notes_;
    // Set by each run thread as it begins; Notify reads it on any thread.
    std::atomic<std::thread::id> runThreadId_;

    std::atomic<int> lastPosition_{-1};  // GetLastPosition's answer; -1 after a reset
    // The state word: single bits. PAUSED is the run thread's (and Reset's);
    // the others are set by Start, Stop and Reset, the run thread
    // (DISPLAY_READY) and the decoder thread (FIRST_PICTURE).
    std::atomic<std::uint16_t> state_{0};

    // The run thread's playback: the groups, the position, the direction,
    // the speed, a seek to show, the steps and their pacing, and the run
    // thread's wake-ups.
    Stepper stepper_{*this};

    // Start and Stop, under runMutex_.
    std::mutex runMutex_;
    std::thread runThread_;

    // The decoder and what its pictures are copied with: opened by Init,
    // used by the Gop buffer's decoder thread (which Init stops first).
    VideoDecoder decoder_;
    AVFrame* workFrames_[2] = {nullptr, nullptr};
    PictureCopier copier_;
};

}  // namespace ZOR_Player
