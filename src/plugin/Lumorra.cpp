#include "Lumorra.h"

#include <curl/curl.h>
extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <limits>
#include <stdexcept>

#include <boost/chrono.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/thread.hpp>

#include <SDL.h>

#include "CLivePlayer.h"
#include "CPlayer.h"
#include "DisplayCatalogue.h"
#include "PlayerFrameSink.h"

#include "ArchiveRequest.h"
#include "BackgroundRequests.h"
#include "CameraCatalogue.h"
#include "CameraDescription.h"
#include "CameraType.h"
#include "CodecTable.h"
#include "Codes.h"
#include "ConsoleLine.h"
#include "FrameworkLog.h"
#include "AVIFileBuffer.h"
#include "ClipBudget.h"
#include "ClipDownload.h"
#include "HTTPCamera.h"
#include "LibraryLog.h"
#include "LibraryResidency.h"
#include "LumorraAPI.h"
#include "PluginWindow.h"
#include "ProxyHTTPCamera.h"
#include "VaultorHTTPCamera.h"
#include "WaitCursor.h"
#include "Timing.h"

namespace {

constexpr long kSeekSettleMs = 250;
// At unload: a stop request's whole time-out, and a second to spare.
constexpr long kUnloadWaitMs = ArchiveRequest::kStopTimeout * 1000L + 1000;
constexpr int kBufferSize = 0x20000;
constexpr int kMaxSide = std::numeric_limits<std::uint16_t>::max();

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

// Some of the decoder library's own dependencies (graphics and subtitle
// libraries) keep what they set up when they are loaded and cannot be unloaded
// cleanly, and neither can SDL with what it loads (D-Bus, the GL driver), which
// keeps pointers into this library (event filter, X error handler): all of them,
// this library included, stay loaded once the plug-in library has been loaded.
const struct DecoderLibraryResident {
    DecoderLibraryResident()
    {
        ZOR::LibraryResidency::keep(reinterpret_cast<const void*>(&avcodec_version));
        // SDL and what it loads (D-Bus, the GL driver) keep their set-up too.
        ZOR::LibraryResidency::keep(reinterpret_cast<const void*>(&SDL_GetVersion));
        ZOR::LibraryResidency::keep(reinterpret_cast<const void*>(&Lumorra::StaticInitialize));
    }
} kDecoderLibraryResident;

// The embedding element's parameters without which no player can be made.
const char* const kRequiredPageParams[] = {"width", "height", "codec", "mode"};

bool present(const char* name)
{
    return std::getenv(name) != nullptr;
}

}  // namespace

void Lumorra::StaticInitialize()
{
    // A failure shows later, in the transfers themselves.
    curl_global_init(CURL_GLOBAL_ALL);
    // The decoder library's and SDL's own lines go to the log, not to
    // standard error.
    LibraryLog::install();
}

void Lumorra::StaticDeinitialize()
{
    // The stop requests of the last sessions reach the server before the
    // process may end; libcurl stays set up while a request still runs.
    if (!BackgroundRequests::waitIdle(kUnloadWaitMs)) {
        FBLOG_WARN("archive server requests still running at unload: " << BackgroundRequests::running());
        return;
    }
    curl_global_cleanup();
}

Lumorra::Lumorra()
    : logger_(log4cplus::Logger::getInstance("Lumorra")),
      videoBuffer_(new WindowBuffer(kBufferSize, kBufferSize)),
      audioBuffer_(new WindowBuffer(kBufferSize, kBufferSize)),
      sessionFactory_(defaultSessionFactory()),
      playerFactory_(defaultPlayerFactory())
{
}

Lumorra::~Lumorra()
{
    // A page may release the element without detaching its window first: the
    // threads stop before anything they use goes away.
    try {
        stopImageLoader();
    } catch (...) {
    }
}

std::string Lumorra::certificateFolder(const std::string& pluginPath)
{
    // The client finds its certificate bundle beside the library.
    return boost::filesystem::path(pluginPath).parent_path().string();
}

std::string Lumorra::certificateFolder()
{
    return certificateFolder(getPluginPath());
}

