#include "VideoSDL.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <strings.h>

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <boost/thread/mutex.hpp>
#include <log4cplus/loggingmacros.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

#include "FrameworkLog.h"

namespace ZOR_Player {

namespace {

// One lock for every VideoSDL in the process; never destroyed.
boost::mutex& classMutex()
{
    static boost::mutex* m = new boost::mutex;
    return *m;
}

// Pointer, button, key, structure, crossing, focus and exposure events: SDL
// selects none of them on a window it did not create.
constexpr long kDockedEvents = PointerMotionMask | ButtonPressMask | ButtonReleaseMask | KeyPressMask |
                               KeyReleaseMask | StructureNotifyMask | EnterWindowMask | LeaveWindowMask |
                               FocusChangeMask | ExposureMask;

}  // namespace

VideoSDL::VideoSDL(boost::weak_ptr<IDisplayHost> plugin, std::string title)
    : plugin_(std::move(plugin)), title_(std::move(title)), logger_(log4cplus::Logger::getInstance("VideoSDL"))
{
    // The zoom cursor's picture is read now; SDL makes cursors only once its
    // video runs, in InitAPI. A missing or unreadable file leaves the arrow.
    if (boost::shared_ptr<IDisplayHost> host = plugin_.lock()) {
        const std::filesystem::path file =
            std::filesystem::path(host->getPluginPath()).parent_path() / kZoomCursorFile;
        if (!zoomCursorImage_.load(file.string()))
            LOG4CPLUS_WARN(logger_, "no zoom cursor in " << file.string() << "; the arrow is used");
    }
}

VideoSDL::~VideoSDL()
{
    try {
        if (dockedWindow_ || undockedWindow_ || watchdog_)
            CloseAPI();
        if (arrowCursor_)
            SDL_FreeCursor(arrowCursor_);
        if (zoomCursorHandle_)
            SDL_FreeCursor(zoomCursorHandle_);
    } catch (...) {
    }
}

void VideoSDL::warn(const char* source)
{
    FBLOG_WARN(source << ": " << SDL_GetError());
}

int VideoSDL::InitAPI(Platform::WindowHandle window)
{
    SDLlib::ReleaseAtThreadEnd();
    sdl_ = SDLlib::Instance();
    pluginWindow_ = window;
    dockedDriver_ = -1;
    undockedDriver_ = -1;
    ResetZoom();
    // SDL's X11 calls are not safe from two threads at once: two back-ends
    // starting together would race in the X libraries (the cursors' first
    // XRender query, one per display, is made by whoever comes first).
    boost::mutex::scoped_lock lock(classMutex());
    const int drivers = SDL_GetNumRenderDrivers();
    for (int i = 0; i < drivers; ++i) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(i, &info) != 0 || !info.name)
            continue;
        if (strcasecmp(info.name, "opengl") == 0)
            undockedDriver_ = i;
        if (strcasecmp(info.name, "direct3d") == 0)
            dockedDriver_ = i;
    }
    makeCursors();
    return 0;
}

int VideoSDL::ConfigAPI(tagRECT area, AVCodecContext* video, AVCodecContext*)
{
    // A display thread may configure a back-end another thread started: what
    // SDL keeps for this thread (its error text, the current GL context) goes
    // when this one ends.
    SDLlib::ReleaseAtThreadEnd();
    boost::mutex::scoped_lock lock(classMutex());
    if (!video || video->width <= 0 || video->height <= 0) {
        FBLOG_WARN("Couldn't create dockedwindow: no picture size");
        return -3;
    }
    videoContext_ = video;
    area_ = area;
    picture_ = SDL_Rect{0, 0, video->width, video->height};
    source_ = picture_;
    aspect_ = static_cast<float>(video->width) / static_cast<float>(video->height);
    areaRect_ = SDL_Rect{area.left, area.top, area.right - area.left, area.bottom - area.top};
    const int result = CreateDockedWindow(pluginWindow_);
    if (result < 1) {
        FBLOG_WARN("Couldn't create dockedwindow: " << SDL_GetError());
        return -3;
    }
    // The audio side opens here with the audio context once it exists.
    resetZoomLocked();
    return result;
}

