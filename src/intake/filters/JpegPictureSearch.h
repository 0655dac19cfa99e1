#pragma once
#include <array>
#include <cstddef>

#include <sys/time.h>

#include "IFilter.h"

// Finds one JPEG picture (start of image FF D8 up to its end of image FF D9) in
// the unread bytes of a stream buffer, for the JPEG filters. The end is found by
// walking the marker segments by their lengths up to the start of scan and then
// looking for FF D9 in the entropy-coded data, so an EXIF thumbnail in the header
// (with its own FF D8 ... FF D9) does not end the picture early. A header that
// does not parse as marker segments falls back to the first FF D9 after the walk.
//
// While a picture is incomplete the search remembers how far it got; offered the
// same (only growing) unread bytes again it resumes there, so a picture arriving
// in small chunks costs time linear in its size. Called from the owning filter's
// thread only; holds no pointer to the offered bytes.
class JpegPictureSearch {
public:
    enum class Result {
        NoStart,      // no picture start (and no end-of-recording marker) in the bytes
        EndOfRecording,  // "--myEndOfFile" stands before any picture start: skip to end()
        Incomplete,   // a picture began at start() but its end has not arrived
        Picture,      // a whole picture lies in [start(), end())
    };

    // The archive server's end-of-recording marker.
    static constexpr char kEndOfRecording[] = "--myEndOfFile";

    // resume: the caller's progress says the previous answer was Incomplete and
    // the buffer has not moved since; the search then goes on where it stopped
    // when the bytes still begin as they did.
    Result find(const char* bytes, std::size_t count, bool resume);

    // One filter call over the offered bytes, with the filter's progress flags:
    // a whole picture becomes a Frame of kind 2, type 2, time 1970-01-01 plus
    // time, consumed with the bytes before it and up to trailing bytes after it
    // (fewer when fewer follow). A candidate shorter than kShortest bytes, and an
    // end-of-recording marker before any picture, are consumed without a frame
    // (START and END only); an incomplete picture leaves START alone.
    FramePtr cut(int& flags, const char* bytes, int count, int& consumed, timeval time, std::size_t trailing);

    // Shorter candidates are no picture.
    static constexpr std::size_t kShortest = 10;

    std::size_t start() const { return start_; }
    std::size_t end() const { return end_; }

private:
    static constexpr std::size_t kPrefix = 64;

    void begin(std::size_t start);
    bool applies(const char* bytes, std::size_t count) const;
    void remember(const char* bytes, std::size_t count);
    // Walks the header segments from pos_; true once the end is known or the
    // scan data begins.
    Result walk(const unsigned char* bytes, std::size_t count);
    Result scan(const unsigned char* bytes, std::size_t count);

    bool pending_ = false;
    std::size_t count_ = 0;
    std::size_t prefixLength_ = 0;
    std::array<char, kPrefix> prefix_{};

    std::size_t start_ = 0;
    std::size_t end_ = 0;
    std::size_t pos_ = 0;      // next header marker to read
    bool inScan_ = false;      // the header is walked; FF D9 is sought from scanned_
    std::size_t scanned_ = 0;  // no FF D9 starts in [scan start, scanned_)
};
