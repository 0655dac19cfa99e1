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
#include "ThreadName.h"
#include "Timing.h"
#include "VideoBackendId.h"

#include <SFML/System/Err.hpp>

namespace ZOR_Player {

using boost::posix_time::ptime;

namespace {

const ptime kUnsetStart(boost::gregorian::date(1970, 1, 1));

void sleepMs(long nominal)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(ZOR::Timing::ms(nominal)));
}

}  // namespace

CPlayer::CPlayer(const boost::shared_ptr<PlayerEventSink>& plugin, std::string name, int backendId)
    : CPlayer(plugin, std::move(name), VideoPtr())
{
    backendId_ = effectiveVideoBackend(backendId);
    // The window back-ends are made by the display subsystem; until one is
    // given, this player decodes and paces without showing.
    if (backendId_ != VIDEO_NONE)
        LOG4CPLUS_WARN(logger_, "display back-end " << backendId_ << " is not available; pictures are not shown");
}

CPlayer::CPlayer(const boost::shared_ptr<PlayerEventSink>& plugin, std::string name, const VideoPtr& display)
    : plugin_(plugin),
      display_(display),
      logger_(log4cplus::Logger::getInstance("CPlayerWin")),
      name_(std::move(name)),
      clock_(new PlayerClock())
{
}

CPlayer::~CPlayer()
{
    if (boost::shared_ptr<GopBuffer> buffer = Buffer())
        buffer->Stop();
    Stop();
    decoder_.Close();
    avcodec_free_context(&displayContext_);
    av_frame_free(&workFrames_[0]);
    av_frame_free(&workFrames_[1]);
}

// ---- state word -----------------------------------------------------------

void CPlayer::setState(std::uint16_t bit)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    state_ = bit == 0 ? 0 : static_cast<std::uint16_t>(state_ | bit);
}

void CPlayer::clearState(std::uint16_t bit)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    state_ = bit == 0 ? 0 : static_cast<std::uint16_t>(state_ & ~bit);
}

bool CPlayer::TestState(std::uint16_t bit)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    return (state_ & bit) != 0;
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

void CPlayer::SetWindow(FB::PluginWindow*)
{
    // The framework window gives its native handle to SetWindowHandle when the
    // plug-in attaches it; a null window changes nothing.
}

void CPlayer::SetWindowHandle(Platform::WindowHandle window)
{
    if (window)
        window_ = window;
}

void CPlayer::Init(int x, int y, int width, int height, int codecId, const char*, bool, int fps, int gopsize)
{
    x_ = x;
    y_ = y;
    width_ = width;
    height_ = height;
    codecId_ = codecId;
    gopsize_ = std::max(1, gopsize);
    fps_ = fps < 1 ? 2 : fps;

    boost::shared_ptr<GopBuffer> buffer(new GopBuffer(25, 50, Capacity(fps, gopsize)));
    buffer->SetOwner(this);
    buffer->SetDecoder(&decoder_, &copier_);
    boost::shared_ptr<GopBuffer> old;
    {
        std::lock_guard<std::mutex> lock(bufferMutex_);
        old.swap(buffer_);
        buffer_ = buffer;
    }
    // The old buffer's decoder thread uses the decoder context: it ends first.
    if (old)
        old->Stop();
    old.reset();

    // A second Init frees what the first made.
    decoder_.Open(codecId);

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

void CPlayer::SetClock(const boost::shared_ptr<PlayerClock>& clock)
{
    std::lock_guard<std::mutex> lock(clockMutex_);
    clock_ = clock ? clock : boost::shared_ptr<PlayerClock>(new PlayerClock());
}

boost::shared_ptr<GopBuffer> CPlayer::Buffer()
{
    std::lock_guard<std::mutex> lock(bufferMutex_);
    return buffer_;
}

void CPlayer::SetDisconnectNotify(bool notify)
{
    disconnectNotify_ = notify;
}

void CPlayer::SetName(std::string name)
{
    std::lock_guard<std::mutex> lock(nameMutex_);
    name_ = std::move(name);
}

void CPlayer::SetStartTime(ptime start)
{
    std::lock_guard<std::mutex> lock(startMutex_);
    startTime_ = start;
    if (start == kUnsetStart)
        startTimeUnset_ = true;
}

ptime CPlayer::GetStartTime()
{
    std::lock_guard<std::mutex> lock(startMutex_);
    return startTime_;
}

void CPlayer::SetDuration(int milliseconds)
{
    duration_ = milliseconds;
}

int CPlayer::GetDuration()
{
    return duration_;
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
    return playMode_;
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
    const ptime start = GetStartTime();
    if (t.is_special() || start.is_special())
        return -1;
    const std::int64_t ms = (t - start).total_milliseconds();
    return static_cast<int>(std::clamp<std::int64_t>(ms, INT_MIN, INT_MAX));
}

// ---- lifecycle ------------------------------------------------------------

bool CPlayer::Start()
{
    playMode_ = PLAY_FORWARD;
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
    std::string name;
    {
        std::lock_guard<std::mutex> n(nameMutex_);
        name = name_;
    }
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
        std::lock_guard<std::mutex> lock(stepWaitMutex_);
        stepNotified_ = true;
    }
    stepCondition_.notify_all();
}

