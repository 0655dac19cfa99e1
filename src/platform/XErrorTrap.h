#pragma once
typedef struct _XDisplay Display;

namespace Platform {

// Catches the X errors of the requests made while it lives (a window that
// went away gives BadWindow instead of ending the process). One at a time in
// the process; any thread. Waits for the server only while a request is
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
};

}  // namespace Platform
