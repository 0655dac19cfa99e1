#include "VideoGLFW.h"

#include <algorithm>
#include <cstdint>

#include <GL/gl.h>
#include <boost/thread/mutex.hpp>
#include <log4cplus/loggingmacros.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "FrameworkLog.h"

namespace ZOR_Player {

namespace {

// One lock for every VideoGLFW in the process; never destroyed.
boost::mutex& classMutex()
{
    static boost::mutex* m = new boost::mutex;
    return *m;
}

// The quad's corners: picture fractions, which are the texture's
// coordinates too (the first row uploaded is t = 0, at the top).
constexpr float kCorners[4][2] = {{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}};

}  // namespace

VideoGLFW::VideoGLFW(std::string title)
    : title_(std::move(title)), logger_(log4cplus::Logger::getInstance("VideoGLFW"))
{
}

VideoGLFW::~VideoGLFW()
{
    try {
        boost::mutex::scoped_lock lock(classMutex());
        closeLocked();
    } catch (...) {
    }
}

int VideoGLFW::InitAPI(Platform::WindowHandle window)
{
    // GL state is set up in ConfigAPI, once a context exists.
    glfw_ = GLFWlib::Instance();
    pluginWindow_ = window;
    return 0;
}

int VideoGLFW::ConfigAPI(tagRECT area, AVCodecContext* video, AVCodecContext*)
{
    boost::mutex::scoped_lock lock(classMutex());
    closeLocked();
    if (!video || video->width <= 0 || video->height <= 0) {
        FBLOG_WARN("Couldn't open the OpenGL window: no picture size");
        return -1;
    }
    view_.reset();
    window_ = GlxWindow::OpenWindowOnHandle(glfw_, pluginWindow_, nullptr);
    if (!window_) {
        // GLFW stays up: other back-ends of the process draw through it.
        const char* description = nullptr;
        const int code = GlxWindow::GetError(&description);
        FBLOG_WARN("Couldn't open the OpenGL window (GLFW error 0x" << std::hex << code
                                                                    << "): " << (description ? description : ""));
        return -1;
    }
    videoContext_ = video;
    area_ = area;
    pictureWidth_ = video->width;
    pictureHeight_ = video->height;
    windowWidth_ = area.right > area.left ? area.right - area.left : 0;
    windowHeight_ = area.bottom > area.top ? area.bottom - area.top : 0;
    resizeRequest_ = false;
    converter_ = std::make_unique<PictureConverter>();

    if (!window_->MakeContextCurrent()) {
        FBLOG_WARN("Couldn't open the OpenGL window: its context cannot be made current");
        closeLocked();
        return -1;
    }
    while (glGetError() != GL_NO_ERROR) {
    }
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glEnable(GL_TEXTURE_2D);
    // The texture's colours are the picture's: nothing to combine with the
    // vertex colour, which a software driver would otherwise multiply into
    // every pixel.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    // Unsized, so that the driver keeps the texture in the pictures' own
    // byte order and each upload is a plain copy; a sized GL_RGBA8 has a
    // software driver (Mesa) store R, G, B, A and reorder every picture's
    // bytes as it uploads them.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, pictureWidth_, pictureHeight_, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    const GLenum error = glGetError();
    window_->ReleaseContext();
    if (error != GL_NO_ERROR) {
        FBLOG_WARN("Couldn't make a texture of " << pictureWidth_ << "x" << pictureHeight_ << ": GL error 0x"
                                                 << std::hex << error);
        closeLocked();
        return -2;
    }
    return 0;
}

int VideoGLFW::DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture)
{
    if (!picture || !picture->picture())
        return 0;
    boost::mutex::scoped_lock lock(classMutex());
    return drawLocked(picture->picture());
}

int VideoGLFW::drawLocked(const AVFrame* picture)
{
    if (!window_ || !videoContext_ || !texture_)
        return -1;
    // A picture of another size than the configured one is scaled to it.
    const int width = picture->width > 0 ? picture->width : videoContext_->width;
    const int height = picture->height > 0 ? picture->height : videoContext_->height;
    const int format = picture->format > AV_PIX_FMT_NONE ? picture->format : videoContext_->pix_fmt;
    if (!converter_->convert(picture, width, height, format, pictureWidth_, pictureHeight_))
        return -2;
    // Resized before the frame starts, so that it is drawn at the new size.
    if (resizeRequest_) {
        resizeRequest_ = false;
        window_->SetWindowSize(windowWidth_, windowHeight_);
    }
    if (!window_->MakeContextCurrent())
        return -3;
    if (windowWidth_ > 0 && windowHeight_ > 0)
        glViewport(0, 0, windowWidth_, windowHeight_);
    const ZoomView::Bounds shown = view_.bounds();
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Bottom and top swapped: the first row is at the top of the window.
    glOrtho(shown.left, shown.right, shown.bottom, shown.top, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();

    glBindTexture(GL_TEXTURE_2D, texture_);
    // Shown pixel for pixel, nearest and linear sampling give the same
    // picture; nearest costs a software GL driver much less.
    const bool onePerPixel =
        view_.factor() == 1.0f && windowWidth_ == pictureWidth_ && windowHeight_ == pictureHeight_;
    const GLint filter = onePerPixel ? GL_NEAREST : GL_LINEAR;
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH,
                  static_cast<GLint>(PictureConverter::rowStride(pictureWidth_) / PictureConverter::kBytesPerPixel));
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, pictureWidth_, pictureHeight_, GL_BGRA, GL_UNSIGNED_BYTE,
                    converter_->pixels());
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);
    glBegin(GL_QUADS);
    for (const auto& corner : kCorners) {
        glTexCoord2f(corner[0], corner[1]);
        glVertex3f(corner[0], corner[1], 0.0f);
    }
    glEnd();
    window_->SwapBuffers();
    // Another thread may draw next; this one has its own binding back.
    window_->ReleaseContext();
    return 0;
}

void VideoGLFW::ZoomIn(int, int)
{
    boost::mutex::scoped_lock lock(classMutex());
    view_.zoomIn();
}

void VideoGLFW::ZoomOut(int, int)
{
    boost::mutex::scoped_lock lock(classMutex());
    view_.zoomOut();
}

void VideoGLFW::ToggleFullScreen()
{
    boost::mutex::scoped_lock lock(classMutex());
    fullScreenRequest_ = true;
}

void VideoGLFW::ResizeWindow(int width, int height)
{
    boost::mutex::scoped_lock lock(classMutex());
    // Sizes travel as 16 bits; a negative one counts as none.
    windowWidth_ = std::clamp(width, 0, static_cast<int>(UINT16_MAX));
    windowHeight_ = std::clamp(height, 0, static_cast<int>(UINT16_MAX));
    resizeRequest_ = true;
}

void VideoGLFW::ClearScreen(int, int, int, int) {}

int VideoGLFW::CloseAPI()
{
    boost::mutex::scoped_lock lock(classMutex());
    closeLocked();
    return 0;
}

void VideoGLFW::closeLocked()
{
    if (window_) {
        if (texture_ && window_->MakeContextCurrent()) {
            glDeleteTextures(1, &texture_);
            window_->ReleaseContext();
        }
        window_.reset();
    }
    texture_ = 0;
    converter_.reset();
    videoContext_ = nullptr;
    resizeRequest_ = false;
    fullScreenRequest_ = false;
}

bool VideoGLFW::Resume()
{
    boost::mutex::scoped_lock lock(classMutex());
    view_.reset();
    return window_ && window_->Exists();
}

void VideoGLFW::onExpired(int) {}

void VideoGLFW::onWarning(int) {}

}  // namespace ZOR_Player
