#pragma once
#include <string>
#include <utility>
#include <vector>

#include "JSObject.h"

// A page object (event listener or page function) for tests: records every
// call that reaches it, and how many arrived off the host's main thread.
// Read it on the main thread only.
class RecordingPageObject : public FB::JSObject {
public:
    using FB::JSObject::JSObject;
    FB::variant Invoke(const std::string& method, const FB::VariantList& args) override;

    std::vector<std::pair<std::string, FB::VariantList>> calls;
    int offMainThread = 0;
};
