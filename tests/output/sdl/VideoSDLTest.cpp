// The SDL back-end drawing into real X11 windows under a private Xvfb, with the
// pixels read back from the screen.
#include <SDL.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "SDLlib.h"
#include "SdlTestDisplay.h"
#include "Timing.h"
#include "VideoSDL.h"

using namespace SdlTest;
using ZOR_Player::SDLlib;
using ZOR_Player::VideoSDL;

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;

// Eight blocks of 80 x 120 in BT.601 studio colours: a value for each
// format's range, and what it must look like.
const Yuv kBlocks[8] = {{235, 128, 128}, {210, 16, 146}, {170, 166, 16}, {145, 54, 34},
                        {106, 202, 222}, {81, 90, 240},  {41, 240, 110}, {16, 128, 128}};

Yuv blockAt(int x, int y)
{
    return kBlocks[(y / 120) * 4 + x / 80];
}

// Vertical stripes 20 pixels wide, alternating two colours.
const Yuv kStripeA{200, 128, 128};
const Yuv kStripeB{40, 128, 128};
Yuv stripeAt(int x, int)
{
    return (x / 20) % 2 ? kStripeB : kStripeA;
}

class VideoSDLTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string error;
        if (!startDisplay(error))
            GTEST_SKIP() << "no X server for window tests: " << error;
        window.reset(new HostWindow(kWidth, kHeight));
        ASSERT_NE(window->display(), nullptr);
        host = boost::make_shared<FakeHost>(LUMORRA_OUTPUT_RESOURCE_DIR, "live");
        video.reset(new VideoSDL(host, "Lumorra test camera"));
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

    // Pixel (x, y) of the picture as the window shows it while not zoomed.
    void expectBlocks(AVPixelFormat format)
    {
        for (int i = 0; i < 8; ++i) {
            const int x = (i % 4) * 80 + 40, y = (i / 4) * 120 + 60;
            const Rgb want = reference(kBlocks[i], format);
            EXPECT_TRUE(window->waitForPixel(x, y, want, 6)) << "block " << i;
            const Rgb got = window->pixel(x, y);
            EXPECT_TRUE(near(got, want, 6)) << "block " << i << " at " << x << "," << y << ": got " << got.r << ","
                                            << got.g << "," << got.b << " want " << want.r << "," << want.g << ","
                                            << want.b;
        }
    }

    int centreRunWidth() { return window->centreRunWidth(kHeight / 2, kWidth); }

    int show(const boost::shared_ptr<ZOR::CAVFrame>& picture, int times = 1)
    {
        int result = 0;
        for (int i = 0; i < times; ++i)
            result = std::min(result, video->DisplayImage(picture));
        return result;
    }

    std::unique_ptr<HostWindow> window;
    boost::shared_ptr<FakeHost> host;
    boost::shared_ptr<VideoSDL> video;
    std::unique_ptr<Context> context;
};

// Magnification after k zoom-in steps: step i keeps 1 - 0.003 i of the width.
double magnification(int steps)
{
    double kept = 1.0;
    for (int i = 1; i <= steps; ++i)
        kept *= 1.0 - 0.003 * i;
    return 1.0 / kept;
}

}  // namespace

TEST_F(VideoSDLTest, FlatBlocksOfEachFormatMatchAReferenceConversion)
{
    const AVPixelFormat formats[] = {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUVJ422P, AV_PIX_FMT_GRAY8};
    for (AVPixelFormat format : formats) {
        SCOPED_TRACE(av_get_pix_fmt_name(format));
        ASSERT_EQ(open(format), 1);
        EXPECT_EQ(show(makePicture(kWidth, kHeight, format, blockAt)), 0);
        expectBlocks(format);
        EXPECT_EQ(video->CloseAPI(), 0);
    }
}

