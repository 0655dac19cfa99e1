#pragma once

// CameraType: the numeric make and model id of a camera ("SRC" key "type").
// The archive server's own ids are named here; CameraCatalogue tables every id.
enum CameraType : int {
    CAMERA_ARCHIVE = 0,      // recorded video from the archive server
    CAMERA_CLIP_EXPORT = 1,  // a recorded clip downloaded from the archive server
    CAMERA_PROXY = 2,        // live pictures through the archive server
};
