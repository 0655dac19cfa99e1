#include "Stepper.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "Codes.h"
#include "FrameGrouper.h"
#include "FrameworkLog.h"
#include "PlayerNotification.h"
#include "Timing.h"

namespace ZOR_Player {

using boost::posix_time::ptime;

namespace {

void sleepMs(long nominal)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ZOR::Timing::ms(nominal)));
}

}  // namespace

Stepper::Stepper(Host& host) : host_(host), logger_(log4cplus::Logger::getInstance("Stepper")) {}

int Stepper::positionOf(const ptime& t)
{
    return FrameGrouper::Offset(t, host_.StartTime());
}

// ---- commands -------------------------------------------------------------

void Stepper::post(const Command& command, bool endsWait)
{
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        if (commands_.size() >= kMaxCommands)
            commands_.pop_front();
        // The same control twice in a row does what it does once, but a step.
        const bool repeated = !commands_.empty() && command.op != Command::STEP && commands_.back() == command;
        if (!repeated)
            commands_.push_back(command);
        if (command.seeks()) {
            ++seekSerial_;
            seekAnswer_ = command.value;
        }
        if (endsWait) {
            stepNotified_ = true;
            commandWaiting_ = true;
        }
        ++runEvents_;
    }
    wakeCondition_.notify_all();
}

void Stepper::Play(bool paused)
{
    post({Command::PLAY}, paused);
}

void Stepper::Pause()
{
    post({Command::PAUSE}, true);
}

void Stepper::Step(int mode)
{
    askedMode_ = mode;
    post({Command::STEP, mode}, true);
}

void Stepper::SetDirection(int mode)
{
    askedMode_ = mode;
    post({Command::DIRECTION, mode}, true);
}

void Stepper::StartForward()
{
    askedMode_ = PLAY_FORWARD;
    post({Command::DIRECTION, PLAY_FORWARD}, false);
}

void Stepper::Seek(int targetMs, bool exact)
{
    post({Command::SEEK, targetMs, exact}, true);
}

void Stepper::SeekOutside(int targetMs)
{
    post({Command::SEEK_OUTSIDE, targetMs}, true);
}

int Stepper::Position()
{
    std::lock_guard<std::mutex> lock(wakeMutex_);
    return seekAnswer_ ? *seekAnswer_ : position_.load();
}

void Stepper::Reset()
{
    position_ = -1;
    speeds_.Restart();
    std::lock_guard<std::mutex> lock(stepMutex_);
    inGop_ = false;
    waitingForNext_ = false;
    previous_.reset();
    current_.reset();
    next_.reset();
    seek_ = SeekTarget();
    pendingSteps_ = 0;
    refillAwaited_ = false;
    onScreen_.reset();
    onScreenGop_.reset();
    std::lock_guard<std::mutex> wake(wakeMutex_);
    commands_.clear();
    seekAnswer_.reset();
    takenSerial_ = ++seekSerial_;
}

void Stepper::TakeCommands()
{
    std::deque<Command> commands;
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        commands.swap(commands_);
        // The position a seek answers is the run thread's from now on.
        for (const Command& c : commands)
            if (c.seeks())
                position_ = c.value;
        seekAnswer_.reset();
        takenSerial_ = seekSerial_;
        commandWaiting_ = false;
    }
    for (const Command& c : commands)
        apply(c);
}

void Stepper::apply(const Command& c)
{
    switch (c.op) {
    case Command::PLAY:
        if (host_.Paused()) {
            host_.SetPaused(false);
            pendingSteps_ = 0;
        }
        break;
    case Command::PAUSE:
        host_.SetPaused(true);
        break;
    case Command::STEP:
        wantedMode_ = c.value;
        ++pendingSteps_;
        break;
    case Command::DIRECTION:
        wantedMode_ = c.value;
        break;
    case Command::SEEK:
        refillAwaited_ = false;
        seek_ = {c.value, c.exact};
        if (c.exact)
            inGop_ = false;
        break;
    case Command::SEEK_OUTSIDE:
        refillAwaited_ = true;
        seek_ = SeekTarget();
        inGop_ = false;
        break;
    }
}

// Run thread: a seek posted after the one the step began with.
bool Stepper::staleSeek(std::uint64_t serial)
{
    std::lock_guard<std::mutex> lock(wakeMutex_);
    return seekSerial_ != serial;
}