// Widths FFmpeg's scaler writes past a row's end at, and tiny pictures: each
// fills the window with its four quadrants, corners included.
TEST_F(VideoSDLTest, PicturesOfOddAndTinySizesFillTheWindow)
{
    const int points[][2] = {{80, 60}, {240, 60}, {80, 180}, {240, 180}, {0, 0}, {kWidth - 1, 0},
                             {0, kHeight - 1}, {kWidth - 1, kHeight - 1}};
    for (AVPixelFormat format : {AV_PIX_FMT_YUV420P, AV_PIX_FMT_YUVJ420P}) {
        for (const PictureSize& size : kOddSizes) {
            const int w = size.width, h = size.height;
            SCOPED_TRACE(std::string(av_get_pix_fmt_name(format)) + " " + std::to_string(w) + "x" + std::to_string(h));
            ASSERT_EQ(open(format, w, h), 1);
            EXPECT_EQ(show(makePicture(w, h, format, [&](int x, int y) { return quadrantAt(x, y, w, h); })), 0);
            for (const auto& p : points) {
                const Rgb want = reference(kQuadrants[quadrantOf(p[0], p[1], kWidth, kHeight)], format);
                EXPECT_TRUE(window->waitForPixel(p[0], p[1], want, 6)) << "at " << p[0] << "," << p[1];
            }
            EXPECT_EQ(video->CloseAPI(), 0);
        }
    }
}

TEST_F(VideoSDLTest, TheFirstResizeKeepsTheWindowTheNextRebuildsItAndPicturesStillAppear)
{
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 1);
    auto picture = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, blockAt);
    ASSERT_EQ(show(picture), 0);
    const std::vector<std::uint32_t> first = SDLlib::RegisteredWindowIds();
    ASSERT_EQ(first.size(), 1u);

    video->ResizeWindow(kWidth, kHeight);
    ASSERT_EQ(show(picture), 0);
    EXPECT_EQ(SDLlib::RegisteredWindowIds(), first) << "the first request after construction does not rebuild";

    // The page makes the plug-in smaller: the window is built again at the new size.
    window->resize(kWidth / 2, kHeight / 2);
    video->ResizeWindow(kWidth / 2, kHeight / 2);
    ASSERT_EQ(show(picture), 0);
    const std::vector<std::uint32_t> rebuilt = SDLlib::RegisteredWindowIds();
    ASSERT_EQ(rebuilt.size(), 1u) << "the old window is unregistered";
    EXPECT_NE(rebuilt, first);
    for (int i = 0; i < 8; ++i) {
        const int x = ((i % 4) * 80 + 40) / 2, y = ((i / 4) * 120 + 60) / 2;
        EXPECT_TRUE(window->waitForPixel(x, y, reference(kBlocks[i], AV_PIX_FMT_YUV420P), 6)) << "block " << i;
    }

    // And again: each rebuild leaves exactly one registered window.
    video->ResizeWindow(kWidth / 2, kHeight / 2);
    ASSERT_EQ(show(picture), 0);
    EXPECT_EQ(SDLlib::RegisteredWindowIds().size(), 1u);
}

TEST_F(VideoSDLTest, ZoomStepsMagnifyAroundThePointStopAtThirtyAndWalkBack)
{
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 1);
    auto picture = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, stripeAt);
    ASSERT_EQ(show(picture), 0);
    ASSERT_TRUE(window->waitForPixel(10, kHeight / 2, reference(kStripeA, AV_PIX_FMT_YUV420P), 6));
    EXPECT_EQ(centreRunWidth(), 20);

    // Around the middle of the stripe 160..180: it widens and stays centred.
    video->ZoomIn(170, kHeight / 2);
    ASSERT_EQ(show(picture, 10), 0);
    EXPECT_NEAR(centreRunWidth(), 20 * magnification(10), 3);
    EXPECT_TRUE(near(window->pixel(kWidth / 2, kHeight / 2), reference(kStripeA, AV_PIX_FMT_YUV420P), 6));

    ASSERT_EQ(show(picture, 20), 0);
    const int atThirty = centreRunWidth();
    // Each step keeps the whole pixels of the view's width, so thirty steps
    // magnify a little more than the factors alone.
    EXPECT_GE(atThirty, std::floor(20 * magnification(30)));
    EXPECT_LE(atThirty, 20 * magnification(30) * 1.25);
    ASSERT_EQ(show(picture, 5), 0);
    EXPECT_EQ(centreRunWidth(), atThirty) << "zooming stops at depth 30";

    // Zooming out walks the history back: the newest view first, then smaller
    // magnifications, and at depth 0 the whole picture.
    video->StopZoomIn();
    video->ZoomOut(0, 0);
    ASSERT_EQ(show(picture), 0);
    EXPECT_EQ(centreRunWidth(), atThirty);
    ASSERT_EQ(show(picture, 14), 0);
    const int halfway = centreRunWidth();
    EXPECT_LT(halfway, atThirty);
    EXPECT_GT(halfway, 20);
    ASSERT_EQ(show(picture, 15), 0);
    EXPECT_EQ(centreRunWidth(), 20);
    video->StopZoomOut();

    // Reset brings the whole picture back at once.
    video->ZoomIn(170, kHeight / 2);
    ASSERT_EQ(show(picture, 12), 0);
    EXPECT_GT(centreRunWidth(), 20);
    video->ResetZoom();
    ASSERT_EQ(show(picture), 0);
    EXPECT_EQ(centreRunWidth(), 20);
}

