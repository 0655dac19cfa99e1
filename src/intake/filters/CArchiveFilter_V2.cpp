#include "CArchiveFilter_V2.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

#include <boost/date_time/gregorian/gregorian_types.hpp>

#include "CodecTable.h"

namespace {

// The boundary texts in search order, indexed by Boundary.
enum Boundary : std::size_t { BOUNDARY_PART, BOUNDARY_END_OF_FILE, BOUNDARY_CAMERA_PART };
constexpr std::string_view kBoundaryText[] = {"--myboundary", "--myEndOfFile", "--ipcamera"};
constexpr std::string_view kTime = "Content-Time: ";
constexpr std::string_view kNext = "Content-Next: ";
constexpr std::string_view kType = "Content-Type: ";
constexpr std::string_view kLength = "Content-Length: ";
constexpr std::size_t kLongestBoundary =
    std::max({kBoundaryText[BOUNDARY_PART].size(), kBoundaryText[BOUNDARY_END_OF_FILE].size(),
              kBoundaryText[BOUNDARY_CAMERA_PART].size()});
// A header value ends this many bytes (CR LF) before the next header's name.
constexpr std::size_t kLineEnd = 2;

// The payload bytes that tell a picture's kind. MPEG-4: a VOP start code
// (00 00 01 B6), then the VOP coding type in the top two bits of the next byte.
constexpr std::size_t kStartCodeLength = 3;
constexpr std::uint8_t kVopStartCode = 0xB6;
constexpr int kVopCodingTypeShift = 6;
// H.264: the NAL unit type in the low five bits of the byte after the start
// code; a sequence parameter set begins a key picture.
constexpr std::uint8_t kNalTypeMask = 0x1F;
constexpr std::uint8_t kNalSequenceParameterSet = 7;

// Position of needle in [from, to) of bytes, or npos.
std::size_t search(const char* bytes, std::size_t from, std::size_t to, std::string_view needle)
{
    if (from >= to || to - from < needle.size())
        return std::string_view::npos;
    std::string_view hay(bytes + from, to - from);
    std::size_t at = hay.find(needle);
    return at == std::string_view::npos ? at : from + at;
}

// Earliest boundary of any kind lying wholly inside [from, to) of bytes, or
// npos; *which tells its kind. No boundary text holds "--" past its start, so
// boundaries never overlap and the earliest is found in one pass.
std::size_t earliestBoundary(const char* bytes, std::size_t from, std::size_t to, std::size_t* which)
{
    std::size_t at = from;
    while (at + 1 < to) {
        const void* dash = std::memchr(bytes + at, '-', to - at - 1);
        if (!dash)
            return std::string_view::npos;
        at = static_cast<std::size_t>(static_cast<const char*>(dash) - bytes);
        if (bytes[at + 1] == '-') {
            for (std::size_t i = 0; i < std::size(kBoundaryText); ++i) {
                const std::string_view text = kBoundaryText[i];
                if (to - at >= text.size() && std::memcmp(bytes + at, text.data(), text.size()) == 0) {
                    if (which)
                        *which = i;
                    return at;
                }
            }
        }
        ++at;
    }
    return std::string_view::npos;
}

bool isSpace(char c)
{
    return c == ' ' || c == '\t';
}

// Leading white space, an optional sign, then digits up to the first non-digit.
// Sets overflow when the digits do not fit a signed 64-bit value.
std::int64_t leadingNumber(const char* text, std::size_t length, bool& digits, bool& overflow)
{
    digits = false;
    overflow = false;
    std::size_t i = 0;
    while (i < length && isSpace(text[i]))
        ++i;
    bool negative = false;
    if (i < length && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    std::uint64_t value = 0;
    const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                         : std::uint64_t(std::numeric_limits<std::int64_t>::max());
    for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
        digits = true;
        unsigned d = static_cast<unsigned>(text[i] - '0');
        if (value > (limit - d) / 10) {
            overflow = true;
            return 0;
        }
        value = value * 10 + d;
    }
    if (negative)
        return value == std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                   ? std::numeric_limits<std::int64_t>::min()
                   : -static_cast<std::int64_t>(value);
    return static_cast<std::int64_t>(value);
}

}  // namespace

CArchiveFilter_V2::CArchiveFilter_V2(const char* terminator)
    : IFilter(0), terminator_(terminator ? terminator : "")
{
}

