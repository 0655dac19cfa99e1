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

}  // namespace

XErrorTrap::XErrorTrap(Display* display) : display_(display)
{
    trapMutex().lock();
    XSync(display_, False);
    gFailed = false;
    gPrevious = XSetErrorHandler(&onError);
}

XErrorTrap::~XErrorTrap()
{
    XSync(display_, False);
    XSetErrorHandler(gPrevious);
    trapMutex().unlock();
}

bool XErrorTrap::failed()
{
    XSync(display_, False);
    return gFailed;
}

}  // namespace Platform