TEST_F(VideoSDLTest, TwoStepsInThenOneOutShowsTheNewestViewAndTheNextTheWholePicture)
{
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 1);
    auto picture = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, stripeAt);
    video->ZoomIn(10, 10);  // near a corner: the view stays inside the picture
    ASSERT_EQ(show(picture, 2), 0);
    video->StopZoomIn();
    ASSERT_TRUE(window->waitForPixel(0, 0, reference(kStripeA, AV_PIX_FMT_YUV420P), 6));
    const std::vector<Rgb> zoomed = window->row(kHeight / 2, kWidth);
    video->ZoomOut(0, 0);
    ASSERT_EQ(show(picture), 0);
    const std::vector<Rgb> newest = window->row(kHeight / 2, kWidth);
    ASSERT_EQ(newest.size(), zoomed.size());
    for (std::size_t x = 0; x < newest.size(); ++x)
        ASSERT_TRUE(near(newest[x], zoomed[x], 0)) << "column " << x;
    ASSERT_EQ(show(picture), 0);
    EXPECT_EQ(centreRunWidth(), 20);
}

TEST_F(VideoSDLTest, UndockingMakesAWindowOfTheScreenAtThePictureAspectAndTheWatchdogDocksBack)
{
    // The undocked view is looked at within the watchdog's nominal time-out:
    // a loaded machine can take longer than a scaled one to make and show the
    // window, and the watchdog would rightly dock back before the checks.
    // Only the wait for the watchdog runs scaled.
    const double fast = 0.05;
    ZOR::Timing::set(1.0);
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 1);  // 4:3
    auto picture = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, blockAt);
    ASSERT_EQ(show(picture), 0);

    video->ToggleFullScreen();
    ASSERT_EQ(show(picture), 0);  // made, still hidden
    EXPECT_FALSE(video->GetUndocked());
    ASSERT_EQ(show(picture), 0);  // shown
    EXPECT_TRUE(video->GetUndocked());
    int width = 0, height = 0;
    const unsigned long undocked = window->findTopLevel("Lumorra test camera", &width, &height);
    ASSERT_NE(undocked, 0u);
    // 90% of the 1280 x 1024 screen is 1152 x 921, reduced to 4:3.
    EXPECT_EQ(width, 1152);
    EXPECT_EQ(height, 864);
    EXPECT_FALSE(window->childViewable());
    EXPECT_EQ(SDLlib::RegisteredWindowIds().size(), 2u);
    const Rgb topLeft = reference(kBlocks[0], AV_PIX_FMT_YUV420P);
    Rgb got;
    for (int i = 0; i < 200 && !near(got = window->pixelOf(undocked, 144, 216), topLeft, 6); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(near(got, topLeft, 6)) << "the undocked window shows the picture";

    // No pictures for the watchdog's time-out: the docked window comes back.
    ZOR::Timing::set(fast);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (video->GetUndocked() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(video->GetUndocked());
    EXPECT_TRUE(window->childViewable());
    EXPECT_EQ(window->findTopLevel("Lumorra test camera"), 0u);
    ASSERT_EQ(show(picture), 0);
    expectBlocks(AV_PIX_FMT_YUV420P);

    // A second undocking gets a watchdog of its own and docks back too.
    ZOR::Timing::set(1.0);
    video->ToggleFullScreen();
    ASSERT_EQ(show(picture), 0);
    EXPECT_TRUE(video->GetUndocked());
    ZOR::Timing::set(fast);
    until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (video->GetUndocked() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(video->GetUndocked());
}

TEST_F(VideoSDLTest, TheFullScreenIconShowsOnlyInLivePlaybackWithThePointerOverTheWindow)
{
    for (const char* mode : {"archive", "live"}) {
        SCOPED_TRACE(mode);
        host = boost::make_shared<FakeHost>(LUMORRA_OUTPUT_RESOURCE_DIR, mode);
        video.reset(new VideoSDL(host, "icon"));
        ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 1);
        auto picture = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, blockAt);
        window->warpPointer(100, 100);
        video->SetIconShown(true);
        const Rgb block = reference(kBlocks[7], AV_PIX_FMT_YUV420P);
        const Rgb iconFrame{160, 160, 160};
        bool icon = false;
        for (int i = 0; i < 100 && !icon; ++i) {
            ASSERT_EQ(show(picture), 0);
            icon = near(window->pixel(kWidth - 22, kHeight - 22), iconFrame, 6);
            if (!icon)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(icon, std::string(mode) == "live");
        if (!icon) {
            EXPECT_TRUE(near(window->pixel(kWidth - 22, kHeight - 22), block, 6));
        }
        video->CloseAPI();
    }
}

TEST_F(VideoSDLTest, TheHostDestroyingItsWindowWhilePicturesFlowIsSurvived)
{
    auto picture = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, blockAt);
    std::atomic<int> shown{0};
    std::atomic<int> phase{0};
    std::atomic<int> worst{0};
    std::atomic<int> last{0};
    int configured = 0, closed = -1;
    // The player's display thread: configuration, pictures and close.
    std::thread player([&] {
        configured = open(AV_PIX_FMT_YUV420P);
        phase = 1;
        while (phase.load() < 3) {
            if (phase.load() == 2) {
                video->ResizeWindow(100, 100);  // a rebuild on a window that is gone
                video->ResizeWindow(100, 100);
            }
            int r = video->DisplayImage(picture);
            if (r < worst.load())
                worst.store(r);
            last = r;
            ++shown;
        }
        closed = video->CloseAPI();
    });
    auto waitFor = [&](int count) {
        const int from = shown.load();
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (shown.load() < from + count && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    };
    waitFor(20);
    window->destroyChild();
    waitFor(50);
    // The window's destroy event has arrived by now: pictures are refused
    // instead of drawn into a window that is gone.
    EXPECT_EQ(last.load(), -5);
    phase = 2;
    waitFor(20);
    phase = 3;
    player.join();
    EXPECT_EQ(configured, 1);
    EXPECT_GE(shown.load(), 90);
    EXPECT_GE(worst.load(), -5);
    EXPECT_EQ(closed, 0);
    EXPECT_TRUE(SDLlib::RegisteredWindowIds().empty());

    // A new window from the host works again with the same back-end.
    window.reset(new HostWindow(kWidth, kHeight));
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 1);
    ASSERT_EQ(show(picture), 0);
    expectBlocks(AV_PIX_FMT_YUV420P);
}

