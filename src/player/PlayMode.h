#pragma once

namespace ZOR_Player {

// Play direction of the archive player.
enum PlayMode : int {
    PLAY_FORWARD = 1,
    PLAY_BACKWARD = 5,
};

}  // namespace ZOR_Player
