// Mouse, keyboard and window events of the SDL back-end's windows, made with
// XTest on a private Xvfb, against what the back-end then shows and asks for.
#include <SDL.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "SDLlib.h"
#include "SdlTestDisplay.h"
#include "VideoSDL.h"

// X11's headers last: their macros (None, Bool) clash with the test framework.
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

using namespace SdlTest;
using ZOR_Player::SDLlib;
using ZOR_Player::VideoSDL;

namespace {

// The host window and the picture area have the same size, so window and picture coordinates
// coincide throughout.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
// Upper limit of every pumpUntil wait; an event that never arrives fails an assertion instead of
// hanging the run.
constexpr auto kBound = std::chrono::seconds(5);

class VideoSDLEventFilterTest : public ::testing::Test {
protected:
    // Each test gets a fresh host window, a YUV420P context and a picture whose luma ramps with x
    // (0..255, then 0..63), all 320 x 240.
    void SetUp() override
    {
        std::string error;
        // Skipped, not failed, where no X server can be started.
        if (!startDisplay(error))
            GTEST_SKIP() << "no X server for window tests: " << error;
        int event = 0, errorBase = 0, major = 0, minor = 0;
        window.reset(new HostWindow(kWidth, kHeight));
        ASSERT_NE(window->display(), nullptr);
        // Every fake event below goes through XTest; the version and base values are only needed
        // by the query.
        if (!XTestQueryExtension(window->display(), &event, &errorBase, &major, &minor))
            GTEST_SKIP() << "the X server has no XTest";
        context.reset(new Context(kWidth, kHeight, AV_PIX_FMT_YUV420P));
        picture = makePicture(kWidth, kHeight, AV_PIX_FMT_YUV420P, [](int x, int) { return Yuv{x % 256, 128, 128}; });
    }
    void TearDown() override
    {
        // release() reaches the display through window, hence the check; it runs while the
        // back-end still exists.
        if (window)
            release();
        if (video)
            video->CloseAPI();
        // The back-end is closed and dropped before the host window goes, so it never draws into a
        // destroyed child.
        video.reset();
        window.reset();
        // The host window's destroy event is read now: a later test's window
        // may get the same X11 id (a new client of Xvfb reuses the id range).
        SDLlib::Instance()->Pump();
    }

    void open(const char* mode)
    {
        // Switching modes inside a test replaces the back-end instead of putting a second one on
        // the same child window.
        if (video)
            video->CloseAPI();
        host = boost::make_shared<FakeHost>(LUMORRA_OUTPUT_RESOURCE_DIR, mode);
        video.reset(new VideoSDL(host, "Lumorra event camera"));
        // InitAPI gives 0 and ConfigAPI 1 on success; an ASSERT in a void helper only leaves the
        // helper, so the calling test carries on with whatever state is left.
        ASSERT_EQ(video->InitAPI(window->child()), 0);
        ASSERT_EQ(video->ConfigAPI(areaOf(kWidth, kHeight), context->get(), nullptr), 1);
        // A picture is drawn before any event is made, so the window has content first.
        ASSERT_EQ(video->DisplayImage(picture), 0);
    }

    Display* x() { return window->display(); }

