#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/thread/mutex.hpp>
#include <log4cplus/logger.h>

#include "BaseCameraDataHolder.h"
#include "BaseHTTPCamera.h"
#include "IPlayer.h"
#include "IDisplayHost.h"
#include "ImageLoader.h"
#include "PlayerEventSink.h"
#include "PluginCore.h"
#include "PluginEvent.h"
#include "ProgressReporter.h"
#include "SessionCommands.h"
#include "ThreadControl.h"
#include "DisplayCatalogue.h"
#include "WindowBuffer.h"
#include "errorConsole.h"

class LumorraAPI;
struct CameraDescription;

namespace FB {
class PluginEventSource;
class PluginWindow;
}  // namespace FB

// The plug-in object: one per embedded element, made by the factory and driven
// by the framework on the host's main thread. It turns the page's parameters
// into a camera session, two stream buffers and a player, and starts and stops
// the loader thread (ImageLoader) and the progress thread (ProgressReporter).
class Lumorra : public FB::PluginCore,
                public ZOR_Player::PlayerEventSink,
                public ZOR_Player::IDisplayHost,
                public boost::enable_shared_from_this<Lumorra> {
public:
    // Makes the camera session for a holder: (holder, camera type, ssl, the
    // plug-in's path). Null when this build has no session for the type.
    typedef std::function<CameraSessionPtr(const HolderPtr&, int, bool, const std::string&)> SessionFactory;
    // Makes the player: (plug-in, camera name, live, display back-end id).
    typedef std::function<ZOR_Player::PlayerPtr(const boost::shared_ptr<Lumorra>&, const std::string&, bool, int)>
        PlayerFactory;

    // Process-wide set-up and tear-down, once per process through the factory.
    static void StaticInitialize();
    static void StaticDeinitialize();

    Lumorra();
    ~Lumorra() override;

    // Passes an event from a window to the handler of its type; false for any
    // other event.
    bool HandleEvent(FB::PluginEvent* event, FB::PluginEventSource* source) override;
    void onPluginReady() override;
    FB::JSAPIPtr createJSAPI() override;

    virtual bool onMouseDown(FB::MouseDownEvent* event, FB::PluginWindow* window);
    virtual bool onMouseUp(FB::MouseUpEvent* event, FB::PluginWindow* window);
    virtual bool onMouseMove(FB::MouseMoveEvent* event, FB::PluginWindow* window);
    virtual bool onWindowAttached(FB::AttachedEvent* event, FB::PluginWindow* window);
    virtual bool onWindowDetached(FB::DetachedEvent* event, FB::PluginWindow* window);
    virtual bool onRefresh(FB::RefreshEvent* event, FB::PluginWindow* window);
    virtual bool onResized(FB::ResizedEvent* event, FB::PluginWindow* window);
    virtual bool onClipChanged(FB::ClipChangedEvent* event, FB::PluginWindow* window);
    virtual bool onMouseScroll(FB::MouseScrollEvent* event, FB::PluginWindow* window);
    virtual bool onMouseEntered(FB::MouseEnteredEvent* event, FB::PluginWindow* window);
    virtual bool onMouseExited(FB::MouseExitedEvent* event, FB::PluginWindow* window);
    virtual bool onKeyDown(FB::KeyDownEvent* event, FB::PluginWindow* window);

    // The full file name of the plug-in library; its folder holds the
    // library's resource files.
    std::string getPluginPath() override;
    boost::shared_ptr<std::streambuf> getErrorConsole() override;
    std::string getMode() override;

    // Parses "SRC" text into a configured holder and, on success only, takes
    // the camera name, type, fps, gopsize, ssl and times from it.
    HolderPtr setupCameraData(const std::string& text, bool clip);
    // Creates the camera session for the current holder: -1 without a holder
    // or when no session could be made (the old one stays). A loader that runs
    // is stopped, and started again on the new session.
    int Create();
    void ChangeSource(const std::string& text);
    std::string getRequiredParam(const std::string& name);
    std::string getOptionalParam(const std::string& name, const std::string& fallback);
    static int playerCodecId(const std::string& codec);
    // "width" and "height": leading digits as C atoi reads them, within what
    // the 16-bit picture area holds.
    static int pictureSide(const std::string& text);
    int InitPlayer(int x, int y, int width, int height, int codecId, const char* audioCodec, int fps, int gopsize);
    int setPlayerWindow(FB::PluginWindow* window);

    // Loader and progress threads.
    void Start();
    // Stops the progress thread and the loader; without wait, a loader
    // thread that does not end at once is left to end by itself (see
    // ImageLoader::stop).
    void stopImageLoader(bool wait = true);
    bool StartProgressBar();
    bool StopProgressBar();
    int positionSeconds();
    // First and last buffered second; false without a player.
    bool bufferedRange(std::pair<int, int>& range);

    // Playback controls: each acts on the player when there is one and does
    // nothing otherwise. On a live page, Stop, Play and ChangeSource wait for
    // no thread: the stopped session closes and the player's threads end by
    // themselves, and the next loader restarts the player before its first
    // turn.
    void Stop();
    void Play();
    void Pause();
    // Always false: the player's answer only picks how the seek is done.
    bool seek(int seconds);
    void Step(int playMode);
    void SetDirection(int playMode);
    // The progress pacing takes the speed unchecked; the player may clamp it.
    void SetSpeed(int speed);
    void ClearScreen();
    // Stores the size rounded down to multiples of 4 for the next source
    // change; the player gets the size as given. Always true.
    bool ResizePlayer(int width, int height);
    void SetWindowSize(int x, int y, int width, int height);
    void SetVolume(int level);
    void Snapshot();
    void SnapshotAlt();
    void StartRecord();
    void StopRecord();
    // 1 when a clip of the archive from first to last second was fetched and
    // handed to the player, else 0. Blocks the browser's thread for the
    // download, within the clip's budget (ClipBudget). Answers 0 without a
    // request for a range that is empty, reversed or over a day long, and
    // when the player takes no clip now (a live page's; one already saving).
    int GetAVIClip(int first, int last);

    // From the player's threads.
    void notifyPlayerEvent(int code) override;

    // Test seams: what makes sessions and players. They default to the real
    // classes.
    void setSessionFactory(SessionFactory factory) { sessionFactory_ = std::move(factory); }
    void setPlayerFactory(PlayerFactory factory) { playerFactory_ = std::move(factory); }
    static SessionFactory defaultSessionFactory();
    static PlayerFactory defaultPlayerFactory();

    // For tests and the host: what the plug-in holds.
    ZOR_Player::PlayerPtr player() const { return player_; }
    CameraSessionPtr session();
    HolderPtr holder() const { return holder_; }
    std::string cameraName() const { return cameraName_; }
    int cameraType() const { return cameraType_; }
    int fps() const { return fps_; }
    int gopsize() const { return gopsize_; }
    bool ssl() const { return ssl_; }
    int width() const { return width_; }
    int height() const { return height_; }
    std::string codec() const { return codec_; }
    std::string src() const { return src_; }
    bool hwaccel() const { return hwaccel_; }
    bool disconnectNotify() const { return disconnectNotify_; }
    int liveBackend() const { return liveBackend_; }
    int archiveBackend() const { return archiveBackend_; }
    boost::posix_time::ptime archiveStart() const { return archiveStart_; }
    boost::posix_time::ptime seekPosition();
    bool loaderRunning() const { return loader_.running(); }
    bool progressRunning() const { return progress_.running(); }
    // The outcome of the loader's last turn.
    int loaderOutcome() const { return loader_.outcome(); }
    boost::shared_ptr<WindowBuffer> videoBuffer() const { return videoBuffer_; }
    // True when no session request of the player's is pending or under way.
    bool sessionCommandsIdle() { return sessionCommands_.idle(); }

private:
    boost::shared_ptr<LumorraAPI> rootAPI();
    CameraSessionPtr makeSession(const HolderPtr& holder, int cameraType, bool ssl);
    // The folder of the certificate bundle the HTTPS clients trust: the
    // library's own, for the library at pluginPath or for this plug-in.
    static std::string certificateFolder(const std::string& pluginPath);
    std::string certificateFolder();
    void commit(const CameraDescription& description, bool clip);
    void readEnvironment();
    // Starts the loader (Start); with a restart position of 0 or more, the
    // loader thread first restarts the player at that second. False when no
    // loader was started.
    bool startLoader(int restartPlayerAt);
    // The page's Stop; wait: for the loader and the player's threads (a
    // window going away), else neither is waited for.
    void stopPlayback(bool wait);
    // The seek; true when the loader took the player's restart over.
    bool seekTo(int seconds);
    bool live() const { return mode_ == "live"; }
    // The loader thread's body: readies the buffers for the new loader (the
    // one before has ended), restarts the player when asked, then the turns.
    // Holds the plug-in only between blocking steps.
    static void imageLoader(boost::weak_ptr<Lumorra> plugin, boost::shared_ptr<ThreadControl> control,
                            int restartPlayerAt);
    // The progress thread's body: holds the plug-in only for a speed or a report.
    static void ProgressThread(boost::weak_ptr<Lumorra> plugin, boost::shared_ptr<ThreadControl> control);
    void progressReport();

    log4cplus::Logger logger_;
    boost::shared_ptr<errorConsole> errorConsole_;
    std::atomic<bool> seekInProgress_{false};
    boost::mutex progressMutex_;     // starting and stopping the progress thread
    boost::mutex loaderStopMutex_;   // starting and stopping the loader thread
    boost::mutex sessionMutex_;      // the session pointer and the seek position; never held across I/O
    boost::mutex playerMutex_;       // handing the window to the player
    std::atomic<int> speed_{1};
    std::string src_;
    std::string cameraName_;
    int width_ = 0;
    int height_ = 0;
    std::string codec_;
    std::string mode_ = "archive";
    int cameraType_ = 0;
    boost::posix_time::ptime archiveStart_;
    boost::posix_time::ptime seekPosition_;
    boost::posix_time::ptime clipStart_;
    boost::posix_time::ptime clipEnd_;
    CameraSessionPtr session_;
    boost::shared_ptr<WindowBuffer> videoBuffer_;
    boost::shared_ptr<WindowBuffer> audioBuffer_;
    HolderPtr holder_;
    bool hwaccel_ = false;
    bool disconnectNotify_ = false;
    bool zorDev_ = false;
    int liveBackend_ = ZOR_Player::VIDEO_SDL;
    int archiveBackend_ = ZOR_Player::VIDEO_SDL;
    int gopsize_ = 30;
    int fps_ = 30;
    bool ssl_ = false;
    ImageLoader loader_;
    ProgressReporter progress_;
    ZOR_Player::PlayerPtr player_;
    // A window attached before the player existed.
    FB::PluginWindow* window_ = nullptr;
    SessionFactory sessionFactory_;
    PlayerFactory playerFactory_;
    // The player's pause and resume requests for the session.
    SessionCommands sessionCommands_;
};
