#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/shared_ptr.hpp>
#include <log4cplus/logger.h>

#include "CAVFrame.h"
#include "Gop.h"
#include "GopBuffer.h"
#include "PacingSchedule.h"
#include "PlayMode.h"
#include "PlayerClock.h"
#include "SpeedAdaptation.h"

namespace ZOR_Player {

// The archive player's playback: the groups it plays (current, next and
// previous), the position, the direction, the speed, a seek to show, and the
// steps through the groups with their pacing.
//
// Threads: the player's run thread calls Acquire, PlaySteps and the rest of
// the run loop, and owns what a step changes; a step runs under stepMutex_,
// which QueueFiled (the feeding thread) takes too, so that the decoder gets
// groups in play order. The page's controls reach the run thread through the
// wake-ups below. The player (Host) answers what playback needs of it: the
// state word, the configuration, the display and the first key picture.
class Stepper {
public:
    // What playback asks of the player; every call on the run thread unless
    // said, with the step lock held or not.
    class Host {
    public:
        virtual ~Host() = default;
        virtual bool Stopped() = 0;
        virtual bool Paused() = 0;
        // An end was reached: the player pauses there.
        virtual void SetPaused() = 0;
        // Waiting for the first key frame after a seek outside the buffer.
        virtual bool Refilling() = 0;
        virtual int CodecId() const = 0;
        virtual int Fps() const = 0;
        virtual boost::shared_ptr<GopBuffer> Buffer() = 0;
        virtual boost::posix_time::ptime StartTime() = 0;
        // The recording's length in ms, once known.
        virtual int Duration() = 0;
        virtual boost::shared_ptr<PlayerClock> Clock() = 0;
        // The group whose picture a step showed.
        virtual void ShownGroup(const GopPtr& gop) = 0;
        // Hands a picture to the display; no lock of playback held.
        virtual void ShowPicture(const ZOR::CAVFramePtr& picture) = 0;
        // A key picture is ready to be shown before its group is whole.
        virtual bool KeyPictureReady() = 0;
        // The first step shows a picture: the key picture shown before it,
        // if any, which is on screen already.
        virtual ZOR::CAVFramePtr TakeKeyPictureShown() = 0;
        // A notification now; one raised inside a step (Notify) is sent
        // after it (FlushNotifications).
        virtual void Send(int code) = 0;
        virtual void Notify(int code) = 0;
        virtual void FlushNotifications() = 0;
    };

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
    static constexpr int kMaxGapMs = 2000;
    // Groups decoded ahead of the one playing.
    static constexpr int kReadAhead = 2;

    // The run loop's own values across its passes.
    struct RunState {
        int elapsed = 2;  // ms the last step took, its picture shown
        std::int64_t stepStartUs = 0;  // the player clock when the last step began
        PacingSchedule schedule;       // when the pictures go up while playing goes on
        // Playback stopped at a group that was there but not decoded yet: it
        // goes on once that group is, without waiting for the one after it.
        bool decodeOnly = false;
    };

    explicit Stepper(Host& host);

    // The pacing delay after a step: the media time the step advanced (ms,
    // already capped) less the step's own time, divided by the speed; at least 2.
    static int PacingDelay(std::int64_t wait, std::int64_t elapsed, int speed);

private:
    friend class CPlayer;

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

    // The run loop's parts, in the order it goes: forget the groups unless
    // playback stopped at the end; then until stopped: acquire a current and
    // a next group (false: stopped), queue them for decoding, and play steps
    // (each: adapt the speed, take a step and show its picture, react to its
    // result, pace) until a step finds nothing to play.
    void forgetGroupsOffTheEnd();
    bool acquire(GopBuffer& buffer, const RunState& loop);
    // The step finds the current group's last pictures still in the decoder:
    // it waits for them where it is, asking the decoder to drain them when
    // drain is set (playback does not go on forward into the next group).
    void waitForTail(GopBuffer& buffer, Stepping& s, bool drain);
    // Feeding thread: queues a group just filed when it lies within the
    // read-ahead of the group playing, with the groups in front of it.
    void queueFiled(GopBuffer& buffer, const GopPtr& gop);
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
    int positionOf(const boost::posix_time::ptime& t);

    Host& host_;
    log4cplus::Logger logger_;

    // The run thread's wake-ups, under wakeMutex_. runEvents_ counts every
    // event the run thread may wait for (a group filed or decoded, the first
    // or a key picture decoded, a control, the end); eventsNoted_ is the count
    // it last looked at. pendingSteps_: single steps asked for and not taken
    // yet; stepNotified_: a control came since the pacing wait began.
    std::mutex wakeMutex_;
    std::condition_variable wakeCondition_;
    std::uint64_t runEvents_ = 0;
    std::uint64_t eventsNoted_ = 0;
    int pendingSteps_ = 0;
    bool stepNotified_ = false;

    // The run thread's groups, under stepMutex_ (held by the run thread for a
    // whole step, and by the threads that queue the groups ahead of them).
    GopPtr current_, next_, previous_;

    // The run thread's own, no lock (under stepMutex_ where a step sets them).
    std::int64_t waitToNext_ = 0;             // ms of media time to the next picture
    boost::posix_time::ptime previousShown_;  // the picture shown by the step before
    boost::posix_time::ptime expectedShown_;  // the picture the last wait was for
    bool crossedUnseen_ = false;  // moved to a group none of whose pictures was shown yet
    bool crossForward_ = true;    // direction of that move
    bool stepForward_ = true;     // direction of the last step

    // Held by the run thread for a whole step, and by the threads that queue
    // the groups ahead of the current one.
    std::mutex stepMutex_;

    // Playback, written by the run thread and by the page's controls (under
    // the player's position lock where two go together) or a refill on the
    // feeding thread; read anywhere.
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
};

}  // namespace ZOR_Player
