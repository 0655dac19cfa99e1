#pragma once

namespace FB {

class PluginEvent;
class PluginEventSource;

// Receives the events of the sources it is attached to.
class PluginEventSink {
public:
    virtual ~PluginEventSink() = default;
    // True when the event was handled.
    virtual bool HandleEvent(PluginEvent* event, PluginEventSource* source) = 0;
};

}  // namespace FB
