// The SFML back-end drawing into real X11 windows under a private Xvfb, with
// the pixels read back from the screen.
#include "VideoSFML.h"

#include <SFML/System/Err.hpp>

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "SdlTestDisplay.h"
#include "XvfbServer.h"
#include "Sanitized.h"
// After gtest and SFML: Xlib's macros clash with their names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

using namespace SdlTest;
using ZOR_Player::VideoSFML;

namespace {


constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Xvfb's screen (tests/kit/XvfbServer).
constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 1024;
constexpr const char* kTitle = "Lumorra SFML camera";

// Eight blocks of 80 x 120 in BT.601 studio colours; the top row differs from
// the bottom one, so a picture upside down shows.
const Yuv kBlocks[8] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                        {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

Yuv blockAt(int x, int y, int width, int height)
{
    return kBlocks[(y * 2 / height) * 4 + x * 4 / width];
}

// The plug-in with an error console of its own.
class ConsoleHost : public FakeHost {
public:
    ConsoleHost() : FakeHost(".", "archive"), console(boost::make_shared<std::stringbuf>()) {}
    boost::shared_ptr<std::streambuf> getErrorConsole() override { return console; }
    boost::shared_ptr<std::stringbuf> console;
};

class VideoSFMLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        if (!XvfbServer::forProcess(error))
            GTEST_SKIP() << "no X server for window tests: " << error;
        window.reset(new HostWindow(kWidth, kHeight));
        ASSERT_NE(window->display(), nullptr);
        host = boost::make_shared<ConsoleHost>();
        video.reset(new VideoSFML(host, kTitle));
    }
    void TearDown() override
    {
        if (video)
            video->CloseAPI();
        video.reset();
        window.reset();
    }

    int open(AVPixelFormat format, int width = kWidth, int height = kHeight, int areaWidth = kWidth,
             int areaHeight = kHeight)
    {
        context.reset(new Context(width, height, format));
        const int init = video->InitAPI(window->child());
        if (init < 0)
            return init;
        return video->ConfigAPI(areaOf(areaWidth, areaHeight), context->get(), nullptr);
    }

    boost::shared_ptr<ZOR::CAVFrame> blocks(AVPixelFormat format, int width = kWidth, int height = kHeight)
    {
        return makePicture(width, height, format, [=](int x, int y) { return blockAt(x, y, width, height); });
    }

    // The blocks' centres in a window of that size show the reference colours.
    void expectBlocks(AVPixelFormat format, unsigned long in = 0, int width = kWidth, int height = kHeight)
    {
        for (int i = 0; i < 8; ++i) {
            const int x = (i % 4) * width / 4 + width / 8, y = (i / 4) * height / 2 + height / 4;
            const Rgb want = reference(kBlocks[i], format);
            Rgb got;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!near(got = in ? window->pixelOf(in, x, y) : window->pixel(x, y), want, 6) &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_TRUE(near(got, want, 6)) << "block " << i << " at " << x << "," << y << ": got " << got.r << ","
                                            << got.g << "," << got.b << " want " << want.r << "," << want.g << ","
                                            << want.b;
        }
    }

    // Asks the window manager's way to close a window, as its close button does.
    void closeByUser(unsigned long target)
    {
        Display* d = window->display();
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = target;
        event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(d, target, False, NoEventMask, &event);
        XSync(d, False);
    }

    std::unique_ptr<HostWindow> window;
    boost::shared_ptr<ConsoleHost> host;
    boost::shared_ptr<VideoSFML> video;
    std::unique_ptr<Context> context;
};

}  // namespace

TEST_F(VideoSFMLTest, FlatBlocksOfEachFormatMatchAReferenceConversionFirstRowAtTheTop)
{
    for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_GRAY8}) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        ASSERT_EQ(open(format), 0);
        EXPECT_EQ(video->DisplayImage(blocks(format)), 0);
        expectBlocks(format);
        EXPECT_EQ(video->CloseAPI(), 0);
    }
}

