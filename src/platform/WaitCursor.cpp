#include "WaitCursor.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include <X11/Xlib.h>
#include <X11/cursorfont.h>

#include "XErrorTrap.h"

namespace Platform {

namespace {

// The cover's width and height in pixels: X clips a child to its parent, so
// this covers a window of any size, also one resized while the cover shows.
// The largest size X's 16-bit geometry holds as a positive coordinate.
constexpr unsigned int kCoverSize = 0x7fff;

log4cplus::Logger logger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("WaitCursor"));
}

}  // namespace

WaitCursor::WaitCursor(WindowHandle window)
{
    if (window == 0)
        return;
    display_ = XOpenDisplay(nullptr);
    if (!display_) {
        LOG4CPLUS_WARN(logger(), "no wait cursor: the X display does not open");
        return;
    }
    bool failed = false;
    {
        XErrorTrap trap(display_);
        const Cursor watch = XCreateFontCursor(display_, XC_watch);
        XSetWindowAttributes attributes{};
        attributes.cursor = watch;
        cover_ = XCreateWindow(display_, window, 0, 0, kCoverSize, kCoverSize, 0, 0, InputOnly, CopyFromParent,
                               CWCursor, &attributes);
        XMapRaised(display_, cover_);
        // The cover holds the cursor from now on.
        XFreeCursor(display_, watch);
        failed = trap.failed();
    }
    if (failed) {
        LOG4CPLUS_WARN(logger(), "no wait cursor: window " << window << " does not take one");
        close();
    }
}

WaitCursor::~WaitCursor()
{
    close();
}

void WaitCursor::close()
{
    if (!display_)
        return;
    if (cover_) {
        // The cover's window may have gone with the window it covered.
        XErrorTrap trap(display_);
        XDestroyWindow(display_, cover_);
        trap.failed();
        cover_ = 0;
    }
    // Closing the connection ends whatever of its resources are left.
    XCloseDisplay(display_);
    display_ = nullptr;
}

}  // namespace Platform
