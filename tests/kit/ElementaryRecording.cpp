/*
 * Makes cached test streams with the ffmpeg tool, splits streams at their 00 00 01 start codes,
 * and hashes decoded pictures with libavcodec. oracleOf gives the tool's hashes for the same
 * bytes, so a test can compare the list from decode against it.
 */
#include "ElementaryRecording.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "PlaybackRecording.h"
#include "RecordingCache.h"

std::string ElementaryRecording::make(const Shape& s)
{
    // The name spells out every Shape field, so each shape maps to its own cached file. A rate of
    // 30000/1001 becomes ntsc to keep the slash out of the name.
    std::ostringstream name;
    name << "es-" << (s.h264 ? "h264" : "mpeg4") << (s.bframes ? "-b" : "") << "-s" << s.slices << "-r"
         << (s.rate == "30000/1001" ? std::string("ntsc") : s.rate) << "-g" << s.gop << "-n" << s.frames
         << (s.h264 ? ".h264" : ".m4v");
    // The lambda copies the shape and returns the tool's arguments: a 320x240 test pattern, then
    // either libx264 with fixed slices and no scene cuts, or the mpeg4 encoder at quality 5.
    return RecordingCache::path(LUMORRA_TEST_RECORDINGS, name.str(), [s] {
        std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=" + s.rate, "-frames:v",
                                         std::to_string(s.frames), "-g", std::to_string(s.gop), "-bf",
                                         s.bframes ? "2" : "0"};
        if (s.h264) {
            args.insert(args.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-x264-params",
                                     "scenecut=0:slices=" + std::to_string(s.slices), "-f", "h264"});
        } else {
            args.insert(args.end(), {"-c:v", "mpeg4", "-q:v", "5", "-r", s.rate, "-f", "m4v"});
        }
        return args;
    });
}

std::string ElementaryRecording::read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing file reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> ElementaryRecording::startCodeUnits(const std::string& stream)
{
    std::vector<std::size_t> starts;
    // The next search starts past the code just found, so "\0\0\0\1" matches only once, at offset
    // 1. Bytes before the first start code belong to no unit.
    for (std::size_t at = stream.find(std::string("\0\0\1", 3)); at != std::string::npos;
         at = stream.find(std::string("\0\0\1", 3), at + 3))
        starts.push_back(at);
    std::vector<std::string> units;
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : stream.size();
        // Each unit runs up to the next start code, so the extra zero of a four-byte start code 00
        // 00 00 01 ends up at the end of the previous unit.
        units.push_back(stream.substr(starts[i], end - starts[i]));
    }
    return units;
}

std::vector<std::string> ElementaryRecording::nalUnits(const std::string& stream)
{
    std::vector<std::string> units;
    for (std::string unit : startCodeUnits(stream)) {
        unit.erase(0, 3);
        // Dropping trailing zeros removes that stray leading byte of the next four-byte start
        // code.
        while (!unit.empty() && unit.back() == '\0')
            unit.pop_back();
        if (!unit.empty())
            units.push_back(unit);
    }
    return units;
}

std::vector<std::string> ElementaryRecording::oracleOf(const std::string& stream, const std::string& extension)
{
    // The process id keeps parallel test processes from sharing the file, and the caller's
    // extension names the stream's kind for the tool.
    const std::string path = std::string(LUMORRA_TEST_RECORDINGS) + "/derived-" + std::to_string(getpid()) + extension;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(stream.data(), static_cast<std::streamsize>(stream.size()));
    }
    std::vector<std::string> sums = PlaybackRecording::oracle(path);
    std::remove(path.c_str());
    return sums;
}

std::vector<std::string> ElementaryRecording::decode(const std::vector<FramePtr>& frames, bool h264, bool chunks,
                                                     std::vector<std::size_t>* source)
{
    const AVCodec* codec = avcodec_find_decoder(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    if (chunks)
        context->flags2 |= AV_CODEC_FLAG2_CHUNKS;
    if (avcodec_open2(context, codec, nullptr) < 0)
        throw std::runtime_error("decoder does not open");
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    std::vector<std::string> sums;
    auto drain = [&] {
        while (avcodec_receive_frame(context, picture) == 0) {
            sums.push_back(PlaybackRecording::md5(picture));
            if (source)
                source->push_back(static_cast<std::size_t>(picture->pts));
        }
    };
    for (std::size_t i = 0; i < frames.size(); ++i) {
        packet->data = frames[i]->data();
        packet->size = frames[i]->length();
        // The frame index travels as the packet's pts and comes back on each decoded picture,
        // which is how source maps pictures to frames.
        packet->pts = static_cast<std::int64_t>(i);
        avcodec_send_packet(context, packet);
        drain();
    }
    // A null packet flushes the decoder, and the last drain collects the pictures it held back for
    // reordering.
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return sums;
}