boost::posix_time::ptime CArchiveFilter_V2::parseTime(const char* text, std::size_t length)
{
    using namespace boost::posix_time;
    bool digits = false;
    bool overflow = false;
    std::int64_t ms = leadingNumber(text, length, digits, overflow);
    // ptime covers the years 1400 to 9999.
    constexpr std::int64_t kEarliest = -17987443200000LL;  // 1400-01-01
    constexpr std::int64_t kLatest = 253402300799999LL;    // 9999-12-31 23:59:59.999
    if (overflow || ms < kEarliest || ms > kLatest)
        return ptime(not_a_date_time);
    static const ptime epoch(boost::gregorian::date(1970, 1, 1));
    return epoch + milliseconds(ms);
}

std::int64_t CArchiveFilter_V2::parseLength(const char* text, std::size_t length)
{
    bool digits = false;
    bool overflow = false;
    std::int64_t value = leadingNumber(text, length, digits, overflow);
    if (!digits || overflow || value < 0 || value > std::numeric_limits<int>::max())
        return -1;
    return value;
}

int CArchiveFilter_V2::typeOf(const char* text, std::size_t length)
{
    // Parts announced as JPEG pictures, and parts of a type the table does not
    // know, carry MJPEG.
    const CodecTable::Row* row = CodecTable::findContentType(std::string_view(text, length));
    if (!row || row->type == CODEC_NONE || row->type == CODEC_JPEG)
        return CODEC_MJPEG;
    return row->type;
}

int CArchiveFilter_V2::kindOf(int type, const std::uint8_t* payload, std::size_t length)
{
    switch (type) {
    case CODEC_MPEG4:
        if (length > kStartCodeLength + 1 && payload[kStartCodeLength] == kVopStartCode) {
            // By VOP coding type: I, P, B, S.
            static const int kVop[] = {FRAME_KEY, FRAME_PREDICTED, FRAME_BIDIR, FRAME_SPRITE};
            return kVop[payload[kStartCodeLength + 1] >> kVopCodingTypeShift];
        }
        return FRAME_KEY;
    case CODEC_H264:
        if (length > kStartCodeLength)
            return (payload[kStartCodeLength] & kNalTypeMask) == kNalSequenceParameterSet ? FRAME_KEY : FRAME_PREDICTED;
        return FRAME_KEY;
    case CODEC_G711:
        return FRAME_G711;
    case CODEC_G726:
        return FRAME_G726;
    case CODEC_LPCM:
        return FRAME_LPCM;
    default:
        return FRAME_KEY;
    }
}

long long CArchiveFilter_V2::pendingLength() const
{
    if (!memo_.valid || !memo_.header || (flags_ & (PROGRESS_START | PROGRESS_END)) != PROGRESS_START)
        return -1;
    return static_cast<long long>(memo_.payloadStart + memo_.payloadLength);
}

bool CArchiveFilter_V2::memoApplies(const char* bytes, std::size_t count) const
{
    // The buffer leaves our "incomplete" answer in the flags until it moves its
    // read position; then the offered bytes start where they started before.
    return memo_.valid && (flags_ & (PROGRESS_START | PROGRESS_END)) == PROGRESS_START &&
           count >= memo_.count && std::memcmp(bytes, memo_.prefix.data(), memo_.prefixLength) == 0;
}

void CArchiveFilter_V2::remember(const char* bytes, std::size_t count)
{
    memo_.valid = true;
    memo_.count = count;
    memo_.prefixLength = std::min(count, kPrefix);
    std::memcpy(memo_.prefix.data(), bytes, memo_.prefixLength);
}

bool CArchiveFilter_V2::findBoundary(const char* bytes, std::size_t count)
{
    if (memo_.found)
        return true;
    // A boundary may still be completing at the end of what was searched.
    const std::size_t from = memo_.scanned >= kLongestBoundary ? memo_.scanned - kLongestBoundary + 1 : 0;
    std::size_t which = 0;
    const std::size_t at = earliestBoundary(bytes, from, count, &which);
    if (at == std::string_view::npos) {
        memo_.scanned = count;
        return false;
    }
    memo_.found = true;
    memo_.boundary = which;
    memo_.boundaryPos = at;
    return true;
}

// First boundary of any kind after the current part's own boundary.
std::size_t CArchiveFilter_V2::findNextBoundary(const char* bytes, std::size_t count)
{
    const std::size_t start = memo_.boundaryPos + kBoundaryText[memo_.boundary].size();
    std::size_t from = std::max(start, memo_.nextScanned >= kLongestBoundary
                                           ? memo_.nextScanned - kLongestBoundary + 1
                                           : std::size_t(0));
    const std::size_t at = earliestBoundary(bytes, from, count, nullptr);
    if (at == std::string_view::npos) {
        memo_.nextScanned = count;
        return kNone;
    }
    return at;
}

