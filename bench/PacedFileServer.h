#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A plain HTTP file server on 127.0.0.1 for a peer player (ffplay) that cannot
// read the archive server's frame stream: it serves a recording file at the
// recording's rate, as the archive server streams its frames. Each answer is
// anchored when its request arrives: the bytes up to the end of a packet go
// out when the packet's decoding time (counted from the first packet the
// answer holds) has passed, as the archive server sends each frame at its
// decoding time counted from where its session started or seeked; the
// container's head and tail go out at once. Byte ranges ("Range: bytes=N-")
// are answered, so the peer seeks as the archive server seeks, starting its
// pacing afresh. Every connection has its own thread; a connection ends when
// its answer is written, the client goes away or the server stops.
//
// Used from one thread (the benchmark's); the connection threads read a file
// and its pacing, which do not change once added.
class PacedFileServer {
public:
    using Clock = std::chrono::steady_clock;

    // realtime: at the recording's rate; otherwise as fast as the client reads.
    explicit PacedFileServer(bool realtime);
    ~PacedFileServer();
    PacedFileServer(const PacedFileServer&) = delete;
    PacedFileServer& operator=(const PacedFileServer&) = delete;

    // Serves the file as "/" + its file name; reads its packets' places and
    // decoding times with libavformat. Throws std::runtime_error when it cannot.
    // Call before the first request for it.
    std::string add(const std::string& path);
    int port() const { return port_; }
    // When the first request (for any file) at or after `since` arrived, if one did.
    bool firstRequestAfter(Clock::time_point since, Clock::time_point& at) const;

private:
    // Bytes [0, end) may go out `seconds` after the answer's first packet.
    struct Mark {
        std::uint64_t start = 0;  // where the packet starts in the file
        std::uint64_t end = 0;    // where it ends
        double seconds = 0;       // its decoding time
    };
    struct File {
        std::string bytes;
        std::vector<Mark> marks;  // in file order, with times never decreasing
    };

    void acceptLoop();
    void serve(int socket);
    bool pacedWrite(int socket, const File& file, std::uint64_t from);
    bool writeAll(int socket, const char* data, std::size_t size);

    const bool realtime_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::map<std::string, File> files_;        // under mutex_; never removed
    std::vector<Clock::time_point> requests_;  // under mutex_
    std::vector<std::thread> connections_;
    std::thread acceptor_;
};
