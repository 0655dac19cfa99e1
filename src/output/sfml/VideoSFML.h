#pragma once
// SFML before any X11 header: Xlib's macros clash with SFML's names.
#include <SFML/Graphics/Color.hpp>
#include <SFML/Window/VideoMode.hpp>

#include <cstdint>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <log4cplus/logger.h>

#include "IDisplayHost.h"
#include "PictureConverter.h"
#include "SFMLlib.h"
#include "VideoBase.h"

namespace sf {
class RenderWindow;
class Sprite;
class Texture;
class View;
}

namespace ZOR_Player {

// The SFML display back-end: an SFML render window made on the plug-in's X11
// window (docked), one texture of the configured picture size shown through a
// sprite scaled to the view, and on request a titled desktop window fitted to
// the area's aspect (undocked) that is drawn into until the user closes it.
// SFML's error stream goes to the plug-in's error console while the back-end
// has a window. It has no zoom.
//
// InitAPI, ConfigAPI, DisplayImage and CloseAPI come from the player's
// display thread; ToggleFullScreen, ResizeWindow and ClearScreen from the
// browser's. Every operation takes the class mutex (one for every VideoSFML);
// a window is activated on the calling thread only while a call draws into
// it, so that any thread may draw next.
class VideoSFML : public VideoBase {
public:
    static constexpr unsigned int kDesktopBitsPerPixel = 32;
    // Context settings of both windows: no depth, stencil or antialiasing, GL 2.0.
    static constexpr unsigned int kGlMajor = 2;
    static constexpr unsigned int kGlMinor = 0;

    VideoSFML(boost::weak_ptr<IDisplayHost> plugin, std::string title);
    ~VideoSFML() override;
    VideoSFML(const VideoSFML&) = delete;
    VideoSFML& operator=(const VideoSFML&) = delete;

    // The desktop window's size: the desktop reduced to the aspect (area width /
    // area height), the other side truncated.
    static PictureConverter::Size desktopWindowSize(int desktopWidth, int desktopHeight, float aspect);

    int DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture) override;
    void ToggleFullScreen() override;
    int InitAPI(Platform::WindowHandle window) override;
    int ConfigAPI(tagRECT area, AVCodecContext* video, AVCodecContext* audio) override;
    int CloseAPI() override;
    // The configuration is kept; an open desktop window closes and the
    // pictures go to the plug-in's window again. False when the plug-in
    // window the docked window was made on is gone, or there is no window.
    bool Resume() override;
    void ResizeWindow(int width, int height) override;
    void ClearScreen(int red, int green, int blue, int alpha) override;

    // Whether the desktop window is the drawing target. Any thread.
    bool IsUndocked();

private:
    struct Rect {
        int x = 0, y = 0, width = 0, height = 0;
    };

    // Each with the class mutex held.
    int displayLocked(const AVFrame* picture);
    bool convert(const AVFrame* picture);
    void openDesktopWindow();
    void pollEvents();
    void dockAgain();
    void rebuild();
    void clearWith(const sf::Color& colour);
    void closeLocked();
    void restoreErrorStream();

    Platform::WindowHandle pluginWindow_ = 0;
    boost::weak_ptr<IDisplayHost> plugin_;
    sf::RenderWindow* currentWindow_ = nullptr;  // one of the two below
    std::unique_ptr<sf::RenderWindow> dockedWindow_;
    std::unique_ptr<sf::RenderWindow> desktopWindow_;
    sf::VideoMode desktopMode_;
    std::string title_;
    Rect view_;
    Rect areaRect_;
    float aspect_ = 1.0f;
    std::unique_ptr<sf::Texture> texture_;
    std::unique_ptr<PictureConverter> scaler_;
    bool rebuildRequest_ = false;
    bool fullScreenRequest_ = false;
    bool undocked_ = false;
    std::unique_ptr<sf::Sprite> sprite_;
    std::unique_ptr<sf::View> sfView_;
    sf::Color clearColour_ = sf::Color::Black;

    // Each picture in RGBA of the configured size; rows first converted
    // rowStride apart (the scaler writes past a row's end), then packed.
    std::vector<std::uint8_t> rgba_;

    // SFML's error stream while redirected: the console it points at (kept
    // alive) and the buffer it had before.
    boost::shared_ptr<std::streambuf> console_;
    std::streambuf* previousErrorBuffer_ = nullptr;
    bool errorStreamRedirected_ = false;

    SFMLlibPtr sfml_;
    log4cplus::Logger logger_;
};

}  // namespace ZOR_Player