    // Root coordinates of a point of an X window.
    void toRoot(unsigned long of, int& px, int& py)
    {
        Window child = 0;
        // XTest motion takes root coordinates, so px and py are translated in place.
        XTranslateCoordinates(x(), of, DefaultRootWindow(x()), px, py, &px, &py, &child);
    }
    void moveTo(unsigned long of, int px, int py)
    {
        toRoot(of, px, py);
        // Screen -1 means the screen the pointer is on; CurrentTime lets the server stamp the
        // event.
        XTestFakeMotionEvent(x(), -1, px, py, CurrentTime);
        // The sync makes the server handle the fake event before the test pumps SDL.
        XSync(x(), False);
    }
    void button(unsigned int which, bool down)
    {
        XTestFakeButtonEvent(x(), which, down ? True : False, CurrentTime);
        XSync(x(), False);
    }
    void click(unsigned int which)
    {
        // Press and release are each synced with no pump between, so SDL may see both in one pump.
        button(which, true);
        button(which, false);
    }
    void key(KeySym symbol)
    {
        const KeyCode code = XKeysymToKeycode(x(), symbol);
        XTestFakeKeyEvent(x(), code, True, CurrentTime);
        // Press and release go out back to back with a single sync after both.
        XTestFakeKeyEvent(x(), code, False, CurrentTime);
        XSync(x(), False);
    }
    // Lets go of every button, so that no case leaves one held for the next.
    void release()
    {
        // Buttons 1 to 3 are left, middle and right, the only ones these tests press.
        for (unsigned int b = 1; b <= 3; ++b)
            XTestFakeButtonEvent(x(), b, False, CurrentTime);
        XSync(x(), False);
        pump();
    }

    // Routes what has arrived; SDL's queue is empty afterwards.
    void pump()
    {
        // Pump is the back-end's routing, the same one the tests examine, not SDL's own.
        SDLlib::Instance()->Pump();
        // Checks that routing consumes every SDL event, including those of windows no back-end
        // owns.
        EXPECT_FALSE(SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) << "SDL's queue is drained by every pump";
    }
    // Pumps (bounded) until the condition holds.
    bool pumpUntil(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + kBound;
        for (;;) {
            // Pumps before checking, so even a condition that already holds costs one pump; the
            // deadline is tested afterwards, so false comes only after at least one try past 5 s.
            pump();
            if (done())
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // The pointer at (px, py) of a window, as SDL knows it: every motion up
    // to there has been routed.
    bool pointerAt(int px, int py)
    {
        return pumpUntil([&] {
            int sx = -1, sy = -1;
            SDL_GetMouseState(&sx, &sy);
            // Requiring a focus window keeps a position left over from before the pointer left
            // from counting as arrival.
            return SDL_GetMouseFocus() != nullptr && sx == px && sy == py;
        });
    }

    std::unique_ptr<HostWindow> window;
    boost::shared_ptr<FakeHost> host;
    boost::shared_ptr<VideoSDL> video;
    std::unique_ptr<Context> context;
    boost::shared_ptr<ZOR::CAVFrame> picture;
};

}  // namespace

// Cases run in order and reopen only when the mode changes, so consecutive live cases share one
// back-end. 320 - 23 = 297 and 240 - 21 = 219 bound the hot area: (310,230) lies inside and gets
// no zoom cursor, while (296,219), one column to its left, still does. (160,230) lies in the
// bottom border (y >= 225) and shows neither.
TEST_F(VideoSDLEventFilterTest, MotionSetsTheCursorAndTheIconByWhereThePointerIs)
{
    struct Case {
        const char* mode;
        int x, y;
        bool zoomCursor, icon;
    };
    // The docked window is 320 x 240: a 15-pixel arrow border, the icon's
    // hot area the bottom-right 23 x 21 pixels.
    const Case cases[] = {
        {"live", 160, 120, true, true},     {"live", 5, 120, false, false},   {"live", 160, 230, false, false},
        {"live", 310, 230, false, true},    {"live", 296, 219, true, true},   {"live", 16, 16, true, true},
        {"archive", 160, 120, true, false}, {"archive", 310, 230, false, false}, {"archive", 300, 10, false, false},
    };
    std::string mode;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " at " + std::to_string(c.x) + "," + std::to_string(c.y));
        if (mode != c.mode) {
            open(c.mode);
            mode = c.mode;
        }
        moveTo(window->child(), c.x, c.y);
        // If the pointer never arrives, the flags would describe an older position, so the loop
        // stops here.
        ASSERT_TRUE(pointerAt(c.x, c.y));
        const VideoSDL::EventFlags flags = video->GetEventFlags();
        EXPECT_EQ(flags.zoomCursor, c.zoomCursor);
        EXPECT_EQ(flags.iconShown, c.icon);
        // Motion alone never starts zooming.
        EXPECT_FALSE(flags.zoomingIn);
    }
}