int VideoSDL::CreateDockedWindow(Platform::WindowHandle window)
{
    destroyDocked();
    if (!sdl_ || !sdl_->videoReady() || !sdl_->WindowExists(window)) {
        // A window that went away is never handed to SDL: its GL set-up on a
        // missing drawable leaves the GL library unusable for later windows.
        if (!sdl_ || !sdl_->videoReady())
            SDL_SetError("SDL video is not running");
        else
            SDL_SetError("the plug-in window does not exist");
        warn("Couldn't set create window");
        return -3;
    }
    SDL_Window* docked = SDL_CreateWindowFrom(reinterpret_cast<const void*>(window));
    if (!docked) {
        warn("Couldn't set create window");
        return -3;
    }
    dockedGone_ = false;
    dockedXWindow_ = window;
    dockedWindow_ = docked;
    SDLlib::RegisterWindow(SDL_GetWindowID(docked), weak_from_this(), window);
    selectWindowEvents(docked);
    // Its destroy event is selected now; a window gone before that sends
    // none, so it is asked for once more.
    if (!sdl_->WindowExists(window))
        dockedGone_ = true;
    currentWindow_ = docked;

    SDL_Renderer* renderer = SDL_CreateRenderer(docked, dockedDriver_, SDL_RENDERER_ACCELERATED);
    if (!renderer)
        renderer = SDL_CreateRenderer(docked, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        warn("Couldn't set create renderer");
        destroyDocked();
        return -4;
    }
    dockedRenderer_ = renderer;
    currentRenderer_ = renderer;
    dockedTexture_ =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, picture_.w, picture_.h);
    if (!dockedTexture_)
        warn("SDLInit()");
    currentTexture_ = dockedTexture_;
    loadIcon(renderer);
    return 1;
}

void VideoSDL::selectWindowEvents(SDL_Window* window)
{
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) {
        warn("Couldn't select window events");
        return;
    }
    XSelectInput(info.info.x11.display, info.info.x11.window, kDockedEvents);
    XFlush(info.info.x11.display);
}

void VideoSDL::loadIcon(SDL_Renderer* renderer)
{
    boost::shared_ptr<IDisplayHost> host = plugin_.lock();
    if (!host)
        return;
    const std::string file =
        (std::filesystem::path(host->getPluginPath()).parent_path() / kIconFile).string();
    SDL_RWops* stream = SDL_RWFromFile(file.c_str(), "rb");
    if (!stream) {
        LOG4CPLUS_WARN(logger_, "no full-screen icon: " << SDL_GetError());
        return;
    }
    iconSurface_ = SDL_LoadBMP_RW(stream, 1);
    if (!iconSurface_) {
        LOG4CPLUS_WARN(logger_, "full-screen icon " << file << " unreadable: " << SDL_GetError());
        return;
    }
    iconTexture_ = SDL_CreateTextureFromSurface(renderer, iconSurface_);
    if (!iconTexture_)
        warn("SDLInit()");
}

void VideoSDL::destroyDocked()
{
    if (iconTexture_)
        SDL_DestroyTexture(iconTexture_);
    if (iconSurface_)
        SDL_FreeSurface(iconSurface_);
    iconTexture_ = nullptr;
    iconSurface_ = nullptr;
    // A window made from the plug-in's window: SDL forgets it and leaves the
    // X11 window to its owner.
    releaseWindow(dockedTexture_, dockedRenderer_, dockedWindow_);
    dockedXWindow_ = 0;
}

void VideoSDL::destroyUnDocked()
{
    releaseWindow(undockedTexture_, undockedRenderer_, undockedWindow_);
}

// Destroys one window with its renderer and texture, forgetting whichever of
// them is current.
void VideoSDL::releaseWindow(SDL_Texture*& texture, SDL_Renderer*& renderer, SDL_Window*& window)
{
    if (texture) {
        if (currentTexture_ == texture)
            currentTexture_ = nullptr;
        SDL_DestroyTexture(texture);
        texture = nullptr;
    }
    if (renderer) {
        if (currentRenderer_ == renderer)
            currentRenderer_ = nullptr;
        SDL_DestroyRenderer(renderer);
        renderer = nullptr;
    }
    if (window) {
        if (currentWindow_ == window)
            currentWindow_ = nullptr;
        if (focusAsked_ == window)
            focusAsked_ = nullptr;
        if (raised_ == window)
            raised_ = nullptr;
        SDLlib::UnregisterWindow(SDL_GetWindowID(window));
        SDL_DestroyWindow(window);
        window = nullptr;
    }
}

