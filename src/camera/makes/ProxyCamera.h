#pragma once
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "ArchiveMake.h"

// Live pictures of a camera that only the archive server reaches.
class ProxyCamera : public ArchiveMake {
public:
    ProxyCamera(boost::shared_ptr<BaseCameraDataHolder> holder, const boost::posix_time::ptime& start,
                const boost::posix_time::ptime& end);

    void Configure() override;

private:
    boost::posix_time::ptime start_;
    boost::posix_time::ptime end_;
};
