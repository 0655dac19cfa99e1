/*
 * Builds JPEG test streams from cached ffmpeg encodings. A stream is either a rebuilt multipart
 * stream or the bare pictures back to back, optionally each given an EXIF thumbnail. Each stream
 * records where every picture ends and carries ffmpeg's MD5 of every decoded picture. Both
 * builders cut ffmpeg's mpjpeg output with parts, and oracle hashes the final bytes through a
 * temporary file.
 */
#include "JpegRecording.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <boost/filesystem.hpp>

#include "PlaybackRecording.h"
#include "RecordingCache.h"

namespace {

std::string source(const JpegRecording::Shape& shape)
{
    std::ostringstream s;
    s << "testsrc2=size=" << shape.width << "x" << shape.height << ":rate=25";
    return s.str();
}

std::string name(const std::string& what, const JpegRecording::Shape& shape)
{
    std::ostringstream s;
    s << what << "-" << shape.width << "x" << shape.height << "-" << shape.count << "-q" << shape.quality;
    // The pixel format is added only when it differs from the Shape default, so shapes differing
    // only there get distinct cache files.
    if (shape.pixelFormat != JpegRecording::Shape().pixelFormat)
        s << "-" << shape.pixelFormat;
    return s.str();
}

std::string read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string mpjpeg(const std::string& dir, const JpegRecording::Shape& shape)
{
    return read(RecordingCache::path(dir, name("parts", shape) + ".mjpeg", [&shape] {
        // The options describe the ffmpeg input (testsrc2 at 25 pictures a second) and the mpjpeg
        // output for this shape.
        return std::vector<std::string>{"-f",    "lavfi", "-i",   source(shape), "-frames:v", std::to_string(shape.count),
                                        "-c:v",  "mjpeg", "-q:v", std::to_string(shape.quality), "-pix_fmt",
                                        shape.pixelFormat, "-f", "mpjpeg"};
    }));
}

std::string thumbnailPicture(const std::string& dir)
{
    return read(RecordingCache::path(dir, "thumbnail-32x24.jpg", [] {
        return std::vector<std::string>{"-f",   "lavfi", "-i",       "testsrc2=size=32x24", "-frames:v", "1",
                                        "-c:v", "mjpeg", "-pix_fmt", "yuvj420p",            "-f",        "mjpeg"};
    }));
}

void put16le(std::string& s, unsigned v)
{
    // Little-endian: 42 becomes the bytes 0x2A, 0x00.
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}

void put32le(std::string& s, std::uint32_t v)
{
    // The low half goes first, which keeps the whole value little-endian.
    put16le(s, v & 0xFFFF);
    put16le(s, v >> 16);
}

}  // namespace

std::vector<std::string> JpegRecording::parts(const std::string& stream)
{
    static const std::string kLength = "Content-length: ";
    std::vector<std::string> pictures;
    std::size_t at = 0;
    while ((at = stream.find(kLength, at)) != std::string::npos) {
        at += kLength.size();
        // stoul reads the leading digits and stops at the line's CR. With no digits it throws
        // std::invalid_argument.
        const std::size_t length = std::stoul(stream.substr(at, 16));
        const std::size_t body = stream.find("\r\n\r\n", at);
        if (body == std::string::npos || body + 4 + length > stream.size())
            throw std::runtime_error("mpjpeg stream cut short");
        pictures.push_back(stream.substr(body + 4, length));
        // The search resumes past the picture, so bytes inside a picture are never read as a
        // header.
        at = body + 4 + length;
    }
    return pictures;
}

