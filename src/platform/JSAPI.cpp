/*
 * Keeps the event listeners under a mutex; adding ignores null and already-present listeners, and
 * removing erases every equal pointer.
 */
#include "JSAPI.h"

#include <algorithm>

#include "JSObject.h"

namespace FB {

JSAPI::JSAPI() = default;

JSAPI::~JSAPI() = default;

void JSAPI::addEventListener(const JSObjectPtr& listener)
{
    if (!listener)
        return;
    std::lock_guard<std::mutex> lock(listenersMutex_);
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end())
        listeners_.push_back(listener);
}

void JSAPI::removeEventListener(const JSObjectPtr& listener)
{
    std::lock_guard<std::mutex> lock(listenersMutex_);
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void JSAPI::FireEvent(const std::string& name, const VariantList& args)
{
    std::vector<JSObjectPtr> listeners;
    {
        std::lock_guard<std::mutex> lock(listenersMutex_);
        // Calling a copy outside the lock lets listeners be added or removed during delivery
        // without deadlock.
        listeners = listeners_;
    }
    for (const JSObjectPtr& listener : listeners)
        listener->InvokeAsync(name, args);
}

}  // namespace FB
