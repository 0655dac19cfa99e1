// The OpenGL back-end drawing into real X11 windows under a private Xvfb
// (Mesa's software GL), with the pixels read back from the screen.
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <thread>

#include <GLFW/glfw3.h>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "GLFWlib.h"
#include "GlxWindow.h"
#include "SdlTestDisplay.h"
#include "VideoGLFW.h"
#include "VideoSDL.h"
#include "ZoomView.h"
#include "Sanitized.h"

// After gtest and the rest: Xlib's macros clash with their names.
#include <GL/glx.h>
#include <X11/Xlib.h>

using namespace SdlTest;
using ZOR_Player::GLFWlib;
using ZOR_Player::GlxWindow;
using ZOR_Player::VideoGLFW;
using ZOR_Player::VideoSDL;
using ZOR_Player::ZoomView;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kTolerance = 6;

// Four blocks side by side in the top half and four below, of 80 x 120, in
// colours whose red and blue differ, so that swapped channels or rows show.
const Yuv kColours[8] = {{81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {170, 166, 16},
                         {106, 202, 222}, {210, 16, 146}, {235, 128, 128}, {16, 128, 128}};

Yuv colourAt(int x, int y, int width, int height)
{
    return kColours[(y * 2 / height) * 4 + x * 4 / width];
}

// A grey picture with a red block of a quarter of its width at the centre
// and small blue marks in its corners.
const Yuv kGrey{126, 128, 128};
const Yuv kRed{81, 90, 240};
const Yuv kBlue{41, 240, 110};
constexpr int kCentreBlock = kWidth / 4;
constexpr int kMark = 6;
// Pixels a block's measured width may be off by: its edges are filtered
// (linear) when the picture is stretched.
constexpr double kEdgeBlur = 3.0;

Yuv markedAt(int x, int y)
{
    if (x >= (kWidth - kCentreBlock) / 2 && x < (kWidth + kCentreBlock) / 2 && y >= (kHeight - kCentreBlock) / 2 &&
        y < (kHeight + kCentreBlock) / 2)
        return kRed;
    const bool edgeX = x < kMark || x >= kWidth - kMark, edgeY = y < kMark || y >= kHeight - kMark;
    return edgeX && edgeY ? kBlue : kGrey;
}

std::size_t openDescriptors()
{
    std::size_t count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir))
            ++count;
        closedir(dir);
    }
    return count;
}

class VideoGLFWTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        if (!startDisplay(error))
            GTEST_SKIP() << "no X server for window tests: " << error;
        window = std::make_unique<HostWindow>(kWidth, kHeight);
        ASSERT_NE(window->display(), nullptr);
        video = std::make_unique<VideoGLFW>("Lumorra test camera");
    }
    void TearDown() override
    {
        if (video)
            video->CloseAPI();
        video.reset();
        window.reset();
    }

    int open(AVPixelFormat format = AV_PIX_FMT_YUV420P)
    {
        context = std::make_unique<Context>(kWidth, kHeight, format);
        EXPECT_EQ(video->InitAPI(window->child()), 0);
        return video->ConfigAPI(areaOf(kWidth, kHeight), context->get(), nullptr);
    }

    void expectColours(AVPixelFormat format, int width, int height)
    {
        for (int i = 0; i < 8; ++i) {
            const int x = (i % 4) * width / 4 + width / 8, y = (i / 4) * height / 2 + height / 4;
            const Rgb want = reference(kColours[i], format);
            EXPECT_TRUE(window->waitForPixel(x, y, want, kTolerance));
            const Rgb got = window->pixel(x, y);
            EXPECT_TRUE(near(got, want, kTolerance)) << "block " << i << " at " << x << "," << y << ": got " << got.r
                                                     << "," << got.g << "," << got.b << " want " << want.r << ","
                                                     << want.g << "," << want.b;
        }
    }

    int centreRunWidth() { return window->centreRunWidth(kHeight / 2, kWidth); }

    void childSize(int& width, int& height)
    {
        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(window->display(), window->child(), &attributes));
        width = attributes.width;
        height = attributes.height;
    }

    std::unique_ptr<HostWindow> window;
    std::unique_ptr<VideoGLFW> video;
    std::unique_ptr<Context> context;
};

}  // namespace

