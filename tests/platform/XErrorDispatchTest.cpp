// The process's X error handler with two connections to a private X server:
// a trap takes the errors of its own connection only, owners keep theirs, and
// handlers set by others stay in place.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "XErrorDispatch.h"
#include "XErrorTrap.h"
#include "XvfbServer.h"

namespace {

using Platform::XErrorDispatch;
using Platform::XErrorTrap;

constexpr Window kNoSuchWindow = 0x1FFFFF;  // the top of the server's own ids: no window

int ownerErrors = 0;
Display* ownerSaw = nullptr;
void countOwned(Display* display, const XErrorEvent&)
{
    ++ownerErrors;
    ownerSaw = display;
}

int foreignErrors = 0;
int countForeign(Display*, XErrorEvent*)
{
    ++foreignErrors;
    return 0;
}

// A request that fails with BadWindow, answered before it returns.
bool failingRequest(Display* display)
{
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, kNoSuchWindow, &attributes) != 0;
}

class XErrorDispatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(xvfb.start()) << xvfb.error();
        owned = XOpenDisplay(xvfb.display().c_str());
        trapped = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(owned, nullptr);
        ASSERT_NE(trapped, nullptr);
        ownerErrors = foreignErrors = 0;
        ownerSaw = nullptr;
        XErrorDispatch::own(owned, &countOwned);
    }
    void TearDown() override
    {
        XErrorDispatch::disown(owned);
        if (owned)
            XCloseDisplay(owned);
        if (trapped)
            XCloseDisplay(trapped);
    }

    XvfbServer xvfb;
    Display* owned = nullptr;
    Display* trapped = nullptr;
};

TEST_F(XErrorDispatchTest, ATrapTakesTheErrorsOfItsConnectionOnly)
{
    XErrorTrap trap(trapped);
    EXPECT_FALSE(failingRequest(owned));
    EXPECT_FALSE(trap.failed());
    EXPECT_EQ(ownerErrors, 1);
    EXPECT_EQ(ownerSaw, owned);
    EXPECT_FALSE(failingRequest(trapped));
    EXPECT_TRUE(trap.failed());
    EXPECT_EQ(ownerErrors, 1);
}

// Errors made before a trap are the owner's, those while it lives the
// trap's, and the owner has them again once it is gone.
TEST_F(XErrorDispatchTest, OwnersHaveTheirErrorsAgainAfterATrap)
{
    XDestroyWindow(owned, kNoSuchWindow);  // its error arrives while the trap begins
    {
        XErrorTrap trap(owned);
        EXPECT_EQ(ownerErrors, 1);  // the earlier request's error was the owner's
        EXPECT_FALSE(failingRequest(owned));
        EXPECT_TRUE(trap.failed());
    }
    EXPECT_FALSE(failingRequest(owned));
    EXPECT_EQ(ownerErrors, 2);
}

// Another library sets its own handler while a trap is held (over ours): the
// trap's end leaves it in place, and the errors of connections it has reach
// it.
TEST_F(XErrorDispatchTest, AHandlerSetWhileATrapIsHeldStays)
{
    XErrorDispatch::disown(owned);
    XErrorHandler before = nullptr;
    {
        XErrorTrap trap(trapped);
        before = XSetErrorHandler(&countForeign);
    }
    EXPECT_FALSE(failingRequest(owned));
    EXPECT_EQ(foreignErrors, 1);
    XSetErrorHandler(before);
}

}  // namespace