// A player's drawing thread ends at every stop and every seek outside the
// buffer; the configuration it made is kept: the next run's thread resumes it
// and draws with the same window and renderer, and the one after it too. Each
// run starts unzoomed; a window the host destroyed cannot be resumed, and any
// thread closes what is left.
TEST_F(VideoSDLTest, AConfigurationKeptAcrossThreadsDrawsOnEveryThreadThatResumesIt)
{
    const auto blocks = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, blockAt);
    const auto stripes = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, stripeAt);
    const auto onThread = [](const std::function<void()>& work) { std::thread(work).join(); };
    const auto expectStripes = [&] {
        EXPECT_TRUE(window->waitForPixel(10, kHeight / 2, reference(kStripeA, AV_PIX_FMT_YUV420P), 6));
        EXPECT_TRUE(window->waitForPixel(30, kHeight / 2, reference(kStripeB, AV_PIX_FMT_YUV420P), 6));
    };
    int configured = 0, first = -1;
    onThread([&] {
        configured = open(AV_PIX_FMT_YUV420P);
        first = show(blocks);
    });
    ASSERT_EQ(configured, 1);
    ASSERT_EQ(first, 0);
    expectBlocks(AV_PIX_FMT_YUV420P);
    const std::vector<std::uint32_t> ids = SDLlib::RegisteredWindowIds();
    ASSERT_EQ(ids.size(), 1u);

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        bool resumed = false;
        int shown = -1;
        onThread([&] {
            resumed = video->Resume();
            shown = show(run == 1 ? stripes : blocks);
        });
        ASSERT_TRUE(resumed);
        EXPECT_EQ(shown, 0);
        if (run == 1)
            expectStripes();
        else
            expectBlocks(AV_PIX_FMT_YUV420P);
    }
    EXPECT_EQ(SDLlib::RegisteredWindowIds(), ids) << "the window made by the first thread serves them all";

    // Zoomed in when the run ends: the next shows the whole picture.
    onThread([&] {
        video->ZoomIn(kWidth / 2, kHeight / 2);
        show(stripes, 10);
        video->StopZoomIn();
    });
    EXPECT_FALSE(near(window->pixel(10, kHeight / 2), reference(kStripeA, AV_PIX_FMT_YUV420P), 6)) << "not zoomed";
    onThread([&] {
        EXPECT_TRUE(video->Resume());
        show(stripes);
    });
    expectStripes();

    window->destroyChild();
    onThread([&] { EXPECT_FALSE(video->Resume()) << "the host's window is gone"; });
    EXPECT_EQ(video->CloseAPI(), 0);
    EXPECT_TRUE(SDLlib::RegisteredWindowIds().empty());
}