// ---- wake-ups -------------------------------------------------------------

void Stepper::Wake()
{
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        stepNotified_ = true;
        ++runEvents_;
    }
    wakeCondition_.notify_all();
}

void Stepper::Signal()
{
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        ++runEvents_;
    }
    wakeCondition_.notify_all();
}

void Stepper::MarkRunEvents()
{
    std::lock_guard<std::mutex> lock(wakeMutex_);
    eventsNoted_ = runEvents_;
}

void Stepper::WaitForRunEvent(long nominalMs, const std::function<bool()>& ready)
{
    std::unique_lock<std::mutex> lock(wakeMutex_);
    wakeCondition_.wait_for(lock, std::chrono::milliseconds(ZOR::Timing::ms(nominalMs)), [&] {
        return runEvents_ != eventsNoted_ || host_.Stopped() || (ready && ready());
    });
}

// ---- pacing and the groups ahead ------------------------------------------

int Stepper::PacingDelay(std::int64_t wait, std::int64_t elapsed, int speed)
{
    const std::int64_t m = std::min(elapsed, wait);
    const std::int64_t d = wait - m;
    return static_cast<int>(std::max<std::int64_t>(2, d / std::max(1, speed)));
}

void Stepper::WaitForNextPicture(int ms)
{
    const boost::shared_ptr<PlayerClock> clock = host_.Clock();
    std::unique_lock<std::mutex> lock(wakeMutex_);
    if (host_.Paused()) {
        // Paused: only a control (a single step, a seek, Play) or Stop lets
        // the next step through.
        while (commands_.empty() && pendingSteps_ == 0 && seek_.target < 0 && !host_.Stopped() && host_.Paused())
            wakeCondition_.wait_for(lock, std::chrono::milliseconds(ZOR::Timing::ms(500)));
        stepNotified_ = false;
        return;
    }
    // A control posted while the step drew its picture is still waiting
    // to be taken: it ends the wait as one posted during it does.
    stepNotified_ = false;
    clock->Pace(lock, wakeCondition_, std::min(ms, kMaxGapMs),
                [this] { return stepNotified_ || commandWaiting_ || host_.Stopped() || host_.Paused(); });
    stepNotified_ = false;
}

void Stepper::readAhead(GopBuffer& buffer)
{
    // The next group, and a few beyond it, so that playback does not run dry
    // at every group boundary when groups are short.
    for (const GopPtr& g : buffer.PeekAhead(kReadAhead, playMode_)) {
        if (needsDecode(buffer, g))
            buffer.Queue(g);
        else
            buffer.Keep(g);
    }
}

void Stepper::keyFramesOnlySwitch(GopBuffer& buffer, int speed)
{
    if (speed > 16) {
        buffer.SetKeyFramesOnly(true);
    } else if (speed < 16 && buffer.KeyFramesOnly()) {
        buffer.SetKeyFramesOnly(false);
        // The groups ahead were decoded from their key frames alone.
        std::lock_guard<std::mutex> lock(stepMutex_);
        readAhead(buffer);
    }
}

bool Stepper::needsDecode(GopBuffer& buffer, const GopPtr& gop)
{
    return !gop->IsDecoded() || (gop->KeyOnly() && !buffer.KeyFramesOnly());
}

void Stepper::QueueFiled(GopBuffer& buffer, const GopPtr& gop)
{
    // A group filed while the one before it plays is decoded now: left to
    // the group change, it would not be ready when its first picture is due,
    // and playback would stall there. Only a group within the read-ahead of
    // the group playing, and queued as the run thread queues: under its step
    // lock, after the groups in front of it, so that the decoder takes the
    // groups in the order they play.
    // Filed while it plays (it was arriving), the group arriving after it
    // is the one ahead: its frames also bring out the filed group's last
    // pictures, which the decoder holds back.
    std::lock_guard<std::mutex> lock(stepMutex_);
    const std::vector<GopPtr> ahead = buffer.PeekAhead(kReadAhead, playMode_);
    const auto filed = gop == current_ ? ahead.end() : std::find(ahead.begin(), ahead.end(), gop);
    if (filed == ahead.end() && gop != current_)
        return;
    for (auto g = ahead.begin(); g != (filed == ahead.end() ? ahead.end() : std::next(filed)); ++g)
        if (needsDecode(buffer, *g))
            buffer.Queue(*g);
}

