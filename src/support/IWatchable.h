#pragma once

namespace ZOR {

// An object a Watchdog watches. The callbacks run on the watchdog's thread.
class IWatchable {
public:
    virtual ~IWatchable() = default;
    // Once, when the count-down has run out.
    virtual void onExpired(int id) = 0;
    // On every tick with less than three quarters of the time-out left, when
    // warnings are enabled.
    virtual void onWarning(int id) = 0;
};

}  // namespace ZOR
