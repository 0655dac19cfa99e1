/*
 * Draws decoded pictures with SFML, either into a render window made on the plug-in's X11 window
 * or, after a full-screen request, into a desktop window sized to the area's aspect that docks
 * back when closed or at Resume. InitAPI makes the docked window and ConfigAPI records the codec
 * contexts and the area. Each DisplayImage converts the frame to packed RGBA of the configured
 * size, acts on pending requests (full screen, window events, rebuild) and draws a sprite scaled
 * to the view. Every VideoSFML shares one mutex: calls from other threads only set flags that the
 * next picture acts on. A window is active only while it is drawn into, and the docked window
 * stops being drawn into once SFMLlib reports the plug-in window gone.
 */
#include "VideoSFML.h"

// SFML before any X11 header: Xlib's macros clash with SFML's names.
#include <SFML/Graphics/RenderWindow.hpp>
#include <SFML/Graphics/Sprite.hpp>
#include <SFML/Graphics/Texture.hpp>
#include <SFML/Graphics/View.hpp>
#include <SFML/System/Err.hpp>
#include <SFML/Window/Event.hpp>

#include <cstring>
#include <exception>
#include <iostream>

#include <boost/thread/mutex.hpp>
#include <log4cplus/loggingmacros.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "FrameworkLog.h"

namespace ZOR_Player {

namespace {

// One lock for every VideoSFML in the process; never destroyed.
boost::mutex& classMutex()
{
    static boost::mutex* m = new boost::mutex;
    return *m;
}

sf::ContextSettings windowSettings()
{
    // Depth, stencil and antialiasing are all zero; only the GL version is asked for.
    return sf::ContextSettings(0, 0, 0, VideoSFML::kGlMajor, VideoSFML::kGlMinor);
}

const sf::Color kOpaqueBlack(0, 0, 0, 255);

}  // namespace

VideoSFML::VideoSFML(boost::weak_ptr<IDisplayHost> plugin, std::string title)
    : plugin_(std::move(plugin)), title_(std::move(title)), logger_(log4cplus::Logger::getInstance("VideoSFML"))
{
}

// closeLocked may meet SFML or X failures; they are swallowed so that destruction never throws.
VideoSFML::~VideoSFML()
{
    try {
        boost::mutex::scoped_lock lock(classMutex());
        closeLocked();
    } catch (...) {
    }
}

// A non-positive width or height from fitAspect means no fitting size; both callers then leave the
// window as it is.
PictureConverter::Size VideoSFML::desktopWindowSize(int desktopWidth, int desktopHeight, float aspect)
{
    return PictureConverter::fitAspect(desktopWidth, desktopHeight, aspect);
}

// Returns -1 when SFML cannot draw, the plug-in window does not exist or SFML cannot wrap it; 0
// otherwise. The window is watched before the render window is made, so X errors met during
// creation already mark it gone.
int VideoSFML::InitAPI(Platform::WindowHandle window)
{
    boost::mutex::scoped_lock lock(classMutex());
    // Called again without a close: the old windows go first.
    closeLocked();
    pluginWindow_ = window;
    sfml_ = SFMLlib::Instance();
    if (!sfml_->ready())
        return -1;
    if (!sfml_->WindowExists(window)) {
        FBLOG_WARN("SFML: the plug-in window 0x" << std::hex << window << " does not exist");
        return -1;
    }
    // SFML's complaints go to the plug-in's error console while it is there.
    if (boost::shared_ptr<IDisplayHost> host = plugin_.lock()) {
        boost::shared_ptr<std::streambuf> console = host->getErrorConsole();
        if (console) {
            // The buffer in place before is kept so restoreErrorStream can put it back.
            previousErrorBuffer_ = sf::err().rdbuf(console.get());
            console_ = console;
            errorStreamRedirected_ = true;
        }
    }
    try {
        SFMLlib::WatchWindow(window);
        dockedWindow_.reset(new sf::RenderWindow(static_cast<sf::WindowHandle>(window), windowSettings()));
        currentWindow_ = dockedWindow_.get();
        // Left inactive so that whichever thread draws next can make it current.
        currentWindow_->setActive(false);
    } catch (const std::exception& e) {
        FBLOG_WARN("SFML: no window on the plug-in window: " << e.what());
        // This undoes the watch and the error-stream redirection made above.
        closeLocked();
        return -1;
    }
    return 0;
}

int VideoSFML::ConfigAPI(tagRECT area, AVCodecContext* video, AVCodecContext* audio)
{
    boost::mutex::scoped_lock lock(classMutex());
    if (!video || video->width <= 0 || video->height <= 0) {
        FBLOG_WARN("SFML: no picture size");
        return -1;
    }
    videoContext_ = video;
    audioContext_ = audio;
    area_ = area;
    // Read as unsigned 16-bit values; an area whose right or bottom edge is
    // not past its left or top is degenerate.
    const int left = static_cast<std::uint16_t>(area.left), top = static_cast<std::uint16_t>(area.top);
    const int right = static_cast<std::uint16_t>(area.right), bottom = static_cast<std::uint16_t>(area.bottom);
    areaRect_ = Rect{left, top, right - left, bottom - top};
    if (areaRect_.width > 0 && areaRect_.height > 0) {
        aspect_ = static_cast<float>(areaRect_.width) / static_cast<float>(areaRect_.height);
        view_ = areaRect_;
    } else {
        // Nothing to take an aspect or a view from: the picture's own.
        aspect_ = static_cast<float>(video->width) / static_cast<float>(video->height);
        view_ = Rect{0, 0, video->width, video->height};
    }
    // The texture is sized from the configured picture, so it must be made again at the next
    // picture.
    rebuildRequest_ = true;
    return 0;
}

int VideoSFML::DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture)
{
    // An empty frame counts as shown and takes no lock.
    if (!picture || !picture->picture())
        return 0;
    boost::mutex::scoped_lock lock(classMutex());
    try {
        lastPicture_ = picture;
        return displayLocked(picture->picture());
    } catch (const std::exception& e) {
        FBLOG_WARN("SFML: picture not shown: " << e.what());
        // The window is left inactive so the next call can make it current again.
        if (currentWindow_)
            currentWindow_->setActive(false);
        return -1;
    }
}