int VideoSDL::CreateUnDockedWindow()
{
    SDL_Rect bounds{0, 0, 0, 0};
    if (SDL_GetDisplayBounds(0, &bounds) != 0 || bounds.w <= 0 || bounds.h <= 0) {
        warn("Couldn't create undocked window");
        return -5;
    }
    const PictureConverter::Size size =
        PictureConverter::fitAspect(static_cast<int>(static_cast<float>(bounds.w) * kUndockedShare),
                                    static_cast<int>(static_cast<float>(bounds.h) * kUndockedShare), aspect_);
    SDL_Window* window = SDL_CreateWindow(title_.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, size.width,
                                          size.height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN);
    if (!window) {
        warn("Couldn't create undocked window");
        return -5;
    }
    undockedWindow_ = window;
    SDLlib::RegisterWindow(SDL_GetWindowID(window), weak_from_this());
    undockedRenderer_ = SDL_CreateRenderer(window, undockedDriver_, SDL_RENDERER_ACCELERATED);
    if (!undockedRenderer_) {
        warn("Couldn't create unDocked renderer");
        // Nothing half-made stays behind; the next picture tries again.
        destroyUnDocked();
        return -6;
    }
    undockedTexture_ = SDL_CreateTexture(undockedRenderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING,
                                         picture_.w, picture_.h);
    if (!undockedTexture_)
        warn("SDLInit()");
    // The docked window stays current until the undocked one is shown.
    return 1;
}

void VideoSDL::ShowUnDockedWindow(ZOR::WatchdogPtr& retired)
{
    if (watchdog_)
        retired.swap(watchdog_);
    watchdog_.reset();
    if (currentWindow_ && currentWindow_ != undockedWindow_)
        SDL_HideWindow(currentWindow_);
    currentWindow_ = undockedWindow_;
    currentRenderer_ = undockedRenderer_;
    currentTexture_ = undockedTexture_;
    if (currentRenderer_)
        SDL_RenderSetViewport(currentRenderer_, nullptr);
    boost::shared_ptr<ZOR::IWatchable> self;
    try {
        self = shared_from_this();
    } catch (const boost::bad_weak_ptr&) {
        LOG4CPLUS_WARN(logger_, "not held by a shared pointer: the undocked window has no watchdog");
    }
    if (self) {
        try {
            ZOR::WatchdogPtr watchdog(new ZOR::Watchdog(self, ++watchdogId_, true, kWatchdogTimeout));
            watchdog->start();
            watchdog_ = watchdog;
        } catch (const std::exception& e) {
            LOG4CPLUS_WARN(logger_, "no watchdog for the undocked window: " << e.what());
        }
    }
    SDL_ShowWindow(currentWindow_);
    undocked_ = true;
    dockRequest_ = false;
}

void VideoSDL::ShowDockedWindow(ZOR::WatchdogPtr& retired)
{
    if (watchdog_)
        retired.swap(watchdog_);
    watchdog_.reset();
    if (currentWindow_ && currentWindow_ != dockedWindow_)
        SDL_HideWindow(currentWindow_);
    currentWindow_ = dockedWindow_;
    currentRenderer_ = dockedRenderer_;
    currentTexture_ = dockedTexture_;
    // The docked renderer's viewport is reset at the next picture, on the
    // thread that draws: this may run on the watchdog's thread, and a GL
    // renderer is only used from the thread that holds its context.
    rebuildViewport_ = true;
    if (currentWindow_)
        SDL_ShowWindow(currentWindow_);
    dockRequest_ = false;
    undocked_ = false;
}

void VideoSDL::onExpired(int id)
{
    SDLlib::ReleaseAtThreadEnd();
    ZOR::WatchdogPtr retired;
    {
        boost::mutex::scoped_lock lock(classMutex());
        // Only the watchdog of the current undocking brings the docked window back.
        if (!watchdog_ || id != watchdogId_ || !undocked_)
            return;
        LOG4CPLUS_INFO(logger_, "no pictures for the undocked window: back to the docked window");
        ShowDockedWindow(retired);
    }
    if (retired)
        retired->stop();  // from inside its own callback: returns at once
}

void VideoSDL::onWarning(int) {}

