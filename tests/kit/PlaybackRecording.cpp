/*
 * Makes cached ffmpeg recordings of test patterns per codec and shape. It hashes their decoded
 * pictures with ffmpeg's framemd5 as a reference. It also cuts a recording into frames through the
 * archive filter, as the player receives them, and hashes a decoded picture in the same packed
 * form for comparison.
 */
#include "PlaybackRecording.h"

#include <cstdio>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/md5.h>
}

#include "ArchiveRecording.h"
#include "CArchiveFilter_V2.h"
#include "Codes.h"
#include "FilterFeeder.h"
#include "Process.h"
#include "RecordingCache.h"

std::string PlaybackRecording::make(const std::string& dir, const Shape& shape)
{
    // This is indexed by the codec's value, so its order must follow the Codec enum.
    static const char* names[] = {"h264", "h264b", "mpeg4b", "mjpeg"};
    std::ostringstream name;
    // Every shape field is in the name, so each shape gets its own cached file.
    name << "play-" << names[shape.codec] << "-" << shape.width << "x" << shape.height << "-" << shape.fps << "-"
         << shape.gop << "-" << shape.seconds << ".mkv";
    return RecordingCache::path(dir, name.str(), [&shape] {
        std::ostringstream source;
        source << "testsrc2=size=" << shape.width << "x" << shape.height << ":rate=" << shape.fps;
        std::vector<std::string> args = {"-f", "lavfi", "-i", source.str(), "-t", std::to_string(shape.seconds)};
        const std::string g = std::to_string(shape.gop);
        switch (shape.codec) {
        case H264:
            args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", g, "-bf",
                                     "0", "-x264-params", "scenecut=0"});
            break;
        case H264_BFRAMES:
            args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-g", g, "-bf",
                                     "3", "-x264-params", "scenecut=0:b-pyramid=normal"});
            break;
        case MPEG4_BFRAMES:
            args.insert(args.end(), {"-c:v", "mpeg4", "-g", g, "-bf", "2", "-q:v", "5"});
            break;
        case MJPEG:
            // MJPEG takes no -g: every picture stands alone.
            args.insert(args.end(), {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p", "-q:v", "5"});
            break;
        }
        return args;
    });
}

std::vector<std::string> PlaybackRecording::oracle(const std::string& path)
{
    int status = 0;
    const std::string out = Platform::Process::run(
        {"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", path, "-map", "0:v:0", "-fps_mode", "passthrough",
         "-f", "framemd5", "-"},
        status);
    if (status != 0)
        throw std::runtime_error("ffmpeg could not hash " + path);
    std::vector<std::string> sums;
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        // framemd5 header lines start with '#'.
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last comma-separated field, with leading spaces trimmed.
        const auto comma = line.rfind(',');
        if (comma == std::string::npos)
            continue;
        std::string sum = line.substr(comma + 1);
        while (!sum.empty() && (sum.front() == ' '))
            sum.erase(sum.begin());
        sums.push_back(sum);
    }
    return sums;
}

std::vector<FramePtr> PlaybackRecording::frames(const std::string& path, std::int64_t startMs)
{
    const std::string stream = ArchiveRecording::stream(ArchiveRecording::load(path, startMs));
    CArchiveFilter_V2 filter("\r\n\r\n");
    // Limits are off so that no bytes are dropped while the whole recording goes through.
    FilterFeeder feed(filter, false);
    const std::size_t chunk = 64 * 1024;
    for (std::size_t pos = 0; pos < stream.size(); pos += chunk)
        feed.add(stream.data() + pos, std::min(chunk, stream.size() - pos));
    // An empty chunk gives the filter one more pass over the bytes still waiting.
    feed.add("", 0);
    return feed.frames;
}

std::string PlaybackRecording::md5(const AVFrame* picture)
{
    const AVPixelFormat format = static_cast<AVPixelFormat>(picture->format);
    // Alignment 1 packs rows without padding, so the hash depends only on the pixels, not the line
    // stride.
    const int size = av_image_get_buffer_size(format, picture->width, picture->height, 1);
    // An unknown format or zero size yields an empty string rather than a hash.
    if (size <= 0)
        return std::string();
    std::vector<std::uint8_t> packed(static_cast<std::size_t>(size));
    av_image_copy_to_buffer(packed.data(), size, picture->data, picture->linesize, format, picture->width,
                            picture->height, 1);
    std::uint8_t sum[16];
    av_md5_sum(sum, packed.data(), size);
    char text[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(text + 2 * i, 3, "%02x", sum[i]);
    return std::string(text, 32);
}

int PlaybackRecording::codecType(Codec codec)
{
    switch (codec) {
    case MPEG4_BFRAMES:
        return CODEC_MPEG4;
    case MJPEG:
        return CODEC_MJPEG;
    // H264 and H264_BFRAMES both decode as CODEC_H264.
    default:
        return CODEC_H264;
    }
}
