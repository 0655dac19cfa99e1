#pragma once
#include <cstdint>
#include <string>
#include <vector>

// One part of the archive frame stream: one access unit, picture or audio block.
struct ArchivePart {
    std::string payload;
    std::int64_t timeMs = 0;  // capture (display) time, milliseconds since 1970
    std::int64_t decodeMs = 0;  // decode time on the same clock (paces a stream)
    std::string contentType;  // image/h264, image/mpeg4, image/jpeg, audio/G711, audio/G726
    bool key = false;
};

// Reads a recording made by the ffmpeg tool (any container libavformat opens)
// into archive parts, in decode order, the way the archive server serves them:
// H.264 as Annex B with three-byte start codes and the parameter sets in front
// of every key access unit, MPEG-4 with its configuration in front of every key
// picture.
class ArchiveRecording {
public:
    // Throws std::runtime_error when the file cannot be read.
    static std::vector<ArchivePart> load(const std::string& path, std::int64_t startMs);

    // The header of one multipart part, up to and including the blank line.
    static std::string header(const std::string& boundary, std::int64_t timeMs, std::int64_t nextMs,
                              const std::string& contentType, std::size_t length);
    // One multipart part; next is the time written into Content-Next.
    static std::string part(const ArchivePart& part, std::int64_t nextMs, const std::string& boundary = "--myboundary");
    // The end-of-recording part.
    static std::string endOfFile(std::int64_t timeMs);
    // A whole stream: every part, then the end-of-recording part.
    static std::string stream(const std::vector<ArchivePart>& parts);

    // The packets of the recording whose display time (milliseconds from the
    // recording's start) lies in [fromMs, toMs), remuxed unchanged into an AVI
    // file. Throws std::runtime_error when the file cannot be read or written.
    static std::string clip(const std::string& path, std::int64_t fromMs, std::int64_t toMs);
};
