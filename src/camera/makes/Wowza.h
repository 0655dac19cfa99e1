#pragma once
#include "RtspPathMake.h"

// A stream server that re-publishes a camera under an application and a stream
// name, on the holder's restream port.
// Its requests are its row of RtspPaths.
class Wowza : public RtspPathMake {
public:
    explicit Wowza(boost::shared_ptr<BaseCameraDataHolder> holder);
};
