/*
 * Creates a top-level X window with a same-sized child for the plug-in, turns the X events
 * addressed to either window into a few kinds of change, and reads the window's picture back as
 * RGB. handle keeps width_ and height_ in step with the top-level window and resizes the child to
 * match while it still exists. childAlive_ turns false once the child's DestroyNotify arrives, and
 * from then on the child is no longer resized. capture reads the top-level window's pixels and
 * converts each one through the image's colour masks.
 */
#include "HostWindow.h"

#include <X11/Xutil.h>

#include <algorithm>

namespace {

// The position of a mask's lowest set bit and its width, to read one colour.
int channel(unsigned long pixel, unsigned long mask)
{
    // A zero mask would make the shift loop below never end, so a missing channel reads as 0.
    if (!mask)
        return 0;
    int shift = 0;
    while (!((mask >> shift) & 1))
        ++shift;
    unsigned long bits = mask >> shift;
    unsigned long value = (pixel & mask) >> shift;
    // Scales the channel to 0..255: mask 0xF800 gives shift 11 and bits 31, so a raw value of 31
    // becomes 255 and 16 becomes 131.
    return static_cast<int>(value * 255 / bits);
}

}  // namespace

HostWindow::HostWindow(Display* display, int width, int height, const std::string& title)
    : display_(display), width_(width), height_(height)
{
    int screen = DefaultScreen(display_);
    unsigned long black = BlackPixel(display_, screen);
    top_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width_, height_, 0, black, black);
    // A key pressed in the window ends the host, as closing it does.
    XSelectInput(display_, top_, StructureNotifyMask | KeyPressMask);
    XStoreName(display_, top_, title.c_str());
    deleteWindow_ = XInternAtom(display_, "WM_DELETE_WINDOW", False);
    // With WM_DELETE_WINDOW registered, closing the window makes the window manager send a
    // ClientMessage, which handle turns into CloseRequested.
    XSetWMProtocols(display_, top_, &deleteWindow_, 1);
    child_ = XCreateSimpleWindow(display_, top_, 0, 0, width_, height_, 0, black, black);
    XSelectInput(display_, child_, ExposureMask | StructureNotifyMask | KeyPressMask);
    XMapWindow(display_, child_);
    XMapWindow(display_, top_);
    // XSync makes both windows exist and be mapped at the server before the constructor returns
    // the child's id to its user.
    XSync(display_, False);
}

HostWindow::~HostWindow()
{
    // Destroying the top-level window destroys the child too.
    XDestroyWindow(display_, top_);
    XSync(display_, False);
}

HostWindow::Change HostWindow::handle(const XEvent& event)
{
    Window window = event.xany.window;
    switch (event.type) {
    case Expose:
        // Only the last event of an exposure series (count 0) reports Exposed, so one redraw
        // answers all the damaged rectangles.
        if (window == child_ && event.xexpose.count == 0)
            return Change::Exposed;
        break;
    case ConfigureNotify:
        // ConfigureNotify also arrives for moves; only a size change counts, so 640x480 to 800x600
        // gives Resized while a move at the same size gives Nothing.
        if (event.xconfigure.window == top_ &&
            (event.xconfigure.width != width_ || event.xconfigure.height != height_)) {
            width_ = event.xconfigure.width;
            height_ = event.xconfigure.height;
            // Once the child's DestroyNotify has come, its id may no longer name a window, so it
            // is resized only while childAlive_ holds.
            if (childAlive_)
                XResizeWindow(display_, child_, width_, height_);
            return Change::Resized;
        }
        break;
    case DestroyNotify:
        // Clearing childAlive_ here means ChildGone is reported at most once.
        if (event.xdestroywindow.window == child_ && childAlive_) {
            childAlive_ = false;
            return Change::ChildGone;
        }
        break;
    case KeyPress:
        if (window == top_ || window == child_)
            return Change::CloseRequested;
        break;
    case ClientMessage:
        if (window == top_ && static_cast<Atom>(event.xclient.data.l[0]) == deleteWindow_)
            return Change::CloseRequested;
        break;
    default:
        break;
    }
    return Change::Nothing;
}

bool HostWindow::capture(std::vector<std::uint8_t>& rgb, int& width, int& height, std::string& error)
{
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display_, top_, &attributes)) {
        error = "the window is gone";
        return false;
    }
    // Only the part of the window on the screen can be read.
    int x = 0, y = 0;
    Window ignored = 0;
    // Gives the window's top-left corner in root coordinates, to compare with the screen's size.
    XTranslateCoordinates(display_, top_, attributes.root, 0, 0, &x, &y, &ignored);
    Screen* screen = attributes.screen;
    // Clips to the screen: an 800-wide window at x 1500 on a 1920-wide screen yields min(800, 420)
    // = 420 columns.
    int visibleWidth = std::min(attributes.width, WidthOfScreen(screen) - std::max(x, 0));
    int visibleHeight = std::min(attributes.height, HeightOfScreen(screen) - std::max(y, 0));
    // A window reaching past the left or top edge is refused rather than read from a shifted
    // origin.
    if (x < 0 || y < 0 || visibleWidth <= 0 || visibleHeight <= 0) {
        error = "the window is not wholly placed on the screen";
        return false;
    }
    XImage* image = XGetImage(display_, top_, 0, 0, visibleWidth, visibleHeight, AllPlanes, ZPixmap);
    if (!image) {
        error = "the window's picture cannot be read";
        return false;
    }
    width = image->width;
    height = image->height;
    // Three bytes per pixel, rows top to bottom, packed with no padding, the layout
    // PngWriter::write checks for.
    rgb.assign(std::size_t(width) * std::size_t(height) * 3, 0);
    std::size_t at = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned long pixel = XGetPixel(image, x, y);
            rgb[at++] = static_cast<std::uint8_t>(channel(pixel, image->red_mask));
            rgb[at++] = static_cast<std::uint8_t>(channel(pixel, image->green_mask));
            rgb[at++] = static_cast<std::uint8_t>(channel(pixel, image->blue_mask));
        }
    }
    XDestroyImage(image);
    return true;
}
