#include "CPlayer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <stdexcept>

#include <boost/date_time/posix_time/posix_time.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "Codes.h"
#include "FrameworkLog.h"
#include "PlayerNotification.h"
#include "PlayerNotifier.h"
#include "PluginWindow.h"
#include "ThreadName.h"
#include "Timing.h"

#include <SFML/System/Err.hpp>

namespace ZOR_Player {

using boost::posix_time::ptime;

namespace {

const ptime kUnsetStart(boost::gregorian::date(1970, 1, 1));

void sleepMs(long nominal)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ZOR::Timing::ms(nominal)));
}

// The archive player's logger.
const char* const kLogger = "CPlayerWin";

}  // namespace

CPlayer::CPlayer(const boost::shared_ptr<PlayerEventSink>& plugin, std::string name, int backendId)
    : PlayerBase(plugin, std::move(name), backendId, kLogger)
{
}

CPlayer::CPlayer(const boost::shared_ptr<PlayerEventSink>& plugin, std::string name, const VideoPtr& display)
    : PlayerBase(plugin, std::move(name), display, kLogger)
{
}

CPlayer::~CPlayer()
{
    if (boost::shared_ptr<GopBuffer> buffer = Buffer())
        buffer->Stop();
    Stop();
    // The display was kept across the runs of the player; it ends with it.
    display_->CloseAPI();
    decoder_.Close();
    av_frame_free(&workFrames_[0]);
    av_frame_free(&workFrames_[1]);
}

// ---- state word -----------------------------------------------------------

void CPlayer::setState(std::uint16_t bit)
{
    if (bit == 0)
        state_ = 0;
    else
        state_.fetch_or(bit);
}

void CPlayer::clearState(std::uint16_t bit)
{
    if (bit == 0)
        state_ = 0;
    else
        state_.fetch_and(static_cast<std::uint16_t>(~bit));
}

bool CPlayer::TestState(std::uint16_t bit)
{
    // The refill is the grouper's: it ends at the key frame it waits for.
    if ((bit & REFILL) && refilling())
        return true;
    return (state_.load() & bit) != 0;
}

bool CPlayer::refilling()
{
    return grouper_.Refilling();
}

// ---- notifications --------------------------------------------------------

void CPlayer::send(int code)
{
    PlayerNotifier::send(plugin_, code);
}

void CPlayer::Notify(int code)
{
    // Raised inside a step (Gop buffer trimming): sent once the step's locks
    // are released.
    if (runThreadId_.load() == std::this_thread::get_id()) {
        std::lock_guard<std::mutex> lock(notesMutex_);
        notes_.push_back(code);
        return;
    }
    send(code);
}

void CPlayer::flushNotifications()
{
    std::vector<int> notes;
    {
        std::lock_guard<std::mutex> lock(notesMutex_);
        notes.swap(notes_);
    }
    for (int code : notes)
        send(code);
}

// ---- set-up ---------------------------------------------------------------

int CPlayer::Capacity(int fps, int gopsize)
{
    // Ten minutes of groups; a frame rate or group size below 1 counts as 1.
    const double groups = 60.0 / (static_cast<double>(std::max(1, gopsize)) / std::max(1, fps)) * 10.0;
    return static_cast<int>(std::clamp(groups, 4.0, 36000.0));
}

void CPlayer::SetWindow(FB::PluginWindow* window)
{
    if (window) {
        display_->SetWindowHandle(window->getWindow());
        saver_.SetWindow(window->getWindow());
        return;
    }
    // The window is taken away (the plug-in stops the player first): the
    // display a stopped player kept for its next run ends while the window
    // is still there. A running player's display ends with its next run.
    std::lock_guard<std::mutex> lock(runMutex_);
    if (TestState(STOPPED) && !runThread_.joinable())
        display_->CloseAPI();
}