void VideoSDL::OnWindowDestroyed(unsigned long window)
{
    if (window != 0 && window == dockedXWindow_.load())
        dockedGone_ = true;
}

void VideoSDL::ToggleFullScreen()
{
    boost::mutex::scoped_lock lock(classMutex());
    undockRequest_ = true;
}

void VideoSDL::ZoomIn(int x, int y)
{
    boost::mutex::scoped_lock lock(classMutex());
    if (zoomingIn_)
        return;
    zoomPointX_ = x;
    zoomPointY_ = y;
    zoomingIn_ = true;
}

void VideoSDL::ZoomOut(int, int)
{
    boost::mutex::scoped_lock lock(classMutex());
    if (!zoomingOut_)
        zoomingOut_ = true;
}

void VideoSDL::StopZoomIn()
{
    boost::mutex::scoped_lock lock(classMutex());
    zoomingIn_ = false;
}

void VideoSDL::StopZoomOut()
{
    boost::mutex::scoped_lock lock(classMutex());
    zoomingOut_ = false;
}

void VideoSDL::ResetZoom()
{
    boost::mutex::scoped_lock lock(classMutex());
    resetZoomLocked();
}

void VideoSDL::resetZoomLocked()
{
    if (!zoom_.zoomedIn() && !zoom_.zoomedBack())
        return;
    zoom_.reset();
    zoomingIn_ = false;
    zoomingOut_ = false;
    zoomPointX_ = zoomPointY_ = 0;
    source_ = picture_;
}

void VideoSDL::ZoomInStep()
{
    int ww = 0, wh = 0;
    if (currentWindow_)
        SDL_GetWindowSize(currentWindow_, &ww, &wh);
    if (!zoom_.zoomIn(zoomPointX_, zoomPointY_, picture_.w, picture_.h, ww, wh)) {
        zoomingIn_ = false;  // at the deepest step
        return;
    }
    const ZoomStepper::Part& part = *zoom_.shown();
    source_ = SDL_Rect{part.x, part.y, part.width, part.height};
}

void VideoSDL::ZoomOutStep()
{
    if (zoom_.depth() <= 1) {
        resetZoomLocked();
        return;
    }
    zoom_.zoomOut();
    const ZoomStepper::Part& part = *zoom_.shown();
    source_ = SDL_Rect{part.x, part.y, part.width, part.height};
}

void VideoSDL::ResizeWindow(int width, int height)
{
    boost::mutex::scoped_lock lock(classMutex());
    areaRect_ = SDL_Rect{0, 0, width, height};
    rebuildDocked_ = true;
}

void VideoSDL::ClearScreen(int, int, int, int) {}

int VideoSDL::DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture)
{
    SDLlib::ReleaseAtThreadEnd();
    if (sdl_)
        sdl_->Pump();
    if (!picture || !picture->picture())
        return 0;
    ZOR::WatchdogPtr retired;
    Drawing drawing;
    int result;
    {
        boost::mutex::scoped_lock lock(classMutex());
        result = prepareLocked(picture->picture(), drawing, retired);
    }
    // The colour conversion and scaling are this display's own work: a wall
    // of cameras converts on all its display threads at once, and only the
    // SDL calls below take turns. Drawing without the lock gains nothing with
    // Mesa's software GL, whose one rasterizer per process serves every
    // renderer in turn, and its fences and shader set-up race when several
    // threads draw at once.
    if (result == 0 && !converter_.convert(picture->picture(), drawing.width, drawing.height, drawing.format,
                                           drawing.shown, drawing.drawn.width, drawing.drawn.height))
        result = -1;
    if (result == 0) {
        boost::mutex::scoped_lock lock(classMutex());
        result = presentLocked(drawing, retired);
    }
    if (retired)
        retired->stop();
    return result;
}