void Stepper::takeDirection(GopBuffer& buffer)
{
    // The Gop buffer moves its cursor in the direction played: one step
    // plays in one direction, or it would move the cursor back over pictures
    // never shown. The decode queue held the groups of the old direction.
    const int asked = wantedMode_;
    if (asked == playMode_)
        return;
    playMode_ = asked;
    buffer.ClearQueue(asked);
}

// ---- a step ---------------------------------------------------------------

Stepper::Stepping Stepper::step()
{
    std::lock_guard<std::mutex> lock(stepMutex_);
    Stepping s;
    if (host_.Stopped())
        return s;
    boost::shared_ptr<GopBuffer> buffer = host_.Buffer();
    if (!buffer) {
        s.result = STEP_STARVING;
        return s;
    }
    // A refill posts its seek before it ends: whether one was under way is
    // read before the commands are taken.
    s.refilling = host_.Refilling() || refillAwaited_;
    TakeCommands();
    s.serial = takenSerial_;
    takeDirection(*buffer);
    s.mode = playMode_;
    s.forward = s.mode != PLAY_BACKWARD;
    s.pictures = host_.CodecId() == CODEC_MJPEG ? 1 : speeds_.Speed();
    if (!takeSeek(*buffer, s))
        return s;
    turnRound(*buffer, s);
    for (int pass = 0; pass < 2; ++pass) {
        if (!enterGroup(*buffer, s, pass))
            return s;
        const int r = stepPictures(s);
        if (s.picture)
            buffer->Showing(current_);
        if (r == Gop::MORE || (r == Gop::PENDING && s.picture))
            break;
        if (r == Gop::PENDING) {
            // The rest of the group is still in the decoder: the step waits
            // for it where it is. The next group of the run, decoded next,
            // brings it out with the pictures in front of its key picture
            // (draining the decoder now would lose those). A next group
            // decoded before this one (the feeder and the run queued the two
            // the other way round) is decoded again after it: nothing else
            // would bring the rest out. A group decoded from part of its
            // frames is decoded again, on from the picture shown.
            if (needsDecode(*buffer, current_))
                buffer->Queue(current_);
            else if (next_ && !needsDecode(*buffer, next_))
                buffer->Queue(next_);
            waitForTail(*buffer, s, false);
            return s;
        }
        const Crossing crossing = groupUsedUp(*buffer, s);
        if (crossing == ANSWERED)
            return s;
        if (crossing == ENDED || s.picture)
            break;
        // Nothing shown yet: this step shows the new group's first picture.
    }
    if (s.picture)
        timeNextPicture(s);
    // A seek to the picture on screen (a second seek to the place the
    // first one showed) leaves it there: showing it again would hold it up
    // twice its time.
    if (s.seek && s.picture && onScreen_ && current_ == onScreenGop_ && s.picture->time() == onScreen_->time()) {
        s.picture.reset();
        s.onScreen = true;
    }
    if (s.result == STEP_DONE)
        s.result = bufferLow(*buffer, s);
    return s;
}

bool Stepper::takeSeek(GopBuffer& buffer, Stepping& s)
{
    // A seek: the next picture shown is the first at or after the target
    // (backward: the last at or before it).
    if ((s.refilling || refillAwaited_) && seek_.target < 0) {
        s.seekWaiting = true;
        s.result = STEP_STARVING;
        return false;
    }
    const int target = seek_.target;
    if (target < 0)
        return true;
    GopPtr g = buffer.GetGopAt(target);
    if (!g || (seek_.exact && positionOf(g->KeyTime()) != target)) {
        s.seekWaiting = true;
        s.result = STEP_STARVING;
        return false;
    }
    current_ = g;
    previous_.reset();
    next_ = buffer.PeekNext(s.mode);
    waitingForNext_ = false;
    crossedUnseen_ = false;
    if (g->IsCorrupt()) {
        seek_ = SeekTarget();
        inGop_ = false;
        s.result = STEP_CORRUPT;
        return false;
    }
    // The decoder takes the groups in the order they play.
    const bool undecoded = needsDecode(buffer, g);
    if (undecoded)
        buffer.Queue(g);
    if (next_ && needsDecode(buffer, next_))
        buffer.Queue(next_);
    if (undecoded) {
        s.seekWaiting = true;
        s.result = STEP_NOT_DECODED;
        return false;
    }
    if (g->TailPending()) {
        // The target may be among the pictures still in the decoder.
        waitForTail(buffer, s, true);
        s.seekWaiting = true;
        return false;
    }
    g->SeekTo(host_.StartTime() + boost::posix_time::milliseconds(target), s.forward);
    seek_ = SeekTarget();
    inGop_ = true;
    s.pictures = 1;
    s.seek = true;
    return true;
}

