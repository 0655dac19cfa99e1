#pragma once

namespace ZOR_Player {

// Codes the archive player and its Gop buffer report to the plug-in.
enum PlayerNotification : int {
    NOTIFY_FORWARD_END = 0,       // a forward step found the end of the recording
    NOTIFY_BACKWARD_START = 1,    // a backward step reached the first buffered group
    NOTIFY_SPEED_CHANGED = 2,
    NOTIFY_BUFFER_FULL = 5,       // a frame arrived while the Gop buffer was full
    NOTIFY_MORE_DATA = 6,         // next group not buffered yet, or groups trimmed
    NOTIFY_SEEK_COMPLETE = 7,     // the first key frame after a seek arrived
    NOTIFY_END_OF_RECORDING = 9,  // the end-of-recording frame arrived
};

}  // namespace ZOR_Player