void CPlayer::stopThread()
{
    wake();
    pictureCondition_.notify_all();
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
    duration_ = -1;
    lastPosition_ = -1;
    recordingStart_ = -1;
    {
        std::lock_guard<std::mutex> lock(stepWaitMutex_);
        pendingSteps_ = 0;
    }
    if (apiBound_ && display_)
        display_->CloseAPI();
    apiBound_ = false;
    {
        std::lock_guard<std::mutex> lock(stepMutex_);
        previous_.reset();
        current_.reset();
        next_.reset();
    }
    {
        std::lock_guard<std::mutex> lock(positionMutex_);
        building_.reset();
        filedKey_.reset();
    }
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
            std::lock_guard<std::mutex> lock(stepWaitMutex_);
            clearState(PAUSED);
            pendingSteps_ = 0;
            stepNotified_ = true;
        }
    }
    stepCondition_.notify_all();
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
        } else if (building_ && buffer && buffer->Count() == 0) {
            // Nothing filed since the player was reset: the group being built
            // is the first of the stream the session was restarted on at the
            // new position (the plug-in restarts it before seeking again), so
            // it starts the refill rather than being thrown away with the
            // pictures of the target second.
            const int c = positionOf(building_->KeyTime());
            recordingStart_ = seconds == 0 ? c : -1;
            clearState(REFILL);
            inGop_ = false;
            position_ = c;
            seekExact_ = true;
            seekTarget_ = c;
        } else {
            setState(REFILL);
            seekTarget_ = -1;
            building_.reset();
            filedKey_.reset();
            inGop_ = false;
        }
    }
    wake();
    return found;
}

int CPlayer::Step(int mode)
{
    {
        // A step in progress keeps the direction it began with to its end.
        std::lock_guard<std::mutex> step(stepMutex_);
        std::lock_guard<std::mutex> lock(positionMutex_);
        playMode_ = mode;
    }
    {
        std::lock_guard<std::mutex> lock(stepWaitMutex_);
        ++pendingSteps_;
        stepNotified_ = true;
    }
    stepCondition_.notify_all();
    return 2;
}

