/*
 * Starts one private Xvfb server, points DISPLAY at it and keeps an Xlib connection to it, then
 * makes, destroys and reads back windows on that server. get must succeed before any other member
 * is used, since they all use the connection it opens. Most reading calls sync first, so the
 * server has handled earlier requests. Window errors are swallowed, so a vanished window shows up
 * as a failed call instead.
 */
#include "BenchScreen.h"

#include <stdlib.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "TimeCodedRecording.h"

namespace {

// A peer's window may go between listing it and reading it back: such errors
// are expected, and Xlib's default handler would end the program on them.
XErrorHandler defaultHandler = nullptr;

int tolerateVanishedWindows(Display* display, XErrorEvent* event)
{
    // These codes make the failing Xlib call return its failure value, which the callers check;
    // other errors go to Xlib's own handler.
    if (event->error_code == BadWindow || event->error_code == BadDrawable || event->error_code == BadMatch)
        return 0;
    return defaultHandler ? defaultHandler(display, event) : 0;
}

std::string& lastError()
{
    static std::string text;
    return text;
}

}  // namespace

BenchScreen* BenchScreen::get()
{
    static std::once_flag once;
    static BenchScreen* screen = nullptr;
    // Runs once per process: after a failure, screen stays null and later calls return null with
    // the same error, without retrying.
    std::call_once(once, [] {
        BenchScreen* s = new BenchScreen;
        if (!s->server_.start()) {
            lastError() = "no X server: " + s->server_.error();
            return;
        }
        // XOpenDisplay(nullptr) below reads DISPLAY, as SDL's later connection does, so the
        // variable must be set first.
        setenv("DISPLAY", s->server_.display().c_str(), 1);
        s->display_ = XOpenDisplay(nullptr);
        if (!s->display_) {
            lastError() = "cannot open " + s->server_.display();
            return;
        }
        defaultHandler = XSetErrorHandler(tolerateVanishedWindows);
        screen = s;
        // The server ends with the program, after everything that draws.
        std::atexit([] { screen->server_.stop(); });
    });
    return screen;
}

const char* BenchScreen::error()
{
    return lastError().c_str();
}

unsigned long BenchScreen::makeWindow(int width, int height, int x, int y)
{
    const int screen = DefaultScreen(display_);
    Window window = XCreateSimpleWindow(display_, RootWindow(display_, screen), x, y, width, height, 0,
                                        BlackPixel(display_, screen), BlackPixel(display_, screen));
    XMapWindow(display_, window);
    // Syncs so the window exists and is mapped on the server before its id is handed to a
    // back-end.
    XSync(display_, False);
    return window;
}

void BenchScreen::destroyWindow(unsigned long window)
{
    XDestroyWindow(display_, window);
    XSync(display_, False);
}

bool BenchScreen::showsPicture(unsigned long window)
{
    XSync(display_, False);
    XWindowAttributes attributes;
    // Fails, with the error swallowed, when the window is gone.
    if (!XGetWindowAttributes(display_, window, &attributes))
        return false;
    XImage* image = XGetImage(display_, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (!image)
        return false;
    const unsigned long first = XGetPixel(image, 0, 0);
    bool differs = false;
    // Samples every second pixel of every second row, a quarter of the window, against a
    // background that is plain black.
    for (int y = 0; y < image->height && !differs; y += 2)
        for (int x = 0; x < image->width && !differs; x += 2)
            differs = XGetPixel(image, x, y) != first;
    XDestroyImage(image);
    return differs;
}

int BenchScreen::shownNumber(unsigned long window, int width, int height)
{
    XImage* image = XGetImage(display_, window, 0, 0, width, height, AllPlanes, ZPixmap);
    if (!image)
        return -1;
    const int number = TimeCodedRecording::decode(width, height, [image](int x, int y) {
        const unsigned long pixel = XGetPixel(image, x, y);
        // The mean of the three channels of a 24-bit TrueColor pixel.
        return static_cast<int>(((pixel >> 16 & 0xff) + (pixel >> 8 & 0xff) + (pixel & 0xff)) / 3);
    });
    XDestroyImage(image);
    return number;
}

std::vector<unsigned long> BenchScreen::mappedWindows()
{
    std::vector<unsigned long> mapped;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    XSync(display_, False);
    // Lists only the root's direct children, the top-level windows; IsViewable leaves out unmapped
    // ones.
    if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count))
        return mapped;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes attributes;
        if (XGetWindowAttributes(display_, children[i], &attributes) && attributes.map_state == IsViewable)
            mapped.push_back(children[i]);
    }
    if (children)
        XFree(children);
    return mapped;
}