TEST(ZoomView, StaysInsideThePictureAndComesBackWhole)
{
    ZoomView view;
    view.zoomIn();
    EXPECT_FLOAT_EQ(view.factor(), 0.9f);
    ZoomView::Bounds b = view.bounds();
    EXPECT_FLOAT_EQ(b.left, 0.05f);
    EXPECT_FLOAT_EQ(b.right, 0.95f);
    EXPECT_FLOAT_EQ(b.top, 0.05f);
    EXPECT_FLOAT_EQ(b.bottom, 0.95f);
    for (int i = 0; i < 10; ++i)
        view.zoomOut();
    b = view.bounds();
    EXPECT_FLOAT_EQ(view.factor(), 1.0f);
    EXPECT_FLOAT_EQ(b.left, 0.0f);
    EXPECT_FLOAT_EQ(b.right, 1.0f);
    EXPECT_FLOAT_EQ(b.top, 0.0f);
    EXPECT_FLOAT_EQ(b.bottom, 1.0f);
    view.zoomIn();
    EXPECT_FLOAT_EQ(view.factor(), 0.9f);
}

TEST_F(VideoGLFWTest, FlatBlocksOfEachFormatMatchAReferenceConversionFirstRowAtTheTop)
{
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P};
    for (AVPixelFormat format : formats) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        ASSERT_EQ(open(format), 0);
        const auto picture =
            makePicture(kWidth, kHeight, format, [](int x, int y) { return colourAt(x, y, kWidth, kHeight); });
        EXPECT_EQ(video->DisplayImage(picture), 0);
        expectColours(format, kWidth, kHeight);
        EXPECT_EQ(video->CloseAPI(), 0);
    }
}

TEST_F(VideoGLFWTest, EmptyAndUnconfiguredPictures)
{
    EXPECT_EQ(video->DisplayImage({}), 0);
    const auto picture = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                     [](int x, int y) { return colourAt(x, y, kWidth, kHeight); });
    EXPECT_EQ(video->DisplayImage(picture), -1) << "not configured";
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(video->DisplayImage({}), 0);
    EXPECT_EQ(video->CloseAPI(), 0);
    EXPECT_EQ(video->DisplayImage(picture), -1) << "closed";
    Context noSize(0, 0, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(video->ConfigAPI(areaOf(kWidth, kHeight), noSize.get(), nullptr), -1);
    EXPECT_EQ(video->ConfigAPI(areaOf(kWidth, kHeight), nullptr, nullptr), -1);
}

// Pictures of other sizes than the configured one (odd widths the scaler
// writes past, tiny ones of broken streams) are scaled to it.
TEST_F(VideoGLFWTest, PicturesOfAnotherSizeAreScaledToTheConfiguredOne)
{
    ASSERT_EQ(open(), 0);
    for (const PictureSize& size : kOddSizes) {
        SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
        const auto picture = makePicture(size.width, size.height, AV_PIX_FMT_YUV420P,
                                         [&](int x, int y) { return quadrantAt(x, y, size.width, size.height); });
        ASSERT_EQ(video->DisplayImage(picture), 0);
        for (int q = 0; q < 4; ++q) {
            const int x = (q % 2) * kWidth / 2 + kWidth / 4, y = (q / 2) * kHeight / 2 + kHeight / 4;
            EXPECT_TRUE(window->waitForPixel(x, y, reference(kQuadrants[q], AV_PIX_FMT_YUV420P), kTolerance))
                << "quadrant " << q;
        }
    }
}

