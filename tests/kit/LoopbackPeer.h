#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A scripted HTTP peer on 127.0.0.1 for client tests: it reads each request's
// head, records it, and lets a handler write whatever bytes the test wants
// (good answers, errors, stalls, endless bodies). One connection at a time;
// each is closed after its handler returns.
class LoopbackPeer {
public:
    struct Request {
        std::string line;  // "GET /path HTTP/1.1"
        std::string head;  // the whole head, request line included
        std::string header(const std::string& name) const;
    };

    class Writer {
    public:
        // False once the client went away or the peer is stopping.
        bool write(const std::string& bytes);
        // Waits up to ms, ending early when the peer stops.
        void pause(int ms);
        bool stopping() const;
        // The client closed the connection (or it broke).
        bool clientGone() const;

    private:
        friend class LoopbackPeer;
        Writer(int socket, const std::atomic<bool>& stop) : socket_(socket), stop_(stop) {}
        int socket_;
        const std::atomic<bool>& stop_;
    };

    typedef std::function<void(const Request&, Writer&)> Handler;

    explicit LoopbackPeer(Handler handler);
    ~LoopbackPeer();
    LoopbackPeer(const LoopbackPeer&) = delete;
    LoopbackPeer& operator=(const LoopbackPeer&) = delete;

    int port() const { return port_; }
    std::vector<Request> requests() const;

    // A whole answer with a Content-Length and "Connection: close".
    static std::string answer(int status, const std::string& body, const std::string& extraHeaders = "");
    // A port on 127.0.0.1 where nothing listens, the same one for the whole
    // process, which no other socket is given.
    static int closedPort();
    // A port on 127.0.0.1 free when asked, for a peer process that binds it
    // itself; another socket may be given it first.
    static int freePort();

private:
    void serve();
    void handle(int socket);

    Handler handler_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::thread thread_;
};
