#pragma once
// A private X server for the SDL back-end's tests, a window standing in for
// the host's plug-in window, pictures of flat colour blocks and pixels read
// back from the screen.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/pixfmt.h>
}

#include "CAVFrame.h"
#include "IDisplayHost.h"
#include "tagRECT.h"

typedef struct _XDisplay Display;

namespace SdlTest {

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// Starts Xvfb once per process and points DISPLAY at it; false (with the
// reason) when it cannot. SDL is shut down before the server goes at exit.
bool startDisplay(std::string& error);

// The plug-in as the back-end sees it: the library's path (whose folder holds
// the resource files) and the playback mode.
class FakeHost : public ZOR_Player::IDisplayHost {
public:
    FakeHost(std::string folder, std::string mode) : folder_(std::move(folder)), mode_(std::move(mode)) {}
    std::string getPluginPath() override { return folder_ + "/npLumorra.so"; }
    std::string getMode() override { return mode_; }

private:
    std::string folder_;
    std::string mode_;
};

// A top-level window with a child of the same size, as the host makes them;
// the child is the plug-in's window.
class HostWindow {
public:
    HostWindow(int width, int height);
    ~HostWindow();
    unsigned long child() const { return child_; }
    Display* display() const { return display_; }
    void resize(int width, int height);
    // Moves the top-level window on the screen (each window starts at the
    // top left, over the others).
    void move(int x, int y);
    void destroyChild();
    // Moves the pointer over the child window.
    void warpPointer(int x, int y);
    bool childViewable();
    // The pixel of the child window, or of any window, once it is viewable.
    Rgb pixel(int x, int y) { return pixelOf(child_, x, y); }
    Rgb pixelOf(unsigned long window, int x, int y);
    std::vector<Rgb> row(int y, int width);
    // Width of the run of pixels like the middle one of row y (width
    // pixels read); -1 when the row cannot be read.
    int centreRunWidth(int y, int width);
    // Waits (bounded) until the child's pixel is within tolerance of the colour.
    bool waitForPixel(int x, int y, Rgb want, int tolerance);
    // A mapped top-level window with this title, or 0.
    unsigned long findTopLevel(const std::string& title, int* width = nullptr, int* height = nullptr);

private:
    Display* display_ = nullptr;
    unsigned long top_ = 0;
    unsigned long child_ = 0;
};

bool near(Rgb a, Rgb b, int tolerance);

// A picture area of that size at the window's top left, as a player gives it.
ZOR_Player::tagRECT areaOf(int width, int height);

// This process's resident memory (VmRSS) in KiB; -1 when it cannot be read.
long residentKiB();

// A decoder context that fixes size and format, as a player hands it over.
struct Context {
    Context(int width, int height, AVPixelFormat format);
    ~Context();
    AVCodecContext* get() const { return context; }
    AVCodecContext* context;
};

// A picture laid out as the players lay theirs (planes back to back from
// data[0]) whose pixel (x, y) has the YUV (or grey) value colour(x, y).
struct Yuv {
    int y, u, v;
};
boost::shared_ptr<ZOR::CAVFrame> makePicture(int width, int height, AVPixelFormat format,
                                             const std::function<Yuv(int, int)>& colour);
// What a correct conversion of that value gives in RGB.
Rgb reference(Yuv value, AVPixelFormat format);

// Four flat quadrants of grey (neutral chroma, so that even a picture of 2 x 2
// keeps them through chroma subsampling), top left, top right, bottom left,
// bottom right.
extern const Yuv kQuadrants[4];
Yuv quadrantAt(int x, int y, int width, int height);
// Which quadrant pixel (x, y) of a picture of that size lies in.
int quadrantOf(int x, int y, int width, int height);

// Picture sizes FFmpeg's scaler writes past a row's end at (widths that are
// not a multiple of 16) and the tiny ones of broken streams.
struct PictureSize {
    int width, height;
};
extern const PictureSize kOddSizes[8];

}  // namespace SdlTest