void CPlayer::SetDirection(int mode)
{
    {
        // The Gop buffer moves its cursor in the current play mode: a step
        // that turned half-way would move it back over pictures never shown.
        std::lock_guard<std::mutex> step(stepMutex_);
        std::lock_guard<std::mutex> lock(positionMutex_);
        playMode_ = mode;
    }
    if (boost::shared_ptr<GopBuffer> buffer = Buffer())
        buffer->ClearQueue(mode);
    wake();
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
    const int kind = frame->kind();
    if (kind == FRAME_END_OF_FILE) {
        GopPtr building;
        int key = 0;
        {
            std::lock_guard<std::mutex> lock(positionMutex_);
            building = building_;
            key = keyHistory_[2];
        }
        // The marker's own time is the end only while nothing closed the
        // recording: a repeated end frame keeps the last picture's time.
        if (building || duration_ < 0)
            SetDuration(positionOf(frame->time()));
        if (building) {
            building->Close();
            const int r = buffer->Add(key, building);
            SetDuration(positionOf(building->LastFrameTime()));
            if (r < 0)
                return -1;
            std::lock_guard<std::mutex> lock(positionMutex_);
            filedKey_ = key;
            if (building_ == building)
                building_.reset();
        }
        if (building)
            queueFiled(*buffer, building);
        send(NOTIFY_END_OF_RECORDING);
        return 0;
    }
    if (buffer->IsFull()) {
        send(NOTIFY_BUFFER_FULL);
        sleepMs(10);
    }
    if (frame->size() == 0)
        return 0;
    // Audio never reaches the video decoder.
    if (kind == FRAME_G711 || kind == FRAME_G726 || kind == FRAME_LPCM)
        return 1;
    if (kind == FRAME_KEY) {
        if (startTimeUnset_) {
            std::lock_guard<std::mutex> lock(startMutex_);
            startTime_ = frame->time();
            startTimeUnset_ = false;
        }
        const int c = positionOf(frame->time());
        GopPtr building;
        int key = 0;
        {
            std::lock_guard<std::mutex> lock(positionMutex_);
            // A stream goes forward. A key picture not past the group being
            // built comes from a stream the session started again further
            // back (after a drop the loader opens anew at its position): the
            // group being built lost its end with the broken stream and is
            // built again from the new one, and groups already filed are not
            // filed again, their pictures being dropped as they come.
            if (!TestState(REFILL)) {
                if (building_ && c <= keyHistory_[2])
                    building_.reset();
                if (filedKey_ && c <= *filedKey_)
                    return 1;
            }
            building = building_;
            key = keyHistory_[2];
        }
        // The building group is filed without the lock: Add may wait for room.
        if (building && buffer->Add(key, building) < 0)
            return -1;
        if (building)
            queueFiled(*buffer, building);
        const bool firstOfFill = !building && buffer->Count() == 0;
        bool refilled = false;
        {
            std::lock_guard<std::mutex> lock(positionMutex_);
            // A stream that began at the recording's start: nothing can come
            // before its first group.
            if (firstOfFill && position_ <= 0)
                recordingStart_ = c;
            if (building)
                filedKey_ = key;
            keyHistory_[0] = keyHistory_[1];
            keyHistory_[1] = keyHistory_[2];
            keyHistory_[2] = c;
            building_.reset(new Gop());
            building_->SetOwner(this);
            building_->SetKeyFrame(frame);
            if (TestState(REFILL)) {
                filedKey_.reset();
                inGop_ = false;
                clearState(REFILL);
                position_ = c;
                seekExact_ = true;
                seekTarget_ = c;
                refilled = true;
            }
        }
        if (refilled) {
            wake();
            send(NOTIFY_SEEK_COMPLETE);
        }
        return 1;
    }
    std::lock_guard<std::mutex> lock(positionMutex_);
    if (building_)
        building_->AddFrame(frame);
    return 1;
}

// ---- display forwarding ---------------------------------------------------

void CPlayer::Resize(int width, int height)
{
    if (display_)
        display_->ResizeWindow(width, height);
}

void CPlayer::ClearScreen()
{
    if (display_)
        display_->ClearScreen(0, 0, 0, 128);
}

void CPlayer::Redraw()
{
    if (display_)
        display_->ToggleFullScreen();
}

void CPlayer::BeginZoom(int x, int y)
{
    if (display_)
        display_->ZoomIn(x, y);
}

