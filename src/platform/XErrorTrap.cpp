#include "XErrorTrap.h"

#include <mutex>

#include <X11/Xlib.h>

namespace Platform {

namespace {

std::mutex& trapMutex()
{
    static std::mutex mutex;
    return mutex;
}

bool gFailed = false;  // under trapMutex
int (*gPrevious)(Display*, XErrorEvent*) = nullptr;

int onError(Display*, XErrorEvent*)
{
    gFailed = true;
    return 0;
}

// Waits for the server's answers to the requests sent so far. A round trip,
// and a reply buffer the X library allocates, only when some request is still
// unanswered: a reply to the last request sent means the server has handled
// every request before it, and their errors have reached the handler.
void settle(Display* display)
{
    if (XNextRequest(display) - 1 != LastKnownRequestProcessed(display))
        XSync(display, False);
}

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display)
{
    trapMutex().lock();
    settle(display_);
    gFailed = false;
    gPrevious = XSetErrorHandler(&onError);
}

XErrorTrap::~XErrorTrap()
{
    settle(display_);
    XSetErrorHandler(gPrevious);
    trapMutex().unlock();
}

bool XErrorTrap::failed()
{
    settle(display_);
    return gFailed;
}

}  // namespace Platform