void CPlayer::Init(int x, int y, int width, int height, int codecId, const char*, bool, int fps, int gopsize)
{
    Config config;
    config.x = x;
    config.y = y;
    config.width = width;
    config.height = height;
    config.codecId = codecId;
    config.gopsize = std::max(1, gopsize);
    config.fps = fps < 1 ? 2 : fps;
    {
        std::lock_guard<std::mutex> lock(setupMutex_);
        config_ = config;
    }

    boost::shared_ptr<GopBuffer> buffer(new GopBuffer(25, 50, Capacity(fps, gopsize)));
    buffer->SetOwner(this);
    buffer->SetDecoder(&decoder_, &copier_);
    boost::shared_ptr<GopBuffer> old;
    {
        std::lock_guard<std::mutex> lock(setupMutex_);
        old.swap(buffer_);
        buffer_ = buffer;
    }
    // The old buffer's decoder thread uses the decoder context: it ends first.
    if (old)
        old->Stop();
    old.reset();

    // A second Init frees what the first made.
    decoder_.Open(codecId);
    saver_.SetStream(codecId, decoder_.Context());

    av_frame_free(&workFrames_[0]);
    av_frame_free(&workFrames_[1]);
    workFrames_[0] = av_frame_alloc();
    workFrames_[1] = av_frame_alloc();
    if (!workFrames_[0] || !workFrames_[1]) {
        std::printf("Error allocating frames\n");
        throw std::runtime_error("CPlayerWin :  Can't allocate Decoder Frames");
    }
    Resize(width, height);
    redirectSfmlErrors();
}

void CPlayer::redirectSfmlErrors()
{
    // SFML's error stream goes to a log file for the life of the process: one
    // file shared by all players, opened (truncated) by the first Init.
    static std::mutex mutex;
    static std::ofstream file;
    std::lock_guard<std::mutex> lock(mutex);
    if (file.is_open())
        return;
    file.open("var/log/sfml-log.txt", std::ios::out | std::ios::trunc);
    if (file.is_open())
        sf::err().rdbuf(file.rdbuf());
}

CPlayer::Config CPlayer::config() const
{
    std::lock_guard<std::mutex> lock(setupMutex_);
    return config_;
}

void CPlayer::SetClock(const boost::shared_ptr<PlayerClock>& clock)
{
    std::lock_guard<std::mutex> lock(setupMutex_);
    clock_ = clock ? clock : boost::shared_ptr<PlayerClock>(new PlayerClock());
}

boost::shared_ptr<GopBuffer> CPlayer::Buffer()
{
    std::lock_guard<std::mutex> lock(setupMutex_);
    return buffer_;
}

void CPlayer::SetStartTime(ptime start)
{
    std::lock_guard<std::mutex> lock(setupMutex_);
    startTime_ = start;
    if (start == kUnsetStart)
        startTimeUnset_ = true;
}

ptime CPlayer::GetStartTime()
{
    std::lock_guard<std::mutex> lock(setupMutex_);
    return startTime_;
}

void CPlayer::SetDuration(int milliseconds)
{
    grouper_.SetDuration(milliseconds);
}

int CPlayer::GetDuration()
{
    return grouper_.Duration();
}

int CPlayer::GetLastPosition()
{
    return lastPosition_;
}

int CPlayer::GetPosition()
{
    return position_;
}

int CPlayer::GetPlayMode()
{
    return askedMode_;
}

int CPlayer::GetSpeed()
{
    return speeds_.Speed();
}

int CPlayer::SpeedCeiling()
{
    return speeds_.Ceiling();
}

std::pair<int, int> CPlayer::GetBufferedRange()
{
    int first = -1, last = -1;
    if (boost::shared_ptr<GopBuffer> buffer = Buffer())
        buffer->GetRange(&first, &last);
    return {first, last};
}

int CPlayer::positionOf(const ptime& t)
{
    return FrameGrouper::Offset(t, GetStartTime());
}

// ---- lifecycle ------------------------------------------------------------

bool CPlayer::Start()
{
    askedMode_ = PLAY_FORWARD;
    // Playback starts slowly; the speed climbs back to the ceiling, which
    // stays what the page asked for (Stop, Start and seeks keep it).
    speeds_.Restart();
    send(NOTIFY_SPEED_CHANGED);
    std::lock_guard<std::mutex> lock(runMutex_);
    if (TestState(RUNNING))
        return true;
    if (runThread_.joinable()) {
        // A run thread left by a Reset without Stop ends first.
        setState(STOPPED);
        stopThread();
        clearState(STOPPED);
    }
    boost::shared_ptr<GopBuffer> buffer = Buffer();
    if (buffer)
        buffer->Start();
    clearState(STOPPED);
    boost::shared_ptr<CPlayer> self = shared_from_this();
    const std::string name = Name();
    runThread_ = std::thread([self, name] {
        ZOR::ThreadName::setCurrent(name + "::Run");
        self->runThreadId_ = std::this_thread::get_id();
        try {
            self->run();
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR(self->logger_, "run thread ended: " << e.what());
        } catch (...) {
            LOG4CPLUS_ERROR(self->logger_, "run thread ended");
        }
    });
    setState(RUNNING);
    return true;
}

