#pragma once
#include <cstddef>
#include <string>
#include <vector>

// JPEG streams made of pictures the ffmpeg tool encodes (testsrc2, MJPEG), with
// the end offset of every picture in the stream and ffmpeg's own MD5 of every
// decoded picture (-f framemd5), for the JPEG filters' tests, fuzz seeds and
// benchmarks. Recordings are made once and cached in a folder.
class JpegRecording {
public:
    struct Stream {
        std::string bytes;
        std::vector<std::size_t> ends;  // offset just past each picture's FF D9
        std::vector<std::string> oracle;
    };
    struct Shape {
        int width = 320;
        int height = 240;
        int count = 25;
        int quality = 5;  // ffmpeg -q:v
        std::string pixelFormat = "yuvj420p";  // ffmpeg -pix_fmt
    };

    // A camera's multipart MJPEG stream as ffmpeg's mpjpeg muxer writes it;
    // lineEnd "\n" rewrites its part headers with bare line feeds (part
    // terminator "\n\n").
    static Stream multipart(const std::string& dir, const Shape& shape, const std::string& lineEnd = "\r\n");
    // The same pictures as single JPEG pictures back to back; thumbnail: each
    // carries an EXIF segment (APP1) holding a small JPEG thumbnail.
    static Stream pictures(const std::string& dir, const Shape& shape, bool thumbnail);
    // The pictures of an mpjpeg stream, cut by their Content-length headers.
    static std::vector<std::string> parts(const std::string& mpjpeg);
    // picture with an APP1 EXIF segment right after its start marker, whose
    // IFD1 points at thumbnail as its JPEG interchange format.
    static std::string withThumbnail(const std::string& picture, const std::string& thumbnail);
    // ffmpeg's MD5 of every picture of a JPEG stream given as bytes, written
    // to a file of dir with the extension that tells ffmpeg its format
    // ("mpjpeg" for multipart, "mjpeg" for pictures back to back).
    static std::vector<std::string> oracle(const std::string& dir, const std::string& bytes, const std::string& extension);
};
