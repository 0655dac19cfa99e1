#pragma once
#include <string>

#include <boost/enable_shared_from_this.hpp>

#include "FBForward.h"
#include "variant.h"

namespace FB {

// An object or function of the page, handed to the plug-in by script (a
// progress callback, an event listener). Calls reach the page on the host's
// main thread.
class JSObject : public boost::enable_shared_from_this<JSObject> {
public:
    explicit JSObject(const BrowserHostPtr& host);
    virtual ~JSObject();

    // Main thread: calls the method of the page object; an empty name calls the
    // object itself as a function.
    virtual variant Invoke(const std::string& method, const VariantList& args) = 0;

    // Any thread: queues the call for the host's main thread and returns at
    // once. False when the host is gone or has shut down.
    virtual bool InvokeAsync(const std::string& method, const VariantList& args);

    BrowserHostPtr getHost() const { return host_.lock(); }

private:
    boost::weak_ptr<BrowserHost> host_;
};

}  // namespace FB
