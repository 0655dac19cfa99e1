#pragma once
#include <vector>

#include "XvfbServer.h"

struct _XDisplay;

// The one X server of a benchmark run: a private Xvfb, whatever DISPLAY says,
// so that figures do not depend on a desktop's compositor and the run needs no
// display of its own. SDL connects to it once for the whole process, so every
// benchmark that draws uses this one. The object is never destroyed (SDL's
// connection to the server stays open); the server is stopped as the program
// exits. (X11's header stays out of here: its macros clash with the player's
// names.)
class BenchScreen {
public:
    // Null with error() set when the server did not start.
    static BenchScreen* get();

    // A mapped top-level window of that size (an X11 window id), its top-left
    // corner at x, y on the screen.
    unsigned long makeWindow(int width, int height, int x = 0, int y = 0);
    void destroyWindow(unsigned long window);
    // Whether some pixel of the window differs from its first one: a picture
    // reached it, not only the cleared background.
    bool showsPicture(unsigned long window);
    // The picture number (TimeCodedRecording's grid) shown in the window's
    // top-left width x height pixels as they are on the screen now; -1 when
    // none reads there.
    int shownNumber(unsigned long window, int width, int height);
    // The top-level windows that are mapped now (X11 window ids): with the
    // ones the run made, those of a peer program drawing on this screen.
    std::vector<unsigned long> mappedWindows();
    static const char* error();

private:
    BenchScreen() = default;
    XvfbServer server_;
    _XDisplay* display_ = nullptr;
};
