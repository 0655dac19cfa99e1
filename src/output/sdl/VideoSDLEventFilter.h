#pragma once

union SDL_Event;

namespace ZOR_Player {

// The process-wide SDL event filter: finds the back-end that owns the event's
// window and turns its mouse, keyboard and window events into that back-end's
// requests. Always answers 1.
int VideoSDLEventFilter(void* userData, SDL_Event* event);

}  // namespace ZOR_Player