PictureConverter::Region VideoSDL::shownRegion(int width, int height, int format) const
{
    // The source rectangle is in the configured picture size; a picture of
    // another size is read at the same place relative to its size.
    PictureConverter::Region region{source_.x, source_.y, source_.w, source_.h};
    if ((width != picture_.w || height != picture_.h) && picture_.w > 0 && picture_.h > 0) {
        const auto across = [](int value, int to, int from) {
            return static_cast<int>(static_cast<std::int64_t>(value) * to / from);
        };
        region = PictureConverter::Region{across(source_.x, width, picture_.w), across(source_.y, height, picture_.h),
                                          across(source_.w, width, picture_.w), across(source_.h, height, picture_.h)};
    }
    const PictureConverter::Region read = PictureConverter::readableRegion(width, height, format, region);
    // A view narrower than a pixel shows the whole picture.
    if (read.width <= 0 || read.height <= 0)
        return PictureConverter::Region{0, 0, width, height};
    return read;
}

PictureConverter::Size VideoSDL::drawnSize(int outputWidth, int outputHeight) const
{
    // Never larger than the texture, which has the configured picture size.
    PictureConverter::Size size{std::clamp(source_.w, 1, std::max(picture_.w, 1)),
                                std::clamp(source_.h, 1, std::max(picture_.h, 1))};
    if (outputWidth > 0)
        size.width = std::min(size.width, outputWidth);
    if (outputHeight > 0)
        size.height = std::min(size.height, outputHeight);
    return size;
}

int VideoSDL::copyInto(SDL_Texture* texture, const PictureConverter::Size& drawn)
{
    void* pixels = nullptr;
    int pitch = 0;
    int width = 0, height = 0;
    if (!texture || SDL_QueryTexture(texture, nullptr, nullptr, &width, &height) != 0)
        return -5;
    // Only the rows and columns converted go to the texture.
    const SDL_Rect rows{0, 0, std::min(drawn.width, width), std::min(drawn.height, height)};
    if (rows.w <= 0 || rows.h <= 0 || SDL_LockTexture(texture, &rows, &pixels, &pitch) != 0)
        return -5;
    converter_.copyRows(static_cast<std::uint8_t*>(pixels), pitch, rows.w, rows.h);
    SDL_UnlockTexture(texture);
    return 0;
}

int VideoSDL::prepareLocked(const AVFrame* picture, Drawing& drawing, ZOR::WatchdogPtr& retired)
{
    if (!videoContext_ || !currentWindow_)
        return -5;
    if (dockRequest_ && undocked_)
        ShowDockedWindow(retired);
    if (undockRequest_) {
        if (!undockedWindow_) {
            CreateUnDockedWindow();  // shown at the next picture; the request stays
        } else {
            ShowUnDockedWindow(retired);
            undockRequest_ = false;
        }
    }
    // A rebuild comes before the conversion, so that the picture lands in the
    // texture that is shown.
    drawing.rebuilt = false;
    if (rebuildDocked_) {
        if (!undocked_ && !skipNextRebuild_)
            CreateDockedWindow(pluginWindow_);
        rebuildViewport_ = true;
        rebuildDocked_ = false;
        skipNextRebuild_ = false;
        drawing.rebuilt = true;
    }

    if (zoomingIn_) {
        ZoomInStep();
        int ww = 0, wh = 0;
        if (currentWindow_) {
            SDL_GetWindowSize(currentWindow_, &ww, &wh);
            SDL_WarpMouseInWindow(currentWindow_, ww / 2, wh / 2);
        }
    } else if (zoomingOut_) {
        ZoomOutStep();
    }

    // The part of the picture shown is converted once, straight to the size
    // it is drawn at when the window is smaller; a window larger than it is
    // filled by the renderer.
    drawing.width = picture->width > 0 ? picture->width : videoContext_->width;
    drawing.height = picture->height > 0 ? picture->height : videoContext_->height;
    drawing.format = picture->format > AV_PIX_FMT_NONE ? picture->format : static_cast<int>(videoContext_->pix_fmt);
    drawing.shown = shownRegion(drawing.width, drawing.height, drawing.format);
    int outputWidth = 0, outputHeight = 0;
    if (!currentRenderer_ || SDL_GetRendererOutputSize(currentRenderer_, &outputWidth, &outputHeight) != 0)
        outputWidth = outputHeight = 0;
    drawing.drawn = drawnSize(outputWidth, outputHeight);
    return 0;
}

