#pragma once
#include <string>

#include "variant.h"

// The host's standard output: one line per event, callback and result, each
// flushed at once so a reader sees it as it happens.
class PageOutput {
public:
    static void line(const std::string& text);
    // A script value as page script would write it: texts quoted and escaped.
    static std::string format(const FB::variant& value);
    static std::string format(const FB::VariantList& values);
};
