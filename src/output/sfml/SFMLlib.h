#pragma once
#include <boost/shared_ptr.hpp>

namespace sf {
class Context;
}

namespace ZOR_Player {

// The process-wide SFML set-up of the SFML back-ends.
//
// SFML makes a GL context of its own whenever a thread draws without one and
// keeps a shared context only while some SFML resource lives; a context made
// and dropped around every picture costs milliseconds and, dropped last at
// exit, ends the process. One context made here and never destroyed keeps
// the shared one for the life of the process; it is made inactive at once, so
// that each drawing thread activates its own window.
//
// SFML ends the process when it cannot open the display: ready() first opens
// it itself and answers false instead, and tries again at its next call.
//
// X errors on SFML's connection are survived, each kind logged once: a
// desktop without a window manager lacks atoms SFML sets, and the host may
// destroy a plug-in window while pictures flow. Each plug-in window drawn
// into is watched here, and one that an error names is known as gone. The
// process's X error handler (Platform::XErrorDispatch) hands them here.
//
// Made on first use; never destroyed (the library stays loaded, SFML keeps
// its display connection to the end and flushes it in a finaliser at exit:
// the X server must outlive the process).
class SFMLlib {
public:
    static boost::shared_ptr<SFMLlib> Instance();
    SFMLlib(const SFMLlib&) = delete;
    SFMLlib& operator=(const SFMLlib&) = delete;

    // Whether SFML can draw: the display opens and the shared context is
    // made. Any thread.
    bool ready();

    // Waits until the X server has handled every request SFML sent, so that
    // the errors they meet arrive now, while the windows they name are still
    // watched (Xlib keeps requests until something flushes them, and the host
    // may give a destroyed window's id to its next window). The caller
    // serialises SFML calls (the back-ends' class mutex).
    void Sync();

    // Whether the X window exists, asked on a connection of our own (a round
    // trip to the X server: for set-up, not for every picture). Any thread.
    bool WindowExists(unsigned long window);

    // The plug-in windows drawn into. Any thread; no lock.
    static void WatchWindow(unsigned long window);
    static void UnwatchWindow(unsigned long window);
    // Whether an X error named the watched window since it was watched.
    static bool WindowGone(unsigned long window);

private:
    SFMLlib() = default;

    sf::Context* context_ = nullptr;  // never freed, see above
};

typedef boost::shared_ptr<SFMLlib> SFMLlibPtr;

}  // namespace ZOR_Player
