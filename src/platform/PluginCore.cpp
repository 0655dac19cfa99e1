/*
 * Holds one plug-in object's host, parameters, window and root scripting object, and reports its
 * life to PluginModule. The destructor counts it out last, after dropping the scripting object and
 * host, so a pending shutdown runs only once nothing of the object is left. setWindow and
 * clearWindow keep observer registration and the attached and detached events paired.
 */
#include "PluginCore.h"

#include <dlfcn.h>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "BrowserHost.h"
#include "JSAPI.h"
#include "JSObject.h"
#include "Log.h"
#include "PluginEvent.h"
#include "PluginModule.h"
#include "PluginWindow.h"

namespace FB {

namespace {

log4cplus::Logger logger()
{
    // The framework layer writes to the framework log.
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT(Log::kLoggerName));
}

std::string findLibraryPath()
{
    Dl_info info{};
    // dladdr on a function of this file names the shared library holding it, not the host program;
    // empty when it cannot tell.
    if (::dladdr(reinterpret_cast<const void*>(&findLibraryPath), &info) && info.dli_fname)
        return info.dli_fname;
    return std::string();
}

}  // namespace

PluginCore::PluginCore()
{
    PluginModule::pluginCreated();
}

PluginCore::~PluginCore()
{
    if (m_window)
        m_window->DetachObserver(this);
    rootApi_.reset();
    m_host.reset();
    PluginModule::pluginReleased();
}

void PluginCore::setHost(const BrowserHostPtr& host)
{
    m_host = host;
}

void PluginCore::setParams(const std::map<std::string, std::string>& params)
{
    m_params = params;
}

boost::optional<std::string> PluginCore::getParam(const std::string& name) const
{
    auto found = m_params.find(name);
    if (found == m_params.end())
        return boost::none;
    return found->second;
}

std::string PluginCore::getFSPath()
{
    // Looked up once per process.
    static const std::string path = findLibraryPath();
    return path;
}

void PluginCore::setReady()
{
    // ready_ is set before the hook runs, so onload and the hook run at most once, even when the
    // hook throws.
    if (ready_)
        return;
    ready_ = true;
    LOG4CPLUS_INFO(logger(), "PluginCore::setReady - plug-in ready");
    // Nothing is called without an onload parameter, a host, or a matching page function; the call
    // is queued, not run here.
    if (auto onload = getParam("onload"); onload && m_host) {
        if (JSObjectPtr function = m_host->getPageFunction(*onload))
            function->InvokeAsync("", VariantList{variant(getRootJSAPI())});
    }
    try {
        onPluginReady();
    } catch (const std::exception& e) {
        // The host decides what a failed start means for the page.
        LOG4CPLUS_ERROR(logger(), "PluginCore::setReady - the ready hook failed: " << e.what());
        throw;
    }
}

JSAPIPtr PluginCore::getRootJSAPI()
{
    if (!rootApi_)
        rootApi_ = createJSAPI();
    return rootApi_;
}

void PluginCore::setWindow(PluginWindow* window)
{
    if (window == m_window)
        return;
    // The old window gets its detached event before the new one attaches; null only detaches.
    if (m_window)
        clearWindow();
    if (!window)
        return;
    m_window = window;
    window->AttachObserver(this);
    AttachedEvent attached;
    HandleEvent(&attached, window);
}

void PluginCore::clearWindow()
{
    PluginWindow* window = m_window;
    if (!window)
        return;
    DetachedEvent detached;
    HandleEvent(&detached, window);
    // Unregistered after the event, so the handler still sees m_window set.
    window->DetachObserver(this);
    m_window = nullptr;
}

}  // namespace FB
