#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <log4cplus/logger.h>

#include "GLFWlib.h"
#include "GlxWindow.h"
#include "IWatchable.h"
#include "PictureConverter.h"
#include "VideoBase.h"
#include "ZoomView.h"

namespace ZOR_Player {

// The OpenGL display back-end: an OpenGL context on the plug-in's own X11
// window (GlxWindow, through GLFW's connection), each picture converted in
// software and uploaded into one texture of the configured picture size,
// drawn as one quad over the window. Zoom shows a share of the picture about
// the centre of the current view. There is no full-screen mode and no input
// handling: ToggleFullScreen only records the request.
//
// InitAPI, ConfigAPI, DisplayImage, Resume and CloseAPI may come from any
// thread, one at a time: the context is made current for each picture and
// released at its end, so no thread keeps it, and the calling thread's own
// GL context (another back-end's) is current again afterwards. Every
// operation but InitAPI takes the class mutex (one for every VideoGLFW), so
// the back-ends of a process draw one after another on GLFW's connection.
class VideoGLFW : public VideoBase, public ZOR::IWatchable {
public:
    explicit VideoGLFW(std::string title);
    ~VideoGLFW() override;
    VideoGLFW(const VideoGLFW&) = delete;
    VideoGLFW& operator=(const VideoGLFW&) = delete;

    // 0 drawn or empty; -1 not configured or no window; -2 the picture could
    // not be converted; -3 the context could not be made current.
    int DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture) override;
    void ToggleFullScreen() override;
    // The point is not used: the view keeps its centre.
    void ZoomIn(int x, int y) override;
    void ZoomOut(int x, int y) override;
    int InitAPI(Platform::WindowHandle window) override;
    // 0; -1 no picture size, or no GL window on the plug-in's window (its
    // reason logged); -2 the texture could not be made.
    int ConfigAPI(tagRECT area, AVCodecContext* video, AVCodecContext* audio) override;
    // Deletes the texture, the context and its GLX window, and the converter's
    // scaler and memory; the plug-in's window stays. 0.
    int CloseAPI() override;
    // The view is whole again; false when the window is gone.
    bool Resume() override;
    // Takes effect at the next picture: the plug-in's window gets that size
    // (never a zero side) and the picture fills it.
    void ResizeWindow(int width, int height) override;
    void ClearScreen(int red, int green, int blue, int alpha) override;

    void onExpired(int id) override;
    void onWarning(int id) override;

private:
    void closeLocked();
    int drawLocked(const AVFrame* picture);

    std::string title_;
    Platform::WindowHandle pluginWindow_ = 0;
    GLFWlibPtr glfw_;
    std::unique_ptr<GlxWindow> window_;
    unsigned int texture_ = 0;  // GL texture name; 0: none
    int pictureWidth_ = 0;
    int pictureHeight_ = 0;
    // The window's size the picture is drawn over: the area's until
    // ResizeWindow, whose size the next picture applies.
    int windowWidth_ = 0;
    int windowHeight_ = 0;
    bool resizeRequest_ = false;
    bool fullScreenRequest_ = false;  // recorded only: a child window has no full-screen mode here
    ZoomView view_;
    // Each picture in BGRA of the configured size; its memory is kept from
    // picture to picture.
    std::unique_ptr<PictureConverter> converter_;
    log4cplus::Logger logger_;
};

}  // namespace ZOR_Player
