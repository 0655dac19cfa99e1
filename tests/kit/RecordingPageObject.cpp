/*
 * Records each call with its arguments, and counts the calls that found no host or came off its
 * main thread.
 */
#include "RecordingPageObject.h"

#include "BrowserHost.h"

FB::variant RecordingPageObject::Invoke(const std::string& method, const FB::VariantList& args)
{
    calls.emplace_back(method, args);
    FB::BrowserHostPtr host = getHost();
    if (!host || !host->isMainThread())
        ++offMainThread;
    return FB::variant();
}
