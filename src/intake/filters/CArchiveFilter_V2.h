#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "IFilter.h"

// Cuts the archive server's multipart frame stream into timed frames: one part
// ("--myboundary", "--myEndOfFile" or "--ipcamera", then Content-Time,
// Content-Next, Content-Type and Content-Length lines, the header terminator and
// exactly Content-Length payload bytes) per frame. Parts are cut in stream
// order, whichever boundary text each has.
//
// While a part is incomplete the filter remembers how far it has already looked
// into the (only growing) unread bytes, so a large part arriving in small chunks
// costs time linear in its size.
class CArchiveFilter_V2 : public IFilter {
public:
    // The terminator text is copied; the filter does not depend on its source.
    explicit CArchiveFilter_V2(const char* terminator);

    boost::shared_ptr<Frame> process(const char* bytes, int count, int& consumed, timeval time) override;
    // Header end plus Content-Length of the part waiting for its payload.
    long long pendingLength() const override;

    // Longest header accepted between a boundary and its terminator.
    static constexpr std::size_t kMaxHeader = 16 * 1024;

    // Content-Time text (leading white space, optional sign, leading digits) to a
    // time; out of range gives not-a-date-time, no digits the epoch.
    static boost::posix_time::ptime parseTime(const char* text, std::size_t length);
    // Content-Length text to a length; -1 when unparsable, negative or above INT_MAX.
    static std::int64_t parseLength(const char* text, std::size_t length);
    // Frame kind from the part's type and first payload bytes.
    static int kindOf(int type, const std::uint8_t* payload, std::size_t length);
    // CodecType of a Content-Type text.
    static int typeOf(const char* text, std::size_t length);

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    static constexpr std::size_t kPrefix = 64;

    // What the previous, incomplete call learnt about the same unread bytes.
    struct Memo {
        bool valid = false;
        std::size_t count = 0;
        std::size_t prefixLength = 0;
        std::array<char, kPrefix> prefix{};
        bool found = false;           // the part's boundary below is known
        std::size_t scanned = 0;      // no boundary ends in [0, scanned) before it
        std::size_t nextScanned = 0;  // no boundary starts after the part's own below this
        bool header = false;          // the part's header is complete
        std::size_t boundary = 0;     // which boundary the part starts with
        std::size_t boundaryPos = 0;
        std::size_t payloadStart = 0;
        std::size_t payloadLength = 0;
        int type = CODEC_MJPEG;
        boost::posix_time::ptime time;
    };

    enum class Header { Complete, Incomplete, Malformed };

    bool memoApplies(const char* bytes, std::size_t count) const;
    void remember(const char* bytes, std::size_t count);
    // The earliest boundary of any kind; false while none is in sight.
    bool findBoundary(const char* bytes, std::size_t count);
    std::size_t findNextBoundary(const char* bytes, std::size_t count);
    Header parseHeader(const char* bytes, std::size_t count);
    void skipTo(std::size_t position, int& consumed);

    std::string terminator_;
    Memo memo_;
};
