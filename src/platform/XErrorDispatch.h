#pragma once
#include <functional>
#include <memory>

#include <X11/Xlib.h>

namespace Platform {

// The process's one X error handler. Xlib keeps a single handler for all the
// connections of a process; this one hands each error to whoever answers for
// the connection it came on: the trap held on that connection (XErrorTrap),
// else the connection's owner (the library that drew through it), else the
// handler that was in place before this one (the host's, or Xlib's own, which
// ends the process).
//
// The handler is installed at the first owner or trap and stays for the
// life of the process (the library holding it stays loaded): it never puts
// back a handler it found, so a handler another library put over it stays
// too, and reaches this one for the connections it does not know.
//
// Any thread. Owners are called from inside Xlib, on whichever thread met the
// error: they must not throw, make X calls or take a lock held around X
// calls. No X call is made under the lock the handler takes.
class XErrorDispatch {
public:
    using Owner = void (*)(Display* display, const XErrorEvent& error);

    // The errors of the connection outside its traps go to owner (replacing
    // an earlier owner of it) until disown.
    static void own(Display* display, Owner owner);
    static void disown(Display* display);
    // Runs a library's call that may put Xlib's default handler in place
    // (GLFW's start and end do), and then puts back the handler that was in
    // place before it. Serialised with this class's own setting of the
    // handler, so that neither puts back a handler the other replaced.
    static void keepingHandler(const std::function<void()>& call);
    // Whether Xlib's handler is this class's now. For tests: answering it
    // replaces the handler for a moment.
    static bool inPlace();

    // One connection's record; opaque outside this class and XErrorTrap.
    struct Connection;

private:
    friend class XErrorTrap;

    // The record of the display, made when it has none; each join is matched
    // by a leave.
    static std::shared_ptr<Connection> join(Display* display);
    static void leave(const std::shared_ptr<Connection>& connection);
    // Errors of requests on the connection made from hold to release go to
    // its trap (hold waits for the trap before it to be released); failed
    // says whether there were any. Each waits for the server's answers to
    // the requests sent so far.
    static void hold(Connection& connection, Display* display);
    static void release(Connection& connection, Display* display);
    static bool failed(Connection& connection, Display* display);
};

}  // namespace Platform
