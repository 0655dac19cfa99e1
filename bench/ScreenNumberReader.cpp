#include "ScreenNumberReader.h"

#include <algorithm>
#include <stdexcept>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include "HostProcess.h"
#include "TimeCodedRecording.h"

namespace {

int ignoreErrors(Display*, XErrorEvent*)
{
    // A window may go between two requests: that reading fails, no more.
    return 0;
}

}  // namespace

ScreenNumberReader::ScreenNumberReader(double gridWidth, double gridHeight)
    : gridWidth_(gridWidth), gridHeight_(gridHeight), display_(XOpenDisplay(nullptr))
{
    if (!display_)
        throw std::runtime_error("cannot open the screen");
    XSetErrorHandler(ignoreErrors);
}

ScreenNumberReader::~ScreenNumberReader()
{
    XCloseDisplay(display_);
}

unsigned long ScreenNumberReader::find(const std::string& title)
{
    auto known = windows_.find(title);
    if (known != windows_.end())
        return known->second;
    const Window found = findWindow(display_, title);
    if (found)
        windows_[title] = found;
    return found;
}

int ScreenNumberReader::read(const std::string& title)
{
    const Window window = find(title);
    XWindowAttributes attributes;
    if (!window || !XGetWindowAttributes(display_, window, &attributes) || attributes.map_state != IsViewable)
        return -1;
    int x = 0, y = 0;
    Window child = 0;
    if (!XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child) || x < 0 || y < 0)
        return -1;
    // The grid's part of the picture, as the window shows it.
    const int width = std::min(static_cast<int>(attributes.width * gridWidth_),
                               DisplayWidth(display_, DefaultScreen(display_)) - x);
    const int height = std::min(static_cast<int>(attributes.height * gridHeight_),
                                DisplayHeight(display_, DefaultScreen(display_)) - y);
    if (width < TimeCodedRecording::kGridMinWidth || height < TimeCodedRecording::kGridMinHeight)
        return -1;
    XImage* image = XGetImage(display_, DefaultRootWindow(display_), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image)
        return -1;
    const int number = TimeCodedRecording::decode(width, height, [&](int px, int py) {
        const unsigned long pixel = XGetPixel(image, px, py);
        // The green channel: the grid is grey, black and white.
        return static_cast<int>((pixel & image->green_mask) * 255 / image->green_mask);
    });
    XDestroyImage(image);
    return number;
}

bool ScreenNumberReader::press(const std::string& title, unsigned long keysym)
{
    const Window window = find(title);
    if (!window)
        return false;
    // No window manager runs on the bench's screen: the window is given the
    // keyboard as a manager would when a user clicks it.
    XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    const KeyCode key = XKeysymToKeycode(display_, keysym);
    XTestFakeKeyEvent(display_, key, True, CurrentTime);
    XTestFakeKeyEvent(display_, key, False, CurrentTime);
    XSync(display_, False);
    return true;
}
