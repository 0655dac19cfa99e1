/*
 * Gives the playback recording's camera name and its path. RecordingCache returns the file in the
 * folder, made with the ffmpeg arguments built here: a moving test pattern with
 * TimeCodedRecording's number grid laid over its top-left corner, encoded as H.264.
 */
#include "NumberedRecording.h"

#include "RecordingCache.h"
#include "TimeCodedRecording.h"

std::string NumberedRecording::camera()
{
    return "numbered-1080p25-h264-bframes";
}

std::string NumberedRecording::path(const std::string& folder)
{
    return RecordingCache::path(folder, camera() + ".mkv", [] {
        const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
        const std::string rate = std::to_string(kFps);
        const std::string seconds = std::to_string(kSeconds);
        const std::string grid =
            TimeCodedRecording::gridSource(kGridWidth, kGridHeight, kFps, kSeconds) + "[grid]";
        const std::string graph = "testsrc2=size=" + size + ":rate=" + rate + ":duration=" + seconds + "[pattern];" +
                                  grid + ";[pattern][grid]overlay=0:0,format=yuv420p[out0]";
        const std::string group = std::to_string(kFps);
        // -g and -keyint_min both equal to kFps, with -sc_threshold 0, put a key picture every 25
        // pictures (each whole second) and none on scene changes.
        return std::vector<std::string>{"-f", "lavfi", "-i", graph, "-c:v", "libx264", "-preset", "medium", "-crf",
                                        "23", "-bf", "2", "-g", group, "-keyint_min", group, "-sc_threshold", "0"};
    });
}
