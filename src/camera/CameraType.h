#pragma once

// CameraType: the numeric make and model id of a camera ("SRC" key "type").
// The ids the archive server's own sessions and the clip export use are named
// here; every other id is a camera make of the catalogue (CameraCatalogue),
// reached directly.
enum CameraType : int {
    CAMERA_ARCHIVE = 0,        // archive playback (VaultorHTTPCamera)
    CAMERA_AVI_EXPORT = 1,     // a clip downloaded from the archive server
    CAMERA_ARCHIVE_PROXY = 2,  // live pictures through the archive server (ProxyHTTPCamera)
};
