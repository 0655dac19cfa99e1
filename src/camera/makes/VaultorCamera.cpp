/*
 * Configures an archive playback session through ArchiveMake's shared configure, using the time
 * range given at construction.
 */
#include "VaultorCamera.h"

#include "ArchiveMake.h"
#include "ArchiveRequest.h"
#include "BaseCameraDataHolder.h"

VaultorCamera::VaultorCamera(boost::shared_ptr<BaseCameraDataHolder> holder, const boost::posix_time::ptime& start,
                             const boost::posix_time::ptime& end)
    : ArchiveMake(holder, "VaultorCamera"), start_(start), end_(end)
{
}

void VaultorCamera::Configure()
{
    boost::shared_ptr<BaseCameraDataHolder> holder = holder_.lock();
    // Without a live holder nothing is configured.
    if (!holder)
        return;
    // The picture request asks for the frame at start_, and the open request covers start_ to
    // end_.
    ArchiveMake::configure(*holder, ArchiveRequest::picture(*holder, start_),
                           ArchiveRequest::openArchive(*holder, start_, end_), "camera_V2?start=",
                           "camera_V2?create=0", ArchiveMake::archiveCommands());
}
