/*
 * Configures a camera reached only through the archive server, taking its picture at the start
 * time and opening a live connection.
 */
#include "ProxyCamera.h"

#include "ArchiveMake.h"
#include "ArchiveRequest.h"
#include "BaseCameraDataHolder.h"

ProxyCamera::ProxyCamera(boost::shared_ptr<BaseCameraDataHolder> holder, const boost::posix_time::ptime& start,
                         const boost::posix_time::ptime& end)
    : ArchiveMake(holder, "ProxyCamera"), start_(start), end_(end)
{
}

void ProxyCamera::Configure()
{
    // Nothing is configured once the holder is gone.
    boost::shared_ptr<BaseCameraDataHolder> holder = holder_.lock();
    if (!holder)
        return;
    // Passes the picture request at start_, the live-open request, an empty argument, a
    // live_connect command with create=0, and ArchiveMake's live command list.
    ArchiveMake::configure(*holder, ArchiveRequest::picture(*holder, start_), ArchiveRequest::openLive(*holder), "",
                           "live_connect?create=0", ArchiveMake::liveCommands());
}