int VideoSFML::displayLocked(const AVFrame* picture)
{
    if (!currentWindow_ || !videoContext_)
        return -1;
    // While docked, a plug-in window named by an X error is never drawn into again.
    if (!undocked_ && SFMLlib::WindowGone(pluginWindow_))
        return -1;
    // Converting comes before activation, so a failed conversion leaves no window active.
    if (!convert(picture))
        return -1;
    if (!currentWindow_->setActive(true)) {
        FBLOG_WARN("SFML: the window cannot be drawn into");
        return -1;
    }
    // The full-screen switch comes before polling, so the new window's events are read now, and
    // before rebuilding, so the texture and view belong to the window that is current.
    if (fullScreenRequest_)
        openDesktopWindow();
    pollEvents();
    // Docking back in pollEvents can leave no current window when there is no docked window.
    if (!currentWindow_)
        return -1;
    if (rebuildRequest_)
        rebuild();
    int result = -1;
    if (texture_ && sprite_) {
        texture_->update(rgba_.data());
        currentWindow_->clear(kOpaqueBlack);
        currentWindow_->draw(*sprite_);
        currentWindow_->display();
        result = 0;
    }
    currentWindow_->setActive(false);
    return result;
}

bool VideoSFML::convert(const AVFrame* picture)
{
    // Always to the configured size, whatever size the picture has: the
    // texture has that size, and the picture is read as its own says.
    const int outWidth = videoContext_->width, outHeight = videoContext_->height;
    // A frame that does not state its size or format is read with the configured ones.
    const int width = picture->width > 0 ? picture->width : outWidth;
    const int height = picture->height > 0 ? picture->height : outHeight;
    const int format = picture->format > AV_PIX_FMT_NONE ? picture->format : videoContext_->pix_fmt;
    const std::size_t stride = PictureConverter::rowStride(outWidth);
    const std::size_t packed = static_cast<std::size_t>(outWidth) * PictureConverter::kBytesPerPixel;
    // kTailSlack extra bytes follow the last row.
    const std::size_t needed = stride * static_cast<std::size_t>(outHeight) + PictureConverter::kTailSlack;
    // Made once per size and then reused.
    if (rgba_.size() < needed)
        rgba_.resize(needed);
    // Made lazily; ResizeWindow and closeLocked drop it so it is made again.
    if (!scaler_)
        scaler_.reset(new PictureConverter);
    std::uint8_t* const planes[4] = {rgba_.data(), nullptr, nullptr, nullptr};
    const int lineSizes[4] = {static_cast<int>(stride), 0, 0, 0};
    if (!scaler_->scale(picture, width, height, format, planes, lineSizes, outWidth, outHeight, AV_PIX_FMT_RGBA,
                        SWS_BILINEAR))
        return false;
    // The texture takes rows back to back; moving each row down to its packed
    // place in order never overwrites a row not yet moved.
    if (stride != packed)
        for (int y = 1; y < outHeight; ++y)
            std::memmove(rgba_.data() + y * packed, rgba_.data() + y * stride, packed);
    return true;
}