TEST_F(VideoGLFWTest, ResizeWindowTakesEffectAtTheNextPicture)
{
    ASSERT_EQ(open(), 0);
    const auto picture = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                     [](int x, int y) { return colourAt(x, y, kWidth, kHeight); });
    ASSERT_EQ(video->DisplayImage(picture), 0);
    expectColours(AV_PIX_FMT_YUV420P, kWidth, kHeight);

    video->ResizeWindow(kWidth / 2, kHeight / 2);
    int width = 0, height = 0;
    childSize(width, height);
    EXPECT_EQ(width, kWidth);
    EXPECT_EQ(height, kHeight);
    ASSERT_EQ(video->DisplayImage(picture), 0);
    childSize(width, height);
    EXPECT_EQ(width, kWidth / 2);
    EXPECT_EQ(height, kHeight / 2);
    expectColours(AV_PIX_FMT_YUV420P, kWidth / 2, kHeight / 2);

    // A zero or negative side is never sent to X (it would fail there); the
    // size stays.
    for (const auto& size : {std::pair{0, kHeight}, std::pair{kWidth, -1}}) {
        video->ResizeWindow(size.first, size.second);
        ASSERT_EQ(video->DisplayImage(picture), 0);
        childSize(width, height);
        EXPECT_EQ(width, kWidth / 2);
        EXPECT_EQ(height, kHeight / 2);
    }
}

TEST_F(VideoGLFWTest, ZoomKeepsTheCentreAndNeverShowsMoreThanThePicture)
{
    ASSERT_EQ(open(), 0);
    const auto picture = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, markedAt);
    const Rgb blue = reference(kBlue, AV_PIX_FMT_YUV420P);
    const Rgb grey = reference(kGrey, AV_PIX_FMT_YUV420P);
    const Rgb red = reference(kRed, AV_PIX_FMT_YUV420P);
    ASSERT_EQ(video->DisplayImage(picture), 0);
    ASSERT_TRUE(window->waitForPixel(1, 1, blue, kTolerance));
    EXPECT_NEAR(centreRunWidth(), kCentreBlock, kEdgeBlur);

    // One step in: the centre block grows by 1 / 0.9, the corner marks (6 of
    // the 16 pixels cut off each side) go, and the corners show picture,
    // never black beyond it.
    video->ZoomIn(10, 10);
    ASSERT_EQ(video->DisplayImage(picture), 0);
    for (const auto& corner : {std::pair{1, 1}, std::pair{kWidth - 2, 1}, std::pair{1, kHeight - 2},
                               std::pair{kWidth - 2, kHeight - 2}})
        EXPECT_TRUE(window->waitForPixel(corner.first, corner.second, grey, kTolerance))
            << corner.first << "," << corner.second;
    EXPECT_TRUE(near(window->pixel(kWidth / 2, kHeight / 2), red, kTolerance));
    EXPECT_NEAR(centreRunWidth(), kCentreBlock / 0.9, kEdgeBlur);

    // Ten steps out: the whole picture, not more.
    for (int i = 0; i < 10; ++i)
        video->ZoomOut(0, 0);
    ASSERT_EQ(video->DisplayImage(picture), 0);
    EXPECT_TRUE(window->waitForPixel(1, 1, blue, kTolerance));
    EXPECT_TRUE(near(window->pixel(kWidth - 2, kHeight - 2), blue, kTolerance));
    EXPECT_NEAR(centreRunWidth(), kCentreBlock, kEdgeBlur);

    // And in again from there.
    video->ZoomIn(0, 0);
    ASSERT_EQ(video->DisplayImage(picture), 0);
    EXPECT_TRUE(window->waitForPixel(1, 1, grey, kTolerance));
    EXPECT_NEAR(centreRunWidth(), kCentreBlock / 0.9, kEdgeBlur);
}

// The plug-in's window went away: that back-end cannot configure, GLFW stays
// up, and a second back-end of the process goes on drawing.
TEST_F(VideoGLFWTest, DestroyedWindowFailsConfigWhileAnotherBackEndDraws)
{
    HostWindow other(kWidth, kHeight);
    VideoGLFW second("second camera");
    Context secondContext(kWidth, kHeight, AV_PIX_FMT_YUV420P);
    ASSERT_EQ(second.InitAPI(other.child()), 0);
    ASSERT_EQ(second.ConfigAPI(areaOf(kWidth, kHeight), secondContext.get(), nullptr), 0);

    window->destroyChild();
    EXPECT_EQ(open(), -1);
    EXPECT_EQ(video->DisplayImage(makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                              [](int, int) { return kRed; })),
              -1);
    EXPECT_TRUE(GLFWlib::Instance()->ready());

    for (const Yuv& colour : {kRed, kBlue}) {
        ASSERT_EQ(second.DisplayImage(
                      makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, [&](int, int) { return colour; })),
                  0);
        EXPECT_TRUE(other.waitForPixel(kWidth / 2, kHeight / 2, reference(colour, AV_PIX_FMT_YUV420P), kTolerance));
    }
    second.CloseAPI();
}