// A wall: displays set up and drawn into by threads of their own, all at
// once, while another thread works each one's event side (the routing's
// questions and flags) as the pointer would. Every window shows its own
// picture, none another's, and each closes on its own thread.
TEST_F(VideoSDLTest, DisplaysOnThreadsOfTheirOwnDrawAtOnceAndEachShowsItsOwnPicture)
{
    constexpr int kDisplays = 4;
    constexpr int kPictures = 40;
    constexpr int kTileWidth = 160, kTileHeight = 120;
    constexpr int kTop = kHeight + 20;  // below the fixture's window
    std::vector<std::unique_ptr<HostWindow>> windows;
    std::vector<boost::shared_ptr<VideoSDL>> videos;
    std::vector<std::unique_ptr<Context>> contexts;
    std::vector<boost::shared_ptr<ZOR::CAVFrame>> pictures;
    for (int i = 0; i < kDisplays; ++i) {
        windows.emplace_back(new HostWindow(kTileWidth, kTileHeight));
        windows.back()->move(i * (kTileWidth + 10), kTop);
        videos.emplace_back(new VideoSDL(host, "Lumorra wall camera"));
        contexts.emplace_back(new Context(kTileWidth, kTileHeight, AV_PIX_FMT_YUV420P));
        const Yuv colour = kBlocks[i * 2];
        pictures.push_back(makePicture(kTileWidth, kTileHeight, AV_PIX_FMT_YUV420P, [colour](int, int) { return colour; }));
    }
    std::atomic<int> drawing{kDisplays};
    std::vector<int> configured(kDisplays, 0), failed(kDisplays, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kDisplays; ++i)
        threads.emplace_back([&, i] {
            if (videos[i]->InitAPI(windows[i]->child()) == 0)
                configured[i] = videos[i]->ConfigAPI(areaOf(kTileWidth, kTileHeight), contexts[i]->get(), nullptr);
            for (int n = 0; configured[i] == 1 && n < kPictures; ++n)
                failed[i] += videos[i]->DisplayImage(pictures[i]) != 0;
            --drawing;
        });
    std::thread events([&] {
        bool shown = false;
        while (drawing.load() > 0) {
            for (const auto& video : videos) {
                video->SetIconShown(shown);
                video->InIconArea(kTileWidth - 1, kTileHeight - 1);
                video->GetEventFlags();
                for (std::uint32_t id : SDLlib::RegisteredWindowIds()) {
                    int width = 0, height = 0;
                    video->WindowSize(id, width, height);
                }
            }
            shown = !shown;
            std::this_thread::yield();
        }
    });
    for (std::thread& thread : threads)
        thread.join();
    events.join();
    for (int i = 0; i < kDisplays; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(configured[i], 1);
        EXPECT_EQ(failed[i], 0);
        const Rgb want = reference(kBlocks[i * 2], AV_PIX_FMT_YUV420P);
        EXPECT_TRUE(windows[i]->waitForPixel(kTileWidth / 2, kTileHeight / 2, want, 6));
        EXPECT_TRUE(windows[i]->waitForPixel(2, 2, want, 6)) << "the whole window, corner to corner";
    }
    threads.clear();
    for (int i = 0; i < kDisplays; ++i)
        threads.emplace_back([&, i] { EXPECT_EQ(videos[i]->CloseAPI(), 0); });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_TRUE(SDLlib::RegisteredWindowIds().empty());
}

