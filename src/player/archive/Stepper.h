#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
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
// Threads: the player's run thread calls the run loop's parts and owns the
// playback state. The page's controls (and a refill's first key frame on the
// feeding thread) post commands, which the run thread takes at the top of
// each step and wait; they wait for nothing. Getters answer what the run
// thread published, or what the page just asked where it has not been taken
// yet. A step runs under stepMutex_, which QueueFiled (the feeding thread)
// takes too, so that the decoder gets groups in play order. Reset is the one
// writer besides the run thread, and is called with the run thread ended
// (the player's Stop, or before its first Start). The player (Host) answers what playback needs of it: the state
// word, the configuration and the display.
class Stepper {
public:
    // What playback asks of the player; every call on the run thread unless
    // said, with the step lock held or not.
    class Host {
    public:
        virtual ~Host() = default;
        virtual bool Stopped() = 0;
        virtual bool Paused() = 0;
        // Run thread: a Pause or an end pauses, Play goes on.
        virtual void SetPaused(bool paused) = 0;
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
        int elapsed = 2;  // ms since the last step's picture went up (or the step began)
        std::int64_t shownUs = 0;      // the player clock then
        PacingSchedule schedule;       // when the pictures go up while playing goes on
        // Playback stopped at a group that was there but not decoded yet: it
        // goes on once that group is, without waiting for the one after it.
        bool decodeOnly = false;
    };

    explicit Stepper(Host& host);

    // The page's controls, posted to the run thread; any thread, no wait.
    // Play: paused says the player was paused when the page asked, so that
    // the pacing wait ends at once.
    void Play(bool paused);
    void Pause();
    // A single step in mode, or the direction from now on.
    void Step(int mode);
    void SetDirection(int mode);
    // A seek to show: the first picture at or after targetMs (backward: the
    // last at or before it); exact: a group must start there (a refill).
    void Seek(int targetMs, bool exact);
    // A seek outside the buffer: no picture to show until the refill comes;
    // the position is targetMs meanwhile.
    void SeekOutside(int targetMs);
    // Start: playback goes forward.
    void StartForward();
    // The playback state back to none, the commands not taken dropped; with
    // the run thread ended (Stop), the groups and the run thread's own values
    // under the step lock.
    void Reset();

    // Any thread: the position (ms from the start time; -1 none), the seek
    // the page asked for until the run thread takes it; the direction the
    // page last asked for; the speed and its ceiling (their own lock).
    int Position();
    int AskedMode() const { return askedMode_; }
    SpeedAdaptation& Speeds() { return speeds_; }

    // Any thread, after changing what the run thread may be waiting for (a
    // group filed or decoded, the first picture, the end): counts an event
    // and wakes the waits of the run thread. Wake also ends a pacing wait
    // (the speed changed, a seek completed).
    void Signal();
    void Wake();
    // Feeding thread: queues a group just filed when it lies within the
    // read-ahead of the group playing, with the groups in front of it.
    void QueueFiled(GopBuffer& buffer, const GopPtr& gop);

    // Run thread: the run loop's parts, in the order it goes. Begin forgets
    // the groups unless playback stopped at the end; then until stopped:
    // Acquire a current and a next group (false: stopped), queue them for
    // decoding, and PlaySteps (each: adapt the speed, take a step and show
    // its picture, react to its result, pace) until a step finds nothing to
    // play.
    void Begin();
    bool Acquire(GopBuffer& buffer, const RunState& loop);
    void QueueCurrentAndNext(GopBuffer& buffer);
    void PlaySteps(GopBuffer& buffer, RunState& loop);
    // Run thread: takes the controls posted so far, in order.
    void TakeCommands();
    // Run thread: a seek is still to be shown.
    bool SeekPending() const { return seek_.target >= 0; }
    // Run thread: notes the events so far, before it looks at what it waits
    // for; the next WaitForRunEvent ends at the first event after the note.
    void MarkRunEvents();
    // Run thread: waits until an event after the last note, the player's stop
    // or ready() (under the wake lock), for at most nominalMs (scaled by
    // ZOR::Timing).
    void WaitForRunEvent(long nominalMs, const std::function<bool()>& ready = {});