// Called from displayLocked with the current window active. When there is no fitting size, the
// request is dropped and the docked window stays current. When the desktop window cannot be made,
// the window current before is made active again, so the picture still shows there.
void VideoSFML::openDesktopWindow()
{
    fullScreenRequest_ = false;
    clearWith(kOpaqueBlack);
    desktopMode_ = sf::VideoMode::getDesktopMode();
    const PictureConverter::Size size = desktopWindowSize(static_cast<int>(desktopMode_.width),
                                                          static_cast<int>(desktopMode_.height), aspect_);
    if (size.width <= 0 || size.height <= 0)
        return;
    currentWindow_->setActive(false);
    if (desktopWindow_) {
        // Asked again while undocked: the window is made anew.
        currentWindow_ = dockedWindow_.get();
        desktopWindow_->close();
        desktopWindow_.reset();
    }
    try {
        desktopWindow_.reset(new sf::RenderWindow(
            sf::VideoMode(static_cast<unsigned>(size.width), static_cast<unsigned>(size.height), kDesktopBitsPerPixel),
            title_, sf::Style::Titlebar | sf::Style::Resize | sf::Style::Close, windowSettings()));
    } catch (const std::exception& e) {
        FBLOG_WARN("SFML: no desktop window: " << e.what());
        desktopWindow_.reset();
    }
    if (!desktopWindow_ || !desktopWindow_->isOpen()) {
        desktopWindow_.reset();
        currentWindow_->setActive(true);
        return;
    }
    currentWindow_ = desktopWindow_.get();
    currentWindow_->setActive(true);
    view_ = Rect{0, 0, size.width, size.height};
    undocked_ = true;
    rebuildRequest_ = true;
    clearWith(kOpaqueBlack);
}

void VideoSFML::pollEvents()
{
    sf::Event event;
    // Closing docks back, and polling stops at once because the current window has changed; the
    // docked window's events wait for the next picture.
    while (currentWindow_ && currentWindow_->pollEvent(event)) {
        switch (event.type) {
        case sf::Event::Closed:
            // Only the desktop window can be closed by the user.
            if (undocked_) {
                dockAgain();
                return;
            }
            break;
        case sf::Event::GainedFocus:
            std::cout << "The window gained focus." << std::endl;
            break;
        case sf::Event::LostFocus:
            std::cout << "The window lost focus." << std::endl;
            break;
        case sf::Event::Resized:
            // The desktop window keeps the area's aspect; the plug-in's
            // window is the host's to size.
            if (undocked_) {
                const sf::Vector2u now = currentWindow_->getSize();
                const PictureConverter::Size fitted =
                    desktopWindowSize(static_cast<int>(now.x), static_cast<int>(now.y), aspect_);
                // The size is set only when it differs from the fitted one, so a window that
                // already fits is not resized again.
                if (fitted.width > 0 && fitted.height > 0 &&
                    (static_cast<unsigned>(fitted.width) != now.x || static_cast<unsigned>(fitted.height) != now.y))
                    currentWindow_->setSize(
                        sf::Vector2u(static_cast<unsigned>(fitted.width), static_cast<unsigned>(fitted.height)));
            }
            break;
        default:
            break;
        }
    }
}

// Called only while undocked, with the desktop window current and active; it leaves the docked
// window active for its caller. The view returns to the area, or to the picture's size when the
// area is degenerate.
void VideoSFML::dockAgain()
{
    currentWindow_->setActive(false);
    currentWindow_ = dockedWindow_.get();
    desktopWindow_->close();
    desktopWindow_.reset();
    undocked_ = false;
    view_ = areaRect_.width > 0 && areaRect_.height > 0
                ? areaRect_
                : Rect{0, 0, videoContext_ ? videoContext_->width : 0, videoContext_ ? videoContext_->height : 0};
    rebuildRequest_ = true;
    if (currentWindow_) {
        currentWindow_->setActive(true);
        clearWith(kOpaqueBlack);
    }
}

// The view and sprite are freed before the texture they draw. When no texture can be made,
// rebuildRequest_ stays set and displayLocked returns -1 until a later rebuild succeeds. Scale
// example: a 640x480 picture in a 1280x720 view scales by 2.0 and 1.5.
void VideoSFML::rebuild()
{
    sfView_.reset();
    sprite_.reset();
    texture_.reset();
    const int width = videoContext_->width, height = videoContext_->height;
    std::unique_ptr<sf::Texture> texture(new sf::Texture);
    if (!texture->create(static_cast<unsigned>(width), static_cast<unsigned>(height))) {
        FBLOG_WARN("SFML: no texture of " << width << "x" << height);
        return;  // asked again at the next picture
    }
    rebuildRequest_ = false;
    texture_ = std::move(texture);
    texture_->setSmooth(true);
    sprite_.reset(new sf::Sprite(*texture_));
    sprite_->setScale(static_cast<float>(view_.width) / static_cast<float>(width),
                      static_cast<float>(view_.height) / static_cast<float>(height));
    sfView_.reset(new sf::View(sf::FloatRect(0.0f, 0.0f, static_cast<float>(view_.width),
                                             static_cast<float>(view_.height))));
    sfView_->setViewport(sf::FloatRect(0.0f, 0.0f, 1.0f, 1.0f));
    currentWindow_->setView(*sfView_);
}

