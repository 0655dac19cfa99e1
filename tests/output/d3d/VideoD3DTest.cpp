// The Direct3D back-end on its layer under a private X server: what the
// plug-in window shows, read back by pixel, and the full-screen view.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "Direct3DDevice9.h"
#include "SdlTestDisplay.h"
#include "Timing.h"
#include "VideoD3D.h"

using namespace SdlTest;
using ZOR_Player::VideoD3D;

namespace {

constexpr int kWidth = 320, kHeight = 240;

// Red, green, blue and white quadrants: a chroma plane read in the wrong
// order or from the wrong place shows as another colour.
const Yuv kColours[4] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {235, 128, 128}};

Yuv colourAt(int x, int y, int width, int height)
{
    return kColours[quadrantOf(x, y, width, height)];
}

int threadCount()
{
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir))
            count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// A screen-size override-redirect window that is mapped, or 0.
unsigned long fullScreenWindow(Display* display)
{
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count);
    unsigned long found = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && a.override_redirect &&
            a.width == DisplayWidth(display, 0) && a.height == DisplayHeight(display, 0))
            found = children[i];
    }
    if (children)
        XFree(children);
    return found;
}

class VideoD3DTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        if (!startDisplay(error))
            GTEST_SKIP() << "no X server for window tests: " << error;
        window.reset(new HostWindow(kWidth, kHeight));
        ASSERT_NE(window->display(), nullptr);
        video.reset(new VideoD3D());
    }
    void TearDown() override
    {
        ZOR::Timing::set(1.0);
        if (video)
            video->CloseAPI();
        video.reset();
        window.reset();
    }

    int open(AVPixelFormat format, int width = kWidth, int height = kHeight)
    {
        context.reset(new Context(width, height, format));
        EXPECT_EQ(video->InitAPI(window->child()), 0);
        return video->ConfigAPI(areaOf(kWidth, kHeight), context->get(), nullptr);
    }

    boost::shared_ptr<ZOR::CAVFrame> picture(AVPixelFormat format, int width = kWidth, int height = kHeight)
    {
        return makePicture(width, height, format, [=](int x, int y) { return colourAt(x, y, width, height); });
    }

    void expectQuadrants(AVPixelFormat format, const char* what)
    {
        for (int q = 0; q < 4; ++q) {
            const int x = (q % 2) * kWidth / 2 + kWidth / 4, y = (q / 2) * kHeight / 2 + kHeight / 4;
            const Rgb want = reference(kColours[q], format);
            const Rgb got = window->pixel(x, y);
            EXPECT_TRUE(near(got, want, 8)) << what << " quadrant " << q << ": got " << got.r << "," << got.g << ","
                                            << got.b << " want " << want.r << "," << want.g << "," << want.b;
        }
    }

    std::unique_ptr<HostWindow> window;
    std::unique_ptr<Context> context;
    boost::shared_ptr<VideoD3D> video;
};

struct FormatCase {
    AVPixelFormat format;
    int width, height;
};

class VideoD3DFormatTest : public VideoD3DTest, public ::testing::WithParamInterface<FormatCase> {};