// The registry leads from each window to the back-end that made it, and holds
// the back-end only weakly: once the back-end is gone, a look-up of its
// window, or a reference found before, reaches nothing.
TEST_F(VideoSDLTest, TheRegistryLeadsFromAWindowToItsBackEndOnlyWhileTheBackEndLives)
{
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 1);
    const std::vector<std::uint32_t> ids = SDLlib::RegisteredWindowIds();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(SDLlib::FindVideoForWindow(ids[0]).lock(), video);

    // An id SDL hands out to no window here, kept by a back-end that goes
    // without closing.
    constexpr std::uint32_t kNoWindow = 0xFFFFFF00u;
    boost::shared_ptr<VideoSDL> other(new VideoSDL(host, "gone"));
    SDLlib::RegisterWindow(kNoWindow, other);
    const boost::weak_ptr<VideoSDL> found = SDLlib::FindVideoForWindow(kNoWindow);
    EXPECT_EQ(found.lock(), other);
    other.reset();
    EXPECT_TRUE(found.expired());
    EXPECT_TRUE(SDLlib::FindVideoForWindow(kNoWindow).expired());
    SDLlib::UnregisterWindow(kNoWindow);
    EXPECT_TRUE(SDLlib::FindVideoForWindow(kNoWindow + 1).expired());
    EXPECT_EQ(SDLlib::RegisteredWindowIds(), ids);
}

// SDL's audio runs a device thread of its own; showing pictures leaves it
// stopped (an audio output starts it).
TEST_F(VideoSDLTest, PicturesAloneLeaveSdlAudioStopped)
{
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 1);
    ASSERT_EQ(show(makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, blockAt)), 0);
    EXPECT_NE(SDL_WasInit(SDL_INIT_VIDEO), 0u);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_AUDIO), 0u);
}

