#pragma once

namespace ZOR_Player {

// Display back-end chosen per playback mode by the plug-in.
enum VideoBackendId : int {
    VIDEO_NONE = 0,
    VIDEO_D3D = 1,
    VIDEO_SDL = 2,
    VIDEO_SFML = 3,
    VIDEO_GLFW = 4,
};

// The back-end a player builds for a requested id: Direct3D is not available
// on this platform and falls back to SDL (with a warning); ids other than 1 to
// 4 give VIDEO_NONE, a player without display.
VideoBackendId effectiveVideoBackend(int requested);

}  // namespace ZOR_Player
