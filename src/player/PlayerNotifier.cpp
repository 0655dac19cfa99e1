/*
 * Logs at debug level a notification that PlayerNotifier::send could not deliver because the
 * plug-in's weak pointer no longer locked.
 */
#include "PlayerNotifier.h"

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace ZOR_Player {

void PlayerNotifier::dropped(int code)
{
    static log4cplus::Logger logger = log4cplus::Logger::getInstance("PlayerNotifier");
    LOG4CPLUS_DEBUG(logger, "notification " << code << " dropped: the plug-in is gone");
}

}  // namespace ZOR_Player
