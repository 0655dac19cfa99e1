/*
 * Serves registered files over HTTP on a loopback port and can pace each file's bytes to its
 * packets' timestamps. add() keeps the file in memory with marks of each packet's byte span and
 * time, read through libavformat. The constructor starts an acceptor thread that gives each
 * connection its own thread. That thread reads one GET head, notes the request's time, and answers
 * from an optional Range start, either paced or at once. mutex_ guards files_ and requests_; stop_
 * set by the destructor makes every loop return within about kPollMs.
 */
#include "PacedFileServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

constexpr std::size_t kHeadLimit = 16 * 1024;  // bytes of a request head; more is not a client of ours
constexpr int kHeadTimeoutMs = 2000;           // for a request head to arrive
constexpr int kPollMs = 20;                    // longest wait before the stop flag is looked at again
constexpr int kWriteTimeoutMs = 10000;         // for a client to take more bytes

// Files are registered under this name, so a second path with the same name replaces the first.
std::string fileName(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The first byte asked for by "Range: bytes=N-" in a request head, or 0.
std::uint64_t rangeStart(const std::string& head)
{
    // Lower-cased so the header name matches in any case. The leading CRLF matches only a header
    // line's start. "Range: bytes=500-999" gives 500 (the end is ignored), and a value that is not
    // a number gives 0.
    std::string lower(head);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    const std::string key = "\r\nrange: bytes=";
    const std::size_t at = lower.find(key);
    if (at == std::string::npos)
        return 0;
    return std::strtoull(lower.c_str() + at + key.size(), nullptr, 10);
}

}  // namespace

PacedFileServer::PacedFileServer(bool realtime) : realtime_(realtime)
{
    // The zeroed port lets the kernel pick a free one, which getsockname writes back into address.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (listener_ >= 0)
            ::close(listener_);
        throw std::runtime_error("the paced file server cannot listen");
    }
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

PacedFileServer::~PacedFileServer()
{
    // The acceptor is joined first because it is the only thread that adds to connections_.
    stop_ = true;
    acceptor_.join();
    for (std::thread& t : connections_)
        t.join();
    ::close(listener_);
}

std::string PacedFileServer::add(const std::string& path)
{
    File file;
    {
        std::ifstream in(path, std::ios::binary);
        // The served bytes come from this copy; the path is opened again by libavformat only to
        // find the packets.
        file.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    AVFormatContext* format = nullptr;
    if (file.bytes.empty() || avformat_open_input(&format, path.c_str(), nullptr, nullptr) != 0)
        throw std::runtime_error("cannot read " + path);
    AVPacket* packet = av_packet_alloc();
    if (avformat_find_stream_info(format, nullptr) >= 0 && packet) {
        double latest = 0;
        while (av_read_frame(format, packet) >= 0) {
            const std::int64_t stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            if (packet->pos >= 0 && stamp != AV_NOPTS_VALUE) {
                // A packet goes no earlier than one before it in the file.
                latest = std::max(latest, stamp * av_q2d(format->streams[packet->stream_index]->time_base));
                // Example: packets with times 0.12, 0.08, 0.16 s become marks at 0.12, 0.12, 0.16
                // s. Each mark's end is clipped to the file's size.
                const std::uint64_t start = static_cast<std::uint64_t>(packet->pos);
                file.marks.push_back({start, std::min<std::uint64_t>(start + packet->size, file.bytes.size()), latest});
            }
            av_packet_unref(packet);
        }
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    if (file.marks.empty())
        throw std::runtime_error("no packets in " + path);
    // pacedWrite walks the marks in file order and sends up to each mark's end, so they are sorted
    // by byte position.
    std::sort(file.marks.begin(), file.marks.end(), [](const Mark& a, const Mark& b) { return a.start < b.start; });
    const std::string name = fileName(path);
    std::lock_guard<std::mutex> lock(mutex_);
    files_[name] = std::move(file);
    return name;
}

// Times are appended under the lock in arrival order, so the first one not before since is the
// earliest. at is left untouched when no request qualifies.
bool PacedFileServer::firstRequestAfter(Clock::time_point since, Clock::time_point& at) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Clock::time_point t : requests_)
        if (t >= since) {
            at = t;
            return true;
        }
    return false;
}