void CPlayer::wake()
{
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        stepNotified_ = true;
        ++runEvents_;
    }
    wakeCondition_.notify_all();
}

void CPlayer::signalRun()
{
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        ++runEvents_;
    }
    wakeCondition_.notify_all();
}

void CPlayer::markRunEvents()
{
    std::lock_guard<std::mutex> lock(wakeMutex_);
    eventsNoted_ = runEvents_;
}

void CPlayer::waitForRunEvent(long nominalMs, const std::function<bool()>& ready)
{
    std::unique_lock<std::mutex> lock(wakeMutex_);
    wakeCondition_.wait_for(lock, std::chrono::milliseconds(ZOR::Timing::ms(nominalMs)), [&] {
        return runEvents_ != eventsNoted_ || TestState(STOPPED) || (ready && ready());
    });
}

void CPlayer::stopThread()
{
    wake();
    if (runThread_.joinable()) {
        if (runThread_.get_id() == std::this_thread::get_id())
            runThread_.detach();
        else
            runThread_.join();
    }
}

int CPlayer::Stop()
{
    std::lock_guard<std::mutex> lock(runMutex_);
    if (TestState(STOPPED))
        return 1;
    setState(STOPPED);
    stopThread();
    Reset();
    // Stopped until the next Start: a second Stop answers 1.
    setState(STOPPED);
    saver_.PlayerStopped();
    return 0;
}

void CPlayer::Halt()
{
    Stop();
}

void CPlayer::Reset()
{
    position_ = -1;
    speeds_.Restart();
    inGop_ = false;
    waitingForNext_ = false;
    seekTarget_ = -1;
    if (boost::shared_ptr<GopBuffer> buffer = Buffer())
        buffer->Stop();
    lastPosition_ = -1;
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        pendingSteps_ = 0;
    }
    {
        std::lock_guard<std::mutex> lock(stepMutex_);
        previous_.reset();
        current_.reset();
        next_.reset();
    }
    grouper_.Reset();
    copier_.Reset();
    setState(0);
}

void CPlayer::Play()
{
    // A Stop under way wins; a stopped player starts again.
    if (TestState(STOPPED) && TestState(RUNNING))
        return;
    {
        std::lock_guard<std::mutex> position(positionMutex_);
        if (TestState(PAUSED)) {
            std::lock_guard<std::mutex> lock(wakeMutex_);
            clearState(PAUSED);
            pendingSteps_ = 0;
            stepNotified_ = true;
        }
    }
    signalRun();
    if (!TestState(RUNNING))
        Start();
}

void CPlayer::Pause()
{
    setState(PAUSED);
    wake();
}

bool CPlayer::Seek(int seconds)
{
    Pause();
    // A target outside what a position can hold is brought back into it.
    seconds = std::clamp(seconds, 0, INT_MAX / 1000);
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(positionMutex_);
        position_ = seconds * 1000;
        boost::shared_ptr<GopBuffer> buffer = Buffer();
        found = buffer && buffer->Has(seconds);
        if (found) {
            seekExact_ = false;
            seekTarget_ = seconds * 1000;
        } else if (buffer) {
            seekTarget_ = -1;
            inGop_ = false;
            // The group being built may start the refill at once; else the
            // next key frame does.
            if (const std::optional<int> c = grouper_.SeekOutside(seconds * 1000, *buffer)) {
                position_ = *c;
                seekExact_ = true;
                seekTarget_ = *c;
            }
        }
    }
    wake();
    return found;
}

int CPlayer::Step(int mode)
{
    // The run thread takes the direction at its next step: a step in
    // progress keeps the one it began with to its end.
    askedMode_ = mode;
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        ++pendingSteps_;
        stepNotified_ = true;
    }
    signalRun();
    return 2;
}