std::string JpegRecording::withThumbnail(const std::string& picture, const std::string& thumbnail)
{
    // TIFF, little-endian: header, an empty IFD0 pointing at IFD1, IFD1 with
    // the thumbnail's offset and length, then the thumbnail.
    constexpr std::uint32_t kIfd0 = 8;
    // Offsets count from the "II" of the TIFF header. IFD0 has an entry count (2) and a next-IFD
    // link (4), so kIfd1 = 14. IFD1 has a count, two 12-byte entries and a link, so kThumbnail =
    // 14 + 30 = 44.
    constexpr std::uint32_t kIfd1 = kIfd0 + 2 + 4;
    constexpr std::uint32_t kThumbnail = kIfd1 + 2 + 2 * 12 + 4;
    constexpr unsigned kLong = 4;
    std::string tiff = "II";
    put16le(tiff, 42);
    put32le(tiff, kIfd0);
    // IFD0 holds no entries; it only links to IFD1.
    put16le(tiff, 0);
    put32le(tiff, kIfd1);
    put16le(tiff, 2);
    put16le(tiff, 0x0201);  // JPEGInterchangeFormat
    put16le(tiff, kLong);
    // Each entry holds one LONG value.
    put32le(tiff, 1);
    put32le(tiff, kThumbnail);
    put16le(tiff, 0x0202);  // JPEGInterchangeFormatLength
    put16le(tiff, kLong);
    put32le(tiff, 1);
    put32le(tiff, static_cast<std::uint32_t>(thumbnail.size()));
    // A next-IFD link of 0 ends the chain.
    put32le(tiff, 0);
    tiff += thumbnail;
    const std::string payload = std::string("Exif\0\0", 6) + tiff;
    // The APP1 length counts its own two bytes and the payload, not the marker. Example: a
    // 1000-byte thumbnail gives a 1044-byte TIFF, a 1050-byte payload and length 1052.
    const std::size_t length = payload.size() + 2;
    if (length > 0xFFFF || picture.size() < 2)
        throw std::runtime_error("thumbnail too large for an APP1 segment");
    std::string segment = "\xFF\xE1";
    segment += static_cast<char>(length >> 8);
    segment += static_cast<char>(length & 0xFF);
    segment += payload;
    // The segment goes right after the two-byte start marker.
    return picture.substr(0, 2) + segment + picture.substr(2);
}

std::vector<std::string> JpegRecording::oracle(const std::string& dir, const std::string& bytes,
                                               const std::string& extension)
{
    boost::filesystem::create_directories(dir);
    static int serial = 0;
    // The process id and a per-process serial keep file names apart across concurrent test
    // processes and repeated calls.
    const std::string path =
        (boost::filesystem::path(dir) / ("tmp-" + std::to_string(getpid()) + "-" + std::to_string(++serial) + "." + extension))
            .string();
    {
        std::ofstream out(path, std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    std::vector<std::string> sums;
    try {
        sums = PlaybackRecording::oracle(path);
    } catch (...) {
        // The temporary file is removed whether hashing succeeds or throws.
        boost::filesystem::remove(path);
        throw;
    }
    boost::filesystem::remove(path);
    return sums;
}

JpegRecording::Stream JpegRecording::multipart(const std::string& dir, const Shape& shape, const std::string& lineEnd)
{
    const std::string made = mpjpeg(dir, shape);
    Stream s;
    // The oracle hashes ffmpeg's own bytes. With "\r\n" the rebuilt bytes are checked below to
    // equal them.
    s.oracle = oracle(dir, made, "mpjpeg");
    // Each part ends with the next boundary line, the last one included.
    s.bytes = "--ffmpeg" + lineEnd;
    for (const std::string& picture : parts(made)) {
        s.bytes += "Content-type: image/jpeg" + lineEnd + "Content-length: " + std::to_string(picture.size()) +
                   lineEnd + lineEnd;
        s.bytes += picture;
        // The end is taken before the line end, just past the picture's last byte.
        s.ends.push_back(s.bytes.size());
        s.bytes += lineEnd + "--ffmpeg" + lineEnd;
    }
    // With CRLF the rebuild must match ffmpeg byte for byte, so the recorded ends are true offsets
    // in ffmpeg's layout.
    if (lineEnd == "\r\n" && s.bytes != made)
        throw std::runtime_error("mpjpeg stream not in the expected layout");
    return s;
}

JpegRecording::Stream JpegRecording::pictures(const std::string& dir, const Shape& shape, bool thumbnail)
{
    // One thumbnail is made and shared by every picture.
    const std::string small = thumbnail ? thumbnailPicture(dir) : std::string();
    Stream s;
    for (const std::string& picture : parts(mpjpeg(dir, shape))) {
        s.bytes += thumbnail ? withThumbnail(picture, small) : picture;
        s.ends.push_back(s.bytes.size());
    }
    // The oracle hashes the final bytes, thumbnails included.
    s.oracle = oracle(dir, s.bytes, "mjpeg");
    return s;
}
