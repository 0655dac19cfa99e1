/*
 * Brings up a private X server once per process and gives the SDL back-end's tests what they
 * share: a pair of X windows standing in for the host's plug-in window, pixels read back from them
 * with XGetImage, pictures built with FFmpeg from a colour function, and the RGB values a correct
 * conversion gives. startDisplay must succeed before any HostWindow is made, because the window
 * opens whatever display the DISPLAY variable it sets names. The environment registered on the
 * first call later syncs SDL, quits it and stops the server, in that order.
 */
#include "SdlTestDisplay.h"

#include "DisplayLibraryLeaks.h"

#include <SDL.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
// After gtest: Xlib's macros clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include "SDLlib.h"
#include "XvfbServer.h"

// What the display libraries keep for the life of the process, as the host
// tells its leak checker.
extern "C" const char* __lsan_default_suppressions()
{
    return ZOR_Player::displayLibraryLeaks();
}

namespace SdlTest {

namespace {

// Owns the Xvfb server for the whole run; gtest calls TearDown once after all tests, so SDL is
// shut down here and not per test.
class DisplayEnvironment : public ::testing::Environment {
public:
    // After a success, later calls return true at once; after a failure each call tries the server
    // again and rewrites error.
    bool start(std::string& error)
    {
        if (started_)
            return true;
        if (!server_.start()) {
            error = server_.error();
            return false;
        }
        // Overwrites any DISPLAY already set, so XOpenDisplay(nullptr) and SDL both reach this
        // server.
        setenv("DISPLAY", server_.display().c_str(), 1);
        started_ = true;
        return true;
    }
    void TearDown() override
    {
        if (!started_)
            return;
        // SDL's connection closes while the server still answers, its last
        // requests handled first.
        ZOR_Player::SDLlib::Instance()->Sync();
        SDL_Quit();
        server_.stop();
        // Reset so that a later start() in the same process would start a server again.
        started_ = false;
    }

private:
    XvfbServer server_;
    bool started_ = false;
};

// Registered on first use; gtest takes ownership, and the function-local static makes the
// registration happen once however many tests call startDisplay.
DisplayEnvironment* environment()
{
    static DisplayEnvironment* e =
        static_cast<DisplayEnvironment*>(::testing::AddGlobalTestEnvironment(new DisplayEnvironment));
    return e;
}

// Rounds to nearest, halves away from zero, then pins to 0..255: 127.5 gives 128, 256.7 gives 255,
// -3.2 gives 0.
int clamp(double v)
{
    return std::max(0, std::min(255, static_cast<int>(std::lround(v))));
}

}  // namespace

bool startDisplay(std::string& error)
{
    // The GL libraries SDL loads for its renderers stay loaded to the end, so
    // that what they keep to themselves is still named when the leak checker
    // of the sanitizer build looks at exit.
    static bool pinned = [] {
        // RTLD_NODELETE keeps each library mapped even after a later dlclose; a dlopen that fails
        // because the library is absent is ignored.
        for (const char* library : {"libGLX_mesa.so.0", "libGL.so.1", "libGLX.so.0", "libglapi.so.0",
                                    "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"})
            dlopen(library, RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
        return true;
    }();
    (void)pinned;
    return environment()->start(error);
}

// Needs DISPLAY from startDisplay; if the display cannot be opened, display_ stays null, no window
// is made, and of the methods only the destructor checks for that.
HostWindow::HostWindow(int width, int height)
{
    display_ = XOpenDisplay(nullptr);
    if (!display_)
        return;
    const int screen = DefaultScreen(display_);
    top_ = XCreateSimpleWindow(display_, RootWindow(display_, screen), 0, 0, width, height, 0,
                               BlackPixel(display_, screen), BlackPixel(display_, screen));
    // The child covers its parent exactly at (0,0); only the child is watched, for exposure and
    // structure events such as map and destroy.
    child_ = XCreateSimpleWindow(display_, top_, 0, 0, width, height, 0, BlackPixel(display_, screen),
                                 BlackPixel(display_, screen));
    XSelectInput(display_, child_, ExposureMask | StructureNotifyMask);
    // The child is mapped first so it becomes viewable the moment its parent maps.
    XMapWindow(display_, child_);
    XMapWindow(display_, top_);
    // Waits until the server has made and mapped both windows before the child's id is handed to
    // another client.
    XSync(display_, False);
}

HostWindow::~HostWindow()
{
    if (!display_)
        return;
    // X destroys a window's subwindows with it, so this one call also removes the child, whether
    // or not destroyChild ran.
    XDestroyWindow(display_, top_);
    XSync(display_, False);
    XCloseDisplay(display_);
}

void HostWindow::move(int x, int y)
{
    XMoveWindow(display_, top_, x, y);
    XSync(display_, False);
}

void HostWindow::resize(int width, int height)
{
    // Both are resized because a child does not follow its parent's size by itself.
    XResizeWindow(display_, top_, width, height);
    XResizeWindow(display_, child_, width, height);
    XSync(display_, False);
}

// The top-level window stays, so the plug-in's window vanishes under a back-end still drawing into
// it, as when a host takes it away.
void HostWindow::destroyChild()
{
    XDestroyWindow(display_, child_);
    XSync(display_, False);
}

void HostWindow::warpPointer(int x, int y)
{
    // With source window None the pointer moves unconditionally, to (x, y) relative to the child's
    // origin.
    XWarpPointer(display_, None, child_, 0, 0, 0, 0, x, y);
    XSync(display_, False);
}

bool HostWindow::childViewable()
{
    XWindowAttributes attributes;
    // IsViewable needs the window and all its ancestors mapped, so it is false while the child is
    // destroyed or its top-level window is unmapped.
    return XGetWindowAttributes(display_, child_, &attributes) && attributes.map_state == IsViewable;
}

Rgb HostWindow::pixelOf(unsigned long window, int x, int y)
{
    Rgb out;
    // A 1 x 1 read; the shifts below take red from bits 16-23, green from 8-15 and blue from 0-7,
    // so 0xA0B0C0 gives (160, 176, 192). A failed read returns the default black (0, 0, 0).
    XImage* image = XGetImage(display_, window, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image)
        return out;
    const unsigned long p = XGetPixel(image, 0, 0);
    out.r = static_cast<int>((p >> 16) & 0xff);
    out.g = static_cast<int>((p >> 8) & 0xff);
    out.b = static_cast<int>(p & 0xff);
    XDestroyImage(image);
    return out;
}

std::vector<Rgb> HostWindow::row(int y, int width)
{
    std::vector<Rgb> out;
    // The whole row in one request; on failure the vector is empty, so callers check its size
    // before indexing.
    XImage* image = XGetImage(display_, child_, 0, y, width, 1, AllPlanes, ZPixmap);
    if (!image)
        return out;
    for (int x = 0; x < width; ++x) {
        const unsigned long p = XGetPixel(image, x, 0);
        out.push_back(Rgb{static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff),
                          static_cast<int>(p & 0xff)});
    }
    XDestroyImage(image);
    return out;
}

// Grows a run outward from the middle pixel while each neighbour is within 20 per channel of it.
// With stripes 20 wide and width 320: mid is 160, pixel 159 differs so left stays 160, right
// reaches 179, giving 179 - 160 + 1 = 20.
int HostWindow::centreRunWidth(int y, int width)
{
    std::vector<Rgb> pixels = row(y, width);
    if (pixels.empty())
        return -1;
    const int mid = width / 2;
    int left = mid, right = mid;
    while (left > 0 && near(pixels[left - 1], pixels[mid], 20))
        --left;
    while (right < width - 1 && near(pixels[right + 1], pixels[mid], 20))
        ++right;
    return right - left + 1;
}

bool HostWindow::waitForPixel(int x, int y, Rgb want, int tolerance)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Checks at least once even if the deadline has already passed, then every 10 ms up to 5 s,
    // since the back-end draws apart from the test thread.
    do {
        if (near(pixel(x, y), want, tolerance))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

// Looks only at the root's direct children; the first viewable one whose WM_NAME equals title
// wins, and width and height are written only on a match.
unsigned long HostWindow::findTopLevel(const std::string& title, int* width, int* height)
{
    Window root = DefaultRootWindow(display_), parent = 0, *children = nullptr;
    unsigned int count = 0;
    unsigned long found = 0;
    // XQueryTree overwrites root and parent; if it fails the result is 0, as if nothing matched.
    if (!XQueryTree(display_, root, &root, &parent, &children, &count))
        return 0;
    for (unsigned int i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display_, children[i], &name) && name) {
            XWindowAttributes attributes;
            if (title == name && XGetWindowAttributes(display_, children[i], &attributes) &&
                attributes.map_state == IsViewable) {
                found = children[i];
                if (width)
                    *width = attributes.width;
                if (height)
                    *height = attributes.height;
            }
            // XFetchName allocates the name, so it is freed whether or not it matched.
            XFree(name);
        }
    }
    if (children)
        XFree(children);
    return found;
}