TEST_F(VideoSDLTest, FaultsOfTheCallerLeaveTheBackEndWorking)
{
    auto picture = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, blockAt);
    // Pictures before configuration and empty pictures draw nothing.
    EXPECT_EQ(video->DisplayImage({}), 0);
    EXPECT_EQ(video->InitAPI(window->child()), 0);
    EXPECT_EQ(video->DisplayImage(picture), -5);
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 1);
    EXPECT_EQ(video->DisplayImage({}), 0);
    EXPECT_EQ(video->DisplayImage(boost::shared_ptr<ZOR::CAVFrame>(new ZOR::CAVFrame(nullptr))), 0);

    // A zero size from the page: pictures keep coming.
    video->ResizeWindow(0, 0);
    video->ResizeWindow(0, 0);
    EXPECT_EQ(show(picture), 0);
    expectBlocks(AV_PIX_FMT_YUV420P);

    // Closing twice, then starting again on the same object.
    EXPECT_EQ(video->CloseAPI(), 0);
    EXPECT_EQ(video->CloseAPI(), 0);
    EXPECT_TRUE(SDLlib::RegisteredWindowIds().empty());
    EXPECT_EQ(video->DisplayImage(picture), -5);
    ASSERT_EQ(open(AV_PIX_FMT_YUVJ422P), 1);
    EXPECT_EQ(SDLlib::RegisteredWindowIds().size(), 1u);
    EXPECT_EQ(show(makePicture(kWidth, kHeight, AV_PIX_FMT_YUVJ422P, blockAt)), 0);
    expectBlocks(AV_PIX_FMT_YUVJ422P);

    // No plug-in window, or no picture size: the configuration fails.
    EXPECT_EQ(video->CloseAPI(), 0);
    EXPECT_EQ(video->InitAPI(0), 0);
    Context sized(kWidth, kHeight, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(video->ConfigAPI(areaOf(kWidth, kHeight), sized.get(), nullptr), -3);
    EXPECT_EQ(video->InitAPI(window->child()), 0);
    Context empty(0, 0, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(video->ConfigAPI(areaOf(kWidth, kHeight), empty.get(), nullptr), -3);
    EXPECT_EQ(video->ConfigAPI(areaOf(kWidth, kHeight), nullptr, nullptr), -3);
    EXPECT_TRUE(SDLlib::RegisteredWindowIds().empty());
}

TEST_F(VideoSDLTest, MissingResourceFilesLeaveTheArrowAndNoIcon)
{
    host = boost::make_shared<FakeHost>("/nonexistent-lumorra-folder", "live");
    video.reset(new VideoSDL(host, "no resources"));
    ASSERT_EQ(open(AV_PIX_FMT_YUV420P), 1);
    video->SetIconShown(true);
    EXPECT_EQ(show(makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, blockAt)), 0);
    expectBlocks(AV_PIX_FMT_YUV420P);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kLeakChecked = true;
#else
constexpr bool kLeakChecked = false;
#endif

// A session of the back-end on a thread of its own, as a player runs one, and
// when asked an SDL surface made on that thread and never freed; then the
// process ends as the host does, with SDL still running.
[[noreturn]] void playOneSessionAndExit(bool leakASurface)
{
    std::string error;
    if (!startDisplay(error))
        std::_Exit(2);
    HostWindow window(kWidth, kHeight);
    auto host = boost::make_shared<FakeHost>(LUMORRA_OUTPUT_RESOURCE_DIR, "live");
    std::thread player([&] {
        boost::shared_ptr<VideoSDL> video(new VideoSDL(host, "leak check"));
        Context context(kWidth, kHeight, AV_PIX_FMT_YUV420P);
        video->InitAPI(window.child());
        video->ConfigAPI(areaOf(kWidth, kHeight), context.get(), nullptr);
        video->DisplayImage(makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, blockAt));
        video->CloseAPI();
        if (leakASurface)
            SDL_CreateRGBSurfaceWithFormat(0, 16, 16, 32, SDL_PIXELFORMAT_ARGB8888);
    });
    player.join();
    std::exit(0);
}

// The leak checker is told only what the display libraries keep for the
// process's life: a thread of ours that drew through SDL leaves nothing behind,
// and an object of ours that SDL allocated and nobody freed is reported.
TEST(VideoSDLLeakCheck, AThreadThatDrewLeavesNoLeakAndASurfaceOfOursNeverFreedIsReported)
{
    if (!kLeakChecked)
        GTEST_SKIP() << "only the sanitizer build checks for leaks";
    const char* options = getenv("ASAN_OPTIONS");
    if (options && std::string(options).find("detect_leaks=0") != std::string::npos)
        GTEST_SKIP() << "the leak checker is turned off";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(playOneSessionAndExit(false), ::testing::ExitedWithCode(0), "");
    EXPECT_EXIT(playOneSessionAndExit(true), [](int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); },
                "LeakSanitizer: detected memory leaks.*libSDL2");
}

// Runs without an X server; in a process whose SDL already has one it has
// nothing to show.
TEST(VideoSDLWithoutDisplay, ConfigurationFailsInsteadOfDrawingOffScreen)
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        GTEST_SKIP() << "SDL already runs on a display in this process";
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    boost::shared_ptr<VideoSDL> video(new VideoSDL(boost::weak_ptr<ZOR_Player::IDisplayHost>(), "no display"));
    EXPECT_EQ(video->InitAPI(0x200001), 0);
    Context context(kWidth, kHeight, AV_PIX_FMT_YUV420P);
    EXPECT_EQ(video->ConfigAPI(areaOf(kWidth, kHeight), context.get(), nullptr), -3);
    EXPECT_EQ(video->DisplayImage(makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, blockAt)), -5);
    EXPECT_EQ(video->CloseAPI(), 0);
}
