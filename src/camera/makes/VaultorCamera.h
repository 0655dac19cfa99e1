/*
 * Declares the archive make that keeps a playback start and end time, which its Configure puts
 * into the picture and open requests.
 */
#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "ArchiveMake.h"

// The archive server, for playback of recorded video.
class VaultorCamera : public ArchiveMake {
public:
    VaultorCamera(boost::shared_ptr<BaseCameraDataHolder> holder, const boost::posix_time::ptime& start,
                  const boost::posix_time::ptime& end);

    void Configure() override;

private:
    boost::posix_time::ptime start_;
    boost::posix_time::ptime end_;
};