// Inclusive per-channel bound: tolerance 0 demands equality, and (100,0,0) against (106,0,0)
// passes at 6.
bool near(Rgb a, Rgb b, int tolerance)
{
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance && std::abs(a.b - b.b) <= tolerance;
}

ZOR_Player::tagRECT areaOf(int width, int height)
{
    ZOR_Player::tagRECT r;
    // Narrowed to 16 bits, so sizes above 65535 wrap; width and height copy right and bottom,
    // which holds for an area starting at the origin.
    r.right = static_cast<std::uint16_t>(width);
    r.bottom = static_cast<std::uint16_t>(height);
    r.width = r.right;
    r.height = r.bottom;
    return r;
}

// Finds the line "VmRSS:  123456 kB"; stol skips the spaces after the six-character prefix and
// stops at " kB", giving 123456. Returns -1 when the file or line is missing; stol throws on a
// malformed number.
long residentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

// A context without a codec; only size and pixel format are set, the rest keeps libavcodec's
// defaults.
Context::Context(int width, int height, AVPixelFormat format) : context(avcodec_alloc_context3(nullptr))
{
    context->width = width;
    context->height = height;
    context->pix_fmt = format;
}

Context::~Context()
{
    avcodec_free_context(&context);
}

boost::shared_ptr<ZOR::CAVFrame> makePicture(int width, int height, AVPixelFormat format,
                                             const std::function<Yuv(int, int)>& colour)
{
    AVFrame* f = av_frame_alloc();
    // Alignment 1 packs rows without padding. If allocation fails the frame is freed and an empty
    // pointer is returned.
    if (av_image_alloc(f->data, f->linesize, width, height, format, 1) < 0) {
        av_frame_free(&f);
        return {};
    }
    f->width = width;
    f->height = height;
    f->format = format;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            f->data[0][y * f->linesize[0] + x] = static_cast<std::uint8_t>(colour(x, y).y);
    // GRAY8 has one component, so only luma is written and the colour's u and v are ignored.
    if (d->nb_components >= 3) {
        const int cw = AV_CEIL_RSHIFT(width, d->log2_chroma_w);
        const int ch = AV_CEIL_RSHIFT(height, d->log2_chroma_h);
        for (int y = 0; y < ch; ++y)
            for (int x = 0; x < cw; ++x) {
                // Each chroma sample takes the colour of the top-left luma pixel it covers: for
                // 330 x 186 in 4:2:0 the chroma planes are 165 x 93, and sample (x, y) takes
                // colour(2x, 2y).
                Yuv c = colour(x << d->log2_chroma_w, y << d->log2_chroma_h);
                f->data[1][y * f->linesize[1] + x] = static_cast<std::uint8_t>(c.u);
                f->data[2][y * f->linesize[2] + x] = static_cast<std::uint8_t>(c.v);
            }
    }
    return boost::shared_ptr<ZOR::CAVFrame>(new ZOR::CAVFrame(f));
}