void Stepper::turnRound(GopBuffer& buffer, const Stepping& s)
{
    // Turned round right after moving to a new group: go back to the group
    // whose picture is on screen.
    if (!inGop_ && crossedUnseen_ && s.forward != crossForward_ && current_) {
        if (GopPtr back = buffer.NextInDirection(s.mode)) {
            current_ = back;
            next_ = buffer.PeekNext(s.mode);
            inGop_ = true;
        }
        crossedUnseen_ = false;
    }

    // Turned round: the decode queue held the groups of the old direction;
    // those ahead in the new one are decoded from now on, before playback
    // reaches them.
    if (s.forward != stepForward_ && current_) {
        stepForward_ = s.forward;
        readAhead(buffer);
    }
}

void Stepper::waitForTail(GopBuffer& buffer, Stepping& s, bool drain)
{
    if (drain)
        buffer.Drain(current_);
    s.tailPending = true;
    s.result = STEP_NOT_DECODED;
}

bool Stepper::enterGroup(GopBuffer& buffer, Stepping& s, int pass)
{
    if (!inGop_) {
        if (!current_) {
            s.result = STEP_STARVING;
            return false;
        }
        if (current_->IsCorrupt()) {
            s.result = STEP_CORRUPT;
            return false;
        }
        // Played backward from its end, it needs its last pictures first.
        if (!s.forward && current_->TailPending()) {
            waitForTail(buffer, s, true);
            return false;
        }
        if (needsDecode(buffer, current_)) {
            // Decoded from its key frame alone before key-frames-only
            // playback ended: decoded again, so every picture plays.
            if (current_->IsDecoded())
                buffer.Queue(current_);
            s.crossedUndecoded = pass > 0;
            s.result = STEP_NOT_DECODED;
            return false;
        }
        if (s.forward)
            current_->Rewind();
        else
            current_->ToEnd();
        inGop_ = true;
    }
    if (!current_ || !current_->IsDecoded()) {
        s.result = STEP_NOT_DECODED;
        return false;
    }
    return true;
}

int Stepper::stepPictures(Stepping& s)
{
    ZOR::CAVFramePtr picture;
    const int r = s.forward ? current_->StepForward(s.pictures, picture) : current_->StepBackward(s.pictures, picture);
    if (picture) {
        s.picture = picture;
        crossedUnseen_ = false;
        host_.ShownGroup(current_);
    }
    return r;
}

Stepper::Crossing Stepper::groupUsedUp(GopBuffer& buffer, Stepping& s)
{
    GopPtr peek = buffer.PeekNext(s.mode);
    // A group still arriving comes at the recording's own pace: playback
    // faster than that has run dry, as when the next group is not there.
    if (peek && s.pictures > 1 && peek->Arriving())
        peek.reset();
    if (!peek) {
        // The picture on screen stays the group's last (first) one: a later
        // step in either direction continues from it.
        if (s.forward && current_->IsClosed()) {
            s.result = STEP_RECORDING_END;
            return ENDED;
        }
        if (!s.forward && buffer.AtStart()) {
            s.result = STEP_BUFFER_START;
            return ENDED;
        }
        // The next group has not arrived: wait for it without replaying this one.
        waitingForNext_ = true;
        if (s.picture) {
            waitToNext_ = std::min(current_->FrameInterval(), kMaxGapMs);
            const int p = positionOf(s.picture->time());
            if (p >= 0)
                position_ = p;
        }
        host_.Notify(NOTIFY_MORE_DATA);
        s.nextMissing = true;
        s.result = s.picture ? STEP_DONE : STEP_STARVING;
        return ANSWERED;
    }
    waitingForNext_ = false;
    previous_ = current_;
    current_ = buffer.NextInDirection(s.mode);
    next_ = buffer.PeekNext(s.mode);
    inGop_ = false;
    crossedUnseen_ = true;
    crossForward_ = s.forward;
    if (current_ && needsDecode(buffer, current_))
        buffer.Queue(current_);
    else if (current_)
        buffer.Keep(current_);
    readAhead(buffer);
    return CROSSED;
}

