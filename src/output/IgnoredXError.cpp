/*
 * Logs an ignored X error, warning only when its resource differs from the previous call's.
 */
#include "IgnoredXError.h"

#include <atomic>

#include "FrameworkLog.h"

namespace ZOR_Player {

void IgnoredXError::log(unsigned long resource, int errorCode, int requestCode)
{
    static std::atomic<unsigned long> lastResource{0};
    // Only the last resource is remembered, so errors alternating between two resources warn each
    // time.
    const bool fresh = lastResource.exchange(resource) != resource;
    try {
        if (fresh)
            FBLOG_WARN("X error " << errorCode << " (request " << requestCode << ") on resource 0x" << std::hex
                                  << resource << " ignored");
    } catch (...) {
    }
}

}  // namespace ZOR_Player
