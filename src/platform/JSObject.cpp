/*
 * Moves page calls made on any thread onto the host's main thread.
 */
#include "JSObject.h"

#include "BrowserHost.h"

namespace FB {

JSObject::JSObject(const BrowserHostPtr& host) : host_(host) {}

JSObject::~JSObject() = default;

bool JSObject::InvokeAsync(const std::string& method, const VariantList& args)
{
    BrowserHostPtr host = host_.lock();
    if (!host)
        return false;
    // The captured shared pointer keeps this object alive until the queued call has run; it needs
    // the object to be owned by a boost::shared_ptr already.
    JSObjectPtr self = shared_from_this();
    return host->ScheduleOnMainThread([self, method, args] { self->Invoke(method, args); });
}

}  // namespace FB
