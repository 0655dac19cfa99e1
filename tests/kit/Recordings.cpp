/*
 * Maps each Kind to a file name and to the ffmpeg arguments that make it. Caching, locking and
 * running ffmpeg are left to RecordingCache.
 */
#include "Recordings.h"

#include "Process.h"
#include "RecordingCache.h"

std::string Recordings::run(const std::vector<std::string>& args, int& status)
{
    return Platform::Process::run(args, status);
}

std::string Recordings::path(Kind kind)
{
    // Indexed by Kind, so the order must match the enum: H264, MPEG4, MJPEG, G711, G726.
    static const char* names[] = {"h264.mkv", "mpeg4.mkv", "mjpeg.mkv", "g711.mka", "g726.mka"};
    // The lambda captures kind by value and runs only when the file is missing.
    return RecordingCache::path(LUMORRA_TEST_RECORDINGS, names[kind], [kind] {
        std::vector<std::string> args;
        // The video kinds share a four-second 320x240 lavfi test pattern at 25 pictures a second.
        // The audio kinds share a four-second 440 Hz mono tone at 8000 Hz in frames of 160
        // samples, which is 20 ms each.
        const std::vector<std::string> video = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25", "-t", "4"};
        const std::vector<std::string> audio = {"-f", "lavfi", "-i",
                                                "sine=frequency=440:sample_rate=8000:samples_per_frame=160",
                                                "-t", "4", "-ac", "1", "-ar", "8000"};
        std::vector<std::string> codec;
        switch (kind) {
        case H264:
            args.insert(args.end(), video.begin(), video.end());
            // A group of 25 with scenecut off gives a key picture every second at 25 fps. Two
            // B-frames make decode order differ from display order.
            codec = {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-g", "25", "-bf", "2", "-x264-params", "scenecut=0"};
            break;
        case MPEG4:
            args.insert(args.end(), video.begin(), video.end());
            codec = {"-c:v", "mpeg4", "-g", "25", "-bf", "2", "-q:v", "5"};
            break;
        case MJPEG:
            args.insert(args.end(), video.begin(), video.end());
            codec = {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "5"};
            break;
        case G711:
            args.insert(args.end(), audio.begin(), audio.end());
            codec = {"-c:a", "pcm_mulaw"};
            break;
        case G726:
            args.insert(args.end(), audio.begin(), audio.end());
            codec = {"-c:a", "g726", "-b:a", "32k"};
            break;
        }
        args.insert(args.end(), codec.begin(), codec.end());
        return args;
    });
}
