#pragma once
#include <mutex>
#include <string>
#include <vector>

#include <boost/enable_shared_from_this.hpp>

#include "FBForward.h"
#include "variant.h"

namespace FB {

// A scripting object of the plug-in as page script sees it: methods,
// properties and events by name. Methods and properties are used on the host's
// main thread; events may be fired from any thread.
class JSAPI : public boost::enable_shared_from_this<JSAPI> {
public:
    JSAPI();
    virtual ~JSAPI();
    JSAPI(const JSAPI&) = delete;
    JSAPI& operator=(const JSAPI&) = delete;

    virtual bool HasMethod(const std::string& name) const = 0;
    // Throws script_error for an unknown method, a wrong argument count, a
    // failed argument conversion, or whatever the method reports.
    virtual variant Invoke(const std::string& name, const VariantList& args) = 0;
    virtual bool HasProperty(const std::string& name) const = 0;
    virtual variant GetProperty(const std::string& name) = 0;
    virtual void SetProperty(const std::string& name, const variant& value) = 0;
    virtual std::vector<std::string> getMemberNames() const = 0;

    // Listeners are page objects whose method named after the event is called
    // with the event's arguments, on the host's main thread.
    virtual void addEventListener(const JSObjectPtr& listener);
    virtual void removeEventListener(const JSObjectPtr& listener);

    // Any thread; never waits for the page. The event reaches every listener
    // under the name fired, registered or not.
    void FireEvent(const std::string& name, const VariantList& args);

private:
    std::mutex listenersMutex_;
    std::vector<JSObjectPtr> listeners_;
};

}  // namespace FB