// A picture of another size than the configured one is converted to the
// configured size: read as its own size says (never past its planes) and
// shown whole, corners included. Widths that are not a multiple of the
// scaler's block exercise the packing of the rows.
TEST_F(VideoSFMLTest, PicturesOfOtherSizesAreShownWholeAtTheConfiguredSize)
{
    const int points[][2] = {{40, 60}, {280, 60}, {40, 180}, {280, 180}, {0, 0}, {kWidth - 1, 0},
                             {0, kHeight - 1}, {kWidth - 1, kHeight - 1}};
    struct Configured {
        int width, height;
    };
    for (Configured configured : {Configured{kWidth, kHeight}, Configured{330, 186}}) {
        ASSERT_EQ(open(AV_PIX_FMT_YUV420P, configured.width, configured.height), 0);
        for (const PictureSize& size : kOddSizes) {
            const int w = size.width, h = size.height;
            SCOPED_TRACE(std::to_string(configured.width) + " configured, picture " + std::to_string(w) + "x" +
                         std::to_string(h));
            ASSERT_EQ(video->DisplayImage(makePicture(w, h, AV_PIX_FMT_YUV420P,
                                                      [&](int x, int y) { return quadrantAt(x, y, w, h); })),
                      0);
            for (const auto& p : points) {
                const Rgb want = reference(kQuadrants[quadrantOf(p[0], p[1], kWidth, kHeight)], AV_PIX_FMT_YUV420P);
                EXPECT_TRUE(window->waitForPixel(p[0], p[1], want, 8)) << "at " << p[0] << "," << p[1];
            }
        }
        EXPECT_EQ(video->CloseAPI(), 0);
    }
}

TEST_F(VideoSFMLTest, WithoutAWindowNothingIsDrawnAndAnEmptyPictureIsNoFault)
{
    auto picture = blocks(AV_PIX_FMT_YUV420P);
    EXPECT_EQ(video->DisplayImage(picture), -1) << "before InitAPI";
    EXPECT_EQ(video->DisplayImage(boost::shared_ptr<ZOR::CAVFrame>()), 0);
    video->ClearScreen(255, 0, 0, 255);  // remembered, nothing drawn
    ASSERT_EQ(video->InitAPI(window->child()), 0);
    EXPECT_EQ(video->DisplayImage(picture), -1) << "before ConfigAPI";
    EXPECT_EQ(video->ConfigAPI(areaOf(kWidth, kHeight), nullptr, nullptr), -1);
    EXPECT_EQ(video->CloseAPI(), 0);
    EXPECT_EQ(video->DisplayImage(picture), -1) << "after CloseAPI";
    EXPECT_EQ(video->InitAPI(0x7ffffff), -1) << "a window that does not exist";
    EXPECT_EQ(video->DisplayImage(picture), -1);
    // A degenerate area takes the picture's aspect: the picture still fills
    // the plug-in's window.
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P, kWidth, kHeight, 0, 0), 0);
    EXPECT_EQ(video->DisplayImage(boost::shared_ptr<ZOR::CAVFrame>()), 0);
    EXPECT_EQ(video->DisplayImage(picture), 0);
    expectBlocks(AV_PIX_FMT_YUV420P);
}

TEST(VideoSFMLDesktop, TheDesktopWindowIsTheDesktopReducedToTheAreaAspect)
{
    struct Case {
        int desktopWidth, desktopHeight;
        float aspect;
        int width, height;
    };
    const Case cases[] = {
        {1920, 1080, 4.0f / 3.0f, 1440, 1080},  // the wider desktop keeps its height
        {1280, 1024, 4.0f / 3.0f, 1280, 960},   // the taller desktop keeps its width
        {1920, 1080, 16.0f / 9.0f, 1920, 1080},
        {1920, 1080, 1.0f, 1080, 1080},
        {1280, 1024, 2.35f, 1280, 544},
    };
    for (const Case& c : cases) {
        const auto size = VideoSFML::desktopWindowSize(c.desktopWidth, c.desktopHeight, c.aspect);
        EXPECT_EQ(size.width, c.width) << c.desktopWidth << "x" << c.desktopHeight << " at " << c.aspect;
        EXPECT_EQ(size.height, c.height) << c.desktopWidth << "x" << c.desktopHeight << " at " << c.aspect;
    }
}

