#pragma once
#include <array>
#include <cstddef>

#include <sys/time.h>

#include <log4cplus/logger.h>

#include "IFilter.h"

// Finds one JPEG picture (start of image FF D8 up to its end of image FF D9) in
// the unread bytes of a stream buffer, for the JPEG filters. The end is found by
// walking the marker segments by their lengths up to the start of scan and then
// looking for FF D9 in the entropy-coded data, so an EXIF thumbnail in the header
// (with its own FF D8 ... FF D9) does not end the picture early. The lengths are
// the camera's word: when a segment's length leads off the chain of markers, or
// past the picture (past the part's declared end, or over an end of image and
// the next picture's start), the search falls back to the first FF D9 after that
// segment's length field, so a bad length costs its own picture only.
//
// A multipart part's Content-Length header before the picture tells how many
// bytes the picture needs in all; while it is incomplete, pendingLength()
// reports them (up to kLargestPicture) so that the buffer waits for the whole
// picture. The length only makes the buffer wait: the picture still ends at
// its end of image.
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
    // The largest picture a part may declare: an 8192-square picture (the
    // largest the players decode) at 2 bits a pixel, above what cameras send
    // at their best quality. A larger Content-Length is not believed.
    static constexpr long long kLargestPicture = 16LL << 20;
    // Part headers are read in the last this many bytes before a picture.
    static constexpr std::size_t kHeaderWindow = 4096;

    // While the last answer was Incomplete: the bytes, from the first offered
    // byte, the picture's part declares (its body start plus its
    // Content-Length); -1 when it declares none or more than kLargestPicture.
    long long pendingLength() const { return pending_ ? declared_ : -1; }

    std::size_t start() const { return start_; }
    std::size_t end() const { return end_; }

private:
    static constexpr std::size_t kPrefix = 64;

    void begin(const char* bytes, std::size_t start);
    bool applies(const char* bytes, std::size_t count) const;
    void remember(const char* bytes, std::size_t count);
    // Walks the header segments from pos_; true once the end is known or the
    // scan data begins.
    Result walk(const unsigned char* bytes, std::size_t count);
    Result scan(const unsigned char* bytes, std::size_t count);
    // The walk cannot go on: look for the first FF D9 from the data of the
    // segment whose length led astray.
    void fallBack();
    // While the walk waits for the end of a segment: true when the segment's
    // bytes seen so far hold an end of image and, after it, a start of image
    // followed by a marker (the next picture).
    bool overrun(const unsigned char* bytes, std::size_t count);
    // The part's declared end from the headers in [0, start): -1 when none.
    static long long declaredEnd(const char* bytes, std::size_t start);
    // The previous answer was Incomplete and the caller cleared the progress
    // flags without a picture: the buffer gave the picture up. Logged once.
    void noteGivenUp(int flags);

    bool pending_ = false;
    std::size_t count_ = 0;
    std::size_t prefixLength_ = 0;
    std::array<char, kPrefix> prefix_{};

    std::size_t start_ = 0;
    std::size_t end_ = 0;
    long long declared_ = -1;  // see pendingLength()
    std::size_t pos_ = 0;      // next header marker to read
    std::size_t segment_ = 0;  // data of the last segment walked (or the first marker)
    std::size_t checked_ = 0;  // overrun(): bytes below this are searched
    std::size_t endSeen_ = 0;  // overrun(): an FF D9 lies in [segment_, endSeen_) when above 0
    bool givenUpLogged_ = false;
    log4cplus::Logger logger_ = log4cplus::Logger::getInstance("JpegPictureSearch");
    bool inScan_ = false;      // the header is walked; FF D9 is sought from scanned_
    std::size_t scanned_ = 0;  // no FF D9 starts in [scan start, scanned_)
};
