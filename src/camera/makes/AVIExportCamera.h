#pragma once
#include "ArchiveMake.h"

// The archive server, for downloading a recorded clip.
class AVIExportCamera : public ArchiveMake {
public:
    explicit AVIExportCamera(boost::shared_ptr<BaseCameraDataHolder> holder);

    void Configure() override;
};
