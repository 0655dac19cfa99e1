#include "CPlayer.h"

#include <algorithm>
#include <climits>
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

#include <SFML/System/Err.hpp>

namespace ZOR_Player {

using boost::posix_time::ptime;

namespace {

const ptime kUnsetStart(boost::gregorian::date(1970, 1, 1));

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

std::pair<int, int> CPlayer::GetBufferedRange()
{
    int first = -1, last = -1;
    if (boost::shared_ptr<GopBuffer> buffer = Buffer())
        buffer->GetRange(&first, &last);
    return {first, last};
}

// ---- lifecycle ------------------------------------------------------------

bool CPlayer::Start()
{
    stepper_.StartForward();
    // Playback starts slowly; the speed climbs back to the ceiling, which
    // stays what the page asked for (Stop, Start and seeks keep it).
    stepper_.Speeds().Restart();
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

void CPlayer::stopThread()
{
    stepper_.Wake();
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

void CPlayer::Reset()
{
    stepper_.Reset();
    if (boost::shared_ptr<GopBuffer> buffer = Buffer())
        buffer->Stop();
    lastPosition_ = -1;
    grouper_.Reset();
    copier_.Reset();
    setState(0);
}

void CPlayer::Play()
{
    // A Stop under way wins; a stopped player starts again.
    if (TestState(STOPPED) && TestState(RUNNING))
        return;
    stepper_.Play(TestState(PAUSED));
    if (!TestState(RUNNING))
        Start();
}

void CPlayer::Pause()
{
    stepper_.Pause();
}

bool CPlayer::Seek(int seconds)
{
    Pause();
    // A target outside what a position can hold is brought back into it.
    seconds = std::clamp(seconds, 0, INT_MAX / 1000);
    boost::shared_ptr<GopBuffer> buffer = Buffer();
    const bool found = buffer && buffer->Has(seconds);
    if (found) {
        stepper_.Seek(seconds * 1000, false);
        return true;
    }
    stepper_.SeekOutside(seconds * 1000);
    // The group being built may start the refill at once; else the next
    // key frame does.
    if (buffer)
        if (const std::optional<int> c = grouper_.SeekOutside(seconds * 1000, *buffer))
            stepper_.Seek(*c, true);
    return false;
}

int CPlayer::Step(int mode)
{
    // The run thread takes the direction at its next step: a step in
    // progress keeps the one it began with to its end.
    stepper_.Step(mode);
    return 2;
}

void CPlayer::SetDirection(int mode)
{
    stepper_.SetDirection(mode);
}

void CPlayer::SetSpeed(int speed)
{
    // Also when the speed is the one playing: after the player lowered it,
    // the page's choice is the new ceiling.
    stepper_.Speeds().Set(speed);
    stepper_.Wake();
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
        stepper_.QueueFiled(*buffer, gop);
    stepper_.Signal();
}

void CPlayer::RefillArrived(int key)
{
    // Playback goes on at the refill's first group, which starts at key.
    stepper_.Seek(key, true);
}

void CPlayer::SeekComplete()
{
    stepper_.Wake();
    send(NOTIFY_SEEK_COMPLETE);
}

void CPlayer::BufferFull()
{
    send(NOTIFY_BUFFER_FULL);
}

void CPlayer::RecordingEnded()
{
    stepper_.Signal();
    send(NOTIFY_END_OF_RECORDING);
}

// ---- saving ---------------------------------------------------------------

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
    stepper_.Signal();
}

void CPlayer::FillBegun(const GopPtr&)
{
    stepper_.Signal();
}

void CPlayer::ShowPicture(const ZOR::CAVFramePtr& picture)
{
    if (TestState(STOPPED) || !picture)
        return;
    display_->DisplayImage(picture);
    saver_.ShownPicture(picture);
}

// ---- run thread -----------------------------------------------------------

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
    stepper_.WaitForRunEvent(500, [this] { return TestState(FIRST_PICTURE); });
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

// ---- the run loop ---------------------------------------------------------

void CPlayer::run()
{
    boost::shared_ptr<GopBuffer> buffer = Buffer();
    if (!buffer)
        return;
    stepper_.Begin();
    Stepper::RunState loop;
    while (!TestState(STOPPED)) {
        if (!stepper_.Acquire(*buffer, loop))
            break;
        stepper_.QueueCurrentAndNext(*buffer);
        if (!TestState(DISPLAY_READY)) {
            const int r = InitDisplay();
            if (r < 0) {
                FBLOG_INFO("Failed to init display");
                break;
            }
            if (!TestState(DISPLAY_READY))
                continue;
        }
        stepper_.PlaySteps(*buffer, loop);
    }
    // The display stays bound and configured for the next run (a seek
    // outside the buffer stops and starts the player); the next run looks
    // again whether it still fits.
    clearState(DISPLAY_READY);
}

}  // namespace ZOR_Player
