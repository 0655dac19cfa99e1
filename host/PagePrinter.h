#pragma once
#include <string>

#include "JSObject.h"

// A page object that prints what reaches it: as an element's event listener,
// "event NAME ARGS"; as a page function, "callback NAME ARGS". Anything that
// reaches it off the host's main thread is reported as an error line.
class PagePrinter : public FB::JSObject {
public:
    enum Role { Listener, Function };
    PagePrinter(const FB::BrowserHostPtr& host, Role role, std::string name, std::string prefix);

    FB::variant Invoke(const std::string& method, const FB::VariantList& args) override;

private:
    Role role_;
    std::string name_;
    std::string prefix_;
};
