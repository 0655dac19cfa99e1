#pragma once

namespace ZOR_Player {

// What the display libraries keep for the life of the process and never free:
// D-Bus (SDL's session bus connection), SDL's per-thread records for threads it
// did not start, Mesa's software GL driver and Xlib. Programs that draw through
// SDL hand this list to the leak checker of sanitizer builds.
inline const char* displayLibraryLeaks()
{
    return "leak:libdbus-1.so\n"
           "leak:libSDL2-2.0.so\n"
           "leak:swrast_dri.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:libGLX.so\n"
           "leak:libX11.so\n";
}

}  // namespace ZOR_Player