CArchiveFilter_V2::Header CArchiveFilter_V2::parseHeader(const char* bytes, std::size_t count)
{
    const std::size_t p = memo_.boundaryPos;
    const std::size_t limit = std::min(count, p + kMaxHeader);
    const bool capped = limit < count;
    const auto lacking = [&]() { return capped ? Header::Malformed : Header::Incomplete; };

    std::size_t timePos = search(bytes, p, limit, kTime);
    if (timePos == std::string_view::npos)
        return lacking();
    flags_ |= PROGRESS_START;
    std::size_t nextPos = search(bytes, timePos, limit, kNext);
    if (nextPos == std::string_view::npos)
        return lacking();
    std::size_t typePos = search(bytes, nextPos, limit, kType);
    if (typePos == std::string_view::npos)
        return lacking();
    std::size_t lengthPos = search(bytes, typePos, limit, kLength);
    if (lengthPos == std::string_view::npos)
        return lacking();
    const std::size_t lengthValue = lengthPos + kLength.size();
    std::size_t end = search(bytes, lengthValue, limit, terminator_);
    if (terminator_.empty() || end == std::string_view::npos)
        return lacking();

    // A header that runs into the next part's boundary is broken.
    const std::size_t headerFrom = p + kBoundaryText[memo_.boundary].size();
    if (earliestBoundary(bytes, headerFrom, end, nullptr) != std::string_view::npos)
        return Header::Malformed;

    const std::size_t timeValue = timePos + kTime.size();
    const std::size_t timeEnd = nextPos >= timeValue + kLineEnd ? nextPos - kLineEnd : timeValue;
    memo_.time = parseTime(bytes + timeValue, timeEnd - timeValue);

    const std::size_t typeValue = typePos + kType.size();
    const std::size_t typeEnd = lengthPos >= typeValue + kLineEnd ? lengthPos - kLineEnd : typeValue;
    memo_.type = typeOf(bytes + typeValue, typeEnd - typeValue);

    std::int64_t length = parseLength(bytes + lengthValue, end - lengthValue);
    if (length < 0)
        return Header::Malformed;
    memo_.payloadStart = end + terminator_.size();
    memo_.payloadLength = static_cast<std::size_t>(length);
    memo_.header = true;
    return Header::Complete;
}

void CArchiveFilter_V2::skipTo(std::size_t position, int& consumed)
{
    flags_ |= PROGRESS_START | PROGRESS_END;
    consumed = static_cast<int>(position);
    memo_.valid = false;
}

boost::shared_ptr<Frame> CArchiveFilter_V2::process(const char* bytes, int count, int& consumed, timeval)
{
    consumed = 0;
    if (!bytes || count <= 0)
        return {};
    const std::size_t n = static_cast<std::size_t>(count);

    if (!memoApplies(bytes, n))
        memo_ = Memo();

    // The part starts at the earliest boundary, whichever text it has; bytes
    // in front of it are skipped with the part.
    if (!findBoundary(bytes, n)) {
        remember(bytes, n);
        return {};
    }
    const std::size_t which = memo_.boundary;

    if (!memo_.header) {
        if (parseHeader(bytes, n) != Header::Complete) {
            // A part that is broken, or can no longer complete because the next
            // part has begun, is skipped up to the next boundary; without one in
            // sight yet the bytes wait for it.
            std::size_t next = findNextBoundary(bytes, n);
            if (next != kNone) {
                skipTo(next, consumed);
                return {};
            }
            remember(bytes, n);
            return {};
        }
    } else {
        flags_ |= PROGRESS_START;
    }

    if (memo_.payloadStart > n || memo_.payloadLength > n - memo_.payloadStart) {
        remember(bytes, n);
        return {};
    }
    flags_ |= PROGRESS_END;

    const std::uint8_t* payload = reinterpret_cast<const std::uint8_t*>(bytes) + memo_.payloadStart;
    const int kind =
        which == BOUNDARY_END_OF_FILE ? FRAME_END_OF_FILE : kindOf(memo_.type, payload, memo_.payloadLength);
    flags_ |= PROGRESS_HEADER;

    boost::shared_ptr<Frame> frame = Frame::Create(static_cast<int>(memo_.payloadLength));
    if (!frame || !frame->data() || frame->size() != static_cast<int>(memo_.payloadLength)) {
        memo_.valid = false;
        return {};
    }
    flags_ |= PROGRESS_ALLOCATED;
    frame->setKind(kind);
    frame->Append(payload, static_cast<int>(memo_.payloadLength));
    frame->setTime(memo_.time);
    frame->setType(memo_.type);
    consumed = static_cast<int>(memo_.payloadStart + memo_.payloadLength);
    flags_ |= PROGRESS_DELIVERED;
    memo_.valid = false;
    return frame;
}