void CPlayer::SetDirection(int mode)
{
    // Taken by the run thread at its next step (see takeDirection).
    askedMode_ = mode;
    wake();
}

void CPlayer::takeDirection(GopBuffer& buffer)
{
    // The Gop buffer moves its cursor in the direction played: one step
    // plays in one direction, or it would move the cursor back over pictures
    // never shown. The decode queue held the groups of the old direction.
    const int asked = askedMode_;
    if (asked == playMode_)
        return;
    playMode_ = asked;
    buffer.ClearQueue(asked);
}

void CPlayer::SetSpeed(int speed)
{
    // Also when the speed is the one playing: after the player lowered it,
    // the page's choice is the new ceiling.
    speeds_.Set(speed);
    wake();
}

// ---- intake ---------------------------------------------------------------

int CPlayer::PushFrame(boost::shared_ptr<Frame>& frame)
{
    if (!frame)
        return 0;
    boost::shared_ptr<GopBuffer> buffer = Buffer();
    if (!buffer)
        return -1;
    return grouper_.Push(frame, *buffer);
}

ptime CPlayer::StartsAt(ptime keyTime)
{
    std::lock_guard<std::mutex> lock(setupMutex_);
    if (startTimeUnset_) {
        startTime_ = keyTime;
        startTimeUnset_ = false;
    }
    return startTime_;
}

void CPlayer::GroupFiled(const GopPtr& gop)
{
    if (boost::shared_ptr<GopBuffer> buffer = Buffer())
        queueFiled(*buffer, gop);
    signalRun();
}

void CPlayer::queueFiled(GopBuffer& buffer, const GopPtr& gop)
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

void CPlayer::RefillArrived(int key)
{
    inGop_ = false;
    position_ = key;
    seekExact_ = true;
    seekTarget_ = key;
}

void CPlayer::SeekComplete()
{
    wake();
    send(NOTIFY_SEEK_COMPLETE);
}

void CPlayer::BufferFull()
{
    send(NOTIFY_BUFFER_FULL);
}

void CPlayer::RecordingEnded()
{
    signalRun();
    send(NOTIFY_END_OF_RECORDING);
}

// ---- display forwarding ---------------------------------------------------

void CPlayer::Resize(int width, int height)
{
    display_->Resize(width, height);
}

void CPlayer::ClearScreen()
{
    display_->ClearScreen();
}

void CPlayer::Redraw()
{
    display_->Redraw();
}

void CPlayer::BeginZoom(int x, int y)
{
    display_->BeginZoom(x, y);
}

void CPlayer::ResetZoom()
{
    display_->ResetZoom();
}

void CPlayer::EndZoom(int x, int y)
{
    display_->EndZoom(x, y);
}

void CPlayer::VideoHintA()
{
    display_->VideoHintA();
}

void CPlayer::VideoHintB()
{
    display_->VideoHintB();
}

int CPlayer::Refresh()
{
    return 0;
}

void CPlayer::SetVolume(int) {}

bool CPlayer::StartRecord()
{
    return true;
}

void CPlayer::StopRecord(bool) {}

void CPlayer::Snapshot()
{
    saver_.Snapshot(Name());
}

void CPlayer::SnapshotAlt()
{
    saver_.SnapshotAlt(Name());
}

bool CPlayer::CanExportAVI()
{
    return saver_.CanExportAVI();
}

bool CPlayer::ExportAVI(const boost::shared_ptr<AVIFileBuffer>& clip, std::int64_t bytes, ptime clipStart,
                        int clipSeconds)
{
    return saver_.ExportAVI(Name(), clip, bytes, clipStart, clipSeconds);
}

bool CPlayer::GetCurrentPicture(boost::shared_ptr<Frame>& picture)
{
    picture = saver_.ShownKeyFrame();
    return picture.get() != nullptr;
}

// ---- GopOwner -------------------------------------------------------------

void CPlayer::PictureDecoded()
{
    if (TestState(FIRST_PICTURE))
        return;
    setState(FIRST_PICTURE);
    signalRun();
}

void CPlayer::GroupDecoded()
{
    signalRun();
}

void CPlayer::FillBegun(const GopPtr&)
{
    signalRun();
}

void CPlayer::ShowPicture(const ZOR::CAVFramePtr& picture)
{
    if (TestState(STOPPED) || !picture)
        return;
    display_->DisplayImage(picture);
    saver_.ShownPicture(picture);
}