TEST_F(VideoSFMLTest, FullScreenOpensADesktopWindowThatKeepsTheAspectAndClosingItDocksBack)
{
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);  // area 4:3
    auto picture = blocks(AV_PIX_FMT_YUV420P);
    ASSERT_EQ(video->DisplayImage(picture), 0);
    expectBlocks(AV_PIX_FMT_YUV420P);

    video->ToggleFullScreen();
    ASSERT_EQ(video->DisplayImage(picture), 0);
    EXPECT_TRUE(video->IsUndocked());
    int width = 0, height = 0;
    unsigned long desktop = 0;
    for (int i = 0; i < 200 && !(desktop = window->findTopLevel(kTitle, &width, &height)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(desktop, 0u) << "a top-level window with the camera's title";
    const auto expected = VideoSFML::desktopWindowSize(kScreenWidth, kScreenHeight, 4.0f / 3.0f);
    EXPECT_EQ(width, expected.width);
    EXPECT_EQ(height, expected.height);
    ASSERT_EQ(video->DisplayImage(picture), 0);
    expectBlocks(AV_PIX_FMT_YUV420P, desktop, width, height);

    // The user drags it square: the next picture snaps it back to 4:3.
    XResizeWindow(window->display(), desktop, 600, 600);
    XSync(window->display(), False);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
        ASSERT_EQ(video->DisplayImage(picture), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        window->findTopLevel(kTitle, &width, &height);
    } while (!(width == 600 && height == 450) && std::chrono::steady_clock::now() < until);
    EXPECT_EQ(width, 600);
    EXPECT_EQ(height, 450);

    // Closing it brings the pictures back to the plug-in's window.
    video->ClearScreen(0, 0, 255, 255);  // into the desktop window
    closeByUser(desktop);
    const auto docking = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (video->IsUndocked() && std::chrono::steady_clock::now() < docking) {
        ASSERT_EQ(video->DisplayImage(picture), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(video->IsUndocked());
    EXPECT_EQ(window->findTopLevel(kTitle), 0u);
    ASSERT_EQ(video->DisplayImage(picture), 0);
    expectBlocks(AV_PIX_FMT_YUV420P);
}

// A player's next run resumes the configuration in the plug-in's window,
// drawing from a thread of its own.
TEST_F(VideoSFMLTest, AResumedRunDrawsInThePluginWindowFromAnotherThread)
{
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);
    auto picture = blocks(AV_PIX_FMT_YUV420P);
    video->ToggleFullScreen();
    ASSERT_EQ(video->DisplayImage(picture), 0);
    ASSERT_TRUE(video->IsUndocked());
    std::thread next([&] {
        EXPECT_TRUE(video->Resume());
        EXPECT_EQ(video->DisplayImage(picture), 0);
    });
    next.join();
    EXPECT_FALSE(video->IsUndocked());
    EXPECT_EQ(window->findTopLevel(kTitle), 0u);
    expectBlocks(AV_PIX_FMT_YUV420P);
}

// The browser's thread clears while the display thread draws between clears.
TEST_F(VideoSFMLTest, ClearScreenFromAnotherThreadShowsItsColour)
{
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);
    auto picture = blocks(AV_PIX_FMT_YUV420P);
    for (int round = 0; round < 3; ++round) {
        ASSERT_EQ(video->DisplayImage(picture), 0);
        expectBlocks(AV_PIX_FMT_YUV420P);
        std::thread browser([&] { video->ClearScreen(0, 200, 0, 255); });
        browser.join();
        EXPECT_TRUE(window->waitForPixel(kWidth / 2, kHeight / 2, Rgb{0, 200, 0}, 2)) << "round " << round;
        EXPECT_TRUE(window->waitForPixel(0, 0, Rgb{0, 200, 0}, 2)) << "round " << round;
    }
}

// The docked window does not depend on the plug-in object; only SFML's error
// stream does, which points at its console while a window is open and is
// given back when the back-end closes or goes.
TEST_F(VideoSFMLTest, TheErrorStreamPointsAtTheConsoleOnlyWhileTheBackEndHasAWindow)
{
    std::streambuf* const before = sf::err().rdbuf();
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);
    EXPECT_EQ(sf::err().rdbuf(), host->console.get());
    sf::err() << "a line from SFML" << std::endl;
    const std::string console = host->console->str();
    EXPECT_NE(console.find("a line from SFML\n"), std::string::npos) << console;
    EXPECT_EQ(video->CloseAPI(), 0);
    EXPECT_EQ(sf::err().rdbuf(), before);

    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);
    EXPECT_EQ(sf::err().rdbuf(), host->console.get());
    video.reset();
    EXPECT_EQ(sf::err().rdbuf(), before) << "given back by the destructor";

    video.reset(new VideoSFML(boost::weak_ptr<ZOR_Player::IDisplayHost>(), kTitle));
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);
    EXPECT_EQ(sf::err().rdbuf(), before);
    ASSERT_EQ(video->DisplayImage(blocks(AV_PIX_FMT_YUV420P)), 0);
    expectBlocks(AV_PIX_FMT_YUV420P);
}