// 4:2:0 through YV12, 4:2:2 through YUY2, others converted to 4:2:0 first;
// odd sizes keep their last chroma row and column.
TEST_P(VideoD3DFormatTest, FlatColourBlocksShowInTheirColours)
{
    const FormatCase c = GetParam();
    ASSERT_EQ(open(c.format, c.width, c.height), 0);
    auto shown = picture(c.format, c.width, c.height);
    for (int i = 0; i < 2; ++i)  // the second picture reuses what the first made
        ASSERT_EQ(video->DisplayImage(shown), 0);
    expectQuadrants(c.format, av_get_pix_fmt_name(c.format));
    EXPECT_EQ(video->Redraw(), 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, VideoD3DFormatTest,
                         ::testing::Values(FormatCase{AV_PIX_FMT_YUV420P, kWidth, kHeight},
                                           FormatCase{AV_PIX_FMT_YUV420P, 161, 121},
                                           FormatCase{AV_PIX_FMT_YUV422P, kWidth, kHeight},
                                           FormatCase{AV_PIX_FMT_YUV422P, 161, 121},
                                           FormatCase{AV_PIX_FMT_YUV444P, kWidth, kHeight},
                                           FormatCase{AV_PIX_FMT_YUVJ420P, kWidth, kHeight},
                                           FormatCase{AV_PIX_FMT_YUVJ422P, kWidth, kHeight},
                                           FormatCase{AV_PIX_FMT_YUVJ422P, 161, 121},
                                           FormatCase{AV_PIX_FMT_YUVJ444P, kWidth, kHeight}));

// Full-range pictures keep their range on screen: the greys below 16 and
// above 235 do not clip, and those between are not stretched by 255/219. A
// video-range picture of the same values is the control.
TEST_F(VideoD3DTest, GreysShowInThePicturesRange)
{
    const int kGreys[] = {0, 8, 16, 128, 235, 245, 255};
    const int bands = int(std::size(kGreys));
    struct RangeCase {
        AVPixelFormat format;
        bool full;
    };
    const RangeCase cases[] = {{AV_PIX_FMT_YUVJ420P, true},
                               {AV_PIX_FMT_YUVJ422P, true},
                               {AV_PIX_FMT_YUVJ444P, true},
                               {AV_PIX_FMT_YUV420P, false},
                               {AV_PIX_FMT_YUV422P, false}};
    for (const RangeCase& c : cases) {
        SCOPED_TRACE(av_get_pix_fmt_name(c.format));
        ASSERT_EQ(open(c.format), 0);
        auto shown = makePicture(kWidth, kHeight, c.format, [&](int x, int) {
            return Yuv{kGreys[x * bands / kWidth], 128, 128};
        });
        ASSERT_EQ(video->DisplayImage(shown), 0);
        for (int band = 0; band < bands; ++band) {
            const int grey = kGreys[band];
            const int want = c.full ? grey : std::clamp(int(std::lround((grey - 16) * 255.0 / 219.0)), 0, 255);
            const Rgb got = window->pixel(band * kWidth / bands + kWidth / bands / 2, kHeight / 2);
            EXPECT_TRUE(near(got, Rgb{want, want, want}, 2))
                << "grey " << grey << ": got " << got.r << "," << got.g << "," << got.b << " want " << want;
        }
        EXPECT_EQ(video->CloseAPI(), 0);
    }
}

// Pictures larger or smaller than the context's size (a camera that changed
// its resolution) are scaled to it and shown whole, in every surface format.
TEST_F(VideoD3DTest, PicturesOfAnotherSizeThanTheContextsAreScaledToIt)
{
    struct SizeCase {
        AVPixelFormat context, format;
        int width, height;
    };
    const SizeCase cases[] = {{AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, kWidth * 2, kHeight * 2},
                              {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV420P, kWidth / 2, kHeight / 2},
                              {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, 161, 121},
                              {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P, kWidth / 2, kHeight / 2},
                              {AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_YUVJ422P, kWidth * 2, kHeight * 2},
                              {AV_PIX_FMT_YUV422P, AV_PIX_FMT_YUV420P, kWidth, kHeight},
                              {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUV444P, kWidth / 2, kHeight}};
    for (const SizeCase& c : cases) {
        const std::string what = std::string(av_get_pix_fmt_name(c.format)) + " " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + " in a " + av_get_pix_fmt_name(c.context) + " context";
        ASSERT_EQ(open(c.context), 0) << what;
        auto shown = picture(c.format, c.width, c.height);
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(video->DisplayImage(shown), 0) << what;
        expectQuadrants(c.format, what.c_str());
        EXPECT_EQ(video->CloseAPI(), 0);
    }
}

TEST_F(VideoD3DTest, AnEmptyPictureMakesNoDeviceCall)
{
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);
    video->device()->simulateLoss();
    EXPECT_EQ(video->DisplayImage(boost::shared_ptr<ZOR::CAVFrame>()), 0);
    EXPECT_EQ(video->device()->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);  // not even asked
}

TEST_F(VideoD3DTest, RenderWithoutResourcesAnswersMinusThree)
{
    EXPECT_EQ(video->DisplayImage(picture(AV_PIX_FMT_YUV420P)), -3);  // never configured
}

TEST_F(VideoD3DTest, SixteenZoomInsEqualFifteenAndZoomOutWalksBack)
{
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);
    auto shown = picture(AV_PIX_FMT_YUV420P);
    RECT fifteenth{};
    for (int i = 1; i <= 16; ++i) {
        video->ZoomIn(kWidth / 2, kHeight / 2);
        ASSERT_EQ(video->DisplayImage(shown), 0);
        if (i == 15)
            fifteenth = video->shownPart();
    }
    EXPECT_EQ(video->zoomDepth(), 15);
    const RECT last = video->shownPart();
    EXPECT_EQ(last.left, fifteenth.left);
    EXPECT_EQ(last.right, fifteenth.right);
    EXPECT_EQ(last.bottom, fifteenth.bottom);
    EXPECT_LT(last.right - last.left, kWidth / 2);
    // Around the centre of the picture: the white quadrant's corner.
    EXPECT_TRUE(near(window->pixel(kWidth * 3 / 4, kHeight * 3 / 4), reference(kColours[3], AV_PIX_FMT_YUV420P), 8));

    for (int i = 0; i < 20; ++i) {
        video->ZoomOut(0, 0);
        ASSERT_EQ(video->DisplayImage(shown), 0);
    }
    EXPECT_EQ(video->zoomDepth(), 0);
    const RECT whole = video->shownPart();
    EXPECT_EQ(whole.right - whole.left, kWidth);
    expectQuadrants(AV_PIX_FMT_YUV420P, "zoomed back out");
}

