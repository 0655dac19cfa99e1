/*
 * Builds the state that the archive and the live player share. The camera name is guarded by a
 * mutex because the browser thread sets it while other threads read it.
 */
#include "PlayerBase.h"

#include <utility>

#include <boost/pointer_cast.hpp>

namespace ZOR_Player {

// The dynamic cast yields an empty host when the plug-in does not implement IDisplayHost. name is
// copied rather than moved because it serves both as the display's title and as the player's name.
PlayerBase::PlayerBase(const boost::shared_ptr<PlayerEventSink>& plugin, std::string name, int backendId,
                       const char* loggerName)
    : PlayerBase(plugin, name,
                 std::make_unique<PlayerDisplay>(boost::dynamic_pointer_cast<IDisplayHost>(plugin), name, backendId),
                 loggerName)
{
}

PlayerBase::PlayerBase(const boost::shared_ptr<PlayerEventSink>& plugin, std::string name, const VideoPtr& display,
                       const char* loggerName)
    : PlayerBase(plugin, std::move(name), std::make_unique<PlayerDisplay>(display), loggerName)
{
}

PlayerBase::PlayerBase(const boost::shared_ptr<PlayerEventSink>& plugin, std::string name,
                       std::unique_ptr<PlayerDisplay> display, const char* loggerName)
    : plugin_(plugin),
      display_(std::move(display)),
      logger_(log4cplus::Logger::getInstance(loggerName)),
      name_(std::move(name))
{
}

void PlayerBase::SetDisconnectNotify(bool notify)
{
    disconnectNotify_ = notify;
}

void PlayerBase::SetName(std::string name)
{
    std::lock_guard<std::mutex> lock(nameMutex_);
    name_ = std::move(name);
}

std::string PlayerBase::Name()
{
    std::lock_guard<std::mutex> lock(nameMutex_);
    return name_;
}

}  // namespace ZOR_Player