// The page closes the plug-in's window while pictures flow: the X errors
// are survived, the configuration says it can draw no more, and a new
// window is drawn into after a new configuration.
TEST_F(VideoGLFWTest, WindowDestroyedWhilePicturesFlow)
{
    ASSERT_EQ(open(), 0);
    const auto picture = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                     [](int x, int y) { return colourAt(x, y, kWidth, kHeight); });
    ASSERT_EQ(video->DisplayImage(picture), 0);
    EXPECT_TRUE(video->Resume());
    window->destroyChild();
    for (int i = 0; i < 5; ++i)
        video->DisplayImage(picture);
    EXPECT_FALSE(video->Resume());
    EXPECT_EQ(video->CloseAPI(), 0);

    window = std::make_unique<HostWindow>(kWidth, kHeight);
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(video->DisplayImage(picture), 0);
    expectColours(AV_PIX_FMT_YUV420P, kWidth, kHeight);
}

// What opening a GL window on a native one answers when it cannot.
TEST_F(VideoGLFWTest, OpenWindowOnHandleFailuresCarryGlfwCodes)
{
    const ZOR_Player::GLFWlibPtr glfw = GLFWlib::Instance();
    ASSERT_TRUE(glfw->ready());
    HostWindow gone(kWidth, kHeight);
    const unsigned long goneChild = gone.child();
    gone.destroyChild();
    struct Case {
        const char* name;
        ZOR_Player::GLFWlibPtr glfw;
        unsigned long native;
        int code;
    };
    const Case cases[] = {
        {"no GLFW", nullptr, window->child(), GLFW_NOT_INITIALIZED},
        {"no window", glfw, 0, GLFW_PLATFORM_ERROR},
        {"destroyed window", glfw, goneChild, GLFW_PLATFORM_ERROR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GlxWindow::OpenWindowOnHandle(c.glfw, c.native, nullptr), nullptr);
        const char* description = nullptr;
        EXPECT_EQ(GlxWindow::GetError(&description), c.code);
        ASSERT_NE(description, nullptr);
        EXPECT_NE(std::string(description), "");
        EXPECT_EQ(GlxWindow::GetError(&description), GLFW_NO_ERROR) << "read once";
    }
    EXPECT_EQ(GlxWindow::LiveCount(), 0);
    // And one that works, with the context left current on no thread.
    auto opened = GlxWindow::OpenWindowOnHandle(glfw, window->child(), nullptr);
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(glXGetCurrentContext(), nullptr);
    EXPECT_EQ(GlxWindow::LiveCount(), 1);
}

// Each cycle makes a GLX window on the same native window: one left behind
// by a close makes the next fail (X allows one per window).
TEST_F(VideoGLFWTest, FiftyCloseAndReopenCyclesLeaveNothingBehind)
{
    const auto picture = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                     [](int x, int y) { return colourAt(x, y, kWidth, kHeight); });
    auto cycle = [&] {
        ASSERT_EQ(open(), 0);
        ASSERT_EQ(video->DisplayImage(picture), 0);
        EXPECT_EQ(glXGetCurrentContext(), nullptr) << "released after the picture";
        ASSERT_EQ(video->CloseAPI(), 0);
        EXPECT_EQ(GlxWindow::LiveCount(), 0);
        EXPECT_EQ(glXGetCurrentContext(), nullptr);
    };
    for (int i = 0; i < 5; ++i)
        cycle();  // the GL driver's first-use allocations
    const std::size_t descriptors = openDescriptors();
    const long resident = residentKiB();
    for (int i = 0; i < 50 && !HasFatalFailure(); ++i)
        cycle();
    EXPECT_EQ(openDescriptors(), descriptors);
    // Each cycle makes a 300 KiB texture and converter: 50 kept would be 30
    // MiB. (The sanitizer build holds freed memory back for a while: the plain
    // build holds this figure.)
    if (!kSanitized) {
        EXPECT_LT(residentKiB() - resident, 8 * 1024);
    }
    ASSERT_EQ(open(), 0);
    ASSERT_EQ(video->DisplayImage(picture), 0);
    expectColours(AV_PIX_FMT_YUV420P, kWidth, kHeight);
}

