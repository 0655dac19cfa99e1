/*
 * Finds one JPEG picture in the bytes a buffer offers and turns it into a Frame. find locates the
 * first FF D8 and checks the bytes before it for the end-of-recording marker. walk then follows
 * marker segments by their length fields to FF D9, so an FF D9 inside segment data is not taken
 * for the end. When the lengths prove unreliable or the scan begins, fallBack hands over to scan,
 * a plain search for FF D9. Positions are offsets into the offered bytes, so an incomplete search
 * resumes only on an offer that starts with the same bytes and is no shorter.
 */
#include "JpegPictureSearch.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <log4cplus/loggingmacros.h>

namespace {

constexpr unsigned char kMarker = 0xFF;
constexpr unsigned char kStartOfImage = 0xD8;
constexpr unsigned char kEndOfImage = 0xD9;
constexpr unsigned char kStartOfScan = 0xDA;
// Markers without a length field: TEM and the restart markers RST0 to RST7.
constexpr unsigned char kTemporary = 0x01;
constexpr unsigned char kFirstRestart = 0xD0;
constexpr unsigned char kLastRestart = 0xD7;
// A marker is two bytes; a segment's length field (two bytes, big-endian)
// counts itself but not the marker.
constexpr std::size_t kMarkerLength = 2;
constexpr std::size_t kLengthField = 2;

// Position of the first FF xx with xx == second in [from, to), or npos.
std::size_t findMarker(const unsigned char* bytes, std::size_t from, std::size_t to, unsigned char second)
{
    std::size_t at = from;
    while (at + 1 < to) {
        const void* ff = std::memchr(bytes + at, kMarker, to - at - 1);
        if (!ff)
            return std::string_view::npos;
        at = static_cast<std::size_t>(static_cast<const unsigned char*>(ff) - bytes);
        if (bytes[at + 1] == second)
            return at;
        ++at;
    }
    return std::string_view::npos;
}

}  // namespace

bool JpegPictureSearch::applies(const char* bytes, std::size_t count) const
{
    // The stored offsets stay valid only if the buffer offers the same bytes again, at least as
    // many as before.
    return pending_ && count >= count_ && std::memcmp(bytes, prefix_.data(), prefixLength_) == 0;
}

void JpegPictureSearch::remember(const char* bytes, std::size_t count)
{
    pending_ = true;
    count_ = count;
    prefixLength_ = std::min(count, kPrefix);
    std::memcpy(prefix_.data(), bytes, prefixLength_);
}

// pos_ is the next marker that walk reads, segment_ the start of the current segment's data, and
// checked_ how far overrun has looked; all restart just after the SOI marker.
void JpegPictureSearch::begin(const char* bytes, std::size_t start)
{
    start_ = start;
    end_ = 0;
    declared_ = declaredEnd(bytes, start);
    pos_ = start + kMarkerLength;
    segment_ = pos_;
    checked_ = pos_;
    endSeen_ = 0;
    inScan_ = false;
    scanned_ = 0;
}

// Returns the offset where the part's body ends, from the last Content-Length in the kHeaderWindow
// bytes before the picture. Returns -1 when there is no such header, it has no digits, it exceeds
// kLargestPicture or it is below kShortest.
long long JpegPictureSearch::declaredEnd(const char* bytes, std::size_t start)
{
    const std::size_t from = start > kHeaderWindow ? start - kHeaderWindow : 0;
    const std::string_view head(bytes + from, start - from);
    static constexpr std::string_view kName = "content-length:";
    const auto same = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    // The last such header is this part's.
    const auto found = std::find_end(head.begin(), head.end(), kName.begin(), kName.end(), same);
    if (found == head.end())
        return -1;
    std::size_t at = static_cast<std::size_t>(found - head.begin()) + kName.size();
    while (at < head.size() && (head[at] == ' ' || head[at] == '\t'))
        ++at;
    long long length = 0;
    std::size_t digits = 0;
    for (; at < head.size() && head[at] >= '0' && head[at] <= '9'; ++at, ++digits) {
        length = length * 10 + (head[at] - '0');
        if (length > kLargestPicture)
            return -1;
    }
    if (digits == 0 || length < static_cast<long long>(kShortest))
        return -1;
    // The body begins after the blank line that ends the part's headers; a
    // part whose headers end at the picture itself begins there.
    std::size_t body = start;
    const std::size_t lf = head.find("\n\n", at);
    const std::size_t crlf = head.find("\n\r\n", at);
    // The earlier of a blank LF line and a blank CRLF line wins. Example: "Content-Length:
    // 5000\r\n\r\n" ending at an SOI at offset 200: the \n\r\n ends at 200, so 5200 is returned.
    if (lf != std::string_view::npos && (crlf == std::string_view::npos || lf < crlf))
        body = from + lf + 2;
    else if (crlf != std::string_view::npos)
        body = from + crlf + 3;
    return static_cast<long long>(body) + length;
}

