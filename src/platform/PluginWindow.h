#pragma once
#include "PluginEventSource.h"

namespace FB {

// The native window the host gives a plug-in: an X11 window id on the host's
// display. The host owns the window and sends its events through this object.
class PluginWindow : public PluginEventSource {
public:
    using WindowId = unsigned long;  // X11 Window

    explicit PluginWindow(WindowId window, int width = 0, int height = 0);
    ~PluginWindow() override;

    WindowId getWindow() const { return window_; }
    int getWindowWidth() const { return width_; }
    int getWindowHeight() const { return height_; }
    void setWindowSize(int width, int height);

private:
    WindowId window_;
    int width_;
    int height_;
};

}  // namespace FB
