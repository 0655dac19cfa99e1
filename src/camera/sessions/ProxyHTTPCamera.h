#pragma once
#include <string>

#include "ArchiveServerSession.h"

// The live session through the archive server: live pictures of a camera that
// only the server reaches, relayed in the server's frame stream. An
// archive-server session (see ArchiveServerSession for its requests, stops
// and frame loop) that never seeks and never reports state 8: the outcome of
// its play request is not looked at. A frame stream that the server ended or
// that failed ends the frame loop with 10007 (no data), so the loader opens a
// new session: a live camera runs on.
class ProxyHTTPCamera : public ArchiveServerSession {
public:
    static const Flavour kFlavour;

    // certificates: where the HTTP client finds "ca-bundle.crt" for HTTPS.
    ProxyHTTPCamera(HolderPtr holder, bool https, const std::string& certificates);

    // Sends the open request; answers the session id, or an empty text when
    // the request failed, its answer holds no usable session id, a stop came
    // first or a refused login's wait is not over.
    std::string BeforeConnect();
};
