#include "XErrorDispatch.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace Platform {

struct XErrorDispatch::Connection {
    explicit Connection(Display* d) : display(d) {}
    Display* const display;
    // Under tableMutex: the owner, the joins not yet left, and whether a
    // trap holds the connection and met an error.
    Owner owner = nullptr;
    int joined = 0;
    bool trapped = false;
    bool failed = false;
    // Held by the trap that holds the connection: one trap at a time.
    std::mutex turn;
};

namespace {

// Made once and never destroyed: the handler may run while statics go at exit.
// The table's lock is taken by the handler; no X call is made under it.
std::mutex& tableMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

std::vector<std::shared_ptr<XErrorDispatch::Connection>>& table()
{
    static auto* t = new std::vector<std::shared_ptr<XErrorDispatch::Connection>>;
    return *t;
}

// Serialises this class's setting of Xlib's handler; never taken by the
// handler, so it may be held around XSetErrorHandler.
std::mutex& installMutex()
{
    static auto* m = new std::mutex;
    return *m;
}

// Under installMutex: whether ours is installed, and the handler it found.
bool installed = false;
std::atomic<XErrorHandler> previous{nullptr};

// Under tableMutex.
XErrorDispatch::Connection* find(Display* display)
{
    for (const auto& connection : table())
        if (connection->display == display)
            return connection.get();
    return nullptr;
}

// Errors on owned or trapped connections are answered here; the rest go to
// the handler found at installation.
int dispatch(Display* display, XErrorEvent* error)
{
    XErrorDispatch::Owner owner = nullptr;
    bool known = false;
    try {
        std::lock_guard<std::mutex> lock(tableMutex());
        if (XErrorDispatch::Connection* connection = find(display)) {
            if (connection->trapped) {
                connection->failed = true;
                return 0;
            }
            owner = connection->owner;
            known = owner != nullptr;
        }
    } catch (...) {
        return 0;  // the lock failed: the error is survived
    }
    if (known) {
        owner(display, *error);
        return 0;
    }
    const XErrorHandler before = previous.load();
    return before ? before(display, error) : 0;
}

// Under installMutex.
void install()
{
    if (installed)
        return;
    const XErrorHandler before = XSetErrorHandler(&dispatch);
    if (before != &dispatch)
        previous.store(before);
    installed = true;
}

// Under tableMutex: the record of the display, made when it has none.
XErrorDispatch::Connection& record(Display* display)
{
    if (XErrorDispatch::Connection* connection = find(display))
        return *connection;
    table().push_back(std::make_shared<XErrorDispatch::Connection>(display));
    return *table().back();
}

// Under tableMutex: drops the record when nothing refers to it any more.
void dropIfUnused(XErrorDispatch::Connection& connection)
{
    if (connection.owner || connection.joined > 0)
        return;
    auto& connections = table();
    connections.erase(std::remove_if(connections.begin(), connections.end(),
                                     [&](const auto& c) { return c.get() == &connection; }),
                      connections.end());
}

// Waits for the server's answers to the requests sent so far. A round trip,
// and a reply buffer the X library allocates, only when some request is still
// unanswered: a reply to the last request sent means the server has handled
// every request before it, and their errors have reached the handler.
void settle(Display* display)
{
    if (XNextRequest(display) - 1 != LastKnownRequestProcessed(display))
        XSync(display, False);
}

}  // namespace

void XErrorDispatch::own(Display* display, Owner owner)
{
    if (!display || !owner)
        return;
    std::lock_guard<std::mutex> installing(installMutex());
    {
        std::lock_guard<std::mutex> lock(tableMutex());
        record(display).owner = owner;
    }
    install();
}

void XErrorDispatch::disown(Display* display)
{
    std::lock_guard<std::mutex> lock(tableMutex());
    if (Connection* connection = find(display)) {
        connection->owner = nullptr;
        dropIfUnused(*connection);
    }
}

void XErrorDispatch::keepingHandler(const std::function<void()>& call)
{
    std::lock_guard<std::mutex> installing(installMutex());
    const XErrorHandler before = XSetErrorHandler(nullptr);
    XSetErrorHandler(before);
    call();
    XSetErrorHandler(before);
}

bool XErrorDispatch::inPlace()
{
    std::lock_guard<std::mutex> installing(installMutex());
    const XErrorHandler current = XSetErrorHandler(nullptr);
    XSetErrorHandler(current);
    return current == &dispatch;
}

std::shared_ptr<XErrorDispatch::Connection> XErrorDispatch::join(Display* display)
{
    std::lock_guard<std::mutex> installing(installMutex());
    std::shared_ptr<Connection> joined;
    {
        std::lock_guard<std::mutex> lock(tableMutex());
        Connection& connection = record(display);
        for (const auto& c : table())
            if (c.get() == &connection)
                joined = c;
        ++joined->joined;
    }
    install();
    return joined;
}

void XErrorDispatch::leave(const std::shared_ptr<Connection>& connection)
{
    std::lock_guard<std::mutex> lock(tableMutex());
    --connection->joined;
    dropIfUnused(*connection);
}

void XErrorDispatch::hold(Connection& connection, Display* display)
{
    connection.turn.lock();
    // The errors of requests made before the trap are not its own.
    settle(display);
    std::lock_guard<std::mutex> lock(tableMutex());
    connection.trapped = true;
    connection.failed = false;
}

void XErrorDispatch::release(Connection& connection, Display* display)
{
    settle(display);
    {
        std::lock_guard<std::mutex> lock(tableMutex());
        connection.trapped = false;
    }
    connection.turn.unlock();
}

bool XErrorDispatch::failed(Connection& connection, Display* display)
{
    settle(display);
    std::lock_guard<std::mutex> lock(tableMutex());
    return connection.failed;
}

}  // namespace Platform
