#include "SercommEncoderNV842.h"

// The NV842 uses SercommCamera's configuration unchanged.
SercommEncoderNV842::SercommEncoderNV842(boost::shared_ptr<BaseCameraDataHolder> holder) : SercommCamera(holder) {}