int VideoSDL::presentLocked(const Drawing& drawing, ZOR::WatchdogPtr& retired)
{
    // A close while the picture was converted leaves nothing to draw into.
    if (!videoContext_ || !currentWindow_)
        return -5;
    const PictureConverter::Size& drawn = drawing.drawn;
    const bool rebuilt = drawing.rebuilt;
    if (copyInto(currentTexture_, drawn) < 0) {
        warn("SDLInit()");
        if (!undocked_)
            return -5;
        ShowDockedWindow(retired);
        if (copyInto(currentTexture_, drawn) < 0)
            return -5;
    }
    if (watchdog_)
        watchdog_->kick();

    if (!currentRenderer_)
        return -5;
    // A docked window that another client destroyed is drawn into no more:
    // the GL driver may still write into the buffers it kept for it. Its end
    // is learnt from the window's destroy event, read with the other events.
    if (!undocked_ && dockedGone_.load())
        return -5;
    if (rebuildViewport_) {
        SDL_RenderSetViewport(currentRenderer_, nullptr);
        rebuildViewport_ = false;
    }
    SDL_RenderClear(currentRenderer_);
    const SDL_Rect converted{0, 0, drawn.width, drawn.height};
    if (SDL_RenderCopy(currentRenderer_, currentTexture_, &converted, nullptr) != 0 && !rebuilt) {
        if (zoom_.zoomedIn()) {
            ZoomOutStep();
        } else if (zoom_.zoomedBack()) {
            zoomPointX_ = source_.x;
            zoomPointY_ = source_.y;
            ZoomInStep();
        }
    }
    if (!undocked_ && iconShown_ && iconTexture_ && SDL_GetMouseFocus() == currentWindow_ && IsLiveMode()) {
        const SDL_Rect icon{areaRect_.w - 22, areaRect_.h - 22, 20, 20};
        SDL_RenderCopy(currentRenderer_, iconTexture_, nullptr, &icon);
    }
    setCursor();
    SDL_RenderPresent(currentRenderer_);
    return 0;
}

int VideoSDL::CloseAPI()
{
    SDLlib::ReleaseAtThreadEnd();
    ZOR::WatchdogPtr retired;
    {
        boost::mutex::scoped_lock lock(classMutex());
        if (watchdog_)
            retired.swap(watchdog_);
        resetZoomLocked();
        destroyUnDocked();
        destroyDocked();
        currentWindow_ = nullptr;
        currentRenderer_ = nullptr;
        currentTexture_ = nullptr;
        undocked_ = false;
        undockRequest_ = false;
        dockRequest_ = false;
        rebuildDocked_ = false;
    }
    if (retired)
        retired->stop();
    if (sdl_)
        sdl_->Sync();
    return 0;
}

bool VideoSDL::Resume()
{
    SDLlib::ReleaseAtThreadEnd();
    {
        boost::mutex::scoped_lock lock(classMutex());
        resetZoomLocked();
        undockRequest_ = false;
        if (undocked_)
            dockRequest_ = true;
        if (!dockedWindow_ || dockedGone_.load())
            return false;
    }
    return sdl_ && sdl_->WindowExists(dockedXWindow_.load());
}

void VideoSDL::makeCursors()
{
    if (!sdl_ || !sdl_->videoReady())
        return;
    if (!arrowCursor_)
        arrowCursor_ = SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW);
    if (!zoomCursorHandle_ && !zoomCursorImage_.empty()) {
        SDL_Surface* surface = SDL_CreateRGBSurfaceWithFormatFrom(
            const_cast<std::uint8_t*>(zoomCursorImage_.rgba().data()), zoomCursorImage_.width(),
            zoomCursorImage_.height(), 32, zoomCursorImage_.width() * 4, SDL_PIXELFORMAT_RGBA32);
        if (surface) {
            zoomCursorHandle_ = SDL_CreateColorCursor(surface, zoomCursorImage_.hotX(), zoomCursorImage_.hotY());
            SDL_FreeSurface(surface);
        }
        if (!zoomCursorHandle_)
            warn("Couldn't make the zoom cursor");
    }
}

void VideoSDL::setCursor()
{
    SDL_Cursor* wanted = zoomCursor_ && zoomCursorHandle_ ? zoomCursorHandle_ : arrowCursor_;
    if (wanted && SDL_GetCursor() != wanted)
        SDL_SetCursor(wanted);
}

bool VideoSDL::IsLiveMode()
{
    boost::shared_ptr<IDisplayHost> host = plugin_.lock();
    return host && host->getMode() == "live";
}

