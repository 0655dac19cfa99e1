#pragma once
#include <map>
#include <string>

struct _XDisplay;

// Reads the picture a player's window shows from the run's X screen (the
// root window's pixels where the window lies, so what a user would see), by
// TimeCodedRecording's number grid: over the whole picture, or in its
// top-left corner (NumberedRecording), the picture filling the window. Also types a key into a window as a
// user would, through the XTEST extension. Its own connection to $DISPLAY;
// used from one thread. Windows are found by title once and then remembered:
// make one reader per player's run. (X11's header stays out of here: its
// macros clash with the player's names.)
class ScreenNumberReader {
public:
    // The grid spans this share of the window's width and height from its
    // top left. Throws std::runtime_error when $DISPLAY cannot be opened.
    explicit ScreenNumberReader(double gridWidth = 1, double gridHeight = 1);
    ~ScreenNumberReader();
    ScreenNumberReader(const ScreenNumberReader&) = delete;
    ScreenNumberReader& operator=(const ScreenNumberReader&) = delete;

    // The number over the top-level window titled title; -1 while there is
    // no such window mapped or no number can be read on it.
    int read(const std::string& title);
    // Gives the titled window the keyboard, then presses and releases the
    // key (an X keysym); false when there is no such window.
    bool press(const std::string& title, unsigned long keysym);

private:
    unsigned long find(const std::string& title);

    const double gridWidth_;
    const double gridHeight_;
    _XDisplay* display_ = nullptr;
    std::map<std::string, unsigned long> windows_;
};