Lumorra::SessionFactory Lumorra::defaultSessionFactory()
{
    return [](const HolderPtr& holder, int cameraType, bool ssl, const std::string& pluginPath) -> CameraSessionPtr {
        const std::string folder = certificateFolder(pluginPath);
        if (cameraType == CAMERA_ARCHIVE)
            return boost::make_shared<VaultorHTTPCamera>(holder, ssl, folder);
        if (cameraType == CAMERA_ARCHIVE_PROXY)
            return boost::make_shared<ProxyHTTPCamera>(holder, ssl, folder);
        // The catalogue's camera makes are reached directly.
        const CameraCatalogue::Range range = CameraCatalogue::rangeOf(cameraType);
        if (range != CameraCatalogue::RANGE_ARCHIVE && range != CameraCatalogue::RANGE_NONE)
            return boost::make_shared<HTTPCamera>(holder);
        FBLOG_WARN("no camera session for camera type " << cameraType << " in this build");
        return CameraSessionPtr();
    };
}

Lumorra::PlayerFactory Lumorra::defaultPlayerFactory()
{
    return [](const boost::shared_ptr<Lumorra>& plugin, const std::string& name, bool live,
              int backend) -> ZOR_Player::PlayerPtr {
        if (live)
            return boost::make_shared<ZOR_Player::CLivePlayer>(plugin, name, backend);
        return boost::make_shared<ZOR_Player::CPlayer>(plugin, name, backend);
    };
}

bool Lumorra::HandleEvent(FB::PluginEvent* event, FB::PluginEventSource* source)
{
    auto* window = dynamic_cast<FB::PluginWindow*>(source);
    if (!window || !event)
        return false;
    if (auto* e = dynamic_cast<FB::MouseDownEvent*>(event))
        return onMouseDown(e, window);
    if (auto* e = dynamic_cast<FB::MouseUpEvent*>(event))
        return onMouseUp(e, window);
    if (auto* e = dynamic_cast<FB::MouseMoveEvent*>(event))
        return onMouseMove(e, window);
    if (auto* e = dynamic_cast<FB::AttachedEvent*>(event))
        return onWindowAttached(e, window);
    if (auto* e = dynamic_cast<FB::DetachedEvent*>(event))
        return onWindowDetached(e, window);
    if (auto* e = dynamic_cast<FB::RefreshEvent*>(event))
        return onRefresh(e, window);
    if (auto* e = dynamic_cast<FB::ResizedEvent*>(event))
        return onResized(e, window);
    if (auto* e = dynamic_cast<FB::ClipChangedEvent*>(event))
        return onClipChanged(e, window);
    if (auto* e = dynamic_cast<FB::MouseScrollEvent*>(event))
        return onMouseScroll(e, window);
    if (auto* e = dynamic_cast<FB::MouseEnteredEvent*>(event))
        return onMouseEntered(e, window);
    if (auto* e = dynamic_cast<FB::MouseExitedEvent*>(event))
        return onMouseExited(e, window);
    if (auto* e = dynamic_cast<FB::KeyDownEvent*>(event))
        return onKeyDown(e, window);
    return false;
}

void Lumorra::readEnvironment()
{
    zorDev_ = present("ZOR_DEV");
    liveBackend_ = ZOR_Player::DisplayCatalogue::choose(true);
    archiveBackend_ = ZOR_Player::DisplayCatalogue::choose(false);
}

void Lumorra::onPluginReady()
{
    errorConsole_ = boost::make_shared<errorConsole>();
    if (auto api = rootAPI())
        api->fire_onplugin_version();
    readEnvironment();
    src_ = getRequiredParam("SRC");
    try {
        CameraDescription description = CameraDescription::parse(src_, false, clipStart_, clipEnd_);
        // A page without its picture parameters gets no session either, so
        // that a later Start connects nowhere.
        for (const char* name : kRequiredPageParams)
            getRequiredParam(name);
        commit(description, false);
        holder_ = description.holder;
        FBLOG_INFO("camera: " << description.summary());
        Create();
        width_ = pictureSide(getRequiredParam("width"));
        height_ = pictureSide(getRequiredParam("height"));
        holder_->resolution->width = width_;
        holder_->resolution->height = height_;
        codec_ = getRequiredParam("codec");
        mode_ = getRequiredParam("mode");
        hwaccel_ = getOptionalParam("hwaccel", "disabled") == "enable";
        disconnectNotify_ = getOptionalParam("disconnectnotify", "disabled") == "enable" || zorDev_;

        bool live = mode_ == "live";
        ZOR_Player::PlayerPtr player =
            playerFactory_(shared_from_this(), cameraName_, live, live ? liveBackend_ : archiveBackend_);
        if (!player)
            throw std::runtime_error("no player for mode " + mode_);
        player_ = player;
        FBLOG_INFO("display back-end for " << (live ? "live" : "archive") << " playback: "
                                           << ZOR_Player::DisplayCatalogue::describe(live));
        player->SetName(cameraName_);
        player->SetStartTime(seekPosition());
        if (disconnectNotify_)
            player->SetDisconnectNotify(true);
        // A window the host attached before the player existed.
        if (window_)
            setPlayerWindow(window_);
        InitPlayer(0, 0, width_, height_, playerCodecId(codec_), holder_->audioCodecName.c_str(), fps_, gopsize_);
    } catch (const std::exception& e) {
        ZOR::ConsoleLine::write(e.what());
    }
}

