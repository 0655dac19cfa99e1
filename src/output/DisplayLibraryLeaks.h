#pragma once

namespace ZOR_Player {

// What the display libraries keep for the life of the process and never free:
// D-Bus (SDL's session bus connection) and Mesa's GL libraries. Programs that
// draw through SDL hand this list to the leak checker of sanitizer builds.
// Neither SDL nor Xlib is on it: the plug-in calls both itself, and what they
// allocate for it (windows, renderers, textures, surfaces, cursors, images) is
// the plug-in's to free; the records SDL keeps for each thread are freed as
// that thread of ours ends (SDLlib::ReleaseAtThreadEnd). A leak with SDL or
// Xlib on its stack is reported.
inline const char* displayLibraryLeaks()
{
    return "leak:libdbus-1.so\n"
           "leak:swrast_dri.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:libGLX.so\n";
}

}  // namespace ZOR_Player