TEST_F(VideoSFMLTest, TheHostDestroyingItsWindowWhilePicturesFlowIsSurvived)
{
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);
    auto picture = blocks(AV_PIX_FMT_YUV420P);
    ASSERT_EQ(video->DisplayImage(picture), 0);
    EXPECT_TRUE(video->Resume());
    window->destroyChild();
    int last = 0;
    for (int i = 0; i < 50; ++i) {
        last = video->DisplayImage(picture);
        video->ClearScreen(0, 0, 0, 255);
        EXPECT_GE(last, -1);
    }
    EXPECT_EQ(last, -1) << "a window known gone is not drawn into";
    EXPECT_FALSE(video->Resume());
    EXPECT_EQ(video->CloseAPI(), 0);

    // The host's next window works with the same back-end.
    window.reset(new HostWindow(kWidth, kHeight));
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);
    ASSERT_EQ(video->DisplayImage(picture), 0);
    expectBlocks(AV_PIX_FMT_YUV420P);
}

TEST_F(VideoSFMLTest, FiftyCloseAndReinitCyclesKeepMemoryFlat)
{
    auto picture = blocks(AV_PIX_FMT_YUV420P);
    auto cycle = [&] {
        ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);
        ASSERT_EQ(video->DisplayImage(picture), 0);
        ASSERT_EQ(video->DisplayImage(picture), 0);
        ASSERT_EQ(video->CloseAPI(), 0);
    };
    for (int i = 0; i < 10; ++i)
        cycle();
    const long before = residentKiB();
    for (int i = 0; i < 50; ++i)
        cycle();
    const long after = residentKiB();
    std::cout << "resident memory " << before << " kB before, " << after << " kB after 50 cycles" << std::endl;
    // A texture, a window or a picture buffer of 320 x 240 kept per cycle
    // would be 300 kB or more a cycle: 15 MB over the run. (The sanitizer
    // build holds freed memory back for a while: the plain build holds this
    // figure.)
    if (!kSanitized) {
        EXPECT_LT(after - before, 4096);
    }
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 0);
    ASSERT_EQ(video->DisplayImage(picture), 0);
    expectBlocks(AV_PIX_FMT_YUV420P);
}

// SFML ends the process when it cannot open the display; the back-end answers
// -1 instead. Run in a process of its own, which has never drawn.
TEST(VideoSFMLWithoutDisplay, NoDisplayAnswersMinusOneWithoutAborting)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            unsetenv("DISPLAY");
            boost::shared_ptr<VideoSFML> video(new VideoSFML(boost::weak_ptr<ZOR_Player::IDisplayHost>(), "none"));
            Context context(kWidth, kHeight, AV_PIX_FMT_YUV420P);
            const bool ok = video->InitAPI(0x200001) == -1 &&
                            video->ConfigAPI(areaOf(kWidth, kHeight), context.get(), nullptr) == 0 &&
                            video->DisplayImage(makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P,
                                                            [](int, int) { return kBlocks[0]; })) == -1 &&
                            video->CloseAPI() == 0;
            video->ToggleFullScreen();
            video->ClearScreen(1, 2, 3, 4);
            video.reset();
            _exit(ok ? 0 : 3);
        },
        ::testing::ExitedWithCode(0), "");
}
