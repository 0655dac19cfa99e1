#include "SercommCameraRC8020.h"

// The RC8020 uses SercommCamera's configuration unchanged.
SercommCameraRC8020::SercommCameraRC8020(boost::shared_ptr<BaseCameraDataHolder> holder) : SercommCamera(holder) {}
