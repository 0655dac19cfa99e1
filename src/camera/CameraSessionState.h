#pragma once

// Command state of the archive and live-proxy sessions.
enum CameraSessionState : int {
    SESSION_IDLE = 0,
    SESSION_CONNECTED = 1,      // the archive server opened the session
    SESSION_PLAYING = 2,
    SESSION_PAUSED = 3,         // also while a seek is in progress
    SESSION_STOPPED = 5,        // play and pause are refused until the next connect
    SESSION_NO_CONNECTION = 8,  // a play or seek request could not reach the server
};
