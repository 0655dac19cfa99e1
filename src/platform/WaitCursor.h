#pragma once
#include "WindowHandle.h"

typedef struct _XDisplay Display;

namespace Platform {

// The desktop's wait cursor over a window while this object lives. It is
// shown by an input-only child window that covers the whole window, holds
// the watch cursor and is mapped on top of the window's other children, on a
// display connection of its own. The window's own cursor, whoever set it and
// whenever, is never touched: it shows again as soon as the cover goes.
// Pointer and key events pass through the cover to the window.
//
// Made and ended on one thread (the plug-in's browser thread); it keeps no
// pointer to the window's owner. Window 0, a window that does not exist (or
// goes away meanwhile) or no display leave the cursor alone: X errors of
// its requests are trapped, never fatal.
class WaitCursor {
public:
    explicit WaitCursor(WindowHandle window);
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

    // Whether the wait cursor shows over the window.
    bool shown() const { return cover_ != 0; }

private:
    void close();

    Display* display_ = nullptr;
    unsigned long cover_ = 0;  // the input-only X window
};

}  // namespace Platform