// Configured on one thread, drawn on others in turn (a live player's display
// thread, one per run): no thread keeps the context.
TEST_F(VideoGLFWTest, PicturesFromOtherThreadsThanConfigAPIs)
{
    ASSERT_EQ(open(), 0);
    for (const Yuv& colour : {kRed, kBlue, kGrey}) {
        int result = 1;
        std::thread drawer([&] {
            result = video->DisplayImage(makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                                     [&](int, int) { return colour; }));
        });
        drawer.join();
        EXPECT_EQ(result, 0);
        EXPECT_TRUE(window->waitForPixel(kWidth / 2, kHeight / 2, reference(colour, AV_PIX_FMT_YUV420P), kTolerance));
    }
    const auto picture = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                     [](int x, int y) { return colourAt(x, y, kWidth, kHeight); });
    EXPECT_EQ(video->DisplayImage(picture), 0);
    expectColours(AV_PIX_FMT_YUV420P, kWidth, kHeight);
}

// A page with a player on each back-end, whose display calls (a redraw, a
// clear, a resize) come from the browser's thread: SDL keeps its own record
// of the GL context current on a thread and does not make it current again.
// A GL picture, or a GL configuration, between two of SDL's pictures must
// leave SDL's context current, or SDL's next picture never reaches its window.
TEST_F(VideoGLFWTest, AnSdlBackEndDrawingOnTheSameThreadStillShowsItsPictures)
{
    ASSERT_EQ(open(), 0);
    HostWindow sdlWindow(kWidth, kHeight);
    sdlWindow.move(kWidth + 10, 0);  // beside the GL window, not over it
    auto host = boost::make_shared<FakeHost>(LUMORRA_OUTPUT_RESOURCE_DIR, "live");
    boost::shared_ptr<VideoSDL> sdl(new VideoSDL(host, "live page"));
    Context sdlContext(kWidth, kHeight, AV_PIX_FMT_YUV420P);
    ASSERT_EQ(sdl->InitAPI(sdlWindow.child()), 0);
    ASSERT_GE(sdl->ConfigAPI(areaOf(kWidth, kHeight), sdlContext.get(), nullptr), 0);

    struct Step {
        const char* name;
        Yuv sdl, gl;
        bool reconfigureGl;  // the GL back-end's window made anew before its picture
    };
    const Step steps[] = {
        {"first pictures", kGrey, kRed, false},
        {"after a GL picture", kBlue, kGrey, false},
        {"after a GL picture again", kRed, kBlue, true},
        {"after a GL configuration", kGrey, kRed, false},
    };
    const int x = kWidth / 2, y = kHeight / 2;
    auto flat = [](const Yuv& colour) {
        return makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, [&](int, int) { return colour; });
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const Rgb sdlWant = reference(step.sdl, AV_PIX_FMT_YUV420P);
        const Rgb glWant = reference(step.gl, AV_PIX_FMT_YUV420P);
        ASSERT_EQ(sdl->DisplayImage(flat(step.sdl)), 0);
        EXPECT_TRUE(sdlWindow.waitForPixel(x, y, sdlWant, kTolerance)) << "SDL's picture";
        if (step.reconfigureGl) {
            ASSERT_EQ(open(), 0);
        }
        ASSERT_EQ(video->DisplayImage(flat(step.gl)), 0);
        EXPECT_TRUE(window->waitForPixel(x, y, glWant, kTolerance)) << "GL's picture";
        EXPECT_TRUE(near(sdlWindow.pixel(x, y), sdlWant, kTolerance)) << "SDL's picture kept";
    }
    sdl->CloseAPI();
}
