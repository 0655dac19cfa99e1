#include "ScreenCursor.h"

#include <cstring>
#include <thread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/extensions/Xfixes.h>

namespace {

// How often waitFor looks again.
constexpr std::chrono::milliseconds kPollInterval(20);
// The size of the window fontCursor reads a shape over.
constexpr int kProbeSide = 16;
// The desktop setting, read by the X library's cursor themes, that makes a
// themed cursor of several pictures (the watch of most themes turns, a new
// picture every few milliseconds) show its first picture only.
constexpr char kStillCursors[] = "Xcursor.anim: false\n";
// How long the server may take to show the cursor of the window the pointer
// was moved into, on a loaded machine.
constexpr std::chrono::milliseconds kCursorChange(5000);

}  // namespace

ScreenCursor::ScreenCursor(const std::string& display)
{
    // Set before this connection opens: a connection reads the desktop
    // settings once, when it opens.
    if (Display* settings = XOpenDisplay(display.c_str())) {
        XChangeProperty(settings, DefaultRootWindow(settings), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeAppend,
                        reinterpret_cast<const unsigned char*>(kStillCursors), std::strlen(kStillCursors));
        XCloseDisplay(settings);
    }
    display_ = XOpenDisplay(display.c_str());
    int event = 0, error = 0;
    if (display_ && !XFixesQueryExtension(display_, &event, &error)) {
        XCloseDisplay(display_);
        display_ = nullptr;
    }
}

ScreenCursor::~ScreenCursor()
{
    if (display_)
        XCloseDisplay(display_);
}

void ScreenCursor::pointAt(unsigned long window, int x, int y)
{
    XWarpPointer(display_, None, window, 0, 0, 0, 0, x, y);
    XSync(display_, False);
}

ScreenCursor::Image ScreenCursor::shown()
{
    Image image;
    XFixesCursorImage* cursor = XFixesGetCursorImage(display_);
    if (!cursor)
        return image;
    image.width = cursor->width;
    image.height = cursor->height;
    image.hotX = cursor->xhot;
    image.hotY = cursor->yhot;
    image.argb.assign(cursor->pixels, cursor->pixels + static_cast<std::size_t>(cursor->width) * cursor->height);
    XFree(cursor);
    return image;
}

ScreenCursor::Image ScreenCursor::fontCursor(unsigned int shape)
{
    const Window root = DefaultRootWindow(display_);
    Window rootReturn = 0, childReturn = 0;
    int rootX = 0, rootY = 0, winX = 0, winY = 0;
    unsigned int mask = 0;
    XQueryPointer(display_, root, &rootReturn, &childReturn, &rootX, &rootY, &winX, &winY, &mask);

    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.cursor = XCreateFontCursor(display_, shape);
    const int screenWidth = DisplayWidth(display_, DefaultScreen(display_));
    const Window probe = XCreateWindow(display_, root, screenWidth - kProbeSide, 0, kProbeSide, kProbeSide, 0, 0,
                                       InputOnly, CopyFromParent, CWOverrideRedirect | CWCursor, &attributes);
    const Image before = shown();
    XMapRaised(display_, probe);
    pointAt(probe, kProbeSide / 2, kProbeSide / 2);
    // The server changes the cursor when it handles the pointer's move, which
    // may come after the warp's request: the picture is read once it changed.
    waitFor(before, false, kCursorChange);
    const Image image = shown();
    XDestroyWindow(display_, probe);
    XFreeCursor(display_, attributes.cursor);
    XWarpPointer(display_, None, root, 0, 0, 0, 0, rootX, rootY);
    XSync(display_, False);
    return image;
}

bool ScreenCursor::waitFor(const Image& image, bool equal, std::chrono::milliseconds within)
{
    const auto end = std::chrono::steady_clock::now() + within;
    for (;;) {
        if ((shown() == image) == equal)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(kPollInterval);
    }
}
