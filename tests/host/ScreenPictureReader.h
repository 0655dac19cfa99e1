#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

// Reads which picture of a time-coded recording is on screen in a window of
// an X display, as the user sees it (the screen's pixels over the window).
class ScreenPictureReader {
public:
    static constexpr int kNoPicture = -1;  // the window shows no readable picture
    static constexpr int kNoWindow = -2;   // no such window (yet)

    ScreenPictureReader(const std::string& display, std::string title);
    ~ScreenPictureReader();
    ScreenPictureReader(const ScreenPictureReader&) = delete;
    ScreenPictureReader& operator=(const ScreenPictureReader&) = delete;

    bool opened() const { return display_ != nullptr; }
    // The frame number on screen now, or kNoPicture / kNoWindow.
    int read();
    // The mean brightness (0 to 255) of what the screen shows over the
    // window now, or kNoWindow.
    int meanBrightness();
    // Reads every few milliseconds until test accepts a reading or the time is
    // up; answers the last reading.
    int waitFor(const std::function<bool(int)>& test, std::chrono::milliseconds within);
    // Reads for a while; answers the readable pictures seen, each change once.
    std::vector<int> watch(std::chrono::milliseconds during);
    // The readable picture on screen once it stayed for settle (a paused
    // player's), or kNoPicture when none did within the time.
    int steady(std::chrono::milliseconds settle, std::chrono::milliseconds within);

private:
    // The screen's pixels over the window, handed to use; false when there
    // is no window to read.
    bool withImage(const std::function<void(XImage*, int, int)>& use);

    Display* display_ = nullptr;
    std::string title_;
    Window window_ = 0;
};