FB::JSAPIPtr Lumorra::createJSAPI()
{
    return boost::make_shared<LumorraAPI>(shared_from_this(), m_host);
}

boost::shared_ptr<LumorraAPI> Lumorra::rootAPI()
{
    return boost::dynamic_pointer_cast<LumorraAPI>(getRootJSAPI());
}

std::string Lumorra::getPluginPath()
{
    return getFSPath();
}

boost::shared_ptr<std::streambuf> Lumorra::getErrorConsole()
{
    return errorConsole_;
}

std::string Lumorra::getMode()
{
    return mode_;
}

std::string Lumorra::getRequiredParam(const std::string& name)
{
    boost::optional<std::string> value = getParam(name);
    if (!value)
        throw std::runtime_error("Required Parameter Missing, plugin int aborted : " + name);
    return *value;
}

std::string Lumorra::getOptionalParam(const std::string& name, const std::string& fallback)
{
    boost::optional<std::string> value = getParam(name);
    return value ? *value : fallback;
}

int Lumorra::playerCodecId(const std::string& codec)
{
    std::string upper = codec;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    const CodecTable::Row* row = CodecTable::findName(upper);
    return row && row->played ? row->type : CODEC_NONE;
}

int Lumorra::pictureSide(const std::string& text)
{
    errno = 0;
    long value = std::strtol(text.c_str(), nullptr, 10);
    return static_cast<int>(std::clamp<long>(value, 0, kMaxSide));
}

HolderPtr Lumorra::setupCameraData(const std::string& text, bool clip)
{
    CameraDescription description = CameraDescription::parse(text, clip, clipStart_, clipEnd_);
    description.holder->resolution->width = width_;
    description.holder->resolution->height = height_;
    commit(description, clip);
    return description.holder;
}

void Lumorra::commit(const CameraDescription& d, bool clip)
{
    cameraName_ = d.cameraName;
    // A clip's description never changes what the playback session is.
    if (!clip)
        cameraType_ = d.cameraType;
    fps_ = d.fps;
    gopsize_ = d.gopsize;
    ssl_ = d.ssl;
    if (d.archiveStart)
        archiveStart_ = *d.archiveStart;
    if (d.seekPosition) {
        boost::lock_guard<boost::mutex> lock(sessionMutex_);
        seekPosition_ = *d.seekPosition;
    }
}

CameraSessionPtr Lumorra::makeSession(const HolderPtr& holder, int cameraType, bool ssl)
{
    if (cameraType == CAMERA_ARCHIVE_PROXY)
        holder->SetTimeRange(kEpoch, kEpoch);
    CameraSessionPtr session = sessionFactory_(holder, cameraType, ssl, getPluginPath());
    if (session)
        session->ResetStopSignals();
    return session;
}

int Lumorra::Create()
{
    if (!holder_)
        return -1;
    CameraSessionPtr fresh;
    try {
        fresh = makeSession(holder_, cameraType_, ssl_);
    } catch (const std::exception& e) {
        FBLOG_ERROR("the camera session could not be made: " << e.what());
    }
    if (!fresh)
        return -1;
    // The loader never fetches from a session that is being replaced.
    bool restart = loader_.started() && loader_.running();
    if (restart)
        stopImageLoader();
    {
        boost::lock_guard<boost::mutex> lock(sessionMutex_);
        session_.swap(fresh);
    }
    fresh.reset();
    if (restart)
        Start();
    return 0;
}

