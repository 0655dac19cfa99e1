#pragma once
#include <vector>

namespace FB {

class PluginEvent;
class PluginEventSink;

// Sends events to the sinks attached to it. Used on the host's main thread.
class PluginEventSource {
public:
    PluginEventSource();
    virtual ~PluginEventSource();
    PluginEventSource(const PluginEventSource&) = delete;
    PluginEventSource& operator=(const PluginEventSource&) = delete;

    virtual void AttachObserver(PluginEventSink* sink);
    virtual void DetachObserver(PluginEventSink* sink);
    // True when a sink handled the event.
    bool SendEvent(PluginEvent* event);

private:
    std::vector<PluginEventSink*> sinks_;
};

}  // namespace FB