// Needs the current window active; the cleared frame is shown at once.
void VideoSFML::clearWith(const sf::Color& colour)
{
    currentWindow_->clear(colour);
    currentWindow_->display();
}

// Only flags are set: the switch happens in the drawing thread at the next picture.
void VideoSFML::ToggleFullScreen()
{
    boost::mutex::scoped_lock lock(classMutex());
    fullScreenRequest_ = true;
    rebuildRequest_ = true;
}

// The new view size takes effect through the sprite scale at the next rebuild.
void VideoSFML::ResizeWindow(int width, int height)
{
    boost::mutex::scoped_lock lock(classMutex());
    view_.width = width;
    view_.height = height;
    scaler_.reset();
    rebuildRequest_ = true;
}

void VideoSFML::ClearScreen(int red, int green, int blue, int alpha)
{
    boost::mutex::scoped_lock lock(classMutex());
    // The colour is stored even when nothing can be cleared now.
    clearColour_ = sf::Color(static_cast<sf::Uint8>(red), static_cast<sf::Uint8>(green), static_cast<sf::Uint8>(blue),
                             static_cast<sf::Uint8>(alpha));
    if (!currentWindow_ || (!undocked_ && SFMLlib::WindowGone(pluginWindow_)))
        return;
    try {
        if (!currentWindow_->setActive(true))
            return;
        clearWith(clearColour_);
        currentWindow_->setActive(false);
    } catch (const std::exception& e) {
        FBLOG_WARN("SFML: screen not cleared: " << e.what());
    }
}

int VideoSFML::CloseAPI()
{
    boost::mutex::scoped_lock lock(classMutex());
    try {
        closeLocked();
    } catch (const std::exception& e) {
        FBLOG_WARN("SFML: close: " << e.what());
    }
    // Close failures are logged only; the answer is always 0.
    return 0;
}

bool VideoSFML::Resume()
{
    boost::mutex::scoped_lock lock(classMutex());
    // False when nothing was opened or the plug-in window is gone.
    if (!currentWindow_ || SFMLlib::WindowGone(pluginWindow_))
        return false;
    // A run starts in the plug-in's window.
    fullScreenRequest_ = false;
    try {
        // Docking needs the desktop window active; when it cannot be made active, the view stays
        // undocked.
        if (undocked_ && currentWindow_->setActive(true)) {
            dockAgain();
            if (currentWindow_)
                currentWindow_->setActive(false);
        }
    } catch (const std::exception& e) {
        FBLOG_WARN("SFML: resume: " << e.what());
        return false;
    }
    return currentWindow_ != nullptr;
}

bool VideoSFML::IsUndocked()
{
    boost::mutex::scoped_lock lock(classMutex());
    return undocked_;
}

void VideoSFML::closeLocked()
{
    // When the docked window is current and its plug-in window is gone, no activation is tried.
    const bool dockedGone = SFMLlib::WindowGone(pluginWindow_);
    // The texture goes while a window of ours is active here, as it was made.
    const bool active = currentWindow_ && !(currentWindow_ == dockedWindow_.get() && dockedGone) &&
                        currentWindow_->setActive(true);
    sfView_.reset();
    sprite_.reset();
    texture_.reset();
    if (active)
        currentWindow_->setActive(false);
    currentWindow_ = nullptr;
    if (desktopWindow_) {
        desktopWindow_->close();
        desktopWindow_.reset();
    }
    if (dockedWindow_) {
        dockedWindow_->close();
        dockedWindow_.reset();
    }
    // What SFML sent for the windows is handled before the plug-in window
    // stops being watched; one that went away stays watched (its slot is
    // taken up again when a window of that id is drawn into).
    if (sfml_)
        sfml_->Sync();
    if (pluginWindow_ && !SFMLlib::WindowGone(pluginWindow_))
        SFMLlib::UnwatchWindow(pluginWindow_);
    undocked_ = false;
    fullScreenRequest_ = false;
    rebuildRequest_ = false;
    scaler_.reset();
    // Swapping with an empty vector releases the memory; clear would keep it.
    std::vector<std::uint8_t>().swap(rgba_);
    restoreErrorStream();
}

// Does nothing unless InitAPI redirected SFML's error stream.
void VideoSFML::restoreErrorStream()
{
    if (!errorStreamRedirected_)
        return;
    // Only while it still points at our console: whoever redirected it since
    // keeps it.
    if (sf::err().rdbuf() == console_.get())
        sf::err().rdbuf(previousErrorBuffer_);
    previousErrorBuffer_ = nullptr;
    console_.reset();
    errorStreamRedirected_ = false;
}

}  // namespace ZOR_Player
