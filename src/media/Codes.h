#pragma once
// Integer code families shared by every streaming component. Outcomes of
// streaming work travel as these codes, not as exceptions.

// Kind of an encoded frame, as the filters set it and the players read it.
enum FrameKind : int {
    FRAME_SPRITE = 0,       // MPEG-4 S-VOP
    FRAME_KEY = 2,          // JPEG/MJPEG picture, MPEG-4 I-VOP, H.264 AU starting with an SPS
    FRAME_PREDICTED = 3,    // MPEG-4 P-VOP, any other H.264 unit
    FRAME_BIDIR = 4,        // MPEG-4 B-VOP
    FRAME_END_OF_FILE = 6,  // the archive stream's end-of-recording marker
    FRAME_G711 = 9,
    FRAME_G726 = 10,
    FRAME_LPCM = 11,
    FRAME_AUDIO_CONFIG = 12,  // an audio stream's decoder configuration (AAC: AudioSpecificConfig)
};

// Media type of a stream or frame.
enum CodecType : int {
    CODEC_NONE = 0,
    CODEC_JPEG = 1,
    CODEC_MJPEG = 2,
    CODEC_MPEG4 = 3,
    CODEC_H264 = 4,
    CODEC_G711 = 5,
    CODEC_G726 = 6,
    CODEC_LPCM = 7,
};

// Outcome of stream clients, session frame loops and the plug-in's loader loop.
enum ResultCode : int {
    RESULT_NOTHING = 10000,
    RESULT_ENDED = 10005,
    RESULT_NO_DATA = 10007,
    RESULT_CONNECT_FAILED = 10008,
    RESULT_LOADER_CONNECT_FAILED = 10009,
    RESULT_STOPPED = 10010,
    RESULT_COMPLETE = 10011,
    RESULT_ERROR = -9998,
};

// State of a ZOR::StopSignal.
enum StopState : int {
    STOP_CONSTRUCTED = -30000,
    STOP_RUNNING = 30000,
    STOP_NO_DATA = 30001,
    STOP_PACKETS_STOPPED = 30002,
    STOP_REQUESTED = 30003,
};
