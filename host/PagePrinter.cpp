/*
 * Prints each call that reaches a page object as one output line, preceded by an error line when
 * no host remains or the call arrives off its main thread.
 */
#include "PagePrinter.h"

#include "BrowserHost.h"
#include "PageOutput.h"

PagePrinter::PagePrinter(const FB::BrowserHostPtr& host, Role role, std::string name, std::string prefix)
    : FB::JSObject(host), role_(role), name_(std::move(name)), prefix_(std::move(prefix))
{
}

FB::variant PagePrinter::Invoke(const std::string& method, const FB::VariantList& args)
{
    FB::BrowserHostPtr host = getHost();
    // A listener names the invoked method as the event; a function names itself.
    std::string what = role_ == Listener ? "event " + method : "callback " + name_;
    if (!host || !host->isMainThread())
        PageOutput::line(prefix_ + "error off the main thread: " + what);
    std::string arguments = PageOutput::format(args);
    PageOutput::line(prefix_ + what + (arguments.empty() ? "" : " " + arguments));
    return FB::variant();
}
