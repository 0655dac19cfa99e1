#pragma once
#include <chrono>
#include <string>
#include <vector>

typedef struct _XDisplay Display;

// The cursor an X server shows, read with the XFixes extension on a
// connection of its own. Cursors are compared by their pictures: the same
// shape made by two clients is the same picture. A themed cursor of several
// pictures would read as a different one every few milliseconds: the server
// is set to show such a cursor as its first picture, for every client that
// connects once a ScreenCursor was made.
class ScreenCursor {
public:
    struct Image {
        int width = 0, height = 0, hotX = 0, hotY = 0;
        std::vector<unsigned long> argb;
        bool operator==(const Image& other) const = default;
    };

    explicit ScreenCursor(const std::string& display);
    ~ScreenCursor();
    ScreenCursor(const ScreenCursor&) = delete;
    ScreenCursor& operator=(const ScreenCursor&) = delete;

    // Whether the display opened and has XFixes.
    bool opened() const { return display_ != nullptr; }
    // Puts the pointer at x, y inside the window.
    void pointAt(unsigned long window, int x, int y);
    // The cursor shown now; empty when it cannot be read.
    Image shown();
    // The picture of one shape of X's cursor font (XC_watch...), as this
    // server shows it: read over a window of its own, the pointer put back.
    // The shape must differ from the cursor shown before.
    Image fontCursor(unsigned int shape);
    // Waits until the cursor shown is (or, with equal false, is not) the
    // image, or the time is up; answers whether it came.
    bool waitFor(const Image& image, bool equal, std::chrono::milliseconds within);

private:
    Display* display_ = nullptr;
};
