#pragma once
#include "BrowserHost.h"

// The stand-in browser's side of the framework: page functions are printers.
class HostBrowser : public FB::BrowserHost {
public:
    FB::JSObjectPtr getPageFunction(const std::string& name) override;
};
