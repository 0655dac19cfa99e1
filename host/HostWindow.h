#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <X11/Xlib.h>

// The window of one embedded element: a top-level window and the child window
// handed to the plug-in. On the child the host selects only exposure and
// structure events, leaving the input events to whoever draws into it.
class HostWindow {
public:
    enum class Change { Nothing, Exposed, Resized, ChildGone, CloseRequested };

    HostWindow(Display* display, int width, int height, const std::string& title);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    Window top() const { return top_; }
    Window child() const { return child_; }
    int width() const { return width_; }
    int height() const { return height_; }

    // What an event of this window changed; Nothing for other windows' events.
    Change handle(const XEvent& event);
    // The window's picture as 8-bit RGB rows. False with error set on failure.
    bool capture(std::vector<std::uint8_t>& rgb, int& width, int& height, std::string& error);

private:
    Display* display_;
    Window top_ = 0;
    Window child_ = 0;
    Atom deleteWindow_ = 0;
    int width_;
    int height_;
    bool childAlive_ = true;
};
