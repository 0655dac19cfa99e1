// The wait cursor over a real window of a private X server, read back as the
// server shows it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include <X11/Xlib.h>
#include <X11/cursorfont.h>

#include "ScreenCursor.h"
#include "WaitCursor.h"
#include "XvfbServer.h"

namespace {

constexpr std::chrono::milliseconds kPatience(5000);

class WaitCursorTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(xvfb.start()) << xvfb.error();
        // The wait cursor opens the display the plug-in's process names.
        setenv("DISPLAY", xvfb.display().c_str(), 1);
        display = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(display, nullptr);
        cursor = std::make_unique<ScreenCursor>(xvfb.display());
        ASSERT_TRUE(cursor->opened()) << "no XFixes";
        watch = cursor->fontCursor(XC_watch);
        hand = cursor->fontCursor(XC_hand2);
        cross = cursor->fontCursor(XC_crosshair);
        ASSERT_FALSE(watch.argb.empty());
        ASSERT_NE(watch, hand);
    }
    void TearDown() override
    {
        cursor.reset();
        if (display)
            XCloseDisplay(display);
        unsetenv("DISPLAY");
        xvfb.stop();
    }
    // A window with its own cursor and a child covering it, as a picture
    // back-end draws into; the pointer inside the child.
    Window makeWindow(unsigned int shape)
    {
        const Window root = DefaultRootWindow(display);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        const Window window = XCreateWindow(display, root, 100, 100, 320, 240, 0, CopyFromParent, InputOutput,
                                            CopyFromParent, CWOverrideRedirect, &attributes);
        XDefineCursor(display, window, XCreateFontCursor(display, shape));
        XMapRaised(display, window);
        XSync(display, False);
        cursor->pointAt(window, 160, 120);
        return window;
    }

    XvfbServer xvfb;
    Display* display = nullptr;
    std::unique_ptr<ScreenCursor> cursor;
    ScreenCursor::Image watch, hand, cross;
};

TEST_F(WaitCursorTest, ShowsOverTheWindowAndGivesBackTheWindowsLatestCursor)
{
    const Window window = makeWindow(XC_hand2);
    ASSERT_TRUE(cursor->waitFor(hand, true, kPatience));
    {
        const Platform::WaitCursor waiting(window);
        EXPECT_TRUE(waiting.shown());
        EXPECT_TRUE(cursor->waitFor(watch, true, kPatience)) << "no wait cursor over the window";
        // The window's owner changes its cursor meanwhile (a display back-end
        // at its next picture): the wait cursor stays.
        XDefineCursor(display, window, XCreateFontCursor(display, XC_crosshair));
        XSync(display, False);
        EXPECT_TRUE(cursor->waitFor(watch, true, kPatience));
    }
    EXPECT_TRUE(cursor->waitFor(cross, true, kPatience)) << "the window's own cursor did not come back";
}

TEST_F(WaitCursorTest, WithoutAWindowNothingChangesAndNothingFails)
{
    const Window window = makeWindow(XC_hand2);
    const Window gone = makeWindow(XC_hand2);
    XDestroyWindow(display, gone);
    XSync(display, False);
    cursor->pointAt(window, 160, 120);
    ASSERT_TRUE(cursor->waitFor(hand, true, kPatience));
    for (const Window missing : {Window{0}, gone}) {
        SCOPED_TRACE(missing);
        const Platform::WaitCursor waiting(missing);
        EXPECT_FALSE(waiting.shown());
        EXPECT_EQ(cursor->shown(), hand);
    }
    // The window goes while the wait cursor shows over it.
    {
        const Platform::WaitCursor waiting(window);
        EXPECT_TRUE(waiting.shown());
        XDestroyWindow(display, window);
        XSync(display, False);
    }
    // The process and its X connections live on.
    const Window next = makeWindow(XC_hand2);
    EXPECT_TRUE(cursor->waitFor(hand, true, kPatience));
    const Platform::WaitCursor waiting(next);
    EXPECT_TRUE(cursor->waitFor(watch, true, kPatience));
}

}  // namespace