// A picture larger than the area: the window point is carried over to the
// picture by the picture-per-window ratio.
TEST_F(VideoD3DTest, ZoomWithAnAreaSmallerThanThePictureStaysAroundTheClickedPoint)
{
    const int W = kWidth * 2, H = kHeight * 2;
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P, W, H), 0);
    auto shown = picture(AV_PIX_FMT_YUV420P, W, H);
    const int clickX = kWidth / 4 + 10, clickY = kHeight / 4 + 5;  // in the red quadrant
    const int px = clickX * 2, py = clickY * 2;
    for (int i = 1; i <= VideoD3D::kMaxZoomDepth; ++i) {
        video->ZoomIn(clickX, clickY);
        ASSERT_EQ(video->DisplayImage(shown), 0);
        const RECT part = video->shownPart();
        EXPECT_TRUE(part.left <= px && px <= part.right && part.top <= py && py <= part.bottom) << "step " << i;
    }
    // Deep enough for the part to lie inside the picture around the point.
    const RECT part = video->shownPart();
    EXPECT_LT(part.right - part.left, W / 4);
    EXPECT_NEAR((part.left + part.right) / 2, px, 2);
    EXPECT_NEAR((part.top + part.bottom) / 2, py, 2);
    EXPECT_TRUE(near(window->pixel(kWidth / 2, kHeight / 2), reference(kColours[0], AV_PIX_FMT_YUV420P), 8));
}

// A zoom near the picture's left edge cuts the part there by its overhang,
// as the SDL back-end's zoom does, rather than moving it inside: a narrower
// part starting at the edge, centred again on the point's row.
TEST_F(VideoD3DTest, AZoomNearAnEdgeIsCutThere)
{
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);
    auto shown = picture(AV_PIX_FMT_YUV420P);
    video->ZoomIn(5, kHeight / 2);
    ASSERT_EQ(video->DisplayImage(shown), 0);
    // 0.985 of the width, 315.2, less the 152.6 past the edge; 0.75 of that high.
    const RECT part = video->shownPart();
    EXPECT_EQ(part.left, 0);
    EXPECT_EQ(part.right, 162);
    EXPECT_EQ(part.top, kHeight / 2 - 60);
    EXPECT_EQ(part.bottom - part.top, 121);
    // Red above the point's row, green below, each across the window.
    EXPECT_TRUE(near(window->pixel(kWidth / 4, kHeight / 4), reference(kColours[0], AV_PIX_FMT_YUV420P), 8));
    EXPECT_TRUE(near(window->pixel(kWidth / 4, kHeight * 3 / 4), reference(kColours[2], AV_PIX_FMT_YUV420P), 8));
}

struct LeaveCase {
    const char* what;
    bool click;  // else Escape
};

class VideoD3DLeaveTest : public VideoD3DTest, public ::testing::WithParamInterface<LeaveCase> {};

TEST_P(VideoD3DLeaveTest, FullScreenCoversTheScreenAndAClickOrEscapeLeavesIt)
{
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);
    auto shown = picture(AV_PIX_FMT_YUV420P);
    ASSERT_EQ(video->DisplayImage(shown), 0);
    video->ToggleFullScreen();
    ASSERT_TRUE(video->fullScreen());
    ASSERT_EQ(video->DisplayImage(shown), 0);
    Display* display = window->display();
    const unsigned long full = fullScreenWindow(display);
    ASSERT_NE(full, 0u);
    const int sw = DisplayWidth(display, 0), sh = DisplayHeight(display, 0);
    EXPECT_TRUE(near(window->pixelOf(full, sw / 4, sh / 4), reference(kColours[0], AV_PIX_FMT_YUV420P), 8));
    EXPECT_TRUE(near(window->pixelOf(full, sw * 3 / 4, sh * 3 / 4), reference(kColours[3], AV_PIX_FMT_YUV420P), 8));

    const LeaveCase c = GetParam();
    const KeyCode escape = XKeysymToKeycode(display, XK_Escape);
    if (c.click)
        XTestFakeButtonEvent(display, 1, True, CurrentTime);
    else
        XTestFakeKeyEvent(display, escape, True, CurrentTime);
    XSync(display, False);
    EXPECT_EQ(video->DisplayImage(shown), -1);
    if (c.click)
        XTestFakeButtonEvent(display, 1, False, CurrentTime);
    else
        XTestFakeKeyEvent(display, escape, False, CurrentTime);
    XSync(display, False);
    EXPECT_FALSE(video->fullScreen());
    EXPECT_EQ(fullScreenWindow(display), 0u);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(display, window->child(), &a));
    EXPECT_EQ(a.x, 0);
    EXPECT_EQ(a.y, 0);
    EXPECT_EQ(a.width, kWidth);
    EXPECT_EQ(a.height, kHeight);
    ASSERT_EQ(video->DisplayImage(shown), 0);
    expectQuadrants(AV_PIX_FMT_YUV420P, c.what);
}

