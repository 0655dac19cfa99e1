#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A scripted RTSP peer on 127.0.0.1 for the answers a real server will not
// give (a failing OPTIONS, a DESCRIBE of nothing, a refused PLAY, a refused
// track) and the streams a real server will not send (endless fragments,
// data tracks): it reads each request of a connection and answers it as its
// script says, with the request's CSeq. After a PLAY it answered with 200,
// it sends what its media gives over the connection (RTP over TCP), while it
// goes on answering requests and skips the client's interleaved frames
// (RTCP). One connection at a time.
class ScriptedRtspPeer {
public:
    struct Answer {
        int status = 200;
        std::string reason = "OK";
        std::string headers;  // each line ending in "\r\n"
        std::string body;
    };
    // method: "OPTIONS", "DESCRIBE", ...; uri: the request's target.
    typedef std::function<Answer(const std::string& method, const std::string& uri)> Script;
    // What the peer sends next once playing: bytes (interleaved frames, see
    // RtpPackets), then a pause in milliseconds. Empty bytes end the sending;
    // the connection stays open. Called on the peer's thread.
    struct Burst {
        std::string bytes;
        int pauseMs = 0;
    };
    typedef std::function<Burst()> Media;

    explicit ScriptedRtspPeer(Script script, Media media = Media());
    ~ScriptedRtspPeer();
    ScriptedRtspPeer(const ScriptedRtspPeer&) = delete;
    ScriptedRtspPeer& operator=(const ScriptedRtspPeer&) = delete;

    int port() const { return port_; }
    // The methods received so far, in order, and each request's User-Agent.
    std::vector<std::string> methods() const;
    std::vector<std::string> userAgents() const;
    // Each request's method and target ("SETUP rtsp://.../trackID=1").
    std::vector<std::string> requests() const;
    // Bytes sent so far (answers and media).
    std::size_t sent() const { return sent_.load(); }
    // Whether a connection has ended (the client closed it, or it failed)
    // since the peer began, and when the last one did.
    bool connectionEnded() const;
    std::chrono::steady_clock::time_point connectionEndedAt() const;

    // The answer to SETUP over TCP (interleaved channels channel and the next).
    static Answer tcpSetup(int channel = 0);
    // A session description of one H.264 stream, or of none.
    static Answer description(bool withMedia);

private:
    void serve();
    void handle(int socket);
    // Answers the whole requests at the front of received and drops the
    // client's interleaved frames; false when the connection is to end.
    bool answer(int socket, std::string& received, bool& playing);
    // Sends all of bytes unless the peer ends or the client goes first.
    bool sendAll(int socket, const std::string& bytes);

    Script script_;
    Media media_;
    std::atomic<std::size_t> sent_{0};
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> methods_;
    std::vector<std::string> userAgents_;
    std::vector<std::string> requests_;
    bool ended_ = false;
    std::chrono::steady_clock::time_point endedAt_;
    std::thread thread_;
};