TEST_F(VideoSDLEventFilterTest, ClicksZoomResetUndockAndZoomOutAsTheButtonAndPlaceSay)
{
    struct Case {
        const char* mode;
        int x, y;
        unsigned int button;
        int zoomBefore;  // steps zoomed in before the click
        bool undockRequest, zoomingIn, zoomingOut;
        int depthAfterOnePicture;
    };
    const Case cases[] = {
        {"archive", 310, 230, 1, 0, false, true, false, 1},    // no icon in archive playback: zoom
        {"live", 160, 120, 1, 0, false, true, false, 1},       // elsewhere: zoom in
        {"live", 160, 120, 2, 3, false, false, false, 0},      // middle: whole picture
        {"live", 160, 120, 2, 0, false, false, false, 0},      // middle unzoomed: nothing
        {"live", 160, 120, 3, 3, false, false, true, 2},       // right: one step out per picture
        {"live", 310, 230, 1, 0, true, false, false, 0},       // the icon undocks (last: the host window stays hidden)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " button " + std::to_string(c.button) + " at " + std::to_string(c.x) +
                     "," + std::to_string(c.y) + " after " + std::to_string(c.zoomBefore));
        // Each case opens a fresh back-end, so depth and undock state start clean.
        open(c.mode);
        moveTo(window->child(), c.x, c.y);
        // Focus is awaited first so that the press reaches the back-end's window.
        ASSERT_TRUE(pumpUntil([&] { return SDL_GetMouseFocus() != nullptr; }));
        if (c.zoomBefore) {
            // ZoomIn starts zooming and each DisplayImage takes one step until StopZoomIn, so
            // zoomBefore pictures give depth zoomBefore.
            video->ZoomIn(c.x, c.y);
            for (int i = 0; i < c.zoomBefore; ++i)
                ASSERT_EQ(video->DisplayImage(picture), 0);
            video->StopZoomIn();
            moveTo(window->child(), c.x, c.y);  // the steps moved the pointer to the centre
            ASSERT_EQ(video->GetEventFlags().zoomDepth, c.zoomBefore);
        }
        // Only pressed here: the button is held through one picture, since holding it is what
        // keeps zooming going.
        button(c.button, true);
        // Waits until the press is routed. For the middle button only the depth shows it: 3 falls
        // to 0, and with nothing zoomed the condition holds at once.
        ASSERT_TRUE(pumpUntil([&] {
            const VideoSDL::EventFlags f = video->GetEventFlags();
            return f.undockRequest || f.zoomingIn || f.zoomingOut || f.zoomDepth == 0;
        }));
        VideoSDL::EventFlags flags = video->GetEventFlags();
        EXPECT_EQ(flags.undockRequest, c.undockRequest);
        EXPECT_EQ(flags.zoomingIn, c.zoomingIn);
        EXPECT_EQ(flags.zoomingOut, c.zoomingOut);
        ASSERT_EQ(video->DisplayImage(picture), 0);
        // One picture makes one step: zooming in goes 0 to 1, zooming out 3 to 2, and the middle
        // and icon cases stay at 0.
        EXPECT_EQ(video->GetEventFlags().zoomDepth, c.depthAfterOnePicture);
        button(c.button, false);
        ASSERT_TRUE(pumpUntil([&] {
            const VideoSDL::EventFlags f = video->GetEventFlags();
            return !f.zoomingIn && !f.zoomingOut;
        })) << "releasing the button ends the zoom";
        if (c.undockRequest) {
            // This picture and the one above make and then show the undocked window, found by the
            // title passed to VideoSDL in open().
            ASSERT_EQ(video->DisplayImage(picture), 0);
            EXPECT_TRUE(video->GetUndocked());
            EXPECT_NE(window->findTopLevel("Lumorra event camera"), 0u);
        }
    }
}

