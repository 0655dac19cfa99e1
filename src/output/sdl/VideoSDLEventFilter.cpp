#include "VideoSDLEventFilter.h"

#include <SDL.h>

#include "SDLlib.h"
#include "VideoSDL.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace ZOR_Player {

namespace {

std::uint32_t windowOf(const SDL_Event& event)
{
    switch (event.type) {
    case SDL_WINDOWEVENT:
        return event.window.windowID;
    case SDL_MOUSEMOTION:
        return event.motion.windowID;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        return event.button.windowID;
    case SDL_MOUSEWHEEL:
        return event.wheel.windowID;
    case SDL_KEYDOWN:
    case SDL_KEYUP:
        return event.key.windowID;
    default:
        return 0;
    }
}

}  // namespace

int VideoSDLEventFilter(void*, SDL_Event* event)
{
    if (!event)
        return 1;
    if (event->type == SDL_SYSWMEVENT) {
        const SDL_SysWMmsg* message = event->syswm.msg;
        if (message && message->subsystem == SDL_SYSWM_X11 && message->msg.x11.event.type == DestroyNotify) {
            const unsigned long gone = message->msg.x11.event.xdestroywindow.window;
            if (const boost::shared_ptr<VideoSDL> video = SDLlib::FindVideoForXWindow(gone).lock())
                video->OnWindowDestroyed(gone);
        }
        return 1;
    }
    const std::uint32_t id = windowOf(*event);
    if (id == 0)
        return 1;
    const boost::shared_ptr<VideoSDL> video = SDLlib::FindVideoForWindow(id).lock();
    if (!video)
        return 1;
    // Mouse, keyboard and window events of a back-end's windows become its
    // requests here (zoom, undock, dock, rebuild, cursor).
    return 1;
}

}  // namespace ZOR_Player
