#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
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

#include "PacingSchedule.h"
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
#include "SpeedAdaptation.h"
#include "VideoDecoder.h"

struct AVCodecContext;
struct AVFrame;

namespace ZOR_Player {

// The archive player: groups the archive stream's frames into groups of
// pictures held in a Gop buffer, and plays them on its run thread with seek,
// single steps, speed and direction.
//
// Threads. The page's thread calls the controls; they set what the run
// thread reads at its next step and wake it, waiting for nothing but Seek's
// answer, which the Gop buffer gives under its own lock. The feeding thread
// (PushFrame) hands frames to the FrameGrouper, which files whole groups into
// the Gop buffer and hands it the group being built, which forward play at
// speed 1 goes on into as it is decoded; a group filed within the read-ahead
// of the group playing is queued for decoding after those in front of it, under the step lock, as
// the run thread queues them. The Gop buffer's decoder thread decodes the queued groups and tells
// the player (GopOwner) of pictures and groups decoded, which wakes the run
// thread. The run thread (run) owns the groups it plays and the pacing: it
// acquires a group, sets up the display at the first picture, and takes
// steps, each showing a picture with no lock held, then waits until the
// next one is due. Saving threads work on copies and hold no reference to
// the player.
class CPlayer : public PlayerBase,
                public GopOwner,
                private FrameGrouper::Listener,
                public boost::enable_shared_from_this<CPlayer> {
public:
    // Answers of a step of the run thread.
    enum StepResult {
        STEP_BUFFER_START = 1,
        STEP_RECORDING_END = 3,
        STEP_STARVING = 4,
        STEP_CORRUPT = 5,
        STEP_NOT_DECODED = 6,
        STEP_DONE = 7,
        STEP_DONE_LOW = 8,
    };
    // State word bits.
    enum State : std::uint16_t {
        DISPLAY_READY = 1,
        RUNNING = 2,
        PAUSED = 4,
        REFILL = 8,
        STOPPED = 32,
        FIRST_PICTURE = 64,
    };
    static constexpr int kMaxGapMs = 2000;
    // Groups decoded ahead of the one playing.
    static constexpr int kReadAhead = 2;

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
    void Resize(int width, int height) override;
    void ClearScreen() override;
    void SetStartTime(boost::posix_time::ptime start) override;
    bool Start() override;
    int Stop() override;
    void Halt() override;
    void Play() override;
    void Pause() override;
    // Snapshot, SnapshotAlt, ExportAVI and CanExportAVI are the saver's
    // (PictureSaver): one save at a time, on a thread that never holds the player.
    void Snapshot() override;
    bool StartRecord() override;
    void StopRecord(bool save) override;
    int Refresh() override;
    void Redraw() override;
    void BeginZoom(int x, int y) override;
    void ResetZoom() override;
    void EndZoom(int x, int y) override;
    void VideoHintA() override;
    void VideoHintB() override;
    bool Seek(int seconds) override;
    int Step(int mode) override;
    void SetDirection(int mode) override;
    void SetSpeed(int speed) override;
    void SnapshotAlt() override;
    void SetDuration(int milliseconds) override;
    bool CanExportAVI() override;
    bool ExportAVI(const boost::shared_ptr<AVIFileBuffer>& clip, std::int64_t bytes,
                   boost::posix_time::ptime clipStart, int clipSeconds) override;
    int GetLastPosition() override;
    int GetDuration() override;
    std::pair<int, int> GetBufferedRange() override;
    int GetPosition() override;
    int GetPlayMode() override;
    int GetSpeed() override;
    boost::posix_time::ptime GetStartTime() override;
    int PushFrame(boost::shared_ptr<Frame>& frame) override;
    void Reset() override;
    bool GetCurrentPicture(boost::shared_ptr<Frame>& picture) override;
    void SetVolume(int volume) override;

    // GopOwner.
    void PictureDecoded() override;
    void GroupDecoded() override;
    boost::posix_time::ptime StartTime() override { return GetStartTime(); }
    int Duration() override { return grouper_.Duration(); }
    int LastPosition() override { return grouper_.RecordingStart(); }
    void Notify(int code) override;

    // The pacing delay after a step: the media time the step advanced (ms,
    // already capped) less the step's own time, divided by the speed; at least 2.
    static int PacingDelay(std::int64_t wait, std::int64_t elapsed, int speed);
    // Gop buffer capacity for a frame rate and group size: ten minutes of groups.
    static int Capacity(int fps, int gopsize);

    // Test hooks: the clock, the Gop buffer's byte budgets, and counters.
    void SetClock(const boost::shared_ptr<PlayerClock>& clock);
    boost::shared_ptr<GopBuffer> Buffer();
    bool TestState(std::uint16_t bit);
    int CodecId() const { return config().codecId; }
    int SpeedCeiling();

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

    // The run loop's own values across its passes.
    struct RunState {
        int elapsed = 2;  // ms the last step took, its picture shown
        std::int64_t stepStartUs = 0;  // the player clock when the last step began
        PacingSchedule schedule;       // when the pictures go up while playing goes on
        // Playback stopped at a group that was there but not decoded yet: it
        // goes on once that group is, without waiting for the one after it.
        bool decodeOnly = false;
    };
    // One step: how it steps, and what it did.
    struct Stepping {
        int mode = PLAY_FORWARD;  // the play direction the step began with
        bool forward = true;
        int pictures = 1;         // pictures per step: the speed, or 1
        int result = STEP_DONE;
        ZOR::CAVFramePtr picture; // the picture to show; empty when none
        bool seek = false;        // the picture is a seek's
        // Moved on to a group not decoded yet with nothing shown before: the
        // decoder had no pacing wait to decode it in.
        bool crossedUndecoded = false;
        // Waited for a seek's group to arrive or decode.
        bool seekWaiting = false;
        // The group ended and the next one is not buffered yet.
        bool nextMissing = false;
        // The group's last pictures are still in the decoder.
        bool tailPending = false;
        // Paused when the step began: a single step, not one of playback
        // that was under way when the page paused.
        bool single = false;
    };
    // What the run loop does after a step's result.
    enum Reaction { PACE, REACQUIRE, STEP_AGAIN };

    // The run thread, in the order it goes: forget the groups unless playback
    // stopped at the end; then until stopped: acquire a current and a next
    // group (false: stopped), queue them for decoding, set up the display
    // once, and play steps (each: adapt the speed, take a step and show its
    // picture, react to its result, pace) until a step finds nothing to play.
    void run();
    void forgetGroupsOffTheEnd();
    bool acquire(GopBuffer& buffer, const RunState& loop);
    // The step finds the current group's last pictures still in the decoder:
    // it waits for them where it is, asking the decoder to drain them when
    // drain is set (playback does not go on forward into the next group).
    void waitForTail(GopBuffer& buffer, Stepping& s, bool drain);
    // FrameGrouper::Listener, on the feeding thread.
    boost::posix_time::ptime StartsAt(boost::posix_time::ptime keyTime) override;
    void GroupFiled(const GopPtr& gop) override;
    // Queues a group just filed when it lies within the read-ahead of the
    // group playing, with the groups in front of it; filed while it plays,
    // the groups ahead of it.
    void queueFiled(GopBuffer& buffer, const GopPtr& gop);
    // A new first group after a start or seek: the run thread may begin
    // with it while it arrives.
    void FillBegun(const GopPtr& gop) override;
    void RefillArrived(int key) override;
    void SeekComplete() override;
    void BufferFull() override;
    void RecordingEnded() override;
    // Waiting for the first key frame after a seek outside the buffer.
    bool refilling();
    void queueCurrentAndNext(GopBuffer& buffer);
    void playSteps(GopBuffer& buffer, RunState& loop);
    // Paused with no single step, seek or refill to take: waits for one
    // (true) or goes on (false).
    bool waitWhilePaused();
    void adaptSpeed();
    // A step, then its picture drawn with no lock held; elapsed: the ms both
    // took (and the pause for a next group that has not arrived).
    Stepping takeStep(int* elapsed, std::int64_t* startUs);
    // A single step that showed a picture (not a seek's) or found an end
    // takes one of the single steps asked for.
    void countSingleStep(const Stepping& s);
    Reaction react(GopBuffer& buffer, const Stepping& s, RunState& loop);
    void endReached(int code);
    void starving(const Stepping& s, RunState& loop);
    void skipCorrupt(GopBuffer& buffer);
    void runningLow();
    void pace(GopBuffer& buffer, const Stepping& s, RunState& loop);

    // One step, under the step lock: take a pending seek, follow a turn
    // round, then (at most twice) enter the current group, step through its
    // pictures and, when it is used up, cross to the next group; then time the
    // next picture and see whether the buffer runs low. takeSeek and
    // enterGroup answer false when they have answered the step.
    Stepping step();
    bool takeSeek(GopBuffer& buffer, Stepping& s);
    void turnRound(GopBuffer& buffer, const Stepping& s);
    bool enterGroup(GopBuffer& buffer, Stepping& s, int pass);
    int stepPictures(Stepping& s);
    // Crossed to the next group, reached an end, or answered the step (the
    // next group is not buffered yet).
    enum Crossing { CROSSED, ENDED, ANSWERED };
    Crossing groupUsedUp(GopBuffer& buffer, Stepping& s);
    // Under the step lock: the direction the page asked for becomes the one
    // played, the decode queue of the old one emptied.
    void takeDirection(GopBuffer& buffer);
    void timeNextPicture(const Stepping& s);
    int bufferLow(GopBuffer& buffer, const Stepping& s);

    int InitDisplay();
    // Hands a picture to the display unless the player is stopped; called
    // with no lock of the player held.
    void ShowPicture(const ZOR::CAVFramePtr& picture);
    void WaitForNextPicture(int ms);
    // Queues the groups ahead in the play direction that are not decoded, or
    // were decoded from their key frame alone while every picture is to play.
    void readAhead(GopBuffer& buffer);
    // The group has no pictures, or only its key picture where every picture
    // is to play: it is to be decoded (again) before it is shown.
    static bool needsDecode(GopBuffer& buffer, const GopPtr& gop);
    // Run thread: key frames only above speed 16, all frames below it (at 16
    // the switch stays as it is); turning it off queues the groups ahead again.
    void keyFramesOnlySwitch(GopBuffer& buffer, int speed);
    void setState(std::uint16_t bit);
    void clearState(std::uint16_t bit);
    void send(int code);
    void flushNotifications();
    void wake();
    // The run thread's wake-ups. Any thread, after changing what the run
    // thread may be waiting for (a group filed or decoded, the first picture,
    // a control): counts an event and wakes the waits of the run thread.
    void signalRun();
    // Run thread: notes the events so far, before it looks at what it waits
    // for; the next waitForRunEvent ends at the first event after the note.
    void markRunEvents();
    // Run thread: waits until an event after the last note, the player's stop
    // or ready() (under the wake lock), for at most nominalMs (scaled by
    // ZOR::Timing).
    void waitForRunEvent(long nominalMs, const std::function<bool()>& ready = {});
    boost::shared_ptr<PlayerClock> playerClock();
    int positionOf(const boost::posix_time::ptime& t);
    void stopThread();
    static void redirectSfmlErrors();

    // Each member below says which thread owns it or which lock guards it.
    // Locks are taken in this order, each held briefly: runMutex_, stepMutex_,
    // positionMutex_, the grouper's, wakeMutex_,
    // setupMutex_, and the saver's; the Gop buffer's own locks come after
    // any of them.

    // The run thread's wake-ups, under wakeMutex_. runEvents_ counts every
    // event the run thread may wait for (a group begun, filed or decoded, or
    // grown by pictures, the first picture decoded, a control, the end);
    // eventsNoted_ is the count it last looked at. pendingSteps_: single
    // steps asked for and not taken yet; stepNotified_: a control came since
    // the pacing wait began.
    std::mutex wakeMutex_;
    std::condition_variable wakeCondition_;
    std::uint64_t runEvents_ = 0;
    std::uint64_t eventsNoted_ = 0;
    int pendingSteps_ = 0;
    bool stepNotified_ = false;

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

    // The run thread's groups, under stepMutex_ (held by the run thread for a
    // whole step, and by the threads that queue the groups ahead of them).
    GopPtr current_, next_, previous_;
    // Snapshots, the viewer and clip export: told by the run thread what is
    // on screen, by Init and SetWindow the stream and the window; its own lock.
    PictureSaver saver_;

    // The run thread's own, no lock (under stepMutex_ where a step sets them).
    std::int64_t waitToNext_ = 0;             // ms of media time to the next picture
    boost::posix_time::ptime previousShown_;  // the picture shown by the step before
    boost::posix_time::ptime expectedShown_;  // the picture the last wait was for
    bool crossedUnseen_ = false;  // moved to a group none of whose pictures was shown yet
    bool crossForward_ = true;    // direction of that move
    bool stepForward_ = true;     // direction of the last step
    // Notifications raised inside a step, sent after it; under notesMutex_
    // (a run thread that Stop left to end on its own may still add some).
    std::mutex notesMutex_;
    std::vector<int> notes_;
    // Set by each run thread as it begins; Notify reads it on any thread.
    std::atomic<std::thread::id> runThreadId_;

    // Held by the run thread for a whole step, and by the threads that queue
    // the groups ahead of the current one.
    std::mutex stepMutex_;

    // Playback, written by the run thread and by the page's controls (under
    // positionMutex_ where two go together) or a refill on the feeding
    // thread; read anywhere.
    std::mutex positionMutex_;
    std::atomic<int> position_{-1};   // ms from the start time; -1 none
    // The direction (a PlayMode) the page asked for; the run thread takes it
    // at its next step into playMode_, which is its own (under stepMutex_).
    std::atomic<int> askedMode_{1};
    int playMode_ = 1;
    SpeedAdaptation speeds_;          // the speed and its ceiling; its own lock
    std::atomic<bool> inGop_{false};  // the current group is positioned for stepping
    std::atomic<bool> waitingForNext_{false};  // the current group ended, the next not here yet
    // A seek the run thread still has to show: target ms, and whether a group
    // must start exactly there (after a refill).
    std::atomic<int> seekTarget_{-1};
    std::atomic<bool> seekExact_{false};
    std::atomic<int> lastPosition_{-1};  // GetLastPosition's answer; -1 after a reset
    // The state word: single bits set and cleared by any thread.
    std::atomic<std::uint16_t> state_{0};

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
