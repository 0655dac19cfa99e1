#pragma once
#include <atomic>
#include <string>

#include <boost/weak_ptr.hpp>

#include "CAVFrame.h"
#include "IDisplayHost.h"
#include "IVideoAPI.h"
#include "PictureCopier.h"
#include "WindowHandle.h"
#include "tagRECT.h"

struct AVCodecContext;

namespace ZOR_Player {

// The display part of a player: the back-end made for the player's
// VideoBackendId, the plug-in window's handle, the back-end's binding to that
// window (InitAPI, then ConfigAPI with the picture area and a codec context
// describing the pictures, CloseAPI to end it), and the display controls of
// the player interface, forwarded to the back-end. A binding and its
// configuration serve every run of the player that has the same window, area
// and picture geometry (Configure); the player decides when to bind and
// close; without a back-end the binding fails and nothing is forwarded.
//
// Threads: SetWindowHandle and the controls come from the browser's thread;
// InitAPI, Configure, ConfigAPI, DisplayImage and CloseAPI from one thread at
// a time: the player's run thread while it runs, the thread that stops or
// destroys the player after it ended. The back-end guards its own state; the
// handle is atomic and the rest belongs to the drawing thread, so this class
// takes no lock.
class PlayerDisplay {
public:
    // ClearScreen's colour: black at half opacity.
    static constexpr int kClearRed = 0;
    static constexpr int kClearGreen = 0;
    static constexpr int kClearBlue = 0;
    static constexpr int kClearAlpha = 128;

    // Makes the back-end for the id through the display catalogue; the title
    // is the camera's name. The host may be empty.
    PlayerDisplay(const boost::weak_ptr<IDisplayHost>& host, const std::string& title, int backendId);
    // Draws through a back-end the caller made; null: no back-end.
    explicit PlayerDisplay(const VideoPtr& backend);
    // Frees the codec context; the player has closed the back-end before.
    ~PlayerDisplay();
    PlayerDisplay(const PlayerDisplay&) = delete;
    PlayerDisplay& operator=(const PlayerDisplay&) = delete;

    bool HasBackend() const { return backend_ != nullptr; }
    const VideoPtr& Backend() const { return backend_; }

    // The picture area of a player at (x, y), width x height, as ConfigAPI
    // takes it.
    static tagRECT AreaOf(int x, int y, int width, int height);

    // Keeps a window's handle for the next InitAPI; 0 changes nothing.
    void SetWindowHandle(Platform::WindowHandle window);
    Platform::WindowHandle WindowHandle() const { return window_; }

    // The back-end's InitAPI with the kept handle; -1 without a back-end.
    // Once it succeeds the back-end is bound until CloseAPI.
    int InitAPI();
    bool Bound() const { return bound_; }
    // A binding configured for the area and picture geometry: a configuration
    // kept from the last run with this area and geometry, made for the window
    // handle kept now, is used again when the back-end resumes it (0). Any
    // other is made anew: a binding for another window, or one the back-end
    // cannot resume, is closed; then InitAPI unless bound, and ConfigAPI.
    int Configure(const tagRECT& area, const PictureCopier::Geometry& picture);
    // The back-end's ConfigAPI with the area and a codec context of the
    // pictures' size and format. A failure (negative) closes the back-end
    // again: the next binding starts with InitAPI.
    int ConfigAPI(const tagRECT& area, const PictureCopier::Geometry& picture);
    // The back-end's CloseAPI when it is bound (once per binding); 0 when
    // nothing was bound or there is no back-end.
    int CloseAPI();

    // The back-end's DisplayImage; 0 without a back-end.
    int DisplayImage(const ZOR::CAVFramePtr& picture);

    // Controls, as the player interface names them, and what each asks of
    // the back-end.
    void Resize(int width, int height);  // ResizeWindow
    void ClearScreen();                  // ClearScreen, in the colour above
    void Redraw();                       // ToggleFullScreen
    void BeginZoom(int x, int y);        // ZoomIn
    void ResetZoom();                    // ResetZoom
    void EndZoom(int x, int y);          // ZoomOut
    void VideoHintA();                   // StopZoomIn
    void VideoHintB();                   // StopZoomOut

private:
    const VideoPtr backend_;
    std::atomic<Platform::WindowHandle> window_{0};
    // InitAPI done, CloseAPI owed; the close is taken once.
    std::atomic<bool> bound_{false};
    Platform::WindowHandle boundWindow_ = 0;  // the handle InitAPI was given
    // The last ConfigAPI that succeeded in this binding: its area and geometry.
    bool configured_ = false;
    tagRECT area_{};
    PictureCopier::Geometry picture_;
    AVCodecContext* context_ = nullptr;  // the pictures' geometry, given to ConfigAPI
};

}  // namespace ZOR_Player