void CPlayer::ResetZoom()
{
    if (display_)
        display_->ResetZoom();
}

void CPlayer::EndZoom(int x, int y)
{
    if (display_)
        display_->ZoomOut(x, y);
}

void CPlayer::VideoHintA()
{
    if (display_)
        display_->StopZoomIn();
}

void CPlayer::VideoHintB()
{
    if (display_)
        display_->StopZoomOut();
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

void CPlayer::Snapshot() {}

void CPlayer::SnapshotAlt() {}

void CPlayer::ExportAVI(AVIFileBuffer*, int) {}

bool CPlayer::GetCurrentPicture(boost::shared_ptr<Frame>& picture)
{
    std::lock_guard<std::mutex> lock(shownMutex_);
    picture = shown_ ? shown_->KeyFrame() : FramePtr();
    return picture.get() != nullptr;
}

// ---- GopOwner -------------------------------------------------------------

void CPlayer::PictureDecoded()
{
    if (TestState(FIRST_PICTURE))
        return;
    {
        std::lock_guard<std::mutex> lock(pictureMutex_);
        setState(FIRST_PICTURE);
    }
    pictureCondition_.notify_one();
}

void CPlayer::ShowPicture(const ZOR::CAVFramePtr& picture)
{
    if (TestState(STOPPED) || !picture)
        return;
    ++shows_;
    stepShownTime_ = picture->time();
    if (display_)
        display_->DisplayImage(picture);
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
    if (!display_)
        return -1;
    int r = 0;
    if (!apiBound_) {
        r = display_->InitAPI(window_);
        if (r < 0)
            return r;
        apiBound_ = true;
    }
    {
        // One slice of the wait for the first picture: the run loop comes back
        // after queueing what a seek or refill needs.
        std::unique_lock<std::mutex> lock(pictureMutex_);
        if (!TestState(FIRST_PICTURE) && !TestState(STOPPED))
            pictureCondition_.wait_for(lock, std::chrono::milliseconds(ZOR::Timing::ms(500)));
    }
    if (!TestState(FIRST_PICTURE))
        return r;
    const PictureCopier::Geometry g = copier_.geometry();
    avcodec_free_context(&displayContext_);
    displayContext_ = avcodec_alloc_context3(nullptr);
    if (!displayContext_)
        return -1;
    displayContext_->width = g.width;
    displayContext_->height = g.height;
    displayContext_->pix_fmt = g.format;
    tagRECT area;
    area.left = static_cast<std::uint16_t>(x_);
    area.top = static_cast<std::uint16_t>(y_);
    area.right = static_cast<std::uint16_t>(x_ + width_);
    area.bottom = static_cast<std::uint16_t>(y_ + height_);
    r = display_->ConfigAPI(area, displayContext_, nullptr);
    if (r < 0) {
        display_->CloseAPI();
        apiBound_ = false;
        return r;
    }
    setState(DISPLAY_READY);
    return r;
}

void CPlayer::WaitForNextPicture(int ms)
{
    boost::shared_ptr<PlayerClock> clock;
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        clock = clock_;
    }
    std::unique_lock<std::mutex> lock(stepWaitMutex_);
    if (TestState(PAUSED)) {
        // Paused: only a single step, a seek, Play or Stop lets the next step through.
        while (pendingSteps_ == 0 && seekTarget_ < 0 && !TestState(STOPPED) && TestState(PAUSED))
            stepCondition_.wait_for(lock, std::chrono::milliseconds(ZOR::Timing::ms(500)));
        stepNotified_ = false;
        return;
    }
    stepNotified_ = false;
    clock->Pace(lock, stepCondition_, std::min(ms, kMaxGapMs),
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

void CPlayer::queueFiled(GopBuffer& buffer, const GopPtr& gop)
{
    // Feeding thread. A group filed while the one before it plays is decoded
    // now: left to the group change, it would not be ready when its first
    // picture is due, and playback would stall there.
    for (const GopPtr& g : buffer.PeekAhead(kReadAhead, playMode_)) {
        if (g != gop)
            continue;
        if (needsDecode(buffer, g))
            buffer.Queue(g);
        return;
    }
}

int CPlayer::step(int* elapsed)
{
    boost::shared_ptr<PlayerClock> clock;
    {
        std::lock_guard<std::mutex> lock(clockMutex_);
        clock = clock_;
    }
    const std::int64_t t0 = clock->NowMicroseconds();
    const int shownBefore = shows_;
    bool seeking = false;
    // Whatever way the step ends, the run loop learns from these whether it
    // showed a picture: a step that ended early (its group not decoded yet)
    // showed none, whatever the step before it did.
    auto finish = [&](int result) {
        lastStepSeek_ = seeking;
        lastStepShown_ = shows_ != shownBefore;
        *elapsed = static_cast<int>((clock->NowMicroseconds() - t0) / 1000);
        return result;
    };
    std::unique_lock<std::mutex> lock(stepMutex_);
    crossedUndecoded_ = false;
    seekWaiting_ = false;
    if (TestState(STOPPED))
        return finish(STEP_DONE);
    boost::shared_ptr<GopBuffer> buffer = Buffer();
    if (!buffer)
        return finish(STEP_STARVING);
    const bool forward = playMode_ != PLAY_BACKWARD;
    int n = codecId_ == CODEC_MJPEG ? 1 : speeds_.Speed();

    // A seek: the next picture shown is the first at or after the target
    // (backward: the last at or before it).
    if (TestState(REFILL) && seekTarget_ < 0) {
        seekWaiting_ = true;
        return finish(STEP_STARVING);
    }
    int target = seekTarget_;
    if (target >= 0) {
        GopPtr g = buffer->GetGopAt(target);
        if (!g || (seekExact_ && positionOf(g->KeyTime()) != target)) {
            seekWaiting_ = true;
            return finish(STEP_STARVING);
        }
        current_ = g;
        previous_.reset();
        next_ = buffer->PeekNext(playMode_);
        waitingForNext_ = false;
        crossedUnseen_ = false;
        if (g->IsCorrupt()) {
            seekTarget_.compare_exchange_strong(target, -1);
            inGop_ = false;
            return finish(STEP_CORRUPT);
        }
        if (next_ && needsDecode(*buffer, next_))
            buffer->Queue(next_);
        if (needsDecode(*buffer, g)) {
            buffer->Queue(g);
            seekWaiting_ = true;
            return finish(STEP_NOT_DECODED);
        }
        g->SeekTo(GetStartTime() + boost::posix_time::milliseconds(target), forward);
        seekTarget_.compare_exchange_strong(target, -1);
        inGop_ = true;
        n = 1;
        seeking = true;
    }

    // Turned round right after moving to a new group: go back to the group
    // whose picture is on screen.
    if (!inGop_ && crossedUnseen_ && forward != crossForward_ && current_) {
        if (GopPtr back = buffer->NextInDirection(playMode_)) {
            current_ = back;
            next_ = buffer->PeekNext(playMode_);
            inGop_ = true;
        }
        crossedUnseen_ = false;
    }

    // Turned round: the decode queue held the groups of the old direction;
    // those ahead in the new one are decoded from now on, before playback
    // reaches them.
    if (forward != stepForward_ && current_) {
        stepForward_ = forward;
        readAhead(*buffer);
    }

    int result = STEP_DONE;
    for (int pass = 0; pass < 2; ++pass) {
        if (!inGop_) {
            if (!current_)
                return finish(STEP_STARVING);
            if (current_->IsCorrupt())
                return finish(STEP_CORRUPT);
            if (needsDecode(*buffer, current_)) {
                // Decoded from its key frame alone before key-frames-only
                // playback ended: decoded again, so every picture plays.
                if (current_->IsDecoded())
                    buffer->Queue(current_);
                // Moved on in this step with nothing shown before: the decoder
                // had no pacing wait to decode the group in.
                crossedUndecoded_ = pass > 0;
                return finish(STEP_NOT_DECODED);
            }
            if (forward)
                current_->Rewind();
            else
                current_->ToEnd();
            inGop_ = true;
        }
        if (!current_ || !current_->IsDecoded())
            return finish(STEP_NOT_DECODED);
        const int r = forward ? current_->StepForward(n) : current_->StepBackward(n);
        if (shows_ != shownBefore) {
            crossedUnseen_ = false;
            std::lock_guard<std::mutex> shown(shownMutex_);
            shown_ = current_;
        }
        if (r == Gop::MORE)
            break;
        // The group is used up.
        GopPtr peek = buffer->PeekNext(playMode_);
        if (!peek) {
            // The picture on screen stays the group's last (first) one: a later
            // step in either direction continues from it.
            if (forward && current_->IsClosed()) {
                result = STEP_RECORDING_END;
                break;
            }
            if (!forward && buffer->AtStart()) {
                result = STEP_BUFFER_START;
                break;
            }
            // The next group has not arrived: wait for it without replaying this one.
            waitingForNext_ = true;
            if (shows_ != shownBefore) {
                waitToNext_ = std::min(current_->FrameInterval(), kMaxGapMs);
                const int p = positionOf(stepShownTime_);
                if (p >= 0)
                    position_ = p;
            }
            lock.unlock();
            Notify(NOTIFY_MORE_DATA);
            sleepMs(10);
            return finish(shows_ != shownBefore ? STEP_DONE : STEP_STARVING);
        }
        waitingForNext_ = false;
        previous_ = current_;
        current_ = buffer->NextInDirection(playMode_);
        next_ = buffer->PeekNext(playMode_);
        inGop_ = false;
        crossedUnseen_ = true;
        crossForward_ = forward;
        if (current_ && needsDecode(*buffer, current_))
            buffer->Queue(current_);
        else if (current_)
            buffer->Keep(current_);
        readAhead(*buffer);
        if (shows_ != shownBefore)
            break;
        // Nothing shown yet: this step shows the new group's first picture.
    }

    if (shows_ != shownBefore) {
        // Pacing: the media time from the picture shown to the one the next
        // step will show (n pictures on), at most 2000 ms. Waited at speed N
        // for 1/N of it, so N pictures a step play N times faster.
        ptime coming;
        if (current_) {
            coming = current_->StepTarget(n, forward, !inGop_);
            if (coming.is_special() && !inGop_)
                coming = forward ? current_->KeyTime() : current_->LastFrameTime();
        }
        std::int64_t wait = 0;
        if (!coming.is_special() && !stepShownTime_.is_special())
            wait = std::min<std::int64_t>(std::abs((coming - stepShownTime_).total_milliseconds()), kMaxGapMs);
        else if (current_)
            wait = std::min(current_->FrameInterval(), kMaxGapMs);
        // The picture shown may lie further on than the last wait expected (the
        // group was not decoded yet when it was waited for): the difference is
        // made up now, so the rate holds.
        if (!seeking && !previousShown_.is_special() && !expectedShown_.is_special()) {
            const std::int64_t actual =
                std::min<std::int64_t>(std::abs((stepShownTime_ - previousShown_).total_milliseconds()), kMaxGapMs);
            const std::int64_t expected =
                std::min<std::int64_t>(std::abs((expectedShown_ - previousShown_).total_milliseconds()), kMaxGapMs);
            wait = std::clamp<std::int64_t>(wait + actual - expected, 0, kMaxGapMs);
        }
        previousShown_ = stepShownTime_;
        expectedShown_ = coming;
        waitToNext_ = wait;
        const int p = positionOf(stepShownTime_);
        if (p >= 0)
            position_ = p;
    }
    if (result == STEP_DONE) {
        const int p = position_;
        if (forward ? buffer->NeedsMoreForward(p) : buffer->NeedsMoreBackward(p))
            result = STEP_DONE_LOW;
    }
    return finish(result);
}

void CPlayer::run()
{
    boost::shared_ptr<GopBuffer> buffer = Buffer();
    if (!buffer)
        return;
    {
        std::lock_guard<std::mutex> lock(stepMutex_);
        if (position_ != duration_ || !inGop_) {
            current_.reset();
            next_.reset();
            previous_.reset();
        }
    }
    int elapsed = 2;
    double carry = 0;
    // Playback stopped at a group that was there but not decoded yet: it goes
    // on once that group is, without waiting for the one after it as well.
    bool decodeOnly = false;
    while (!TestState(STOPPED)) {
        // Acquisition: a current group, and the next one unless none can come.
        bool ready = false;
        while (!ready) {
            if (TestState(STOPPED))
                goto leave;
            if (seekTarget_ >= 0 || TestState(REFILL)) {
                // The step shows the seek's picture; its group is decoded first.
                const int target = seekTarget_;
                if (target >= 0) {
                    std::lock_guard<std::mutex> lock(stepMutex_);
                    GopPtr g = buffer->GetGopAt(target);
                    if (g && !g->IsDecoded())
                        buffer->Queue(g);
                }
                ready = true;
                break;
            }
            {
                std::lock_guard<std::mutex> lock(stepMutex_);
                if (!current_) {
                    current_ = buffer->GetGopAt(position_);
                    if (current_) {
                        const int p = positionOf(current_->KeyTime());
                        position_ = std::max(0, p);
                        inGop_ = false;
                        waitingForNext_ = false;
                    }
                } else {
                    next_ = buffer->PeekNext(playMode_);
                    const bool forward = playMode_ != PLAY_BACKWARD;
                    const bool lastPossible = forward ? current_->IsClosed() : buffer->AtStart();
                    // Playback starts once the group is decoded: waiting for it
                    // here is not the buffer running dry.
                    if (!current_->IsDecoded())
                        buffer->Queue(current_);
                    else if (next_ || lastPossible || decodeOnly) {
                        ready = true;
                        break;
                    }
                }
            }
            flushNotifications();
            sleepMs(100);
        }
        {
            std::lock_guard<std::mutex> lock(stepMutex_);
            if (current_ && !current_->IsDecoded())
                buffer->Queue(current_);
            readAhead(*buffer);
        }
        if (!TestState(DISPLAY_READY)) {
            const int r = InitDisplay();
            if (r < 0) {
                FBLOG_INFO("Failed to init display");
                break;
            }
            if (!TestState(DISPLAY_READY))
                continue;
        }
        while (!TestState(STOPPED)) {
            // Paused: wait for a single step, a seek, Play or Stop.
            if (TestState(PAUSED)) {
                bool pending = false;
                {
                    std::lock_guard<std::mutex> lock(stepWaitMutex_);
                    pending = pendingSteps_ > 0;
                }
                if (!pending && seekTarget_ < 0 && !TestState(REFILL)) {
                    WaitForNextPicture(0);
                    continue;
                }
            }
            // Speed adaptation.
            if (speeds_.Apply(&SpeedAdaptation::BeforeStep, fps_)) {
                send(NOTIFY_SPEED_CHANGED);
                sleepMs(10);
            }

            // The switch follows the speed before the step as well: a step
            // after a wait sees the speed the page set meanwhile.
            keyFramesOnlySwitch(*buffer, speeds_.Speed());
            const int result = step(&elapsed);
            flushNotifications();
            // A single step that finds the end in its direction is answered
            // by that end (once) though it shows nothing: taking it again would
            // only repeat the end, without a pause in between.
            const bool ended = result == STEP_BUFFER_START || result == STEP_RECORDING_END;
            if (TestState(PAUSED) && (lastStepShown_ ? !lastStepSeek_ : ended)) {
                std::lock_guard<std::mutex> lock(stepWaitMutex_);
                pendingSteps_ = std::max(0, pendingSteps_ - 1);
            }
            bool reacquire = false;
            switch (result) {
            case STEP_BUFFER_START:
                send(NOTIFY_BACKWARD_START);
                setState(PAUSED);
                break;
            case STEP_RECORDING_END:
                send(NOTIFY_FORWARD_END);
                setState(PAUSED);
                break;
            case STEP_STARVING:
            case STEP_NOT_DECODED: {
                FBLOG_INFO("starving");
                decodeOnly = result == STEP_NOT_DECODED;
                if (!waitingForNext_ && seekTarget_ < 0)
                    inGop_ = false;
                // A group that had no time to decode does not say the speed
                // is more than the decoder keeps up with, nor does a seek
                // waiting for its groups to arrive (the refill of a seek
                // outside the buffer) or to decode.
                if (!crossedUndecoded_ && !seekWaiting_ && speeds_.Apply(&SpeedAdaptation::Starved, fps_))
                    send(NOTIFY_SPEED_CHANGED);
                sleepMs(100);
                reacquire = true;
                break;
            }
            case STEP_CORRUPT: {
                FBLOG_INFO("currupt, skipping");
                int notice = -1;
                bool ended = false;
                {
                    // The broken group is passed over, never played back to:
                    // until the group after it arrives it stays the current
                    // one (the buffer's cursor and the position on it), so
                    // that a new acquisition does not find the group before.
                    std::lock_guard<std::mutex> lock(stepMutex_);
                    const bool forward = playMode_ != PLAY_BACKWARD;
                    if (current_) {
                        const int p = positionOf(forward ? current_->KeyTime() : current_->LastFrameTime());
                        if (p >= 0)
                            position_ = p;
                    }
                    if (GopPtr after = buffer->NextInDirection(playMode_)) {
                        previous_ = current_;
                        current_ = after;
                        next_ = buffer->PeekNext(playMode_);
                        inGop_ = false;
                        for (const GopPtr& g : {current_, next_})
                            if (g && needsDecode(*buffer, g))
                                buffer->Queue(g);
                    } else if (current_ && (forward ? current_->IsClosed() : buffer->AtStart())) {
                        // Nothing can come after it: the end in this direction.
                        notice = forward ? NOTIFY_FORWARD_END : NOTIFY_BACKWARD_START;
                        ended = true;
                    } else {
                        notice = NOTIFY_MORE_DATA;
                    }
                }
                if (ended) {
                    send(notice);
                    setState(PAUSED);
                } else if (notice >= 0) {
                    Notify(notice);
                }
                flushNotifications();
                sleepMs(100);
                continue;
            }
            case STEP_DONE_LOW:
                if (speeds_.Apply(&SpeedAdaptation::RunningLow, fps_))
                    send(NOTIFY_SPEED_CHANGED);
                break;
            default:
                break;
            }
            if (reacquire)
                break;
            if (TestState(STOPPED))
                break;
            // Pacing.
            const int speed = speeds_.Speed();
            keyFramesOnlySwitch(*buffer, speed);
            if (!TestState(PAUSED)) {
                // The fraction of a millisecond lost to the division is carried
                // to the next wait, so high speeds keep their rate.
                const double exact = static_cast<double>(waitToNext_ - std::min<std::int64_t>(elapsed, waitToNext_)) / speed + carry;
                int delay = PacingDelay(waitToNext_, elapsed, speed);
                if (delay > 2 || exact >= 2.0) {
                    delay = static_cast<int>(exact);
                    carry = exact - delay;
                } else {
                    carry = 0;
                }
                WaitForNextPicture(delay);
            }
        }
    }
leave:
    if (apiBound_ && display_) {
        display_->CloseAPI();
        apiBound_ = false;
        clearState(DISPLAY_READY);
    }
}

}  // namespace ZOR_Player
