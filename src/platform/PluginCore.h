#pragma once
#include <map>
#include <string>

#include <boost/optional.hpp>

#include "FBForward.h"
#include "PluginEventSink.h"

namespace FB {

// The framework's side of one plug-in object (one embedded element). The host
// makes it through the factory, gives it the browser host and the element's
// parameters, attaches its window, then calls setReady. Used on the host's
// main thread. What the host calls is virtual, so that it runs the library's
// own code.
class PluginCore : public PluginEventSink {
public:
    PluginCore();
    ~PluginCore() override;
    PluginCore(const PluginCore&) = delete;
    PluginCore& operator=(const PluginCore&) = delete;

    virtual void setHost(const BrowserHostPtr& host);
    BrowserHostPtr getHost() const { return m_host; }

    // The element's parameters, by exact name.
    virtual void setParams(const std::map<std::string, std::string>& params);
    virtual boost::optional<std::string> getParam(const std::string& name) const;

    // The full file name of the library this framework layer is part of.
    static std::string getFSPath();

    // Logs, calls the page function named by "onload" with the root scripting
    // object, then the ready hook; what the hook throws is logged and passed on.
    virtual void setReady();
    bool isPluginReady() const { return ready_; }
    virtual void onPluginReady() {}

    // Made by createJSAPI on first use and kept for the object's lifetime.
    virtual JSAPIPtr getRootJSAPI();
    virtual JSAPIPtr createJSAPI() = 0;

    // Attaching sends AttachedEvent, detaching DetachedEvent, to HandleEvent.
    virtual void setWindow(PluginWindow* window);
    virtual void clearWindow();
    PluginWindow* GetWindow() const { return m_window; }

protected:
    BrowserHostPtr m_host;
    PluginWindow* m_window = nullptr;
    std::map<std::string, std::string> m_params;

private:
    JSAPIPtr rootApi_;
    bool ready_ = false;
};

}  // namespace FB
