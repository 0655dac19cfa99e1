/*
 * Configures a clip download from the archive server. It builds a single stream request from the
 * holder, uses no setup or close request, takes video from the admin port and registers the
 * archive commands.
 */
#include "AVIExportCamera.h"

#include "ArchiveMake.h"
#include "ArchiveRequest.h"
#include "BaseCameraDataHolder.h"

AVIExportCamera::AVIExportCamera(boost::shared_ptr<BaseCameraDataHolder> holder) : ArchiveMake(holder, "AVIExportCamera")
{
}

void AVIExportCamera::Configure()
{
    boost::shared_ptr<BaseCameraDataHolder> holder = holder_.lock();
    // Once the holder is gone, configuring does nothing.
    if (!holder)
        return;
    // The clip's bytes are stored uncut: the filter is left alone.
    holder->setupRequest.clear();
    holder->streamRequest = ArchiveRequest::clip(*holder);
    holder->closeRequest.clear();
    holder->videoPort = holder->adminPort;
    ArchiveMake::addCommands(*holder, ArchiveMake::archiveCommands());
}
