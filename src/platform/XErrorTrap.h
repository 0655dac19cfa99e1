#pragma once
#include <memory>

#include "XErrorDispatch.h"

namespace Platform {

// Catches the X errors of the requests made on one connection while it lives
// (a window that went away gives BadWindow instead of ending the process).
// Errors of other connections are not its own: they go to their owners, as
// they would without it. One trap at a time per connection (a second waits
// for the first); any thread. Waits for the server only while a request is
// unanswered.
class XErrorTrap {
public:
    explicit XErrorTrap(Display* display);
    ~XErrorTrap();
    XErrorTrap(const XErrorTrap&) = delete;
    XErrorTrap& operator=(const XErrorTrap&) = delete;
    // Waits for the server's answers and says whether any request failed.
    bool failed();

private:
    Display* display_;
    std::shared_ptr<XErrorDispatch::Connection> connection_;
};

}  // namespace Platform