void Lumorra::ChangeSource(const std::string& text)
{
    Stop();
    try {
        CameraDescription description = CameraDescription::parse(text, false, clipStart_, clipEnd_);
        description.holder->resolution->width = width_;
        description.holder->resolution->height = height_;
        CameraSessionPtr fresh = makeSession(description.holder, description.cameraType, description.ssl);
        if (!fresh)
            throw std::runtime_error("no camera session for camera type " + std::to_string(description.cameraType));
        commit(description, false);
        holder_ = description.holder;
        {
            boost::lock_guard<boost::mutex> lock(sessionMutex_);
            session_.swap(fresh);
        }
        fresh.reset();
        if (ZOR_Player::PlayerPtr player = player_) {
            player->SetName(cameraName_);
            player->SetStartTime(seekPosition());
            InitPlayer(0, 0, width_, height_, playerCodecId(codec_), holder_->audioCodecName.c_str(), fps_,
                       gopsize_);
        }
    } catch (const std::exception& e) {
        ZOR::ConsoleLine::write(e.what());
    }
    seek(0);
    Play();
}

int Lumorra::InitPlayer(int x, int y, int width, int height, int codecId, const char* audioCodec, int fps,
                        int gopsize)
{
    ZOR_Player::PlayerPtr player = player_;
    if (!player)
        return -1;
    // The player divides by both.
    fps_ = std::max(1, fps);
    gopsize_ = std::max(1, gopsize);
    player->Init(x, y, width, height, codecId, audioCodec, hwaccel_, fps_, gopsize_);
    return 0;
}

int Lumorra::setPlayerWindow(FB::PluginWindow* window)
{
    window_ = window;
    ZOR_Player::PlayerPtr player = player_;
    if (!player)
        return -1;
    boost::lock_guard<boost::mutex> lock(playerMutex_);
    player->SetWindow(window);
    return 0;
}

CameraSessionPtr Lumorra::session()
{
    boost::lock_guard<boost::mutex> lock(sessionMutex_);
    return session_;
}

boost::posix_time::ptime Lumorra::seekPosition()
{
    boost::lock_guard<boost::mutex> lock(sessionMutex_);
    return seekPosition_;
}

// Loader thread.

void Lumorra::Start()
{
    startLoader(-1);
}

bool Lumorra::startLoader(int restartPlayerAt)
{
    if (!session()) {
        FBLOG_WARN("Start: there is no camera session; the loader is not started");
        return false;
    }
    boost::lock_guard<boost::mutex> lock(loaderStopMutex_);
    if (loader_.started() && loader_.running())
        return false;
    loader_.start(sessionCommands_, [this, restartPlayerAt] {
        const boost::weak_ptr<Lumorra> plugin(shared_from_this());
        return [plugin, restartPlayerAt](const boost::shared_ptr<ThreadControl>& control) {
            imageLoader(plugin, control, restartPlayerAt);
        };
    });
    return loader_.running();
}

void Lumorra::imageLoader(boost::weak_ptr<Lumorra> plugin, boost::shared_ptr<ThreadControl> control,
                          int restartPlayerAt)
{
    ZOR_Player::PlayerPtr player;
    {
        boost::shared_ptr<Lumorra> self = plugin.lock();
        if (!self)
            return;
        // No loader before this one feeds the buffers any more.
        self->videoBuffer_->reset();
        FrameSinkPtr sink = ZOR_Player::PlayerFrameSink::of(self->player_.get());
        self->videoBuffer_->setFrameSink(sink);
        self->audioBuffer_->setFrameSink(sink);
        player = self->player_;
    }
    if (player && restartPlayerAt >= 0 && !control->stop) {
        // The threads of the player's last run end here, not on the page's.
        player->Stop();
        player->Seek(restartPlayerAt);
        player->Start();
        // A page's Stop asks the loader to stop before it stops the player:
        // a Stop that came while the player started is not lost.
        if (control->stop)
            player->Pause();
    }
    player.reset();
    const ImageLoader::Lend lend = [plugin](ImageLoader::Turn& turn) {
        boost::shared_ptr<Lumorra> self = plugin.lock();
        if (!self)
            return false;
        turn.session = self->session();
        turn.video = self->videoBuffer_;
        turn.audio = self->audioBuffer_;
        turn.player = self->player_;
        turn.position = self->seekPosition();
        return true;
    };
    const ImageLoader::NoConnection noConnection = [plugin] {
        if (boost::shared_ptr<Lumorra> self = plugin.lock())
            if (boost::shared_ptr<LumorraAPI> api = self->rootAPI())
                api->fire_onnoconnection();
    };
    ImageLoader::run(lend, noConnection, control);
}