    // The pacing delay after a step: the media time the step advanced (ms,
    // already capped) less the step's own time, divided by the speed; at least 2.
    static int PacingDelay(std::int64_t wait, std::int64_t elapsed, int speed);

private:
    // A page's control, as the run thread takes it.
    struct Command {
        enum Op { PLAY, PAUSE, STEP, DIRECTION, SEEK, SEEK_OUTSIDE } op;
        int value = 0;       // the mode, or the target ms
        bool exact = false;  // SEEK: a group must start at the target
        bool seeks() const { return op == SEEK || op == SEEK_OUTSIDE; }
        bool operator==(const Command&) const = default;
    };
    // Commands not taken yet at most. A running player takes them at every
    // step and wait, far more often than a page can click; one the run
    // thread does not drain (never started) drops the oldest beyond it.
    static constexpr std::size_t kMaxCommands = 1024;
    // A seek the run thread still has to show: target ms (-1 none), and
    // whether a group must start exactly there (after a refill).
    struct SeekTarget {
        int target = -1;
        bool exact = false;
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
        // The seek's picture is the one a step put on screen last: it is not
        // shown again, and playback goes on from the time it went up.
        bool onScreen = false;
        // Waiting for a refill when the step began, before it took the
        // commands: a refill posts its seek before it ends.
        bool refilling = false;
        // The seek serial the step began with: its picture is dropped when
        // a later seek came meanwhile.
        std::uint64_t serial = 0;
    };
    // What the run loop does after a step's result.
    enum Reaction { PACE, REACQUIRE, STEP_AGAIN };

    void post(const Command& command, bool endsWait);
    void apply(const Command& command);
    // Run thread: a seek came after the one the step began with.
    bool staleSeek(std::uint64_t serial);
    // The step finds the current group's last pictures still in the decoder:
    // it waits for them where it is, asking the decoder to drain them when
    // drain is set (playback does not go on forward into the next group).
    void waitForTail(GopBuffer& buffer, Stepping& s, bool drain);
    // Paused with no single step, seek or refill to take: waits for one
    // (true) or goes on (false).
    bool waitWhilePaused();
    void adaptSpeed();
    // A step, then its picture drawn with no lock held; shownUs: the player
    // clock when the picture went up (without one, when the step began);
    // elapsed: the ms since (the pause for a next group that has not arrived).
    Stepping takeStep(int* elapsed, std::int64_t* shownUs);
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
    int positionOf(const boost::posix_time::ptime& t);

    // Set at construction.
    Host& host_;
    log4cplus::Logger logger_;

    // The run thread's wake-ups and commands, under wakeMutex_. runEvents_
    // counts every event the run thread may wait for (a group begun, filed
    // or decoded, or grown by pictures, the first picture decoded, a
    // control, the end);
    // eventsNoted_ is the count it last looked at. stepNotified_: a control
    // came since the pacing wait began. commands_: posted, not taken yet.
    // seekSerial_ counts the seeks posted and the resets; seekAnswer_ is the
    // position the last seek posted answers until the run thread takes it.
    std::mutex wakeMutex_;
    std::condition_variable wakeCondition_;
    std::uint64_t runEvents_ = 0;
    std::uint64_t eventsNoted_ = 0;
    bool stepNotified_ = false;
    std::deque<Command> commands_;
    // A control that ends the pacing wait was posted and is not taken yet.
    bool commandWaiting_ = false;
    std::uint64_t seekSerial_ = 0;
    std::optional<int> seekAnswer_;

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
    bool inGop_ = false;           // the current group is positioned for stepping
    bool waitingForNext_ = false;  // the current group ended, the next not here yet
    int pendingSteps_ = 0;        // single steps asked for and not taken yet
    int wantedMode_ = 1;          // the direction the commands asked for
    SeekTarget seek_;             // the seek to show
    bool refillAwaited_ = false;  // a seek outside taken, the refill's seek not yet
    // The picture the last step put on screen, its group, and the player
    // clock (us) when it went up; none after a Reset. Under stepMutex_.
    ZOR::CAVFramePtr onScreen_;
    GopPtr onScreenGop_;
    std::int64_t onScreenUs_ = 0;
    // seekSerial_ when the commands were last taken (written under wakeMutex_).
    std::uint64_t takenSerial_ = 0;

    // Held by the run thread for a whole step, and by the threads that queue
    // the groups ahead of the current one.
    std::mutex stepMutex_;

    // Published by the run thread (and Reset), read anywhere: the position,
    // ms from the start time; -1 none.
    std::atomic<int> position_{-1};
    // The direction played, the run thread's (under stepMutex_: QueueFiled
    // reads it).
    int playMode_ = 1;
    // The direction (a PlayMode) the page last asked for: written by the
    // page's controls alone, for GetPlayMode.
    std::atomic<int> askedMode_{1};
    // The speed and its ceiling: the page sets the ceiling, the run thread
    // adapts the speed; its own lock.
    SpeedAdaptation speeds_;
};

}  // namespace ZOR_Player