void Stepper::timeNextPicture(const Stepping& s)
{
    // Pacing: the media time from the picture shown to the one the next
    // step will show (n pictures on), at most 2000 ms. Waited at speed N
    // for 1/N of it, so N pictures a step play N times faster.
    const ptime shownTime = s.picture->time();
    ptime coming;
    if (current_) {
        coming = current_->StepTarget(s.pictures, s.forward, !inGop_);
        if (coming.is_special() && !inGop_)
            coming = s.forward ? current_->KeyTime() : current_->LastFrameTime();
    }
    std::int64_t wait = 0;
    if (!coming.is_special() && !shownTime.is_special())
        wait = std::min<std::int64_t>(std::abs((coming - shownTime).total_milliseconds()), kMaxGapMs);
    else if (current_)
        wait = std::min(current_->FrameInterval(), kMaxGapMs);
    // The picture shown may lie further on than the last wait expected (the
    // group was not decoded yet when it was waited for): the difference is
    // made up now, so the rate holds.
    if (!s.seek && !previousShown_.is_special() && !expectedShown_.is_special()) {
        const std::int64_t actual =
            std::min<std::int64_t>(std::abs((shownTime - previousShown_).total_milliseconds()), kMaxGapMs);
        const std::int64_t expected =
            std::min<std::int64_t>(std::abs((expectedShown_ - previousShown_).total_milliseconds()), kMaxGapMs);
        wait = std::clamp<std::int64_t>(wait + actual - expected, 0, kMaxGapMs);
    }
    previousShown_ = shownTime;
    expectedShown_ = coming;
    waitToNext_ = wait;
    const int p = positionOf(shownTime);
    if (p >= 0)
        position_ = p;
}

int Stepper::bufferLow(GopBuffer& buffer, const Stepping& s)
{
    const int p = position_;
    return (s.forward ? buffer.NeedsMoreForward(p) : buffer.NeedsMoreBackward(p)) ? STEP_DONE_LOW : STEP_DONE;
}

// ---- the run loop ---------------------------------------------------------

void Stepper::Begin()
{
    TakeCommands();
    std::lock_guard<std::mutex> lock(stepMutex_);
    if (position_ != host_.Duration() || !inGop_) {
        current_.reset();
        next_.reset();
        previous_.reset();
    }
}

bool Stepper::Acquire(GopBuffer& buffer, const RunState& loop)
{
    // A current group, and the next one unless none can come; false when
    // the player is stopped. Between looks it waits for the next event (a
    // group filed or decoded, a control), 100 ms at most.
    for (;;) {
        if (host_.Stopped())
            return false;
        MarkRunEvents();
        TakeCommands();
        if (seek_.target >= 0 || refillAwaited_ || host_.Refilling()) {
            // The step shows the seek's picture; its group is decoded first.
            const int target = seek_.target;
            if (target >= 0) {
                std::lock_guard<std::mutex> lock(stepMutex_);
                GopPtr g = buffer.GetGopAt(target);
                if (g && !g->IsDecoded())
                    buffer.Queue(g);
            }
            return true;
        }
        {
            std::lock_guard<std::mutex> lock(stepMutex_);
            takeDirection(buffer);
            if (!current_) {
                current_ = buffer.GetGopAt(position_);
                if (current_) {
                    const int p = positionOf(current_->KeyTime());
                    position_ = std::max(0, p);
                    inGop_ = false;
                    waitingForNext_ = false;
                }
            }
            if (current_) {
                next_ = buffer.PeekNext(playMode_);
                const bool forward = playMode_ != PLAY_BACKWARD;
                const bool lastPossible = forward ? current_->IsClosed() : buffer.AtStart();
                // Playback starts once the group is decoded: waiting for it
                // here is not the buffer running dry. The groups after it
                // decode right after it, in the same run. A group still
                // arriving plays as its pictures are decoded.
                if (!current_->IsDecoded()) {
                    buffer.Queue(current_);
                    readAhead(buffer);
                }
                else if (next_ || lastPossible || loop.decodeOnly || current_->Arriving())
                    return true;
            }
        }
        host_.FlushNotifications();
        WaitForRunEvent(100);
    }
}

