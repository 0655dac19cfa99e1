#pragma once
#include "FrameSink.h"
#include "IPlayer.h"

namespace ZOR_Player {

// The frame sink of a player: hands every frame to IPlayer::PushFrame and its
// answer back. It does not own the player: whoever feeds the buffers keeps the
// player alive while they do (the plug-in's loader holds it for each turn).
class PlayerFrameSink : public FrameSink {
public:
    explicit PlayerFrameSink(IPlayer* player) : player_(player) {}

    // The sink for a player; none for no player, so that a buffer without a
    // player delivers nothing.
    static FrameSinkPtr of(IPlayer* player);

    int PushFrame(FramePtr& frame) override { return player_->PushFrame(frame); }

private:
    IPlayer* player_;
};

}  // namespace ZOR_Player