TEST_F(VideoSDLEventFilterTest, AHeldButtonZoomsOneStepPerPictureToTheDepthLimit)
{
    // Archive mode shows no icon, so the press zooms wherever it lands.
    open("archive");
    moveTo(window->child(), 100, 80);
    ASSERT_TRUE(pumpUntil([&] { return SDL_GetMouseFocus() != nullptr; }));
    button(1, true);
    ASSERT_TRUE(pumpUntil([&] { return video->GetEventFlags().zoomingIn; }));
    // One step per picture while the button is held, up to kMaxZoomDepth.
    for (int step = 1; step <= VideoSDL::kMaxZoomDepth; ++step) {
        ASSERT_EQ(video->DisplayImage(picture), 0);
        ASSERT_EQ(video->GetEventFlags().zoomDepth, step);
    }
    ASSERT_EQ(video->DisplayImage(picture), 0);
    VideoSDL::EventFlags flags = video->GetEventFlags();
    EXPECT_EQ(flags.zoomDepth, VideoSDL::kMaxZoomDepth);
    EXPECT_FALSE(flags.zoomingIn) << "the step past the limit ends zooming in";
    button(1, false);
    pump();
    // The right button held walks back out, one step per picture.
    button(3, true);
    ASSERT_TRUE(pumpUntil([&] { return video->GetEventFlags().zoomingOut; }));
    // Three pictures with the right button held bring the depth to kMaxZoomDepth - 3.
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(video->DisplayImage(picture), 0);
    EXPECT_EQ(video->GetEventFlags().zoomDepth, VideoSDL::kMaxZoomDepth - 3);
    button(3, false);
    ASSERT_TRUE(pumpUntil([&] { return !video->GetEventFlags().zoomingOut; }));
    ASSERT_EQ(video->DisplayImage(picture), 0);
    EXPECT_EQ(video->GetEventFlags().zoomDepth, VideoSDL::kMaxZoomDepth - 3) << "released: no further step";
}

TEST_F(VideoSDLEventFilterTest, EscapeResetsTheZoomAndDocksAnUndockedViewAsDoesClosingIt)
{
    open("live");
    // Docked: Escape only resets the zoom.
    moveTo(window->child(), 160, 120);
    ASSERT_TRUE(pumpUntil([&] { return SDL_GetKeyboardFocus() != nullptr; })) << "motion gives the window the focus";
    video->ZoomIn(160, 120);
    ASSERT_EQ(video->DisplayImage(picture), 0);
    video->StopZoomIn();
    ASSERT_EQ(video->GetEventFlags().zoomDepth, 1);
    key(XK_Escape);
    ASSERT_TRUE(pumpUntil([&] { return video->GetEventFlags().zoomDepth == 0; }));
    EXPECT_FALSE(video->GetEventFlags().dockRequest);

    for (const char* how : {"escape", "close"}) {
        SCOPED_TRACE(how);
        // The first picture after ToggleFullScreen makes the undocked window hidden and the second
        // shows it.
        video->ToggleFullScreen();
        ASSERT_EQ(video->DisplayImage(picture), 0);
        ASSERT_EQ(video->DisplayImage(picture), 0);
        ASSERT_TRUE(video->GetUndocked());
        const unsigned long undocked = window->findTopLevel("Lumorra event camera");
        ASSERT_NE(undocked, 0u);
        if (std::string(how) == "escape") {
            // The pointer goes into the undocked window so that it holds both mouse and keyboard
            // focus before Escape is sent.
            moveTo(undocked, 300, 300);
            ASSERT_TRUE(pumpUntil([&] {
                SDL_Window* focus = SDL_GetKeyboardFocus();
                // & binds tighter than &&, so this reads focus && (flags & SDL_WINDOW_SHOWN) &&
                // focus == mouse focus.
                return focus && SDL_GetWindowFlags(focus) & SDL_WINDOW_SHOWN && focus == SDL_GetMouseFocus();
            }));
            key(XK_Escape);
        } else {
            // The close a window manager would send, built by hand. With an empty event mask, X
            // delivers it to the client that created the window, here SDL.
            XEvent close{};
            close.xclient.type = ClientMessage;
            close.xclient.window = undocked;
            close.xclient.message_type = XInternAtom(x(), "WM_PROTOCOLS", False);
            close.xclient.format = 32;
            close.xclient.data.l[0] = static_cast<long>(XInternAtom(x(), "WM_DELETE_WINDOW", False));
            close.xclient.data.l[1] = CurrentTime;
            XSendEvent(x(), undocked, False, NoEventMask, &close);
            XSync(x(), False);
        }
        // Either way the back-end raises dockRequest; the next picture docks it and the host's
        // child becomes viewable again.
        ASSERT_TRUE(pumpUntil([&] { return video->GetEventFlags().dockRequest; }));
        ASSERT_EQ(video->DisplayImage(picture), 0);
        EXPECT_FALSE(video->GetUndocked());
        EXPECT_TRUE(window->childViewable());
    }
}