// Switches to the byte scan from the current segment's data, the last point the lengths could be
// trusted.
void JpegPictureSearch::fallBack()
{
    inScan_ = true;
    scanned_ = segment_;
}

// Called when walk's next marker lies beyond the offered bytes. Returns true once an FF D9 after
// the current segment's data is followed by FF D8 FF, the start of another picture, which shows
// the lengths ran past this picture's end. Example: a segment claims 60000 bytes, FF D9 lies at
// 898 and FF D8 FF at 950; the result is true, and scan then finds the end at 898. checked_ and
// endSeen_ keep the progress across calls.
bool JpegPictureSearch::overrun(const unsigned char* b, std::size_t count)
{
    if (endSeen_ == 0) {
        const std::size_t at = findMarker(b, std::max(checked_, segment_), count, kEndOfImage);
        if (at == std::string_view::npos) {
            checked_ = count > 0 ? count - 1 : 0;
            return false;
        }
        endSeen_ = at + kMarkerLength;
        checked_ = endSeen_;
    }
    for (;;) {
        const std::size_t at = findMarker(b, checked_, count, kStartOfImage);
        if (at == std::string_view::npos) {
            checked_ = std::max(checked_, count > 0 ? count - 1 : 0);
            return false;
        }
        if (at + kMarkerLength >= count) {
            checked_ = at;  // the byte after it has not arrived
            return false;
        }
        if (b[at + kMarkerLength] == kMarker)
            return true;
        checked_ = at + 1;
    }
}

JpegPictureSearch::Result JpegPictureSearch::walk(const unsigned char* b, std::size_t count)
{
    while (!inScan_) {
        // A Content-Length bounds the walk: a marker beyond the declared end means some length was
        // wrong.
        if (declared_ >= 0 && static_cast<long long>(pos_ + kMarkerLength) > declared_) {
            fallBack();  // the lengths lead past the part
            break;
        }
        // The next marker has not arrived: keep waiting, unless overrun shows that another picture
        // has already begun.
        if (pos_ + kMarkerLength > count) {
            if (overrun(b, count))
                fallBack();
            else
                return Result::Incomplete;
            break;
        }
        const unsigned char m = b[pos_ + 1];
        // FF 00 and a second FF D8 cannot start a segment here.
        if (b[pos_] != kMarker || m == 0x00 || m == kStartOfImage) {
            fallBack();  // not a marker segment
            break;
        }
        if (m == kMarker) {  // fill byte
            ++pos_;
            continue;
        }
        if (m == kEndOfImage) {
            end_ = pos_ + kMarkerLength;
            return Result::Picture;
        }
        if (m == kTemporary || (m >= kFirstRestart && m <= kLastRestart)) {
            pos_ += kMarkerLength;
            continue;
        }
        // The length field has not arrived yet; pos_ is unchanged, so the next call re-reads this
        // marker.
        if (pos_ + kMarkerLength + kLengthField > count)
            return Result::Incomplete;
        // Example: FF DB 00 43 is a segment of length 67; pos_ moves 69 bytes on, to the next
        // marker.
        const std::size_t length = (std::size_t(b[pos_ + 2]) << 8) | b[pos_ + 3];
        segment_ = pos_ + kMarkerLength + kLengthField;
        checked_ = segment_;
        endSeen_ = 0;
        // A length below 2 cannot even count its own field.
        if (length < kLengthField) {
            fallBack();
            break;
        }
        pos_ += kMarkerLength + length;
        if (m == kStartOfScan) {
            // No FF D9 can lie in a scan header; a wrong length of it costs nothing.
            fallBack();
        }
    }
    // Only a fallback reaches here; find then runs scan on the same bytes.
    return Result::Incomplete;
}

JpegPictureSearch::Result JpegPictureSearch::scan(const unsigned char* b, std::size_t count)
{
    if (scanned_ >= count)
        return Result::Incomplete;
    // scanned_ carries over between calls, so bytes already searched are not searched again.
    const std::size_t at = findMarker(b, scanned_, count, kEndOfImage);
    if (at == std::string_view::npos) {
        // The last byte may be the first half of the marker.
        scanned_ = count - 1;
        return Result::Incomplete;
    }
    end_ = at + kMarkerLength;
    return Result::Picture;
}

