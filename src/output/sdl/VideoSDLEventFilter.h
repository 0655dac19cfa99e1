#pragma once

union SDL_Event;

namespace ZOR_Player {

// The process-wide SDL event filter. SDL calls it for every event it queues,
// on the thread that queues it, holding SDL's own filter lock; a back-end
// holding its class mutex queues window events too (shown, hidden, closed),
// so the filter takes no back-end lock: it only learns of destroyed X11
// windows and keeps every event in SDL's queue. Always answers 1.
int VideoSDLEventFilter(void* userData, SDL_Event* event);

// Turns one event from SDL's queue into the requests of the back-end that
// owns its window (zoom, undock, dock, rebuild, cursor, focus); events of
// windows no back-end owns are ignored. Called by SDLlib::Pump for each event
// it drains, on the pumping thread, holding no back-end lock; the back-end's
// operations it calls take the class mutex briefly. Never throws.
void RouteSDLEvent(const SDL_Event& event);

}  // namespace ZOR_Player
