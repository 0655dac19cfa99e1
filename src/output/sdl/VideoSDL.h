#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include <SDL.h>
#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <log4cplus/logger.h>

#include "CursorFile.h"
#include "IDisplayHost.h"
#include "IWatchable.h"
#include "PictureConverter.h"
#include "SDLAudio.h"
#include "SDLlib.h"
#include "VideoBase.h"
#include "Watchdog.h"
#include "ZoomStepper.h"

namespace ZOR_Player {

// The SDL display back-end. It draws into an SDL window made from the
// plug-in's X11 window (docked) and, on request, into a top-level window of
// its own at 90% of the screen (undocked), which falls back to the docked one
// when pictures stop for the watchdog's time-out. Holding a mouse button on
// the picture zooms in or out one step per picture.
//
// Create it with operator new into a shared pointer: the undocked window's
// watchdog watches it through that pointer. InitAPI, ConfigAPI, Resume,
// DisplayImage and CloseAPI come from one thread at a time (the player's
// display thread), which makes the renderer's GL context current while it
// draws. A configuration may outlive that thread: each thread that called SDL
// lets go of the context when it ends (SDLlib::ReleaseAtThreadEnd), and the
// next run's thread, or the one that closes, takes it up. The other
// operations may come from any thread: they and the flag accessors take the
// class mutex (one for every VideoSDL), which DisplayImage, ConfigAPI, Resume
// and CloseAPI hold too.
// Its windows are registered with SDLlib by weak reference, so the event
// filter never reaches a back-end that is gone.
// It is also the player's sound output (SDLAudio).
class VideoSDL : public VideoBase, public SDLAudio, public ZOR::IWatchable, public boost::enable_shared_from_this<VideoSDL> {
public:
    static constexpr int kMaxZoomDepth = 30;
    static constexpr float kZoomStep = 0.003f;     // of the width less per zoom step, given back by a zoom-out
    static constexpr int kWatchdogTimeout = 5000;  // milliseconds, scaled by Timing
    static constexpr float kUndockedShare = 0.9f;  // of each side of the screen, before the picture's aspect
    static constexpr const char* kZoomCursorFile = "search.cur";
    static constexpr const char* kIconFile = "fullscreen.bmp";

    VideoSDL(boost::weak_ptr<IDisplayHost> plugin, std::string title);
    ~VideoSDL() override;
    VideoSDL(const VideoSDL&) = delete;
    VideoSDL& operator=(const VideoSDL&) = delete;

    int DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture) override;
    void ToggleFullScreen() override;
    void ZoomIn(int x, int y) override;
    void ResetZoom() override;
    void StopZoomIn() override;
    void StopZoomOut() override;
    void ZoomOut(int x, int y) override;
    int InitAPI(Platform::WindowHandle window) override;
    int ConfigAPI(tagRECT area, AVCodecContext* video, AVCodecContext* audio) override;
    int CloseAPI() override;
    // The renderer, texture and docked window are kept; a zoom ends, an
    // undocked view docks at the next picture. False when the docked window
    // or the plug-in's window it was made from is gone (one round trip to the
    // X server).
    bool Resume() override;
    void ResizeWindow(int width, int height) override;
    void ClearScreen(int red, int green, int blue, int alpha) override;

    void onExpired(int id) override;
    void onWarning(int id) override;

    bool IsLiveMode();

    // The event filter's word that an X11 window was destroyed: when it is
    // the plug-in window the docked window was made from, nothing is drawn
    // into it any more. Any thread; takes no lock.
    void OnWindowDestroyed(unsigned long window);

    // Flags the event filter reads and sets, each under the class mutex.
    bool GetUndocked();
    void SetDockRequest(bool value);
    void SetIconShown(bool value);
    void SetRebuildDocked(bool value);
    void SetZoomingIn(bool value);
    void SetZoomingOut(bool value);

    // The event routing's side (VideoSDLEventFilter); any thread, each under
    // the class mutex, which the routing itself never holds.
    // Whether the point lies in the full-screen icon's hot area, the
    // bottom-right kIconHotWidth x kIconHotHeight pixels of the current window.
    bool InIconArea(int x, int y);
    // The zoom cursor (the arrow) and the flag that keeps it at each picture;
    // the cursor goes to X only when it changes.
    void SetZoomCursor();
    void SetArrowCursor();
    // Keyboard focus to the current window and the event's window (one of
    // this back-end's) raised, each sent to X only when it changes: once per
    // entry of the pointer, not for every motion.
    void FocusAndRaise(std::uint32_t windowId);
    void Raise(std::uint32_t windowId);
    // The pointer entered a window or a window lost the keyboard focus: the
    // next motion asks for focus and raising again.
    void ForgetFocus();
    // The size of the back-end's window with this id; false when it has none.
    bool WindowSize(std::uint32_t windowId, int& width, int& height);