// GRAY8 copies luma into all channels; the YUVJ formats use full-range BT.601; the rest use studio
// range, where luma minus 16 is scaled by 1.164383, so Y 235 gives 1.164383 x 219, about 255, and
// Y 16 gives 0.
Rgb reference(Yuv c, AVPixelFormat format)
{
    if (format == AV_PIX_FMT_GRAY8)
        return Rgb{c.y, c.y, c.y};  // grey is full range
    const double u = c.u - 128.0, v = c.v - 128.0;
    if (format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P) {
        const double y = c.y;
        return Rgb{clamp(y + 1.402 * v), clamp(y - 0.344136 * u - 0.714136 * v), clamp(y + 1.772 * u)};
    }
    const double y = 1.164383 * (c.y - 16.0);
    return Rgb{clamp(y + 1.596027 * v), clamp(y - 0.391762 * u - 0.812968 * v), clamp(y + 2.017232 * u)};
}

// With neutral chroma these show in studio range as 255, 179, 86 and 0: for example (170 - 16) x
// 1.164383 is 179.3.
const Yuv kQuadrants[4] = {{235, 128, 128}, {170, 128, 128}, {90, 128, 128}, {16, 128, 128}};

int quadrantOf(int x, int y, int width, int height)
{
    // Valid for 0 <= x < width and 0 <= y < height. For 330 x 186, (165, 92) gives (184 / 186) x 2
    // + 330 / 330 = 0 + 1, top right.
    return (y * 2 / height) * 2 + x * 2 / width;
}

Yuv quadrantAt(int x, int y, int width, int height)
{
    return kQuadrants[quadrantOf(x, y, width, height)];
}

// Odd heights round chroma up, so 563 gives 282 chroma rows, and 2 x 2 holds a single chroma
// sample in 4:2:0.
const PictureSize kOddSizes[8] = {{2, 2}, {4, 56}, {8, 8}, {200, 200}, {330, 186}, {426, 240}, {1000, 563}, {1080, 607}};

}  // namespace SdlTest
