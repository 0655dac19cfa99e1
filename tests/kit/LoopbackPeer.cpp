#include "LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <stdexcept>

namespace {

// A TCP socket bound to a port of 127.0.0.1 the system picks.
int bindOnLoopback(int& port)
{
    // SOCK_CLOEXEC keeps the socket out of child processes, such as a peer process a test starts.
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        throw std::runtime_error("socket");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a port; getsockname reads back the one chosen.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(s);
        throw std::runtime_error("bind");
    }
    port = ntohs(address.sin_port);
    return s;
}

int listenOnLoopback(int& port)
{
    int s = bindOnLoopback(port);
    if (listen(s, 16) != 0) {
        close(s);
        throw std::runtime_error("listen");
    }
    return s;
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

std::string LoopbackPeer::Request::header(const std::string& name) const
{
    std::string wanted = lower(name) + ":";
    // start is the CRLF before each header line, so the request line itself is never matched.
    std::size_t start = head.find("\r\n");
    // The final CRLF of the blank line ends the loop, because start + 2 then equals the head's
    // size.
    while (start != std::string::npos && start + 2 < head.size()) {
        std::size_t end = head.find("\r\n", start + 2);
        std::string line = head.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2);
        // This is a case-insensitive prefix match on the name plus colon: "host:" matches "Host:
        // x" but not "Hostname:". The first match wins.
        if (lower(line).compare(0, wanted.size(), wanted) == 0) {
            std::size_t value = line.find_first_not_of(' ', wanted.size());
            return value == std::string::npos ? std::string() : line.substr(value);
        }
        start = end;
    }
    return std::string();
}

bool LoopbackPeer::Writer::write(const std::string& bytes)
{
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        if (stop_)
            return false;
        pollfd p{socket_, POLLOUT, 0};
        // While the socket is not writable, this wakes every 50 ms to check stop_.
        if (poll(&p, 1, 50) <= 0)
            continue;
        // MSG_NOSIGNAL turns a write to a closed client into an error return instead of SIGPIPE.
        ssize_t n = send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

void LoopbackPeer::Writer::pause(int ms)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_ && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

bool LoopbackPeer::Writer::stopping() const
{
    return stop_;
}

bool LoopbackPeer::Writer::clientGone() const
{
    // A zero timeout makes this a check that never blocks.
    pollfd p{socket_, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0)
        return false;
    if (p.revents & (POLLRDHUP | POLLHUP | POLLERR))
        return true;
    char byte;
    // Readable with a peeked read of 0 means an orderly close. The peek leaves any real data
    // unread.
    return recv(socket_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

LoopbackPeer::LoopbackPeer(Handler handler) : handler_(std::move(handler))
{
    listener_ = listenOnLoopback(port_);
    // The listener is bound and listening before the thread starts, so port() is usable as soon as
    // construction ends.
    thread_ = std::thread([this] { serve(); });
}

LoopbackPeer::~LoopbackPeer()
{
    stop_ = true;
    // The join comes before the close, so serve never polls a closed descriptor.
    thread_.join();
    close(listener_);
}

std::vector<LoopbackPeer::Request> LoopbackPeer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

void LoopbackPeer::serve()
{
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        int s = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0)
            continue;
        // The handler runs on this thread, so a second connection waits in the backlog until this
        // one ends.
        handle(s);
        close(s);
    }
}

void LoopbackPeer::handle(int s)
{
    // One request per connection: every answer closes it.
    std::string pending;
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
        // A head over 64 KiB, a stop or a closed client ends the connection without an answer or a
        // record.
        if (stop_ || pending.size() > 65536)
            return;
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = recv(s, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        pending.append(buffer, static_cast<std::size_t>(n));
    }
    Request request;
    // The head keeps the blank line; any body bytes already read are dropped.
    request.head = pending.substr(0, end + 4);
    request.line = request.head.substr(0, request.head.find("\r\n"));
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The request is recorded before the handler runs, so a test sees it even while the
        // handler stalls.
        requests_.push_back(request);
    }
    Writer writer(s, stop_);
    handler_(request, writer);
}

std::string LoopbackPeer::answer(int status, const std::string& body, const std::string& extraHeaders)
{
    // Each extraHeaders line must end in CRLF, since only the blank line follows, for example
    // "Location: /x\r\n".
    return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n" + extraHeaders + "\r\n" + body;
}

int LoopbackPeer::freePort()
{
    int port = 0;
    // The listener closes at once, so the port is free only at the moment of asking.
    close(listenOnLoopback(port));
    return port;
}

int LoopbackPeer::closedPort()
{
    // A port closed again right away could be handed to a listener of a
    // test running beside this one. The port stays bound here, never
    // listening, until the process ends: a connect to it is refused, and no
    // other socket is given it meanwhile.
    static const int reserved = [] {
        int port = 0;
        // The socket is never closed, so the port stays bound and never listens.
        bindOnLoopback(port);
        return port;
    }();
    return reserved;
}
