#pragma once

namespace ZOR_Player {

// The warning for an X error that a display library's connection survives (a
// window went away under the pictures drawn into it). Such a window fails
// with every picture until it is replaced, so one warning per resource is
// logged. Called from Xlib's error handler: never throws.
class IgnoredXError {
public:
    // From the error event: its resource id, error code and request code.
    static void log(unsigned long resource, int errorCode, int requestCode);
};

}  // namespace ZOR_Player
