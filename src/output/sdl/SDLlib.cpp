#include "SDLlib.h"

#include <atomic>
#include <map>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <boost/thread/mutex.hpp>

#include "FrameworkLog.h"
#include "IgnoredXError.h"
#include "LibraryResidency.h"
#include "VideoSDLEventFilter.h"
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

boost::mutex& pumpMutex()
{
    static boost::mutex* m = new boost::mutex;
    return *m;
}

struct Registered {
    boost::weak_ptr<VideoSDL> video;
    unsigned long xWindow = 0;
};

std::map<std::uint32_t, Registered>& registry()
{
    static auto* r = new std::map<std::uint32_t, Registered>;
    return *r;
}

// SDL is set up once per process and never shut down by a finaliser: when a
// picture was drawn through OpenGL, the GL driver's worker threads belong to
// contexts made on player threads, and SDL_Quit from a library finaliser waits
// on them for ever. The library holding this code stays loaded for the same
// reason (SDL keeps our event filter and X error handler).
boost::shared_ptr<SDLlib>& holder()
{
    static auto* h = new boost::shared_ptr<SDLlib>;
    return *h;
}

// SDL's connection to the X server.
std::atomic<Display*> sdlDisplay{nullptr};

// Errors on SDL's own connection come from windows that went away under it
// (the page closed the plug-in's window while pictures flowed): they are
// logged and survived.
void onSdlError(Display*, const XErrorEvent& error)
{
    IgnoredXError::log(error.resourceid, error.error_code, error.request_code);
}

// SDL has no call that names its X connection without a window: a hidden
// window of one pixel tells it.
Display* findSdlDisplay()
{
    SDL_Window* probe = SDL_CreateWindow("", 0, 0, 1, 1, SDL_WINDOW_HIDDEN);
    if (!probe)
        return nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    Display* display = nullptr;
    if (SDL_GetWindowWMInfo(probe, &info) && info.subsystem == SDL_SYSWM_X11)
        display = info.info.x11.display;
    SDL_DestroyWindow(probe);
    return display;
}

// Lets go of the GL context current on the thread it belongs to, and frees
// SDL's records of the thread, when that thread ends. A GL context stays
// current on a thread that ended, and no other thread can take it up then.
struct ThreadRecords {
    ~ThreadRecords()
    {
        if (SDL_GL_GetCurrentContext())
            SDL_GL_MakeCurrent(nullptr, nullptr);
        SDL_TLSCleanup();
    }
};

}  // namespace

void SDLlib::ReleaseAtThreadEnd()
{
    static thread_local ThreadRecords records;
    (void)records;
}

boost::shared_ptr<SDLlib> SDLlib::Instance()
{
    boost::mutex::scoped_lock lock(holderMutex());
    if (!holder()) {
        ZOR::LibraryResidency::keep(reinterpret_cast<const void*>(&holder));
        holder().reset(new SDLlib);
    }
    return holder();
}

SDLlib::SDLlib()
{
    // X11 only: without a display the video set-up fails rather than falling
    // back to an off-screen driver. SDL leaves the host's signals alone, and a
    // click that activates a window also reaches it.
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) != 0) {
        FBLOG_WARN("Couldn't initialize SDL: " << SDL_GetError());
    } else {
        videoReady_ = true;
        Display* display = findSdlDisplay();
        if (display) {
            sdlDisplay.store(display);
            Platform::XErrorDispatch::own(display, &onSdlError);
        }
    }
    // The X11 events reach the filter too: a window destroyed under a
    // back-end is known from its destroy event, without asking the server.
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
    SDL_SetEventFilter(VideoSDLEventFilter, nullptr);
}

SDLlib::~SDLlib()
{
    boost::mutex::scoped_lock lock(holderMutex());
    SDL_SetEventFilter(nullptr, nullptr);
    if (Display* display = sdlDisplay.load()) {
        // Only while SDL's connection is still open (SDL may have been shut
        // down already by whoever started it).
        if (SDL_WasInit(SDL_INIT_VIDEO))
            XSync(display, False);
        Platform::XErrorDispatch::disown(display);
        sdlDisplay.store(nullptr);
    }
    SDL_Quit();
}

void SDLlib::RegisterWindow(std::uint32_t id, const boost::weak_ptr<VideoSDL>& video, unsigned long xWindow)
{
    boost::mutex::scoped_lock lock(holderMutex());
    registry()[id] = Registered{video, xWindow};
}

void SDLlib::UnregisterWindow(std::uint32_t id)
{
    boost::mutex::scoped_lock lock(holderMutex());
    registry().erase(id);
}

std::size_t SDLlib::RegisteredWindowCount()
{
    boost::mutex::scoped_lock lock(holderMutex());
    return registry().size();
}

std::vector<std::uint32_t> SDLlib::RegisteredWindowIds()
{
    boost::mutex::scoped_lock lock(holderMutex());
    std::vector<std::uint32_t> ids;
    for (const auto& entry : registry())
        ids.push_back(entry.first);
    return ids;
}

boost::weak_ptr<VideoSDL> SDLlib::FindVideoForWindow(std::uint32_t id)
{
    boost::mutex::scoped_lock lock(holderMutex());
    auto it = registry().find(id);
    return it == registry().end() ? boost::weak_ptr<VideoSDL>() : it->second.video;
}

boost::weak_ptr<VideoSDL> SDLlib::FindVideoForXWindow(unsigned long xWindow)
{
    if (xWindow == 0)
        return boost::weak_ptr<VideoSDL>();
    boost::mutex::scoped_lock lock(holderMutex());
    for (const auto& entry : registry())
        if (entry.second.xWindow == xWindow)
            return entry.second.video;
    return boost::weak_ptr<VideoSDL>();
}

bool SDLlib::WindowExists(unsigned long window)
{
    Display* display = sdlDisplay.load();
    if (!display || window == 0)
        return false;
    // An error here (the window is gone) is logged by onSdlError and survived.
    XWindowAttributes attributes;
    return XGetWindowAttributes(display, window, &attributes) != 0;
}

void SDLlib::Sync()
{
    Display* display = sdlDisplay.load();
    if (display && SDL_WasInit(SDL_INIT_VIDEO))
        XSync(display, False);
}

void SDLlib::Pump()
{
    if (!videoReady_)
        return;
    boost::mutex::scoped_lock lock(pumpMutex());
    SDL_PumpEvents();
    // Every event queued so far, also those queued by other threads' SDL
    // calls, goes to its back-end here, outside SDL's filter lock, until the
    // queue is empty.
    SDL_Event events[kDrainBatch];
    for (;;) {
        const int count = SDL_PeepEvents(events, kDrainBatch, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT);
        if (count <= 0)
            break;
        for (int i = 0; i < count; ++i)
            RouteSDLEvent(events[i]);
    }
}

}  // namespace ZOR_Player
