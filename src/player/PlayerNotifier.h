#pragma once
#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace ZOR_Player {

// Delivers a PlayerNotification to the plug-in object, which players and the
// Gop buffer reach only through a weak pointer. Worker threads call this: when
// the plug-in is gone the notification is dropped (logged at debug level)
// instead of raising an error on a thread that nobody catches on.
class PlayerNotifier {
public:
    // True when the plug-in was reached.
    template <class Plugin>
    static bool send(const boost::weak_ptr<Plugin>& plugin, int code)
    {
        boost::shared_ptr<Plugin> target = plugin.lock();
        if (!target) {
            dropped(code);
            return false;
        }
        target->notifyPlayerEvent(code);
        return true;
    }

private:
    static void dropped(int code);
};

}  // namespace ZOR_Player
