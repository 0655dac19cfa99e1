/*
 * Maps a requested display back-end id to the one a player builds, logging a warning whenever it
 * substitutes SDL or no display at all.
 */
#include "VideoBackendId.h"

#include "FrameworkLog.h"

namespace ZOR_Player {

VideoBackendId effectiveVideoBackend(int requested)
{
    switch (requested) {
    case VIDEO_D3D:
        FBLOG_WARN("Direct3D display is not available here; using SDL");
        return VIDEO_SDL;
    case VIDEO_SDL:
    case VIDEO_SFML:
    case VIDEO_GLFW:
        return static_cast<VideoBackendId>(requested);
    default:
        FBLOG_WARN("unknown display back-end " << requested << "; pictures are not shown");
        return VIDEO_NONE;
    }
}

}  // namespace ZOR_Player
