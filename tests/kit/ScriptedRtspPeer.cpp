/*
 * Serves scripted RTSP answers from one background thread. The constructor binds a loopback
 * listener on a free port and starts serve, which accepts one connection at a time and hands it to
 * handle. handle cycles through three steps: it answers the whole requests buffered so far, sends
 * one media burst once a PLAY succeeded, then waits for input for that burst's pause. The log
 * vectors and the end flag are shared with the test's thread under mutex_, while sent_ and stop_
 * are atomics. The destructor sets stop_, which every loop notices within one poll period.
 */
#include "ScriptedRtspPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <sstream>
#include <stdexcept>

namespace {

// Bounds every wait, so stop_ is seen within about this long.
constexpr int kPollMs = 50;
// A request head longer than this ends the connection.
constexpr std::size_t kMaxHead = 65536;

// Returns the value of the first line that begins with name and a colon (case as given), trimmed
// of leading spaces and of trailing spaces and CR, or "" when there is none; e.g. "CSeq: 3\r"
// gives "3".
std::string headerValue(const std::string& head, const std::string& name)
{
    std::istringstream lines(head);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.size() > name.size() && line.compare(0, name.size(), name) == 0 && line[name.size()] == ':') {
            std::string value = line.substr(name.size() + 1);
            while (!value.empty() && (value.front() == ' '))
                value.erase(0, 1);
            while (!value.empty() && (value.back() == '\r' || value.back() == ' '))
                value.pop_back();
            return value;
        }
    }
    return std::string();
}

}  // namespace

ScriptedRtspPeer::ScriptedRtspPeer(Script script, Media media) : script_(std::move(script)), media_(std::move(media))
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // Port 0 lets the system pick a free port, and getsockname reads back which one.
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener_, 4) != 0 || getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("scripted RTSP peer: cannot listen");
    port_ = ntohs(address.sin_port);
    // Started last, so serve sees listener_ and port_ already set.
    thread_ = std::thread([this] { serve(); });
}

ScriptedRtspPeer::~ScriptedRtspPeer()
{
    // serve and handle leave within one poll period; the listener is closed only after the thread
    // has joined.
    stop_ = true;
    thread_.join();
    close(listener_);
}

std::vector<std::string> ScriptedRtspPeer::methods() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return methods_;
}

std::vector<std::string> ScriptedRtspPeer::userAgents() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return userAgents_;
}

bool ScriptedRtspPeer::connectionEnded() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return ended_;
}

std::chrono::steady_clock::time_point ScriptedRtspPeer::connectionEndedAt() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return endedAt_;
}

std::vector<std::string> ScriptedRtspPeer::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

ScriptedRtspPeer::Answer ScriptedRtspPeer::tcpSetup(int channel)
{
    Answer answer;
    answer.headers = "Transport: RTP/AVP/TCP;unicast;interleaved=" + std::to_string(channel) + "-" +
                     std::to_string(channel + 1) + "\r\nSession: 4711;timeout=60\r\n";
    return answer;
}

ScriptedRtspPeer::Answer ScriptedRtspPeer::description(bool withMedia)
{
    Answer answer;
    answer.headers = "Content-Type: application/sdp\r\n";
    answer.body = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=scripted\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n";
    if (withMedia)
        answer.body += "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:trackID=0\r\n";
    return answer;
}

void ScriptedRtspPeer::serve()
{
    while (!stop_) {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0)
            continue;
        int socket = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (socket < 0)
            continue;
        // The connection is served to its end before the next accept, so a second client waits in
        // the listen queue.
        handle(socket);
        close(socket);
        std::lock_guard<std::mutex> lock(mutex_);
        // Set after every connection, so endedAt_ is the time the last one ended.
        ended_ = true;
        endedAt_ = std::chrono::steady_clock::now();
    }
}

void ScriptedRtspPeer::handle(int socket)
{
    std::string received;
    bool playing = false;
    // Without media, nothing is sent even after PLAY.
    bool mediaEnded = !media_;
    while (!stop_) {
        if (!answer(socket, received, playing))
            return;
        int wait = kPollMs;
        if (playing && !mediaEnded) {
            // One burst per pass: the next comes once the poll below has waited the pause or input
            // has arrived.
            Burst burst = media_();
            if (burst.bytes.empty())
                mediaEnded = true;
            else if (!sendAll(socket, burst.bytes))
                return;
            wait = burst.pauseMs;
        }
        // A head that never reaches its blank line keeps growing received until this bound ends
        // the connection.
        if (received.size() > kMaxHead)
            return;
        pollfd p{socket, POLLIN, 0};
        if (poll(&p, 1, wait) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(socket, buffer, sizeof buffer);
        // 0 means the client closed, which ends the connection.
        if (n <= 0)
            return;
        received.append(buffer, static_cast<std::size_t>(n));
    }
}

bool ScriptedRtspPeer::answer(int socket, std::string& received, bool& playing)
{
    for (;;) {
        // Interleaved frames from the client are dropped whole, and a partial frame waits for more
        // bytes; e.g. '$', 1, 0x00, 0x08 drops 12 bytes.
        if (!received.empty() && received[0] == '$') {
            // '$', channel, 16-bit length, packet.
            if (received.size() < 4)
                return true;
            const std::size_t length = (static_cast<unsigned char>(received[2]) << 8) | static_cast<unsigned char>(received[3]);
            if (received.size() < 4 + length)
                return true;
            received.erase(0, 4 + length);
            continue;
        }
        std::size_t end = received.find("\r\n\r\n");
        if (end == std::string::npos)
            return true;
        // The head keeps its last line's CRLF so that headerValue sees every line ended; the blank
        // line is dropped.
        std::string head = received.substr(0, end + 2);
        received.erase(0, end + 4);
        std::istringstream line(head);
        std::string method, uri;
        line >> method >> uri;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            methods_.push_back(method);
            userAgents_.push_back(headerValue(head, "User-Agent"));
            requests_.push_back(method + " " + uri);
        }
        Answer answer = script_(method, uri);
        std::ostringstream out;
        // Content-Length is written even for an empty body, and the request's CSeq is echoed back
        // (empty when the request had none).
        out << "RTSP/1.0 " << answer.status << " " << answer.reason << "\r\nCSeq: " << headerValue(head, "CSeq")
            << "\r\n"
            << answer.headers << "Content-Length: " << answer.body.size() << "\r\n\r\n"
            << answer.body;
        if (!sendAll(socket, out.str()))
            return false;
        // Media starts only after the answer to PLAY has been sent.
        if (method == "PLAY" && answer.status == 200)
            playing = true;
    }
}

bool ScriptedRtspPeer::sendAll(int socket, const std::string& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Checked on each pass, so a stopping peer does not wait on a client that reads nothing.
        if (stop_)
            return false;
        pollfd p{socket, POLLOUT, 0};
        if (poll(&p, 1, kPollMs) <= 0)
            continue;
        // MSG_NOSIGNAL keeps a closed client from raising SIGPIPE; a partial send just advances
        // done.
        ssize_t n = send(socket, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
        sent_ += static_cast<std::size_t>(n);
    }
    return true;
}