void Lumorra::stopImageLoader(bool wait)
{
    StopProgressBar();
    boost::lock_guard<boost::mutex> lock(loaderStopMutex_);
    if (loader_.stop(session(), sessionCommands_, wait))
        videoBuffer_->reset();
}

// Progress thread.

bool Lumorra::StartProgressBar()
{
    if (mode_ == "live")
        return true;
    boost::lock_guard<boost::mutex> lock(progressMutex_);
    progress_.start([this] {
        const boost::weak_ptr<Lumorra> plugin(shared_from_this());
        return [plugin](const boost::shared_ptr<ThreadControl>& control) { ProgressThread(plugin, control); };
    });
    return true;
}

bool Lumorra::StopProgressBar()
{
    boost::lock_guard<boost::mutex> lock(progressMutex_);
    progress_.stop();
    return true;
}

void Lumorra::ProgressThread(boost::weak_ptr<Lumorra> plugin, boost::shared_ptr<ThreadControl> control)
{
    const ProgressReporter::Speed speed = [plugin](int& now) {
        boost::shared_ptr<Lumorra> self = plugin.lock();
        if (!self)
            return false;
        now = self->speed_;
        return true;
    };
    const ProgressReporter::Report report = [plugin] {
        boost::shared_ptr<Lumorra> self = plugin.lock();
        if (!self)
            return false;
        self->progressReport();
        return true;
    };
    ProgressReporter::run(speed, report, control);
}

void Lumorra::progressReport()
{
    std::pair<int, int> range;
    bool haveRange = bufferedRange(range);
    if (boost::shared_ptr<LumorraAPI> api = rootAPI())
        api->callProgress(positionSeconds(), haveRange ? &range : nullptr);
}

int Lumorra::positionSeconds()
{
    ZOR_Player::PlayerPtr player = player_;
    return player ? player->GetPosition() / 1000 : 0;
}

bool Lumorra::bufferedRange(std::pair<int, int>& range)
{
    ZOR_Player::PlayerPtr player = player_;
    if (!player)
        return false;
    range = player->GetBufferedRange();
    return true;
}

// Playback controls.

void Lumorra::Stop()
{
    stopPlayback(!live());
}

void Lumorra::stopPlayback(bool wait)
{
    StopProgressBar();
    ZOR_Player::PlayerPtr player = player_;
    if (!wait) {
        // The loader is asked to stop first, so that a loader restarting the
        // player meanwhile sees the stop (see imageLoader). The live player's
        // pause ends its run and lets its threads end by themselves (the
        // sound device and the display close on them); its next start or
        // stop joins them.
        stopImageLoader(false);
        if (player) {
            player->StopRecord(true);
            player->Pause();
        }
        return;
    }
    if (player) {
        player->StopRecord(true);
        player->Stop();
    }
    stopImageLoader();
    // A live loader that restarted the player meanwhile has ended now; the
    // run it began ends too.
    if (player && live())
        player->Stop();
}

void Lumorra::Play()
{
    ZOR_Player::PlayerPtr player = player_;
    if (!player)
        return;
    if (player->GetPosition() < 0) {
        player->Seek(0);
        // The loader thread may have taken the player's restart over.
        if (!seekTo(0))
            player->Play();
    } else {
        player->Play();
    }
    StartProgressBar();
}

bool Lumorra::seek(int seconds)
{
    seekTo(seconds);
    return false;
}

