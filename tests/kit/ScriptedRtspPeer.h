#pragma once
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A scripted RTSP peer on 127.0.0.1 for the answers a real server will not
// give (a failing OPTIONS, a DESCRIBE of nothing, a refused PLAY): it reads
// each request of a connection and answers it as its script says, with the
// request's CSeq. One connection at a time.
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

    explicit ScriptedRtspPeer(Script script);
    ~ScriptedRtspPeer();
    ScriptedRtspPeer(const ScriptedRtspPeer&) = delete;
    ScriptedRtspPeer& operator=(const ScriptedRtspPeer&) = delete;

    int port() const { return port_; }
    // The methods received so far, in order, and each request's User-Agent.
    std::vector<std::string> methods() const;
    std::vector<std::string> userAgents() const;

    // The answer to SETUP over TCP (interleaved channels 0 and 1).
    static Answer tcpSetup();
    // A session description of one H.264 stream, or of none.
    static Answer description(bool withMedia);

private:
    void serve();
    void handle(int socket);

    Script script_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> methods_;
    std::vector<std::string> userAgents_;
    std::thread thread_;
};
