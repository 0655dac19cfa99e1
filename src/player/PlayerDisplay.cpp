/*
 * Wraps the player's display back-end and tracks its binding to a window. InitAPI binds to the
 * window handle kept last, ConfigAPI describes the pictures through a codec context, and CloseAPI
 * ends the binding once. Configure reuses a configured binding when the window, area and geometry
 * are unchanged and the back-end resumes; otherwise it rebuilds the binding. The control methods
 * forward to the back-end and do nothing without one.
 */
#include "PlayerDisplay.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "DisplayCatalogue.h"

namespace ZOR_Player {

PlayerDisplay::PlayerDisplay(const boost::weak_ptr<IDisplayHost>& host, const std::string& title, int backendId)
    : backend_(DisplayCatalogue::make(backendId, host, title))
{
}

PlayerDisplay::PlayerDisplay(const VideoPtr& backend) : backend_(backend) {}

PlayerDisplay::~PlayerDisplay()
{
    avcodec_free_context(&context_);
}

tagRECT PlayerDisplay::AreaOf(int x, int y, int width, int height)
{
    tagRECT area;
    // Each coordinate is cut to 16 bits; right and bottom are the sums, so (10, 20, 640, 480)
    // gives 10, 20, 650, 500.
    area.left = static_cast<std::uint16_t>(x);
    area.top = static_cast<std::uint16_t>(y);
    area.right = static_cast<std::uint16_t>(x + width);
    area.bottom = static_cast<std::uint16_t>(y + height);
    return area;
}

void PlayerDisplay::SetWindowHandle(Platform::WindowHandle window)
{
    if (window)
        window_ = window;
}

int PlayerDisplay::InitAPI()
{
    if (!backend_)
        return -1;
    // The handle is loaded once, so the back-end gets the same value that is then recorded as
    // boundWindow_, even if SetWindowHandle runs meanwhile.
    const Platform::WindowHandle window = window_;
    const int r = backend_->InitAPI(window);
    if (r >= 0) {
        boundWindow_ = window;
        configured_ = false;
        bound_ = true;
    }
    return r;
}

namespace {

bool sameArea(const tagRECT& a, const tagRECT& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

}  // namespace

int PlayerDisplay::Configure(const tagRECT& area, const PictureCopier::Geometry& picture)
{
    if (!backend_)
        return -1;
    // A handle that has changed since InitAPI means the binding belongs to an old window, so it is
    // closed and bound afresh below.
    if (bound_ && boundWindow_ != window_.load()) {
        CloseAPI();
    } else if (bound_ && configured_ && sameArea(area, area_) && picture == picture_) {
        if (backend_->Resume())
            return 0;
        CloseAPI();
    }
    if (!bound_) {
        const int r = InitAPI();
        if (r < 0)
            return r;
    }
    return ConfigAPI(area, picture);
}

int PlayerDisplay::ConfigAPI(const tagRECT& area, const PictureCopier::Geometry& picture)
{
    if (!backend_)
        return -1;
    // The back-end keeps the context it is given: the one before it goes only
    // once the new one is in place.
    AVCodecContext* context = avcodec_alloc_context3(nullptr);
    if (!context) {
        CloseAPI();
        return -1;
    }
    context->width = picture.width;
    context->height = picture.height;
    context->pix_fmt = picture.format;
    configured_ = false;
    const int r = backend_->ConfigAPI(area, context, nullptr);
    // The previous context is freed only after the back-end has taken the new one, and the new one
    // is kept even when configuring fails, so the back-end is not left holding a freed context.
    avcodec_free_context(&context_);
    context_ = context;
    if (r < 0) {
        CloseAPI();
        return r;
    }
    configured_ = true;
    area_ = area;
    picture_ = picture;
    return r;
}

int PlayerDisplay::CloseAPI()
{
    // exchange lets only one caller take the close of a binding, even if two callers reach this
    // line.
    if (!backend_ || !bound_.exchange(false))
        return 0;
    configured_ = false;
    return backend_->CloseAPI();
}

int PlayerDisplay::DisplayImage(const ZOR::CAVFramePtr& picture)
{
    return backend_ ? backend_->DisplayImage(picture) : 0;
}

void PlayerDisplay::Resize(int width, int height)
{
    if (backend_)
        backend_->ResizeWindow(width, height);
}

void PlayerDisplay::ClearScreen()
{
    if (backend_)
        backend_->ClearScreen(kClearRed, kClearGreen, kClearBlue, kClearAlpha);
}

void PlayerDisplay::Redraw()
{
    if (backend_)
        backend_->ToggleFullScreen();
}

void PlayerDisplay::BeginZoom(int x, int y)
{
    if (backend_)
        backend_->ZoomIn(x, y);
}

void PlayerDisplay::ResetZoom()
{
    if (backend_)
        backend_->ResetZoom();
}

void PlayerDisplay::EndZoom(int x, int y)
{
    if (backend_)
        backend_->ZoomOut(x, y);
}

void PlayerDisplay::VideoHintA()
{
    if (backend_)
        backend_->StopZoomIn();
}

void PlayerDisplay::VideoHintB()
{
    if (backend_)
        backend_->StopZoomOut();
}

}  // namespace ZOR_Player