bool VideoSDL::GetUndocked()
{
    boost::mutex::scoped_lock lock(classMutex());
    return undocked_;
}

void VideoSDL::SetDockRequest(bool value)
{
    boost::mutex::scoped_lock lock(classMutex());
    dockRequest_ = value;
}

void VideoSDL::SetIconShown(bool value)
{
    boost::mutex::scoped_lock lock(classMutex());
    iconShown_ = value;
}

void VideoSDL::SetRebuildDocked(bool value)
{
    boost::mutex::scoped_lock lock(classMutex());
    rebuildDocked_ = value;
}

void VideoSDL::SetZoomingIn(bool value)
{
    boost::mutex::scoped_lock lock(classMutex());
    zoomingIn_ = value;
}

void VideoSDL::SetZoomingOut(bool value)
{
    boost::mutex::scoped_lock lock(classMutex());
    zoomingOut_ = value;
}

SDL_Window* VideoSDL::ownWindow(std::uint32_t windowId) const
{
    if (windowId == 0)
        return nullptr;
    for (SDL_Window* window : {dockedWindow_, undockedWindow_})
        if (window && SDL_GetWindowID(window) == windowId)
            return window;
    return nullptr;
}

bool VideoSDL::InIconArea(int x, int y)
{
    boost::mutex::scoped_lock lock(classMutex());
    if (!currentWindow_)
        return false;
    int width = 0, height = 0;
    SDL_GetWindowSize(currentWindow_, &width, &height);
    return x > width - kIconHotWidth && y > height - kIconHotHeight;
}

bool VideoSDL::WindowSize(std::uint32_t windowId, int& width, int& height)
{
    boost::mutex::scoped_lock lock(classMutex());
    SDL_Window* window = ownWindow(windowId);
    if (!window)
        return false;
    SDL_GetWindowSize(window, &width, &height);
    return true;
}

void VideoSDL::setZoomCursorFlag(bool zoom)
{
    boost::mutex::scoped_lock lock(classMutex());
    if (!currentWindow_)
        return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(currentWindow_, &info))
        return;
    zoomCursor_ = zoom;
    setCursor();
}

void VideoSDL::SetZoomCursor()
{
    setZoomCursorFlag(true);
}

void VideoSDL::SetArrowCursor()
{
    setZoomCursorFlag(false);
}

void VideoSDL::FocusAndRaise(std::uint32_t windowId)
{
    boost::mutex::scoped_lock lock(classMutex());
    // A window that is not shown would refuse the focus with an X error.
    if (currentWindow_ && focusAsked_ != currentWindow_ && SDL_GetKeyboardFocus() != currentWindow_ &&
        (SDL_GetWindowFlags(currentWindow_) & SDL_WINDOW_SHOWN)) {
        SDL_SysWMinfo info;
        SDL_VERSION(&info.version);
        if (SDL_GetWindowWMInfo(currentWindow_, &info) && info.subsystem == SDL_SYSWM_X11) {
            // One that went away meanwhile fails with an error that SDLlib's
            // X error handler survives.
            XSetInputFocus(info.info.x11.display, info.info.x11.window, RevertToParent, CurrentTime);
            XFlush(info.info.x11.display);
            focusAsked_ = currentWindow_;
            ++focusRequests_;
        }
    }
    raiseLocked(windowId);
}

void VideoSDL::Raise(std::uint32_t windowId)
{
    boost::mutex::scoped_lock lock(classMutex());
    raiseLocked(windowId);
}

void VideoSDL::raiseLocked(std::uint32_t windowId)
{
    SDL_Window* window = ownWindow(windowId);
    if (window && raised_ != window) {
        SDL_RaiseWindow(window);
        raised_ = window;
        ++focusRequests_;
    }
}

void VideoSDL::ForgetFocus()
{
    boost::mutex::scoped_lock lock(classMutex());
    focusAsked_ = nullptr;
    raised_ = nullptr;
}

VideoSDL::EventFlags VideoSDL::GetEventFlags()
{
    boost::mutex::scoped_lock lock(classMutex());
    return EventFlags{zoomCursor_,  iconShown_, zoomingIn_,     zoomingOut_,   zoom_.zoomedIn(), undockRequest_,
                      dockRequest_, undocked_,  rebuildDocked_, zoom_.depth(), focusRequests_};
}

}  // namespace ZOR_Player