bool Lumorra::seekTo(int seconds)
{
    FBLOG_INFO(seconds);
    if (seekInProgress_.exchange(true))
        return false;
    ZOR_Player::PlayerPtr player = player_;
    if (!player) {
        seekInProgress_ = false;
        return false;
    }
    int duration = player->GetDuration();
    if (duration > 0 && seconds > duration / 1000)
        seconds = duration / 1000;
    if (player->Seek(seconds)) {
        seekInProgress_ = false;
        notifyPlayerEvent(ZOR_Player::NOTIFY_SEEK_COMPLETE);
        return false;
    }
    // The loader seeks the session to the position on every turn: it changes
    // once the loader has stopped.
    if (loader_.started())
        stopImageLoader(!live());
    {
        boost::lock_guard<boost::mutex> lock(sessionMutex_);
        seekPosition_ = archiveStart_ + boost::posix_time::seconds(seconds);
    }
    // A live page: the new loader restarts the player before its first turn
    // (the threads of the player's last run may still be closing the sound
    // device and the display); there is no refill to settle.
    if (live() && startLoader(seconds)) {
        seekInProgress_ = false;
        notifyPlayerEvent(ZOR_Player::NOTIFY_SEEK_COMPLETE);
        return true;
    }
    // The player is ready for the refill before the new loader runs: a
    // stopped player refuses frames, and a server that streams faster than
    // the pictures play would overflow the stream buffer meanwhile.
    player->Stop();
    player->Seek(seconds);
    player->Start();
    Start();
    boost::this_thread::sleep_for(boost::chrono::milliseconds(ZOR::Timing::ms(kSeekSettleMs)));
    player->Seek(seconds);
    player->Start();
    seekInProgress_ = false;
    notifyPlayerEvent(ZOR_Player::NOTIFY_SEEK_COMPLETE);
    return false;
}

void Lumorra::Pause()
{
    if (ZOR_Player::PlayerPtr player = player_)
        player->Pause();
}

void Lumorra::Step(int playMode)
{
    if (ZOR_Player::PlayerPtr player = player_)
        player->Step(playMode);
}

void Lumorra::SetDirection(int playMode)
{
    if (ZOR_Player::PlayerPtr player = player_)
        player->SetDirection(playMode);
}

void Lumorra::SetSpeed(int speed)
{
    speed_ = speed;
    if (ZOR_Player::PlayerPtr player = player_)
        player->SetSpeed(speed);
}

void Lumorra::ClearScreen()
{
    if (ZOR_Player::PlayerPtr player = player_)
        player->ClearScreen();
}

bool Lumorra::ResizePlayer(int width, int height)
{
    width_ = width / 4 * 4;
    height_ = height / 4 * 4;
    if (ZOR_Player::PlayerPtr player = player_)
        player->Resize(width, height);
    return true;
}

void Lumorra::SetWindowSize(int, int, int, int)
{
    // The window's own size rules the picture area; the page's is not used.
}

void Lumorra::SetVolume(int level)
{
    if (ZOR_Player::PlayerPtr player = player_)
        player->SetVolume(level);
}

void Lumorra::Snapshot()
{
    if (ZOR_Player::PlayerPtr player = player_)
        player->Snapshot();
}

void Lumorra::SnapshotAlt()
{
    if (ZOR_Player::PlayerPtr player = player_)
        player->SnapshotAlt();
}

void Lumorra::StartRecord()
{
    if (ZOR_Player::PlayerPtr player = player_)
        player->StartRecord();
}

void Lumorra::StopRecord()
{
    if (ZOR_Player::PlayerPtr player = player_)
        player->StopRecord(true);
}

