#pragma once

namespace Platform {

// A native window as the display back-ends receive it: an X11 window id.
typedef unsigned long WindowHandle;

}  // namespace Platform