INSTANTIATE_TEST_SUITE_P(Exits, VideoD3DLeaveTest,
                         ::testing::Values(LeaveCase{"left button", true}, LeaveCase{"Escape", false}));

TEST_F(VideoD3DTest, TheWatchdogLeavesFullScreenWhenPicturesStop)
{
    ZOR::Timing::set(0.05);
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);
    auto shown = picture(AV_PIX_FMT_YUV420P);
    // The watchdog counts from inside ToggleFullScreen, before the switch is
    // done: the time-out runs from before the call. A loaded machine may spend
    // all of it on the switch and the first picture, and then full screen
    // rightly ends at once; what never happens is an end before it.
    const auto timeout = std::chrono::milliseconds(ZOR::Timing::ms(VideoD3D::kWatchdogTimeout));
    const auto start = std::chrono::steady_clock::now();
    video->ToggleFullScreen();
    ASSERT_EQ(video->DisplayImage(shown), 0);
    if (!video->fullScreen()) {
        EXPECT_GE(std::chrono::steady_clock::now() - start, timeout) << "full screen ended with its first picture";
    }
    const auto until = start + std::chrono::seconds(10);
    while (video->fullScreen() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(video->fullScreen());
    EXPECT_GE(std::chrono::steady_clock::now() - start, timeout);
    EXPECT_EQ(fullScreenWindow(window->display()), 0u);
    ASSERT_EQ(video->DisplayImage(shown), 0);
    expectQuadrants(AV_PIX_FMT_YUV420P, "after the watchdog");
}

TEST_F(VideoD3DTest, ALostDeviceIsResetAndDrawsAndFullScreenEndsWithIt)
{
    ASSERT_EQ(open(AV_PIX_FMT_YUV422P), 0);
    auto shown = picture(AV_PIX_FMT_YUV422P);
    ASSERT_EQ(video->DisplayImage(shown), 0);
    video->device()->simulateLoss();
    ASSERT_EQ(video->DisplayImage(shown), 0);
    expectQuadrants(AV_PIX_FMT_YUV422P, "after a reset");

    video->ToggleFullScreen();
    ASSERT_EQ(video->DisplayImage(shown), 0);
    const int threads = threadCount();
    video->device()->simulateLoss();
    ASSERT_EQ(video->DisplayImage(shown), 0);
    EXPECT_FALSE(video->fullScreen());
    EXPECT_EQ(fullScreenWindow(window->display()), 0u);
    EXPECT_LT(threadCount(), threads);  // the watchdog went with full screen
    expectQuadrants(AV_PIX_FMT_YUV422P, "after a reset from full screen");
}

TEST_F(VideoD3DTest, TheHostDestroyingTheWindowGivesMinusThirteenThenMinusOne)
{
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);
    auto shown = picture(AV_PIX_FMT_YUV420P);
    ASSERT_EQ(video->DisplayImage(shown), 0);
    window->destroyChild();
    EXPECT_EQ(video->DisplayImage(shown), -13);
    EXPECT_EQ(video->DisplayImage(shown), -1);
    EXPECT_EQ(video->Redraw(), -1);
    EXPECT_EQ(video->CloseAPI(), 0);
}

TEST_F(VideoD3DTest, CloseWhileFullScreenLeavesNoThreadAndNoWindow)
{
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);
    auto shown = picture(AV_PIX_FMT_YUV420P);
    const int threads = threadCount();
    video->ToggleFullScreen();
    ASSERT_EQ(video->DisplayImage(shown), 0);
    EXPECT_GT(threadCount(), threads);
    EXPECT_EQ(video->CloseAPI(), 0);
    EXPECT_EQ(threadCount(), threads);
    EXPECT_FALSE(video->fullScreen());
    EXPECT_EQ(fullScreenWindow(window->display()), 0u);
    // Opened again on the same back-end, as the live player does.
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);
    ASSERT_EQ(video->DisplayImage(shown), 0);
    expectQuadrants(AV_PIX_FMT_YUV420P, "opened again");
}

TEST(VideoD3DWithoutDisplay, InitAnswersMinusOne)
{
    const char* saved = std::getenv("DISPLAY");
    const std::string keep = saved ? saved : "";
    unsetenv("DISPLAY");
    VideoD3D video;
    EXPECT_EQ(video.InitAPI(0), -1);
    if (saved)
        setenv("DISPLAY", keep.c_str(), 1);
}

}  // namespace
