#pragma once
#include <string>

#include "ArchiveServerSession.h"

// The archive playback session: an archive-server session (see
// ArchiveServerSession for its requests, stops and frame loop) that also
// seeks, and whose play reports a server it cannot reach as state 8.
class VaultorHTTPCamera : public ArchiveServerSession {
public:
    static const Flavour kFlavour;

    // certificates: where the HTTP client finds "ca-bundle.crt" for HTTPS.
    VaultorHTTPCamera(HolderPtr holder, bool https, const std::string& certificates);

    void Seek(boost::posix_time::ptime position) override;

    // Sends the open request; answers the session id, or "CURL_ERROR" when
    // the request failed, its answer holds no usable session id, a stop came
    // first or a refused login's wait is not over.
    std::string BeforeConnect();
};
