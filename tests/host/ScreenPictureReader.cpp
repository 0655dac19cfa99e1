/*
 * Finds the X window with the given title, grabs the root window's pixels over it, and turns them
 * into a frame number or a mean brightness. withImage keeps the found window in window_ and
 * searches again whenever that window no longer answers. Each reader gets the grabbed image only
 * while its callback runs. waitFor, watch and steady repeat read with fixed sleeps until a
 * steady-clock deadline. The constructor's error handler is process-wide and swallows every X
 * error, so failed requests show only as failed return values.
 */
#include "ScreenPictureReader.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <thread>

#include "HostProcess.h"
#include "TimeCodedRecording.h"

namespace {

// Sleep between readings in waitFor and watch; steady sleeps its own 20 ms.
constexpr std::chrono::milliseconds kInterval(15);

int ignoreErrors(Display*, XErrorEvent*)
{
    // The window may go away between two requests: the reading fails, no more.
    return 0;
}

// Brightness 0 to 255 of a pixel, from the image's colour masks.
int brightness(XImage* image, int x, int y)
{
    const unsigned long pixel = XGetPixel(image, x, y);
    auto channel = [&](unsigned long mask) {
        // Without this guard the shift loop below would never end on an empty mask.
        if (mask == 0)
            return 0UL;
        int shift = 0;
        while (!((mask >> shift) & 1))
            ++shift;
        // Scales the channel to 0..255: mask 0xff0000 gives shift 16 and max 255, while a 5-bit
        // mask 0xf800 gives shift 11 and max 31, so a raw 31 becomes 255.
        const unsigned long max = mask >> shift;
        return ((pixel & mask) >> shift) * 255 / max;
    };
    // A plain average of the three channels, with no weighting per colour.
    return static_cast<int>((channel(image->red_mask) + channel(image->green_mask) + channel(image->blue_mask)) / 3);
}

}  // namespace

ScreenPictureReader::ScreenPictureReader(const std::string& display, std::string title)
    : display_(XOpenDisplay(display.c_str())), title_(std::move(title))
{
    XSetErrorHandler(ignoreErrors);
}

ScreenPictureReader::~ScreenPictureReader()
{
    if (display_)
        XCloseDisplay(display_);
}

bool ScreenPictureReader::withImage(const std::function<void(XImage*, int, int)>& use)
{
    if (!display_)
        return false;
    XWindowAttributes attributes;
    // Searches again when no window is known yet or the known one has gone.
    if (!window_ || !XGetWindowAttributes(display_, window_, &attributes)) {
        window_ = findWindow(display_, title_);
        if (!window_ || !XGetWindowAttributes(display_, window_, &attributes)) {
            // Clearing it makes the next call search again.
            window_ = 0;
            return false;
        }
    }
    // An unmapped or empty window fails but stays cached.
    if (attributes.map_state != IsViewable || attributes.width < 1 || attributes.height < 1)
        return false;
    // What the screen shows over the window, whichever of its windows drew it.
    const Window root = DefaultRootWindow(display_);
    int x = 0, y = 0;
    Window child = 0;
    // The window's origin in root coordinates; grabbing from the root reads whatever is drawn on
    // top.
    if (!XTranslateCoordinates(display_, window_, root, 0, 0, &x, &y, &child))
        return false;
    const int screenWidth = DisplayWidth(display_, DefaultScreen(display_));
    const int screenHeight = DisplayHeight(display_, DefaultScreen(display_));
    // Clips to the screen's right and bottom edges: on a 1024-wide screen, a 320-wide window at x
    // 900 gives width 124.
    const int width = std::min(attributes.width, screenWidth - x);
    const int height = std::min(attributes.height, screenHeight - y);
    // A window reaching past the left or top edge is refused rather than clipped.
    if (x < 0 || y < 0 || width < 1 || height < 1)
        return false;
    XImage* image = XGetImage(display_, root, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (!image)
        return false;
    use(image, width, height);
    // The image is freed here, so use must not keep the pointer.
    XDestroyImage(image);
    return true;
}

int ScreenPictureReader::read()
{
    // Stays kNoWindow when withImage fails.
    int number = kNoWindow;
    withImage([&](XImage* image, int width, int height) {
        number = TimeCodedRecording::decode(width, height, [&](int px, int py) { return brightness(image, px, py); });
    });
    return number;
}

int ScreenPictureReader::meanBrightness()
{
    // Every fourth pixel each way: a picture's flash covers it whole.
    constexpr int kStep = 4;
    long sum = 0, count = 0;
    if (!withImage([&](XImage* image, int width, int height) {
            // Samples a grid: a 320 by 240 window gives 80 times 60, or 4800 pixels.
            for (int y = 0; y < height; y += kStep)
                for (int x = 0; x < width; x += kStep, ++count)
                    sum += brightness(image, x, y);
        }))
        return kNoWindow;
    return count > 0 ? static_cast<int>(sum / count) : kNoWindow;
}

int ScreenPictureReader::waitFor(const std::function<bool(int)>& test, std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    // Reads once before checking the deadline, so a zero time still gives one reading.
    int number = read();
    while (!test(number) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(kInterval);
        number = read();
    }
    return number;
}

std::vector<int> ScreenPictureReader::watch(std::chrono::milliseconds during)
{
    std::vector<int> seen;
    const auto deadline = std::chrono::steady_clock::now() + during;
    // The do-while reads at least once, even for a zero time.
    do {
        const int number = read();
        // Skips negative readings and repeats, so 5, -1, 5, 6 records 5 and 6.
        if (number >= 0 && (seen.empty() || seen.back() != number))
            seen.push_back(number);
        std::this_thread::sleep_for(kInterval);
    } while (std::chrono::steady_clock::now() < deadline);
    return seen;
}

int ScreenPictureReader::steady(std::chrono::milliseconds settle, std::chrono::milliseconds within)
{
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + within;
    int last = read();
    auto since = Clock::now();
    while (Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const int now = read();
        // Any change, even to a negative value, restarts the settle clock.
        if (now != last) {
            last = now;
            since = Clock::now();
        } else if (last >= 0 && Clock::now() - since >= settle) {
            return last;
        }
    }
    // Also the answer when no window was found.
    return kNoPicture;
}
