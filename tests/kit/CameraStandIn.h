#pragma once
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "LoopbackPeer.h"

// An HTTP camera on 127.0.0.1 for the direct camera session and the camera
// makes: it serves the answers a test configures for exact request targets
// (path and query), answers 404 to every other target, may demand a login,
// and records every request it was sent (line and head) for the test to
// check paths, queries, ports and credentials against.
//
// An answer is a head and a body sent in pieces with pauses between them,
// then either the connection closed (the end of the stream) or held open
// without another byte (a stalled camera) until the client goes or the
// stand-in ends. One connection at a time.
class CameraStandIn {
public:
    struct Answer {
        int status = 200;
        std::string contentType = "image/jpeg";
        std::string body;
        // A Content-Length header for the body (single pictures, clips); a
        // stream has none.
        bool declareLength = true;
        // The body goes out in pieces of this many bytes (0: at once)...
        std::size_t piece = 0;
        // ...with this pause after each piece, in milliseconds.
        int pauseMs = 0;
        // After the body: hold the connection open and send nothing more.
        bool stallAfter = false;
    };

    CameraStandIn();
    CameraStandIn(const CameraStandIn&) = delete;
    CameraStandIn& operator=(const CameraStandIn&) = delete;

    // Serves answer for the target ("/path?query", exactly as requested).
    void serve(const std::string& target, const Answer& answer);
    // Serves the answers for the target in turn, one a request (a camera's
    // single pictures); the last again once all were sent.
    void serveInTurn(const std::string& target, const std::vector<Answer>& answers);
    // Every request must carry these credentials (HTTP Basic); others get 401.
    void requireLogin(const std::string& user, const std::string& password);

    int port() const { return peer_.port(); }
    std::vector<LoopbackPeer::Request> requests() const { return peer_.requests(); }
    // The request targets, in the order they came.
    std::vector<std::string> targets() const;

    // A multipart MJPEG answer (multipart/x-mixed-replace) of whole parts,
    // as a camera streams it: no length, one part per piece.
    static Answer multipart(const std::string& body, std::size_t piece, int pauseMs, bool stallAfter);
    // The target of a request line: "GET /a?b HTTP/1.1" gives "/a?b".
    static std::string targetOf(const std::string& line);

private:
    void answer(const LoopbackPeer::Request& request, LoopbackPeer::Writer& writer);

    mutable std::mutex mutex_;
    // Each target's answers, and how many of them were sent.
    std::map<std::string, std::vector<Answer>> answers_;
    std::map<std::string, std::size_t> sent_;
    std::string login_;
    LoopbackPeer peer_;
};
