#pragma once

namespace ZOR_Player {

// Receives the archive player's PlayerNotification codes: the plug-in object
// implements it (Lumorra::notifyPlayerEvent).
class PlayerEventSink {
public:
    virtual ~PlayerEventSink() = default;
    virtual void notifyPlayerEvent(int code) = 0;
};

}  // namespace ZOR_Player