JpegPictureSearch::Result JpegPictureSearch::find(const char* bytes, std::size_t count, bool resume)
{
    const unsigned char* b = reinterpret_cast<const unsigned char*>(bytes);
    // A fresh search: there is no resumable state, or the offered bytes differ from those
    // remembered.
    if (!(resume && applies(bytes, count))) {
        pending_ = false;
        const std::size_t start = findMarker(b, 0, count, kStartOfImage);
        const std::string_view before(bytes, start == std::string_view::npos ? count : start);
        // The end-of-recording marker counts only before the first picture.
        const std::size_t marker = before.find(kEndOfRecording);
        if (marker != std::string_view::npos) {
            end_ = marker + std::strlen(kEndOfRecording);
            return Result::EndOfRecording;
        }
        if (start == std::string_view::npos)
            return Result::NoStart;
        begin(bytes, start);
    }
    Result result = walk(b, count);
    // walk may have switched to scanning during this same call.
    if (result == Result::Incomplete && inScan_)
        result = scan(b, count);
    if (result == Result::Incomplete)
        remember(bytes, count);
    else
        pending_ = false;
    return result;
}

// Maps find's result onto the progress flags. The bytes before the picture are consumed with it.
// Example: end_ 5000, 5003 bytes offered and trailing 4: 5003 bytes are consumed, since only 3
// follow the picture.
FramePtr JpegPictureSearch::cut(int& flags, const char* bytes, int count, int& consumed, timeval time,
                                std::size_t trailing)
{
    consumed = 0;
    if (!bytes || count <= 0)
        return {};
    const std::size_t n = static_cast<std::size_t>(count);
    noteGivenUp(flags);
    // Resume only while the buffer still holds a begun picture.
    const bool resume = (flags & (PROGRESS_START | PROGRESS_END)) == PROGRESS_START;
    switch (find(bytes, n, resume)) {
    case Result::NoStart:
        return {};
    case Result::Incomplete:
        flags |= PROGRESS_START;
        return {};
    case Result::EndOfRecording:
        flags |= PROGRESS_START | PROGRESS_END;
        consumed = static_cast<int>(end_);
        return {};
    case Result::Picture:
        break;
    }
    flags |= PROGRESS_START | PROGRESS_END;
    const std::size_t size = end_ - start_;
    // A picture shorter than kShortest is consumed and dropped.
    if (size < kShortest) {
        consumed = static_cast<int>(end_);
        return {};
    }
    flags |= PROGRESS_HEADER;
    FramePtr frame = Frame::Create(static_cast<int>(size));
    if (!frame || !frame->data() || frame->size() != static_cast<int>(size)) {
        // Nothing consumed: the picture is offered again with the next chunk.
        return {};
    }
    flags |= PROGRESS_ALLOCATED;
    frame->Append(bytes + start_, static_cast<int>(size));
    frame->setKind(FRAME_KEY);
    frame->setType(CODEC_MJPEG);
    // The frame takes the capture time of the chunk that completed the picture.
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    frame->setTime(epoch + boost::posix_time::seconds(static_cast<long>(time.tv_sec)) +
                   boost::posix_time::microseconds(time.tv_usec));
    consumed = static_cast<int>(end_ + std::min(n - end_, trailing));
    // With START, END, HEADER, ALLOCATED and DELIVERED set, all five bits mark a returned frame.
    flags |= PROGRESS_DELIVERED;
    return frame;
}

// A search still pending while the caller's flags lack START means the buffer cleared them and
// gave up on the picture. The picture is dropped, and the warning is logged only once per search
// object. With a declared length the size runs from the SOI to the declared end; otherwise only
// the bytes seen so far are counted.
void JpegPictureSearch::noteGivenUp(int flags)
{
    if (!pending_ || (flags & PROGRESS_START))
        return;
    pending_ = false;
    if (givenUpLogged_)
        return;
    givenUpLogged_ = true;
    if (declared_ >= 0)
        LOG4CPLUS_WARN(logger_, "A picture of " << declared_ - static_cast<long long>(start_)
                                                << " bytes was dropped: the buffer gave up waiting for it");
    else
        LOG4CPLUS_WARN(logger_, "A picture of more than " << count_ - start_
                                                          << " bytes was dropped: it was still incomplete when the "
                                                             "buffer gave up waiting for it");
}
