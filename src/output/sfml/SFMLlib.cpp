#include "SFMLlib.h"

// SFML before any X11 header: Xlib's macros clash with SFML's names.
#include <SFML/Window/Context.hpp>

#include <atomic>

#include <GL/glx.h>
#include <X11/Xlib.h>
#include <boost/thread/mutex.hpp>

#include "FrameworkLog.h"
#include "LibraryResidency.h"
#include "XErrorDispatch.h"

namespace ZOR_Player {

namespace {

// Made once and never destroyed, so that no static's destruction at exit can
// find them gone.
boost::mutex& holderMutex()
{
    static boost::mutex* m = new boost::mutex;
    return *m;
}

boost::shared_ptr<SFMLlib>& holder()
{
    static auto* h = new boost::shared_ptr<SFMLlib>;
    return *h;
}

// The watched windows: slots read by the error handler without a lock (it
// runs inside Xlib, on whichever thread met the error).
struct Watched {
    std::atomic<unsigned long> window{0};
    std::atomic<bool> gone{false};
};
constexpr int kWatchedSlots = 64;  // back-ends drawing at once, with room to spare
Watched watched[kWatchedSlots];

// Our own connection, for WindowExists, and SFML's (all its windows and
// contexts share one): their errors are ours to survive.
std::atomic<Display*> ownDisplay{nullptr};
std::atomic<Display*> sfmlDisplay{nullptr};

// WindowExists asks about windows that may be gone: its errors say no more.
void onOwnError(Display*, const XErrorEvent&) {}

// No X call and no lock here: Xlib's own lock is held.
void onSfmlError(Display*, const XErrorEvent& error)
{
    bool watchedWindow = false;
    for (Watched& slot : watched)
        if (error.resourceid != 0 && slot.window.load() == error.resourceid) {
            slot.gone.store(true);
            watchedWindow = true;
        }
    // SFML asks for window manager hints that a desktop without a window
    // manager lacks; each kind is told once.
    static std::atomic<int> lastKind{-1};
    const int kind = error.request_code * 256 + error.error_code;
    if (!watchedWindow && lastKind.exchange(kind) != kind) {
        try {
            FBLOG_WARN("SFML: X error " << static_cast<int>(error.error_code) << " (request "
                                        << static_cast<int>(error.request_code) << ") ignored");
        } catch (...) {
        }
    }
}

}  // namespace

boost::shared_ptr<SFMLlib> SFMLlib::Instance()
{
    boost::mutex::scoped_lock lock(holderMutex());
    if (!holder()) {
        ZOR::LibraryResidency::keep(reinterpret_cast<const void*>(&holder));
        holder().reset(new SFMLlib);
    }
    return holder();
}

bool SFMLlib::ready()
{
    boost::mutex::scoped_lock lock(holderMutex());
    if (context_)
        return true;
    // SFML opens the display named by DISPLAY and ends the process when it
    // cannot: it is opened here first.
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        FBLOG_WARN("SFML: cannot open the display " << (XDisplayName(nullptr) ? XDisplayName(nullptr) : ""));
        return false;
    }
    ownDisplay.store(display);
    Platform::XErrorDispatch::own(display, &onOwnError);
    try {
        context_ = new sf::Context;
        // Active here now: its display is the one SFML shares for everything.
        sfmlDisplay.store(glXGetCurrentDisplay());
        Platform::XErrorDispatch::own(sfmlDisplay.load(), &onSfmlError);
        context_->setActive(false);
    } catch (const std::exception& e) {
        FBLOG_WARN("SFML: no GL context: " << e.what());
        return false;
    }
    return true;
}

void SFMLlib::Sync()
{
    if (Display* display = sfmlDisplay.load())
        XSync(display, False);
}

bool SFMLlib::WindowExists(unsigned long window)
{
    Display* display = ownDisplay.load();
    if (!display || window == 0)
        return false;
    boost::mutex::scoped_lock lock(holderMutex());
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) != 0;
}

void SFMLlib::WatchWindow(unsigned long window)
{
    // A window watched again (the same plug-in window after a close) keeps
    // its slot and starts afresh.
    for (Watched& slot : watched)
        if (window != 0 && slot.window.load() == window) {
            slot.gone.store(false);
            return;
        }
    for (Watched& slot : watched) {
        unsigned long free = 0;
        if (slot.window.compare_exchange_strong(free, window)) {
            slot.gone.store(false);
            return;
        }
    }
    FBLOG_WARN("SFML: more than " << kWatchedSlots << " windows; errors on 0x" << std::hex << window
                                  << " are not survived");
}

void SFMLlib::UnwatchWindow(unsigned long window)
{
    for (Watched& slot : watched) {
        unsigned long expected = window;
        if (window != 0 && slot.window.compare_exchange_strong(expected, 0))
            return;
    }
}

bool SFMLlib::WindowGone(unsigned long window)
{
    for (Watched& slot : watched)
        if (window != 0 && slot.window.load() == window && slot.gone.load())
            return true;
    return false;
}

}  // namespace ZOR_Player
