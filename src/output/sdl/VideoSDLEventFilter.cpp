/*
 * Two entry points serve SDL's events for the SDL back-ends. VideoSDLEventFilter runs as SDL
 * queues each event and only acts on X11 DestroyNotify messages, passing the destroyed window to
 * the back-end registered for it. RouteSDLEvent runs for each drained event: it finds the back-end
 * that owns the event's window id and hands the event to a handler chosen by its type (motion,
 * button, window or key). Each handler only calls that back-end's operations, which set flags or
 * ask X for cursor, focus and raising; the back-end acts on its next picture. The back-end is held
 * by a shared pointer for the whole call, and anything it throws is swallowed.
 */
#include "VideoSDLEventFilter.h"

#include <SDL.h>

#include "SDLlib.h"
#include "VideoSDL.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>

namespace ZOR_Player {

namespace {

// Margins of the zoom cursor's area, in window pixels: inside them the
// pointer shows the zoom cursor, on them the arrow.
constexpr int kDockedMargin = 15;
// The undocked window's own margins are wider than the docked one's, so the arrow shows sooner
// near its frame.
constexpr int kUndockedMargin = 25;
constexpr int kUndockedTopMargin = 45;  // room for a title bar

// Each type keeps the window id in a different union member; 0 for event types that carry no
// window, which RouteSDLEvent then drops.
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

// Focus and raise are asked first, even when the size check below drops the event. Example, docked
// 320x240 with margin 15: x=16,y=16 shows the zoom cursor; x=305 fails x < 305 and shows the
// arrow.
void onMotion(VideoSDL& video, const SDL_MouseMotionEvent& motion)
{
    video.FocusAndRaise(motion.windowID);
    int ww = 0, wh = 0;
    if (!video.WindowSize(motion.windowID, ww, wh))
        return;
    const int x = motion.x, y = motion.y;
    const bool undocked = video.GetUndocked();
    const bool live = video.IsLiveMode();
    // The icon only exists in the docked window in live mode; the early return keeps the zoom-area
    // test from replacing the arrow with the zoom cursor over it.
    if (!undocked && live && video.InIconArea(x, y)) {
        // The arrow over the icon stays until the pointer leaves it.
        video.SetIconShown(true);
        video.SetArrowCursor();
        return;
    }
    const int margin = undocked ? kUndockedMargin : kDockedMargin;
    const int top = undocked ? kUndockedTopMargin : kDockedMargin;
    if (x > margin && y > top && x < ww - margin && y < wh - margin) {
        video.SetZoomCursor();
        video.SetIconShown(!undocked && live);
    } else {
        video.SetArrowCursor();
        video.SetIconShown(false);
    }
}

// A left press on the icon in live mode toggles full screen; anywhere else it starts zooming in at
// the pressed point. A right press raises the window before zooming out, with the point given as
// 0,0.
void onButtonDown(VideoSDL& video, const SDL_MouseButtonEvent& button)
{
    switch (button.button) {
    case SDL_BUTTON_LEFT:
        if (video.IsLiveMode() && video.InIconArea(button.x, button.y))
            video.ToggleFullScreen();
        else
            video.ZoomIn(button.x, button.y);
        break;
    case SDL_BUTTON_MIDDLE:
        video.ResetZoom();
        break;
    case SDL_BUTTON_RIGHT:
        video.Raise(button.windowID);
        video.ZoomOut(0, 0);
        break;
    default:
        break;
    }
}

// Releasing the button ends a zoom that steps once per picture; the middle button needs nothing
// here because its reset is immediate.
void onButtonUp(VideoSDL& video, const SDL_MouseButtonEvent& button)
{
    if (button.button == SDL_BUTTON_LEFT)
        video.SetZoomingIn(false);
    else if (button.button == SDL_BUTTON_RIGHT)
        video.SetZoomingOut(false);
}

// Any size or state change asks for the docked window to be rebuilt. Closing only docks an
// undocked view. Entering or losing focus makes the next motion ask for focus and raising again.
void onWindowEvent(VideoSDL& video, const SDL_WindowEvent& window)
{
    switch (window.event) {
    case SDL_WINDOWEVENT_RESIZED:
    case SDL_WINDOWEVENT_SIZE_CHANGED:
    case SDL_WINDOWEVENT_MINIMIZED:
    case SDL_WINDOWEVENT_MAXIMIZED:
    case SDL_WINDOWEVENT_RESTORED:
        video.SetRebuildDocked(true);
        break;
    case SDL_WINDOWEVENT_CLOSE:
        if (video.GetUndocked())
            video.SetDockRequest(true);
        break;
    case SDL_WINDOWEVENT_ENTER:
    case SDL_WINDOWEVENT_FOCUS_LOST:
        video.ForgetFocus();
        break;
    default:
        break;
    }
}

void route(VideoSDL& video, const SDL_Event& event)
{
    switch (event.type) {
    case SDL_MOUSEMOTION:
        onMotion(video, event.motion);
        break;
    case SDL_MOUSEBUTTONDOWN:
        onButtonDown(video, event.button);
        break;
    case SDL_MOUSEBUTTONUP:
        onButtonUp(video, event.button);
        break;
    case SDL_WINDOWEVENT:
        onWindowEvent(video, event.window);
        break;
    case SDL_KEYDOWN:
        // Escape docks an undocked view and ends any zoom; every other key is ignored.
        if (event.key.keysym.sym == SDLK_ESCAPE) {
            if (video.GetUndocked())
                video.SetDockRequest(true);
            video.ResetZoom();
        }
        break;
    default:
        break;
    }
}

}  // namespace

int VideoSDLEventFilter(void*, SDL_Event* event)
{
    if (!event || event->type != SDL_SYSWMEVENT)
        return 1;
    const SDL_SysWMmsg* message = event->syswm.msg;
    // Only X11 destruction is examined; the back-end is found by the destroyed X window, through a
    // weak reference, so a back-end already gone is skipped.
    if (message && message->subsystem == SDL_SYSWM_X11 && message->msg.x11.event.type == DestroyNotify) {
        const unsigned long gone = message->msg.x11.event.xdestroywindow.window;
        if (const boost::shared_ptr<VideoSDL> video = SDLlib::FindVideoForXWindow(gone).lock())
            video->OnWindowDestroyed(gone);
    }
    return 1;
}

void RouteSDLEvent(const SDL_Event& event)
{
    const std::uint32_t id = windowOf(event);
    if (id == 0)
        return;
    // The registry lock is held only for the look-up; the back-end stays
    // alive while it is routed to.
    const boost::shared_ptr<VideoSDL> video = SDLlib::FindVideoForWindow(id).lock();
    if (!video)
        return;
    // The try ends at the routing, so a failing back-end loses only this event.
    try {
        route(*video, event);
    } catch (...) {
        // A back-end that cannot take a request (its mode unknown, its lock
        // broken) loses the event, not the pumping thread.
    }
}

}  // namespace ZOR_Player