int Lumorra::GetAVIClip(int first, int last)
{
    ZOR_Player::PlayerPtr player = player_;
    if (!player)
        return 0;
    std::string why;
    const std::optional<ClipBudget> budget = ClipBudget::of(first, last, why);
    if (!budget) {
        FBLOG_INFO("no clip from second " << first << " to " << last << ": " << why);
        return 0;
    }
    // Asked before the download, which blocks the page: a player that saves
    // no clips (a live page's) or is saving something already would drop it.
    if (!player->CanExportAVI()) {
        FBLOG_INFO("no clip: the player takes no clip now (a live page's player saves none, an archive "
                   "player one thing at a time)");
        return 0;
    }
    // The page's thread waits here until the transfer ends; the user sees it
    // over the picture until every way out of this call.
    const Platform::WaitCursor waiting(window_ ? window_->getWindow() : 0);
    try {
        // The clip's own description: nothing of it changes the playback's.
        const boost::posix_time::ptime clipStart = archiveStart_ + boost::posix_time::seconds(first);
        const boost::posix_time::ptime clipEnd = archiveStart_ + boost::posix_time::seconds(last);
        CameraDescription clip = CameraDescription::parse(src_, true, clipStart, clipEnd);
        clip.holder->resolution->width = width_;
        clip.holder->resolution->height = height_;
        clip.holder->protocol = "HTTP";
        // Over HTTPS when the page asks for ssl, trusting the same bundle
        // beside the library as the archive session.
        const ClipDownload::Result download = ClipDownload::run(clip.holder, clip.ssl, certificateFolder(), *budget);
        if (!download.complete) {
            FBLOG_WARN("no clip: " << download.why);
            return 0;
        }
        if (!player->ExportAVI(download.clip, download.clip->available(), clipStart,
                               static_cast<int>(budget->seconds))) {
            FBLOG_INFO("no clip: the player took no clip (another save began meanwhile)");
            return 0;
        }
        return 1;
    } catch (const std::exception& e) {
        FBLOG_WARN("no clip: " << e.what());
        return 0;
    }
}

void Lumorra::notifyPlayerEvent(int code)
{
    // Called on the players' threads: nothing may escape into them.
    try {
        boost::shared_ptr<LumorraAPI> api = rootAPI();
        // The session is asked from the command worker: the sender may hold
        // the player's locks and must not wait on the network.
        CameraSessionPtr current = session();
        switch (code) {
        case ZOR_Player::NOTIFY_FORWARD_END:
        case ZOR_Player::NOTIFY_BACKWARD_START:
            if (api)
                api->fire_onended();
            sessionCommands_.request(current, SessionCommands::PAUSE);
            break;
        case ZOR_Player::NOTIFY_SPEED_CHANGED:
            if (ZOR_Player::PlayerPtr player = player_)
                if (api)
                    api->fire_onspeed(player->GetSpeed());
            break;
        case ZOR_Player::NOTIFY_BUFFER_FULL:
            sessionCommands_.request(current, SessionCommands::PAUSE);
            break;
        case ZOR_Player::NOTIFY_MORE_DATA:
            sessionCommands_.request(current, SessionCommands::PLAY);
            break;
        case ZOR_Player::NOTIFY_SEEK_COMPLETE:
            seekInProgress_ = false;
            if (api)
                api->fire_onseek_complete();
            break;
        default:
            break;
        }
    } catch (const std::exception& e) {
        FBLOG_WARN("player event " << code << " failed: " << e.what());
    } catch (...) {
        FBLOG_WARN("player event " << code << " failed");
    }
}

// Window events.

bool Lumorra::onMouseDown(FB::MouseDownEvent*, FB::PluginWindow*) { return false; }
bool Lumorra::onMouseUp(FB::MouseUpEvent*, FB::PluginWindow*) { return false; }
bool Lumorra::onMouseMove(FB::MouseMoveEvent*, FB::PluginWindow*) { return true; }

bool Lumorra::onWindowAttached(FB::AttachedEvent*, FB::PluginWindow* window)
{
    setPlayerWindow(window);
    return true;
}

bool Lumorra::onWindowDetached(FB::DetachedEvent*, FB::PluginWindow*)
{
    // The player lets go of the window only once its threads have ended.
    stopPlayback(true);
    setPlayerWindow(nullptr);
    return true;
}

bool Lumorra::onRefresh(FB::RefreshEvent*, FB::PluginWindow*)
{
    if (ZOR_Player::PlayerPtr player = player_)
        player->Refresh();
    return true;
}

bool Lumorra::onResized(FB::ResizedEvent*, FB::PluginWindow*) { return true; }

bool Lumorra::onClipChanged(FB::ClipChangedEvent*, FB::PluginWindow*)
{
    if (ZOR_Player::PlayerPtr player = player_)
        player->Refresh();
    return true;
}

bool Lumorra::onMouseScroll(FB::MouseScrollEvent*, FB::PluginWindow*) { return true; }
bool Lumorra::onMouseEntered(FB::MouseEnteredEvent*, FB::PluginWindow*) { return true; }
bool Lumorra::onMouseExited(FB::MouseExitedEvent*, FB::PluginWindow*) { return true; }
bool Lumorra::onKeyDown(FB::KeyDownEvent*, FB::PluginWindow*) { return false; }
