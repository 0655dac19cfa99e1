/*
 * Makes a sink that forwards to the player, or an empty pointer for a null player.
 */
#include "PlayerFrameSink.h"

namespace ZOR_Player {

FrameSinkPtr PlayerFrameSink::of(IPlayer* player)
{
    return player ? FrameSinkPtr(new PlayerFrameSink(player)) : FrameSinkPtr();
}

}  // namespace ZOR_Player