    // What the routing has asked for so far, for those who watch it.
    struct EventFlags {
        bool zoomCursor, iconShown, zoomingIn, zoomingOut, zoomedIn, undockRequest, dockRequest, undocked,
            rebuildDocked;
        int zoomDepth;
        int focusRequests;  // focus and raise requests sent to X
    };
    EventFlags GetEventFlags();

    static constexpr int kIconHotWidth = 23;   // pixels from the right edge
    static constexpr int kIconHotHeight = 21;  // pixels from the bottom edge

private:
    int CreateDockedWindow(Platform::WindowHandle window);
    int CreateUnDockedWindow();
    // Both leave a watchdog they stopped using in retired; the caller stops it
    // once it no longer holds the class mutex.
    void ShowUnDockedWindow(ZOR::WatchdogPtr& retired);
    void ShowDockedWindow(ZOR::WatchdogPtr& retired);
    void ZoomInStep();
    void ZoomOutStep();
    // ResetZoom's work; the caller holds the class mutex.
    void resetZoomLocked();

    int displayLocked(const AVFrame* picture, ZOR::WatchdogPtr& retired);
    // The part of a width x height picture in format that is shown: the source
    // rectangle, carried over to the picture's own size.
    PictureConverter::Region shownRegion(int width, int height, int format) const;
    // The size the shown part is converted to: its size in the configured
    // picture, reduced to the renderer's output size (0: unknown) where that
    // is smaller. The renderer only ever enlarges.
    PictureConverter::Size drawnSize(int outputWidth, int outputHeight) const;
    // Copies the converted picture into the texture's top-left drawn.width x
    // drawn.height pixels; -5 when it cannot be locked.
    int copyInto(SDL_Texture* texture, const PictureConverter::Size& drawn);
    // The docked window, its renderer, texture and icon: unregistered and
    // destroyed, pointers forgotten. The plug-in's X11 window itself stays.
    void destroyDocked();
    void destroyUnDocked();
    void releaseWindow(SDL_Texture*& texture, SDL_Renderer*& renderer, SDL_Window*& window);
    void loadIcon(SDL_Renderer* renderer);
    void selectWindowEvents(SDL_Window* window);
    void makeCursors();
    void setCursor();
    // The window of this back-end with the id, or null; under the class mutex.
    SDL_Window* ownWindow(std::uint32_t windowId) const;
    void setZoomCursorFlag(bool zoom);
    void raiseLocked(std::uint32_t windowId);
    void warn(const char* source);

    boost::weak_ptr<IDisplayHost> plugin_;
    SDL_Window* currentWindow_ = nullptr;
    ZOR::WatchdogPtr watchdog_;
    SDL_Window* dockedWindow_ = nullptr;
    SDL_Renderer* dockedRenderer_ = nullptr;
    SDL_Texture* dockedTexture_ = nullptr;
    bool skipNextRebuild_ = true;
    SDL_Window* undockedWindow_ = nullptr;
    SDL_Renderer* undockedRenderer_ = nullptr;
    SDL_Texture* undockedTexture_ = nullptr;
    SDL_Renderer* currentRenderer_ = nullptr;
    SDL_Texture* currentTexture_ = nullptr;
    SDL_Rect picture_{0, 0, 0, 0};
    SDL_Rect areaRect_{0, 0, 0, 0};
    // The part of the picture shown: the whole picture or the zoom's part,
    // held by value.
    SDL_Rect source_{0, 0, 0, 0};
    ZoomStepper zoom_{ZoomStepper::Settings{kMaxZoomDepth, kZoomStep, kZoomStep}};
    SDL_Surface* iconSurface_ = nullptr;
    SDL_Texture* iconTexture_ = nullptr;
    // Each picture in BGRA of the display size, before it goes to the texture.
    PictureConverter converter_;
    float aspect_ = 1.0f;

    bool zoomCursor_ = false;
    bool rebuildDocked_ = false;
    bool undockRequest_ = false;
    bool zoomingIn_ = false;
    bool zoomingOut_ = false;
    bool dockRequest_ = false;
    bool undocked_ = false;
    bool iconShown_ = false;
    bool rebuildViewport_ = false;  // reset the current renderer's viewport at the next picture

    int dockedDriver_ = -1;
    int undockedDriver_ = -1;
    int zoomPointX_ = 0;
    int zoomPointY_ = 0;
    Platform::WindowHandle pluginWindow_ = 0;
    // The X11 window the docked window was made from, and whether it was
    // destroyed since.
    std::atomic<unsigned long> dockedXWindow_{0};
    std::atomic<bool> dockedGone_{false};
    std::string title_;
    SDL_Cursor* arrowCursor_ = nullptr;
    SDL_Cursor* zoomCursorHandle_ = nullptr;
    CursorFile zoomCursorImage_;

    // The windows last given the focus and raised since the pointer entered.
    SDL_Window* focusAsked_ = nullptr;
    SDL_Window* raised_ = nullptr;
    int focusRequests_ = 0;

    int watchdogId_ = 0;  // each undocking's watchdog has its own id
    SDLlibPtr sdl_;
    log4cplus::Logger logger_;
};

}  // namespace ZOR_Player