// ---- run thread -----------------------------------------------------------

int CPlayer::PacingDelay(std::int64_t wait, std::int64_t elapsed, int speed)
{
    const std::int64_t m = std::min(elapsed, wait);
    const std::int64_t d = wait - m;
    return static_cast<int>(std::max<std::int64_t>(2, d / std::max(1, speed)));
}

int CPlayer::InitDisplay()
{
    if (!display_->HasBackend())
        return -1;
    // A binding kept from the run before waits for the first picture as it
    // is: whether it serves this run is known from the picture's geometry.
    int r = 0;
    if (!display_->Bound()) {
        r = display_->InitAPI();
        if (r < 0)
            return r;
    }
    // The wait for the first picture ends early at any other event since the
    // run loop last looked (a seek, a group filed or decoded): the run loop
    // comes back after queueing what it needs.
    waitForRunEvent(500, [this] { return TestState(FIRST_PICTURE); });
    if (!TestState(FIRST_PICTURE))
        return r;
    // The configuration of the run before is used again when the window, the
    // area and the pictures' geometry are the same.
    const Config config = this->config();
    r = display_->Configure(PlayerDisplay::AreaOf(config.x, config.y, config.width, config.height),
                            copier_.geometry());
    if (r < 0)
        return r;  // the display closed the back-end again
    setState(DISPLAY_READY);
    return r;
}

boost::shared_ptr<PlayerClock> CPlayer::playerClock()
{
    std::lock_guard<std::mutex> lock(setupMutex_);
    return clock_;
}

void CPlayer::WaitForNextPicture(int ms)
{
    const boost::shared_ptr<PlayerClock> clock = playerClock();
    std::unique_lock<std::mutex> lock(wakeMutex_);
    if (TestState(PAUSED)) {
        // Paused: only a single step, a seek, Play or Stop lets the next step through.
        while (pendingSteps_ == 0 && seekTarget_ < 0 && !TestState(STOPPED) && TestState(PAUSED))
            wakeCondition_.wait_for(lock, std::chrono::milliseconds(ZOR::Timing::ms(500)));
        stepNotified_ = false;
        return;
    }
    stepNotified_ = false;
    clock->Pace(lock, wakeCondition_, std::min(ms, kMaxGapMs),
                [this] { return stepNotified_ || TestState(STOPPED) || TestState(PAUSED); });
    stepNotified_ = false;
}

void CPlayer::readAhead(GopBuffer& buffer)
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

void CPlayer::keyFramesOnlySwitch(GopBuffer& buffer, int speed)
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

bool CPlayer::needsDecode(GopBuffer& buffer, const GopPtr& gop)
{
    return !gop->IsDecoded() || (gop->KeyOnly() && !buffer.KeyFramesOnly());
}

// ---- a step ---------------------------------------------------------------

CPlayer::Stepping CPlayer::step()
{
    std::lock_guard<std::mutex> lock(stepMutex_);
    Stepping s;
    if (TestState(STOPPED))
        return s;
    boost::shared_ptr<GopBuffer> buffer = Buffer();
    if (!buffer) {
        s.result = STEP_STARVING;
        return s;
    }
    takeDirection(*buffer);
    s.mode = playMode_;
    s.forward = s.mode != PLAY_BACKWARD;
    s.pictures = config().codecId == CODEC_MJPEG ? 1 : speeds_.Speed();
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
    if (s.result == STEP_DONE)
        s.result = bufferLow(*buffer, s);
    return s;
}