void Stepper::QueueCurrentAndNext(GopBuffer& buffer)
{
    std::lock_guard<std::mutex> lock(stepMutex_);
    if (current_ && !current_->IsDecoded())
        buffer.Queue(current_);
    readAhead(buffer);
}

void Stepper::PlaySteps(GopBuffer& buffer, RunState& loop)
{
    while (!host_.Stopped()) {
        TakeCommands();
        if (waitWhilePaused()) {
            loop.schedule.Reset();
            continue;
        }
        adaptSpeed();
        // The switch follows the speed before the step as well: a step
        // after a wait sees the speed the page set meanwhile.
        keyFramesOnlySwitch(buffer, speeds_.Speed());
        // A step that finds nothing to play waits for what happens after it.
        MarkRunEvents();
        const Stepping s = takeStep(&loop.elapsed, &loop.shownUs);
        host_.FlushNotifications();
        countSingleStep(s);
        const Reaction reaction = react(buffer, s, loop);
        if (reaction == REACQUIRE) {
            loop.schedule.Reset();
            return;
        }
        if (reaction == STEP_AGAIN)
            continue;
        if (host_.Stopped())
            return;
        pace(buffer, s, loop);
    }
}

bool Stepper::waitWhilePaused()
{
    // Paused: wait for a single step, a seek, Play or Stop.
    if (!host_.Paused())
        return false;
    if (pendingSteps_ > 0 || seek_.target >= 0 || refillAwaited_ || host_.Refilling())
        return false;
    WaitForNextPicture(0);
    return true;
}

void Stepper::adaptSpeed()
{
    if (speeds_.Apply(&SpeedAdaptation::BeforeStep, host_.Fps())) {
        host_.Send(NOTIFY_SPEED_CHANGED);
        sleepMs(10);
    }
}

Stepper::Stepping Stepper::takeStep(int* elapsed, std::int64_t* shownUs)
{
    // The step's time runs from the moment its picture went up, once drawn
    // with the step's locks released: the first draw of a run sets up the
    // display and may take longer than a picture's time, which must not come
    // off the time the picture stays on screen. A step that shows nothing
    // counts from its start, and the pause for a next group that has not
    // arrived counts as well.
    const boost::shared_ptr<PlayerClock> clock = host_.Clock();
    std::int64_t fromUs = clock->NowMicroseconds();
    // Read before the step chooses its picture: a Step asked for after a
    // Pause that landed during a step of playback is taken by the next step.
    const bool single = host_.Paused();
    Stepping s = step();
    s.single = single;
    // A seek came while the step chose its picture: the picture is of the
    // place left, and the next step shows the seek's.
    if (s.picture && staleSeek(s.serial))
        s.picture.reset();
    if (s.picture) {
        host_.ShowPicture(s.picture);
        fromUs = clock->NowMicroseconds();
        // Under the step lock, where the next step reads it.
        std::lock_guard<std::mutex> lock(stepMutex_);
        onScreen_ = s.picture;
        onScreenGop_ = current_;
        onScreenUs_ = fromUs;
    }
    if (s.nextMissing)
        sleepMs(10);
    *shownUs = fromUs;
    *elapsed = static_cast<int>((clock->NowMicroseconds() - fromUs) / 1000);
    return s;
}

void Stepper::countSingleStep(const Stepping& s)
{
    // A single step that finds the end in its direction is answered by that
    // end (once) though it shows nothing: taking it again would only repeat
    // the end, without a pause in between.
    const bool ended = s.result == STEP_BUFFER_START || s.result == STEP_RECORDING_END;
    if (s.single && (s.picture ? !s.seek : ended))
        pendingSteps_ = std::max(0, pendingSteps_ - 1);
}

Stepper::Reaction Stepper::react(GopBuffer& buffer, const Stepping& s, RunState& loop)
{
    switch (s.result) {
    case STEP_BUFFER_START:
        endReached(NOTIFY_BACKWARD_START);
        return PACE;
    case STEP_RECORDING_END:
        endReached(NOTIFY_FORWARD_END);
        return PACE;
    case STEP_STARVING:
    case STEP_NOT_DECODED:
        starving(s, loop);
        return REACQUIRE;
    case STEP_CORRUPT:
        skipCorrupt(buffer);
        return STEP_AGAIN;
    case STEP_DONE_LOW:
        runningLow();
        return PACE;
    default:
        return PACE;
    }
}

