#include "Lumorra.h"

#include <curl/curl.h>

#include <boost/make_shared.hpp>

#include "LumorraAPI.h"
#include "PluginWindow.h"

void Lumorra::StaticInitialize()
{
    // A failure shows later, in the transfers themselves.
    curl_global_init(CURL_GLOBAL_ALL);
}

void Lumorra::StaticDeinitialize()
{
    curl_global_cleanup();
}

Lumorra::Lumorra() = default;

Lumorra::~Lumorra() = default;

bool Lumorra::HandleEvent(FB::PluginEvent* event, FB::PluginEventSource* source)
{
    auto* window = dynamic_cast<FB::PluginWindow*>(source);
    if (!window || !event)
        return false;
    if (auto* e = dynamic_cast<FB::MouseDownEvent*>(event))
        return onMouseDown(e, window);
    if (auto* e = dynamic_cast<FB::MouseUpEvent*>(event))
        return onMouseUp(e, window);
    if (auto* e = dynamic_cast<FB::MouseMoveEvent*>(event))
        return onMouseMove(e, window);
    if (auto* e = dynamic_cast<FB::AttachedEvent*>(event))
        return onWindowAttached(e, window);
    if (auto* e = dynamic_cast<FB::DetachedEvent*>(event))
        return onWindowDetached(e, window);
    if (auto* e = dynamic_cast<FB::RefreshEvent*>(event))
        return onRefresh(e, window);
    if (auto* e = dynamic_cast<FB::ResizedEvent*>(event))
        return onResized(e, window);
    if (auto* e = dynamic_cast<FB::ClipChangedEvent*>(event))
        return onClipChanged(e, window);
    if (auto* e = dynamic_cast<FB::MouseScrollEvent*>(event))
        return onMouseScroll(e, window);
    if (auto* e = dynamic_cast<FB::MouseEnteredEvent*>(event))
        return onMouseEntered(e, window);
    if (auto* e = dynamic_cast<FB::MouseExitedEvent*>(event))
        return onMouseExited(e, window);
    if (auto* e = dynamic_cast<FB::KeyDownEvent*>(event))
        return onKeyDown(e, window);
    return false;
}

void Lumorra::onPluginReady()
{
    if (auto api = rootAPI())
        api->fire_onplugin_version();
}

FB::JSAPIPtr Lumorra::createJSAPI()
{
    return boost::make_shared<LumorraAPI>(shared_from_this(), m_host);
}

boost::shared_ptr<LumorraAPI> Lumorra::rootAPI()
{
    return boost::dynamic_pointer_cast<LumorraAPI>(getRootJSAPI());
}

std::string Lumorra::getPluginPath()
{
    return getFSPath();
}

bool Lumorra::onMouseDown(FB::MouseDownEvent*, FB::PluginWindow*) { return false; }
bool Lumorra::onMouseUp(FB::MouseUpEvent*, FB::PluginWindow*) { return false; }
bool Lumorra::onMouseMove(FB::MouseMoveEvent*, FB::PluginWindow*) { return true; }
bool Lumorra::onWindowAttached(FB::AttachedEvent*, FB::PluginWindow*) { return true; }
bool Lumorra::onWindowDetached(FB::DetachedEvent*, FB::PluginWindow*) { return true; }
bool Lumorra::onRefresh(FB::RefreshEvent*, FB::PluginWindow*) { return true; }
bool Lumorra::onResized(FB::ResizedEvent*, FB::PluginWindow*) { return true; }
bool Lumorra::onClipChanged(FB::ClipChangedEvent*, FB::PluginWindow*) { return true; }
bool Lumorra::onMouseScroll(FB::MouseScrollEvent*, FB::PluginWindow*) { return true; }
bool Lumorra::onMouseEntered(FB::MouseEnteredEvent*, FB::PluginWindow*) { return true; }
bool Lumorra::onMouseExited(FB::MouseExitedEvent*, FB::PluginWindow*) { return true; }
bool Lumorra::onKeyDown(FB::KeyDownEvent*, FB::PluginWindow*) { return false; }
