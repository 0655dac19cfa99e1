#pragma once
#include <string>

#include <boost/enable_shared_from_this.hpp>
#include <boost/shared_ptr.hpp>

#include "PluginCore.h"
#include "PluginEvent.h"

class LumorraAPI;

namespace FB {
class PluginEventSource;
class PluginWindow;
}  // namespace FB

// The plug-in object: one per embedded element, made by the factory and driven
// by the framework on the host's main thread.
class Lumorra : public FB::PluginCore, public boost::enable_shared_from_this<Lumorra> {
public:
    // Process-wide set-up and tear-down, once per process through the factory.
    static void StaticInitialize();
    static void StaticDeinitialize();

    Lumorra();
    ~Lumorra() override;

    // Passes an event from a window to the handler of its type; false for any
    // other event.
    bool HandleEvent(FB::PluginEvent* event, FB::PluginEventSource* source) override;
    void onPluginReady() override;
    FB::JSAPIPtr createJSAPI() override;

    virtual bool onMouseDown(FB::MouseDownEvent* event, FB::PluginWindow* window);
    virtual bool onMouseUp(FB::MouseUpEvent* event, FB::PluginWindow* window);
    virtual bool onMouseMove(FB::MouseMoveEvent* event, FB::PluginWindow* window);
    virtual bool onWindowAttached(FB::AttachedEvent* event, FB::PluginWindow* window);
    virtual bool onWindowDetached(FB::DetachedEvent* event, FB::PluginWindow* window);
    virtual bool onRefresh(FB::RefreshEvent* event, FB::PluginWindow* window);
    virtual bool onResized(FB::ResizedEvent* event, FB::PluginWindow* window);
    virtual bool onClipChanged(FB::ClipChangedEvent* event, FB::PluginWindow* window);
    virtual bool onMouseScroll(FB::MouseScrollEvent* event, FB::PluginWindow* window);
    virtual bool onMouseEntered(FB::MouseEnteredEvent* event, FB::PluginWindow* window);
    virtual bool onMouseExited(FB::MouseExitedEvent* event, FB::PluginWindow* window);
    virtual bool onKeyDown(FB::KeyDownEvent* event, FB::PluginWindow* window);

    // The full file name of the plug-in library; its folder holds the
    // library's resource files.
    std::string getPluginPath();

private:
    boost::shared_ptr<LumorraAPI> rootAPI();
};
