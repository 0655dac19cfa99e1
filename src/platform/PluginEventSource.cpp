/*
 * Keeps a list of event sinks, with no nulls or duplicates. Each event goes to every sink attached
 * when it was sent, in attach order.
 */
#include "PluginEventSource.h"

#include <algorithm>

#include "PluginEventSink.h"

namespace FB {

PluginEventSource::PluginEventSource() = default;

PluginEventSource::~PluginEventSource() = default;

void PluginEventSource::AttachObserver(PluginEventSink* sink)
{
    if (sink && std::find(sinks_.begin(), sinks_.end(), sink) == sinks_.end())
        sinks_.push_back(sink);
}

void PluginEventSource::DetachObserver(PluginEventSink* sink)
{
    sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), sink), sinks_.end());
}

bool PluginEventSource::SendEvent(PluginEvent* event)
{
    // A sink may detach itself while handling the event.
    std::vector<PluginEventSink*> sinks = sinks_;
    bool handled = false;
    // A sink detached by an earlier one during this event is skipped. The call comes before the
    // ||, so every remaining sink runs.
    for (PluginEventSink* sink : sinks)
        if (std::find(sinks_.begin(), sinks_.end(), sink) != sinks_.end())
            handled = sink->HandleEvent(event, this) || handled;
    return handled;
}

}  // namespace FB