bool CPlayer::takeSeek(GopBuffer& buffer, Stepping& s)
{
    // A seek: the next picture shown is the first at or after the target
    // (backward: the last at or before it).
    if (refilling() && seekTarget_ < 0) {
        s.seekWaiting = true;
        s.result = STEP_STARVING;
        return false;
    }
    int target = seekTarget_;
    if (target < 0)
        return true;
    GopPtr g = buffer.GetGopAt(target);
    if (!g || (seekExact_ && positionOf(g->KeyTime()) != target)) {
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
        seekTarget_.compare_exchange_strong(target, -1);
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
    g->SeekTo(GetStartTime() + boost::posix_time::milliseconds(target), s.forward);
    seekTarget_.compare_exchange_strong(target, -1);
    inGop_ = true;
    s.pictures = 1;
    s.seek = true;
    return true;
}

void CPlayer::turnRound(GopBuffer& buffer, const Stepping& s)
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

void CPlayer::waitForTail(GopBuffer& buffer, Stepping& s, bool drain)
{
    if (drain)
        buffer.Drain(current_);
    s.tailPending = true;
    s.result = STEP_NOT_DECODED;
}

bool CPlayer::enterGroup(GopBuffer& buffer, Stepping& s, int pass)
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

int CPlayer::stepPictures(Stepping& s)
{
    ZOR::CAVFramePtr picture;
    const int r = s.forward ? current_->StepForward(s.pictures, picture) : current_->StepBackward(s.pictures, picture);
    if (picture) {
        s.picture = picture;
        crossedUnseen_ = false;
        saver_.ShownGroup(current_);
    }
    return r;
}

CPlayer::Crossing CPlayer::groupUsedUp(GopBuffer& buffer, Stepping& s)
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
        Notify(NOTIFY_MORE_DATA);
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

void CPlayer::timeNextPicture(const Stepping& s)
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

int CPlayer::bufferLow(GopBuffer& buffer, const Stepping& s)
{
    const int p = position_;
    return (s.forward ? buffer.NeedsMoreForward(p) : buffer.NeedsMoreBackward(p)) ? STEP_DONE_LOW : STEP_DONE;
}

// ---- the run loop ---------------------------------------------------------

void CPlayer::run()
{
    boost::shared_ptr<GopBuffer> buffer = Buffer();
    if (!buffer)
        return;
    forgetGroupsOffTheEnd();
    RunState loop;
    while (!TestState(STOPPED)) {
        if (!acquire(*buffer, loop))
            break;
        queueCurrentAndNext(*buffer);
        if (!TestState(DISPLAY_READY)) {
            const int r = InitDisplay();
            if (r < 0) {
                FBLOG_INFO("Failed to init display");
                break;
            }
            if (!TestState(DISPLAY_READY))
                continue;
        }
        playSteps(*buffer, loop);
    }
    // The display stays bound and configured for the next run (a seek
    // outside the buffer stops and starts the player); the next run looks
    // again whether it still fits.
    clearState(DISPLAY_READY);
}

void CPlayer::forgetGroupsOffTheEnd()
{
    std::lock_guard<std::mutex> lock(stepMutex_);
    if (position_ != grouper_.Duration() || !inGop_) {
        current_.reset();
        next_.reset();
        previous_.reset();
    }
}

bool CPlayer::acquire(GopBuffer& buffer, const RunState& loop)
{
    // A current group, and the next one unless none can come; false when
    // the player is stopped. Between looks it waits for the next event (a
    // group filed or decoded, a control), 100 ms at most.
    for (;;) {
        if (TestState(STOPPED))
            return false;
        markRunEvents();
        if (seekTarget_ >= 0 || refilling()) {
            // The step shows the seek's picture; its group is decoded first.
            const int target = seekTarget_;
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
        flushNotifications();
        waitForRunEvent(100);
    }
}

void CPlayer::queueCurrentAndNext(GopBuffer& buffer)
{
    std::lock_guard<std::mutex> lock(stepMutex_);
    if (current_ && !current_->IsDecoded())
        buffer.Queue(current_);
    readAhead(buffer);
}

void CPlayer::playSteps(GopBuffer& buffer, RunState& loop)
{
    while (!TestState(STOPPED)) {
        if (waitWhilePaused()) {
            loop.schedule.Reset();
            continue;
        }
        adaptSpeed();
        // The switch follows the speed before the step as well: a step
        // after a wait sees the speed the page set meanwhile.
        keyFramesOnlySwitch(buffer, speeds_.Speed());
        // A step that finds nothing to play waits for what happens after it.
        markRunEvents();
        const Stepping s = takeStep(&loop.elapsed, &loop.stepStartUs);
        flushNotifications();
        countSingleStep(s);
        const Reaction reaction = react(buffer, s, loop);
        if (reaction == REACQUIRE) {
            loop.schedule.Reset();
            return;
        }
        if (reaction == STEP_AGAIN)
            continue;
        if (TestState(STOPPED))
            return;
        pace(buffer, s, loop);
    }
}

bool CPlayer::waitWhilePaused()
{
    // Paused: wait for a single step, a seek, Play or Stop.
    if (!TestState(PAUSED))
        return false;
    bool pending = false;
    {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        pending = pendingSteps_ > 0;
    }
    if (pending || seekTarget_ >= 0 || refilling())
        return false;
    WaitForNextPicture(0);
    return true;
}

void CPlayer::adaptSpeed()
{
    if (speeds_.Apply(&SpeedAdaptation::BeforeStep, config().fps)) {
        send(NOTIFY_SPEED_CHANGED);
        sleepMs(10);
    }
}

CPlayer::Stepping CPlayer::takeStep(int* elapsed, std::int64_t* startUs)
{
    // The step's time counts its picture's drawing, which happens once the
    // step has released its locks, and the pause for a next group that has
    // not arrived.
    const boost::shared_ptr<PlayerClock> clock = playerClock();
    const std::int64_t t0 = clock->NowMicroseconds();
    *startUs = t0;
    // Read before the step chooses its picture: a Step asked for after a
    // Pause that landed during a step of playback is taken by the next step.
    const bool single = TestState(PAUSED);
    Stepping s = step();
    s.single = single;
    if (s.picture)
        ShowPicture(s.picture);
    if (s.nextMissing)
        sleepMs(10);
    *elapsed = static_cast<int>((clock->NowMicroseconds() - t0) / 1000);
    return s;
}

void CPlayer::countSingleStep(const Stepping& s)
{
    // A single step that finds the end in its direction is answered by that
    // end (once) though it shows nothing: taking it again would only repeat
    // the end, without a pause in between.
    const bool ended = s.result == STEP_BUFFER_START || s.result == STEP_RECORDING_END;
    if (s.single && (s.picture ? !s.seek : ended)) {
        std::lock_guard<std::mutex> lock(wakeMutex_);
        pendingSteps_ = std::max(0, pendingSteps_ - 1);
    }
}

CPlayer::Reaction CPlayer::react(GopBuffer& buffer, const Stepping& s, RunState& loop)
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

void CPlayer::endReached(int code)
{
    send(code);
    setState(PAUSED);
}

void CPlayer::starving(const Stepping& s, RunState& loop)
{
    FBLOG_INFO("starving");
    loop.decodeOnly = s.result == STEP_NOT_DECODED;
    if (!waitingForNext_ && seekTarget_ < 0 && !s.tailPending)
        inGop_ = false;
    // A group that had no time to decode does not say the speed is more than
    // the decoder keeps up with, nor does a seek waiting for its groups to
    // arrive (the refill of a seek outside the buffer) or to decode.
    if (!s.crossedUndecoded && !s.seekWaiting && !s.tailPending && speeds_.Apply(&SpeedAdaptation::Starved, config().fps))
        send(NOTIFY_SPEED_CHANGED);
    waitForRunEvent(100);
}

void CPlayer::skipCorrupt(GopBuffer& buffer)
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
        Notify(notice);
    flushNotifications();
    // Otherwise the next step would find the same: wait for the group after
    // it to arrive or decode.
    if (!playable)
        waitForRunEvent(100);
}

void CPlayer::runningLow()
{
    if (speeds_.Apply(&SpeedAdaptation::RunningLow, config().fps))
        send(NOTIFY_SPEED_CHANGED);
}

void CPlayer::pace(GopBuffer& buffer, const Stepping& s, RunState& loop)
{
    const int speed = speeds_.Speed();
    keyFramesOnlySwitch(buffer, speed);
    if (TestState(PAUSED)) {
        loop.schedule.Reset();
        return;
    }
    int delay = 0;
    if (s.picture && !s.seek) {
        // Playing on: the next picture's time on the one clock of the
        // schedule, which makes up for late wake-ups and slow steps.
        delay = loop.schedule.Next(playerClock()->NowMicroseconds(), loop.stepStartUs,
                                   static_cast<double>(waitToNext_), speed, s.mode);
    } else {
        // A seek's picture or a step that showed none: the schedule begins
        // again at the next picture, and this wait counts from the step alone.
        loop.schedule.Reset();
        delay = PacingDelay(waitToNext_, loop.elapsed, speed);
    }
    WaitForNextPicture(delay);
}

}  // namespace ZOR_Player