void PacedFileServer::acceptLoop()
{
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        // The poll timeout lets stop_ be seen at least every kPollMs.
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        connections_.emplace_back([this, socket] {
            serve(socket);
            ::close(socket);
        });
    }
}

void PacedFileServer::serve(int socket)
{
    std::string head;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(kHeadTimeoutMs);
    // Gives up without answering on stop, on a head over kHeadLimit, after kHeadTimeoutMs, or when
    // the client closes.
    while (head.find("\r\n\r\n") == std::string::npos) {
        if (stop_ || head.size() > kHeadLimit || Clock::now() > deadline)
            return;
        pollfd p{socket, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::recv(socket, buffer, sizeof buffer, 0);
        if (n <= 0)
            return;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    // "GET /NAME HTTP/1.x"
    const std::size_t to = head.find(' ', 5);
    // Example: "GET /a.mkv HTTP/1.1" gives "a.mkv". Any other method gives an empty name.
    const std::string name = head.compare(0, 5, "GET /") == 0 && to != std::string::npos ? head.substr(5, to - 5) : "";
    const File* served = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Every request with a complete head is noted, whether or not its file is found.
        requests_.push_back(Clock::now());
        const auto found = files_.find(name);
        if (found != files_.end())
            served = &found->second;  // files are never removed
    }
    if (!served) {
        const std::string answer = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        writeAll(socket, answer.data(), answer.size());
        return;
    }
    const File& file = *served;
    const std::uint64_t size = file.bytes.size();
    // Example: a 1000-byte file asked from bytes=400- is answered 206 with Content-Range bytes
    // 400-999/1000 and Content-Length 600.
    const std::uint64_t from = std::min(rangeStart(head), size);
    std::string answer = from ? "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(from) + "-" +
                                    std::to_string(size - 1) + "/" + std::to_string(size) + "\r\n"
                              : std::string("HTTP/1.1 200 OK\r\n");
    answer += "Content-Type: video/x-matroska\r\nAccept-Ranges: bytes\r\nContent-Length: " +
              std::to_string(size - from) + "\r\nConnection: close\r\n\r\n";
    if (writeAll(socket, answer.data(), answer.size()))
        pacedWrite(socket, file, from);
}

bool PacedFileServer::pacedWrite(int socket, const File& file, std::uint64_t from)
{
    // The first mark at or past from sets base, so a ranged request is paced from its own time
    // zero. Each later mark waits until anchor plus (seconds - base), sleeping at most kPollMs at
    // a time so stop_ is seen. Bytes between from and a mark's start go out with that mark.
    const Clock::time_point anchor = Clock::now();
    std::uint64_t sent = from;
    bool first = true;
    double base = 0;
    for (const Mark& mark : file.marks) {
        if (mark.start < from)
            continue;
        if (first) {
            first = false;
            base = mark.seconds;
        }
        if (realtime_) {
            const Clock::time_point due =
                anchor + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(mark.seconds - base));
            while (Clock::now() < due) {
                if (stop_)
                    return false;
                std::this_thread::sleep_for(std::min<Clock::duration>(due - Clock::now(), std::chrono::milliseconds(kPollMs)));
            }
        }
        if (mark.end > sent) {
            if (!writeAll(socket, file.bytes.data() + sent, mark.end - sent))
                return false;
            sent = mark.end;
        }
    }
    // Bytes after the last mark's end are sent without waiting.
    return sent >= file.bytes.size() || writeAll(socket, file.bytes.data() + sent, file.bytes.size() - sent);
}

bool PacedFileServer::writeAll(int socket, const char* data, std::size_t size)
{
    // waited counts only idle polls and is reset after each send, so kWriteTimeoutMs limits a
    // stall, not the whole transfer. MSG_NOSIGNAL turns a closed client into an error return
    // rather than a signal.
    int waited = 0;
    while (size > 0) {
        if (stop_ || waited > kWriteTimeoutMs)
            return false;
        pollfd p{socket, POLLOUT, 0};
        if (::poll(&p, 1, kPollMs) <= 0) {
            waited += kPollMs;
            continue;
        }
        const ssize_t n = ::send(socket, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
        waited = 0;
    }
    return true;
}
