#pragma once
#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>
#include <log4cplus/logger.h>

#include "IPlayer.h"
#include "IVideoAPI.h"
#include "PlayerDisplay.h"
#include "PlayerEventSink.h"

namespace ZOR_Player {

// What the archive and the live player hold alike from their construction
// on: the page they report to (held weakly), their display part, their
// logger, the camera's name and the page's disconnect notification switch.
//
// Threads: SetName and SetDisconnectNotify come from the browser's thread;
// Name and the switch may be read from any thread. The display part is made
// by the constructors, is never null and lives as long as the player.
class PlayerBase : public IPlayer {
public:
    void SetDisconnectNotify(bool notify) override;
    void SetName(std::string name) override;

protected:
    // backendId: a VideoBackendId; the display back-end is made for it, with
    // the plug-in as its host when the plug-in is one (IDisplayHost), and the
    // name as its title. loggerName: the player's logger.
    PlayerBase(const boost::shared_ptr<PlayerEventSink>& plugin, std::string name, int backendId,
               const char* loggerName);
    // With a display back-end made by the caller (tests, benchmarks).
    PlayerBase(const boost::shared_ptr<PlayerEventSink>& plugin, std::string name, const VideoPtr& display,
               const char* loggerName);

    // The camera's name as last set.
    std::string Name();

    boost::weak_ptr<PlayerEventSink> plugin_;
    const std::unique_ptr<PlayerDisplay> display_;
    log4cplus::Logger logger_;
    std::atomic<bool> disconnectNotify_{false};

private:
    PlayerBase(const boost::shared_ptr<PlayerEventSink>& plugin, std::string name,
               std::unique_ptr<PlayerDisplay> display, const char* loggerName);

    std::mutex nameMutex_;
    std::string name_;
};

}  // namespace ZOR_Player