void Stepper::endReached(int code)
{
    host_.Send(code);
    host_.SetPaused(true);
}

void Stepper::starving(const Stepping& s, RunState& loop)
{
    FBLOG_INFO("starving");
    loop.decodeOnly = s.result == STEP_NOT_DECODED;
    if (!waitingForNext_ && seek_.target < 0 && !s.tailPending)
        inGop_ = false;
    // A group that had no time to decode does not say the speed is more than
    // the decoder keeps up with, nor does a seek waiting for its groups to
    // arrive (the refill of a seek outside the buffer) or to decode.
    if (!s.crossedUndecoded && !s.seekWaiting && !s.tailPending && speeds_.Apply(&SpeedAdaptation::Starved, host_.Fps()))
        host_.Send(NOTIFY_SPEED_CHANGED);
    WaitForRunEvent(100);
}

void Stepper::skipCorrupt(GopBuffer& buffer)
{
    FBLOG_INFO("currupt, skipping");
    int notice = -1;
    bool ended = false;
    bool playable = false;  // the group after it can be played at once
    {
        // The broken group is passed over, never played back to: until the
        // group after it arrives it stays the current one (the buffer's
        // cursor and the position on it), so that a new acquisition does not
        // find the group before.
        std::lock_guard<std::mutex> lock(stepMutex_);
        const int mode = playMode_;
        const bool forward = mode != PLAY_BACKWARD;
        if (current_) {
            const int p = positionOf(forward ? current_->KeyTime() : current_->LastFrameTime());
            if (p >= 0)
                position_ = p;
        }
        if (GopPtr after = buffer.NextInDirection(mode)) {
            previous_ = current_;
            current_ = after;
            next_ = buffer.PeekNext(mode);
            inGop_ = false;
            for (const GopPtr& g : {current_, next_})
                if (g && needsDecode(buffer, g))
                    buffer.Queue(g);
            playable = !current_->IsCorrupt() && !needsDecode(buffer, current_);
        } else if (current_ && (forward ? current_->IsClosed() : buffer.AtStart())) {
            // Nothing can come after it: the end in this direction.
            notice = forward ? NOTIFY_FORWARD_END : NOTIFY_BACKWARD_START;
            ended = true;
        } else {
            notice = NOTIFY_MORE_DATA;
        }
    }
    if (ended)
        endReached(notice);
    else if (notice >= 0)
        host_.Notify(notice);
    host_.FlushNotifications();
    // Otherwise the next step would find the same: wait for the group after
    // it to arrive or decode.
    if (!playable)
        WaitForRunEvent(100);
}

void Stepper::runningLow()
{
    if (speeds_.Apply(&SpeedAdaptation::RunningLow, host_.Fps()))
        host_.Send(NOTIFY_SPEED_CHANGED);
}

void Stepper::pace(GopBuffer& buffer, const Stepping& s, RunState& loop)
{
    const int speed = speeds_.Speed();
    keyFramesOnlySwitch(buffer, speed);
    if (host_.Paused()) {
        loop.schedule.Reset();
        return;
    }
    int delay = 0;
    if (s.picture && !s.seek) {
        // Playing on: the next picture's time on the one clock of the
        // schedule, which makes up for late wake-ups and slow steps.
        delay = loop.schedule.Next(host_.Clock()->NowMicroseconds(), loop.shownUs,
                                   static_cast<double>(waitToNext_), speed, s.mode);
    } else if (s.onScreen) {
        // The seek's picture was on screen already: the next one is due a
        // picture's time after it went up, and begins the schedule.
        loop.schedule.Reset();
        const std::int64_t dueUs = onScreenUs_ + waitToNext_ * 1000 / std::max(1, speed);
        delay = static_cast<int>(std::max<std::int64_t>(PacingSchedule::kLeastWaitMs,
                                                        (dueUs - host_.Clock()->NowMicroseconds()) / 1000));
    } else {
        // A seek's picture or a step that showed none: the schedule begins
        // again at the next picture, and this wait counts from the step alone.
        loop.schedule.Reset();
        delay = PacingDelay(waitToNext_, loop.elapsed, speed);
    }
    WaitForNextPicture(delay);
}

}  // namespace ZOR_Player
