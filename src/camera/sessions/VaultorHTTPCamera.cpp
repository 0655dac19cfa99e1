/*
 * Gives the archive playback session its flavour, an open step that answers "CURL_ERROR" on
 * failure, and a seek. The seek pauses an active session and sends the seek request under a
 * snapshot taken together with that pause.
 */
#include "VaultorHTTPCamera.h"

namespace {

const char* const kFailedOpen = "CURL_ERROR";

}  // namespace

// A recording the server ended whole would be fetched again by a new turn: its end ends the loader.
const ArchiveServerSession::Flavour VaultorHTTPCamera::kFlavour{
    "VaultorHTTPCamera", ArchiveRequest::kConnectTimeout, true, kFailedOpen, RESULT_ENDED, 0, "archive"};

VaultorHTTPCamera::VaultorHTTPCamera(HolderPtr holder, bool https, const std::string& certificates)
    : ArchiveServerSession(kFlavour, std::move(holder), https, certificates)
{
}

std::string VaultorHTTPCamera::BeforeConnect()
{
    const ArchiveRequest::Opened opened = openSession(generation_.snapshot());
    return opened.ok ? opened.id : kFailedOpen;
}

void VaultorHTTPCamera::Seek(boost::posix_time::ptime position)
{
    // dataMutex_ is held through the whole seek, request included, so two seeks never interleave.
    boost::mutex::scoped_lock data(dataMutex_);
    position_ = position;
    Snapshot from;
    {
        StopGeneration::Held held(generation_);
        const int state = held.state();
        // A session that is not connected, playing or paused keeps its state; only the position is
        // remembered.
        if (state != SESSION_CONNECTED && state != SESSION_PLAYING && state != SESSION_PAUSED)
            return;
        held.setState(SESSION_PAUSED);
        // The snapshot is taken under the same hold as the pause, so the request carries an id and
        // stop count read together.
        from = held.snapshot();
    }
    // A stop since the snapshot keeps settle from marking an unreachable server as no connection.
    if (unreachable(send(ArchiveRequest::seek(*holder_, from.id, position), from, ArchiveRequest::kCommandTimeout)))
        generation_.settle(from, SESSION_NO_CONNECTION);
}