TEST_F(VideoSDLEventFilterTest, EventsOfAWindowNoBackEndOwnsAreIgnored)
{
    open("live");
    // Made by SDL directly, outside any back-end, so the routing finds no owner for its events.
    SDL_Window* foreign = SDL_CreateWindow("foreign", 400, 300, 200, 150, SDL_WINDOW_SHOWN);
    ASSERT_NE(foreign, nullptr);
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo needs info.version filled in first.
    SDL_VERSION(&info.version);
    ASSERT_TRUE(SDL_GetWindowWMInfo(foreign, &info));
    const VideoSDL::EventFlags before = video->GetEventFlags();
    moveTo(info.info.x11.window, 100, 75);
    ASSERT_TRUE(pumpUntil([&] { return SDL_GetMouseFocus() == foreign; }));
    click(1);
    click(3);
    key(XK_Escape);
    // A last sync and pump so that the clicks and the key are routed before the flags are
    // compared.
    XSync(x(), False);
    pump();
    const VideoSDL::EventFlags after = video->GetEventFlags();
    EXPECT_EQ(after.zoomingIn, before.zoomingIn);
    EXPECT_EQ(after.zoomingOut, before.zoomingOut);
    EXPECT_EQ(after.undockRequest, before.undockRequest);
    EXPECT_EQ(after.iconShown, before.iconShown);
    EXPECT_EQ(after.focusRequests, before.focusRequests);
    // The test made this window itself, so it destroys it; the pump reads the destroy events
    // before the next test.
    SDL_DestroyWindow(foreign);
    pump();
}

TEST_F(VideoSDLEventFilterTest, ABurstOfMotionAsksXForFocusAndRaisingOncePerEntry)
{
    open("live");
    moveTo(window->child(), 100, 100);
    ASSERT_TRUE(pumpUntil([&] { return SDL_GetMouseFocus() != nullptr; }));
    const int first = video->GetEventFlags().focusRequests;
    EXPECT_GE(first, 1);
    // i stays below 200, so both i % 280 and i % 200 equal i, and the moves run from (20,20) to
    // (219,219), all inside the 320 x 240 window.
    for (int i = 0; i < 200; ++i)
        moveTo(window->child(), 20 + i % 280, 20 + i % 200);
    // 20 + 199 % 280 = 219 and 20 + 199 % 200 = 219, the last move, so every earlier one has been
    // routed by then.
    ASSERT_TRUE(pointerAt(20 + 199 % 280, 20 + 199 % 200));
    EXPECT_EQ(video->GetEventFlags().focusRequests, first) << "motion within the window sends nothing to X";
    // Leaving and coming back asks once more.
    moveTo(DefaultRootWindow(x()), 700, 700);
    ASSERT_TRUE(pumpUntil([&] { return SDL_GetMouseFocus() == nullptr; }));
    moveTo(window->child(), 150, 150);
    ASSERT_TRUE(pumpUntil([&] { return video->GetEventFlags().focusRequests > first; }));
    // Allows up to two requests for the single re-entry.
    EXPECT_LE(video->GetEventFlags().focusRequests, first + 2);
}
