/*
 * Cuts one unit per call, between start codes: the offered bytes are taken to begin with a start
 * code, and the unit runs to the next one, so a unit is handled only once it is complete. Each
 * unit is classified and looked up in table_ under the current parser state. The transition found
 * says whether to read VOL or VOP timing, whether to emit a key frame (key) or the first pending
 * unit (take), and how to queue the unit in pending_ with the time from presentationTime. memo_
 * lets a repeated search for the next start code resume where the last one stopped.
 */
#include "CMPEG4Filter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "Codes.h"

namespace {

constexpr std::size_t kStartCodeLength = PendingUnits::kStartCodeLength;

// Unit codes, from the start code value (and for VOPs the coding type in the
// top two bits of the byte after it).
enum UnitCode { CODE_OTHER = 0, CODE_VOS = 1, CODE_VO = 2, CODE_VIDEO_OBJECT = 3, CODE_VOL = 4, CODE_I_VOP = 5,
                CODE_P_VOP = 6 };
constexpr std::uint8_t kVisualObjectSequenceStart = 0xB0;
constexpr std::uint8_t kVisualObjectStart = 0xB5;
constexpr std::uint8_t kVopStart = 0xB6;
constexpr std::uint8_t kLastVideoObject = 0x1F;
constexpr std::uint8_t kFirstVideoObjectLayer = 0x20;
constexpr std::uint8_t kLastVideoObjectLayer = 0x2F;
constexpr int kVopCodingTypeShift = 6;
constexpr int kVopCodingI = 0;
constexpr int kVopCodingP = 1;

// Video object layer header layout (bits), from the start code value on.
constexpr int kVolFirstField = 8 + 1 + 8;  // start code value, random_accessible_vol, video_object_type_indication
constexpr int kLayerVerIdAndPriority = 4 + 3;
// The aspect_ratio_info value that is followed by an explicit pixel width and height.
constexpr std::uint32_t kExtendedPar = 15;
constexpr int kParWidthAndHeight = 8 + 8;
constexpr int kChromaFormatAndLowDelay = 2 + 1;
constexpr int kVbvParameters = 79;
constexpr int kLayerShape = 2;
constexpr int kResolutionBits = 16;

// VOP time: 32 bits after the coding type, from the VOP's bytes 1 to 5.
constexpr int kTimeInfoBits = 32;
// unit[1] << 26 puts the six bits after the coding type at the top of the 32-bit word; the next
// four bytes, shifted right by 6, supply the other 26.
constexpr int kFirstByteShift = 26;
constexpr int kNextWordShift = 6;

constexpr std::int64_t kMicrosecondsPerSecond = 1000000;

// Reads big-endian bit fields of at most 32 bits, never past the unit.
class BitReader {
public:
    // position is a bit offset into bytes; readVol starts past the fields it does not need.
    BitReader(const std::uint8_t* bytes, std::size_t length, std::uint64_t position)
        : bytes_(bytes), bits_(static_cast<std::uint64_t>(length) * 8), position_(position)
    {
    }
    bool read(int count, std::uint32_t& value)
    {
        // A failed read moves the reader to the end, so every later read fails too, and value is
        // left untouched.
        if (count < 0 || count > 32 || position_ > bits_ || bits_ - position_ < static_cast<std::uint64_t>(count)) {
            position_ = bits_;  // the unit is exhausted
            return false;
        }
        std::uint32_t v = 0;
        // Bits are taken most significant first: bit p is in byte p / 8 at bit 7 - p % 8. Example:
        // from byte 0xA0 at position 0, read(3) gives 101, that is 5.
        for (int i = 0; i < count; ++i, ++position_)
            v = (v << 1) | ((bytes_[position_ / 8] >> (7 - position_ % 8)) & 1u);
        value = v;
        return true;
    }
    bool skip(int count)
    {
        std::uint32_t ignored = 0;
        // read takes at most 32 bits, so longer skips go in 32-bit steps: skip(79) reads 32, then
        // 32, then 15.
        while (count > 32) {
            if (!read(32, ignored))
                return false;
            count -= 32;
        }
        return read(count, ignored);
    }
    std::uint64_t position() const { return position_; }

private:
    const std::uint8_t* bytes_;
    std::uint64_t bits_;
    std::uint64_t position_;
};

// unit[0] is the start code value. The tests run in order, so 0xB0 and 0xB5 are matched before the
// ranges. A VOP needs a second byte for its coding type: unit[1] = 0x40 gives 0x40 >> 6 = 1, a
// P-VOP. Coding types 2 and 3, and a VOP only one byte long, come out as CODE_OTHER.
int classify(const std::uint8_t* unit, std::size_t length)
{
    if (length < 1)
        return CODE_OTHER;
    const std::uint8_t value = unit[0];
    if (value == kVisualObjectSequenceStart)
        return CODE_VOS;
    if (value == kVisualObjectStart)
        return CODE_VO;
    if (value <= kLastVideoObject)
        return CODE_VIDEO_OBJECT;
    if (value >= kFirstVideoObjectLayer && value <= kLastVideoObjectLayer)
        return CODE_VOL;
    if (value == kVopStart && length >= 2) {
        const int coding = unit[1] >> kVopCodingTypeShift;
        if (coding == kVopCodingI)
            return CODE_I_VOP;
        if (coding == kVopCodingP)
            return CODE_P_VOP;
    }
    return CODE_OTHER;
}

// Turns a timeval into a ptime counted from the Unix epoch, the form queue hands to pending_.
boost::posix_time::ptime frameTime(const timeval& time)
{
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return epoch + boost::posix_time::seconds(time.tv_sec) + boost::posix_time::microseconds(time.tv_usec);
}

}  // namespace

CMPEG4Filter::CMPEG4Filter(int option) : option_(option), pending_(CODEC_MPEG4, kMaxPending)
{
    flags_ = 0;
    // The wall clock at construction is the origin that every presentation time is added to.
    gettimeofday(&timeBase_, nullptr);
    // The table must exist before process looks up its first unit.
    buildTable();
    // FFmpeg must be able to decode what the filter cuts; the check's objects
    // are freed at once, none takes part in filtering.
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG4);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    const bool opened = context && avcodec_open2(context, codec, nullptr) >= 0;
    avcodec_free_context(&context);
    if (!opened)
        throw std::runtime_error("[CMPEG4Filter]: Can't open video codec!");
    if (const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG)) {
        AVCodecContext* encoderContext = avcodec_alloc_context3(encoder);
        avcodec_free_context(&encoderContext);
    }
}

int CMPEG4Filter::type()
{
    return CODEC_MPEG4;
}

// Fills table_[state][unit code] with the transition that process takes. A state with no cell for
// a code ignores that unit and keeps its state. Headers move the state through UNKNOWN, VIOSS,
// VIOS, VDOS and VDOLS in that order; headers out of that order are ignored.
void CMPEG4Filter::buildTable()
{
    const Emit N = Emit::NONE, K = Emit::KEY, T = Emit::TAKE;
    auto cell = [this](MPEG4ParserState from, int code, Transition t) { table_[from][code] = t; };
    // name, header read, emit, clear, last headers, queue kind, next
    cell(UNKNOWN, CODE_VOS, {"____UNKNOWN_to_VIOSS", Read::NONE, N, true, false, 0, VIOSS});
    // VOPs before any header are consumed but not kept (kDrop), and the state stays UNKNOWN.
    cell(UNKNOWN, CODE_I_VOP, {"____UNKNOWN_to_UNKNOWN", Read::NONE, N, false, false, kDrop, UNKNOWN});
    cell(UNKNOWN, CODE_P_VOP, {"____UNKNOWN_to_UNKNOWN", Read::NONE, N, false, false, kDrop, UNKNOWN});
    cell(VIOSS, CODE_VOS, {"____UNKNOWN_to_VIOSS", Read::NONE, N, true, false, 0, VIOSS});
    cell(VIOSS, CODE_VO, {"____VIOSS_to_VIOS", Read::NONE, N, false, false, 0, VIOS});
    cell(VIOS, CODE_VIDEO_OBJECT, {"____VIOS_to_VDOS", Read::NONE, N, false, false, 0, VDOS});
    // Reading the VOL here sets the resolution and increment width that every later VOP stamp
    // needs.
    cell(VDOS, CODE_VOL, {"____VDOS_to_VDOLS", Read::VOL, N, false, false, 0, VDOLS});
    // The I-VOP is only queued here; its key frame is emitted when the next unit arrives.
    cell(VDOLS, CODE_I_VOP, {"____VDOLS_to_VOP_I", Read::VOP, N, false, false, FRAME_KEY, VOP_I});
    // key() runs before this P-VOP is queued, so the key frame holds the headers and the I-VOP but
    // not the P-VOP.
    cell(VOP_I, CODE_P_VOP, {"____VOP_I_to_VOP_P", Read::VOP, K, false, false, FRAME_PREDICTED, VOP_P});
    // A new sequence start after a VOP emits first, then queues the sequence header with kind 0,
    // without clearing pending_.
    cell(VOP_I, CODE_VOS, {"____VOP_I_to_VIOSS", Read::NONE, K, false, false, 0, VIOSS});
    // Each further P-VOP hands on the first pending unit, which was queued before it.
    cell(VOP_P, CODE_P_VOP, {"____VOP_P_to_VOP_P", Read::VOP, T, false, false, FRAME_PREDICTED, VOP_P});
    cell(VOP_P, CODE_VOS, {"____VOP_P_to_VIOSS", Read::NONE, T, false, false, 0, VIOSS});
    // Headers sent once: a later I-VOP starts a key frame from the last ones,
    // whether P-VOPs came between or not (an all-I-VOP camera).
    cell(VOP_P, CODE_I_VOP, {"____VOP_P_to_VOP_I", Read::VOP, T, false, true, FRAME_KEY, VOP_I});
    // The previous I-VOP's key frame is emitted first; then the last headers and the new I-VOP are
    // queued.
    cell(VOP_I, CODE_I_VOP, {"____VOP_I_to_VOP_I", Read::VOP, K, false, true, FRAME_KEY, VOP_I});
}

// The chunk time is not used: frames are timed by presentationTime from the stream's own VOP
// stamps.
boost::shared_ptr<Frame> CMPEG4Filter::process(const char* bytes, int count, int& consumed, timeval)
{
    consumed = 0;
    // With too few bytes nothing is consumed and memo_ is dropped, so the next search starts
    // afresh.
    if (!bytes || count < kMinOffered) {
        memo_.valid = false;
        return FramePtr();
    }
    const std::uint8_t* data = reinterpret_cast<const std::uint8_t*>(bytes);
    const std::size_t size = static_cast<std::size_t>(count);
    // The previous call found no end and the buffer kept the bytes: look on
    // from where that search stopped.
    std::size_t from = kStartCodeLength;
    // Resume only while the buffer still holds a begun frame (START without END), at least as many
    // bytes are offered as last time, and the first kMinOffered bytes are unchanged. Example: 100
    // bytes searched without a start code leave scanned at 98; when 150 of the same bytes are
    // offered, the search starts at 98.
    if (memo_.valid && (flags_ & (PROGRESS_START | PROGRESS_END)) == PROGRESS_START && size >= memo_.count &&
        std::memcmp(memo_.head, data, kMinOffered) == 0)
        from = std::max(from, memo_.scanned);
    // START is set before the search, so a call that finds no end leaves START alone and the
    // buffer keeps the bytes.
    flags_ |= PROGRESS_START;
    const std::uint8_t* found = nullptr;
    // The search starts past the leading start code. memchr jumps to each zero byte, and a zero
    // followed by 00 01 ends the unit.
    for (const std::uint8_t* at = data + from; at + kStartCodeLength <= data + size; ++at) {
        at = static_cast<const std::uint8_t*>(std::memchr(at, 0, static_cast<std::size_t>(data + size - at)));
        if (!at || at + kStartCodeLength > data + size)
            break;
        if (at[1] == 0 && at[2] == 1) {
            found = at;
            break;
        }
    }
    if (!found) {
        memo_.valid = true;
        memo_.count = size;
        // A start code may begin in the last two bytes searched.
        memo_.scanned = size >= kStartCodeLength - 1 ? size - (kStartCodeLength - 1) : 0;
        std::memcpy(memo_.head, data, kMinOffered);
        return FramePtr();
    }
    // Example: for 00 00 01 B6 x y 00 00 01, the next start code is at 6, the unit is B6 x y
    // (length 3), and 6 bytes are consumed, which leaves the found start code at the head of the
    // next offer.
    memo_.valid = false;
    flags_ |= PROGRESS_END;
    const std::uint8_t* unit = data + kStartCodeLength;
    const std::size_t length = static_cast<std::size_t>(found - unit);
    consumed = static_cast<int>(length + kStartCodeLength);
    previous_ = state_;

    const auto& cells = table_[state_];
    const auto cell = cells.find(classify(unit, length));
    // With no transition, the unit is consumed with START and END set, so the buffer drops it, and
    // the state is left as it was.
    if (cell == cells.end()) {
        // ____IGNORE_PKT
        state_ = previous_;
        return FramePtr();
    }
    const Transition& t = cell->second;
    // Timing is read before presentationTime below, so a VOP is queued with its own stamp, while a
    // header gets the time of the VOP before it.
    if (t.read == Read::VOL)
        readVolUnit(unit, length);
    else if (t.read == Read::VOP)
        readVopUnit(unit, length);
    FramePtr result;
    if (t.emit == Emit::KEY)
        result = key();
    else if (t.emit == Emit::TAKE)
        result = take();
    if (t.clear)
        pending_.clear();
    if (t.queueKind != kDrop) {
        const timeval time = presentationTime();
        // Each held header is queued without its first kStartCodeLength bytes, in the same form as
        // a unit cut from the stream, so the new I-VOP again becomes a full key frame.
        if (t.lastHeaders) {
            for (const FramePtr& header : lastHeaders_)
                queue(header->data() + kStartCodeLength, static_cast<std::size_t>(header->length()) - kStartCodeLength,
                      0, time);
        }
        // Only the key frame that follows a full header run records headers: pending_ holds the
        // headers queued so far, because the I-VOP itself is queued after this.
        if (t.queueKind == FRAME_KEY && !t.lastHeaders)
            lastHeaders_.assign(pending_.units().begin(), pending_.units().end());
        queue(unit, length, t.queueKind, time);
    }
    state_ = t.next;
    // Together with START, END and the bits set by key or take, all five progress bits are set,
    // which tells the buffer a frame was returned.
    if (result)
        flags_ |= PROGRESS_HEADER | PROGRESS_DELIVERED;
    return result;
}

void CMPEG4Filter::queue(const std::uint8_t* unit, std::size_t length, int kind, const timeval& time)
{
    pending_.queue(unit, length, kind, frameTime(time));
}

// Joins the pending units into one frame. The loop keeps the time of the last FRAME_KEY unit, or
// the first unit's time when none is marked key.
FramePtr CMPEG4Filter::key()
{
    if (pending_.empty())
        return FramePtr();
    // The picture's time: that of its I-VOP (the headers before it carry the
    // time of the VOP before them).
    FramePtr timed = pending_.units().front();
    for (const FramePtr& unit : pending_.units())
        if (unit->kind() == FRAME_KEY)
            timed = unit;
    flags_ |= PROGRESS_DELIVERED | PROGRESS_ALLOCATED;
    return pending_.join(timed->time());
}

// Hands on only the first pending unit, as a frame of its own.
FramePtr CMPEG4Filter::take()
{
    if (pending_.empty())
        return FramePtr();
    flags_ |= PROGRESS_DELIVERED | PROGRESS_ALLOCATED;
    return pending_.takeFirst();
}

// Example: resolution 30 gives 29 = 11101, which is 5 bits; resolution 1 gives 0, which is raised
// to the minimum of 1.
int CMPEG4Filter::incrementBits(std::uint32_t resolution)
{
    int bits = 0;
    for (std::uint32_t v = resolution > 0 ? resolution - 1 : 0; v != 0; v >>= 1)
        ++bits;
    return std::max(bits, 1);
}

CMPEG4Filter::VolTiming CMPEG4Filter::readVol(const std::uint8_t* unit, std::size_t length)
{
    VolTiming vol;
    BitReader bits(unit, length, kVolFirstField);
    // Every failure returns ok false, with the message and the reader's bit position.
    auto done = [&](const char* message) {
        vol.message = message;
        vol.bitPosition = bits.position();
        return vol;
    };
    static const char* const kShort = "Not enough bits in VOL header";
    std::uint32_t flag = 0;
    // is_object_layer_identifier: when it is set, 7 bits of version id and priority follow.
    if (!bits.read(1, flag) || (flag && !bits.skip(kLayerVerIdAndPriority)))
        return done(kShort);
    std::uint32_t aspect = 0;
    // aspect_ratio_info; the extended value 15 adds 16 bits of pixel width and height.
    if (!bits.read(4, aspect) || (aspect == kExtendedPar && !bits.skip(kParWidthAndHeight)))
        return done(kShort);
    if (!bits.read(1, flag))
        return done(kShort);
    // vol_control_parameters: chroma format and low delay, then an optional 79-bit vbv_parameters
    // block.
    if (flag) {
        if (!bits.skip(kChromaFormatAndLowDelay) || !bits.read(1, flag) || (flag && !bits.skip(kVbvParameters)))
            return done(kShort);
    }
    std::uint32_t marker = 0;
    if (!bits.skip(kLayerShape) || !bits.read(1, marker))
        return done(kShort);
    if (!marker)
        return done("MPEG4VideoStreamParser::analyzeVOLHeader(): marker_bit 1 not set!\n");
    std::uint32_t resolution = 0;
    if (!bits.read(kResolutionBits, resolution))
        return done(kShort);
    // A zero resolution is rejected, so the stored timing keeps its previous values.
    if (resolution == 0)
        return done("MPEG4VideoStreamParser::analyzeVOLHeader(): vop_time_increment_resolution is zero!\n");
    if (!bits.read(1, marker))
        return done(kShort);
    if (!marker)
        return done("MPEG4VideoStreamParser::analyzeVOLHeader(): marker_bit 2 not set!\n");
    std::uint32_t fixedRate = 0;
    std::uint32_t fixedIncrement = 0;
    // The fixed increment, when present, is as wide as incrementBits gives for this resolution.
    const int width = incrementBits(resolution);
    if (!bits.read(1, fixedRate) || (fixedRate && !bits.read(width, fixedIncrement)))
        return done(kShort);
    vol.ok = true;
    vol.resolution = resolution;
    vol.incrementBits = width;
    vol.fixedIncrement = fixedIncrement;
    vol.bitPosition = bits.position();
    return vol;
}

// A malformed VOL is reported on stdout and leaves the previous timing in place.
void CMPEG4Filter::readVolUnit(const std::uint8_t* unit, std::size_t length)
{
    const VolTiming vol = readVol(unit, length);
    if (!vol.ok) {
        if (vol.message && std::strncmp(vol.message, "Not enough", 10) == 0)
            std::printf("Not enough bits in VOL header: %d/8 >= %d\n", static_cast<int>(vol.bitPosition),
                        static_cast<int>(length));
        else if (vol.message)
            std::fputs(vol.message, stdout);
        return;
    }
    resolution_ = vol.resolution;
    incrementBits_ = vol.incrementBits;
    fixedIncrement_ = vol.fixedIncrement;
}

// Reads modulo_time_base (a run of ones ended by a zero), the marker bit and vop_time_increment
// from the 32 bits after the coding type. Example: unit[1] = 0x51, unit[2] = 0x80, incrementBits
// 5: the bits after the coding type are 0 1 00011, so moduloTimeBase is 0, the marker is set and
// the increment is 3.
CMPEG4Filter::VopTime CMPEG4Filter::readVopTime(const std::uint8_t* unit, std::size_t length, int incrementBits)
{
    VopTime vop;
    if (length < kVopTimeBytes || incrementBits < 0 || incrementBits > kTimeInfoBits)
        return vop;
    const std::uint32_t timeInfo =
        (static_cast<std::uint32_t>(unit[1]) << kFirstByteShift) |
        (((static_cast<std::uint32_t>(unit[2]) << 24) | (static_cast<std::uint32_t>(unit[3]) << 16) |
          (static_cast<std::uint32_t>(unit[4]) << 8) | static_cast<std::uint32_t>(unit[5])) >>
         kNextWordShift);
    BitReader bits(unit + 1, kVopTimeBytes - 1, 2);  // the same 32 bits, after the coding type
    std::uint32_t bit = 1;
    // Ones are counted up to the first zero; 32 of them leave no room for the rest.
    while (vop.moduloTimeBase < kTimeInfoBits && bits.read(1, bit) && bit)
        ++vop.moduloTimeBase;
    if (vop.moduloTimeBase >= kTimeInfoBits)
        return vop;
    // The ones end with the 0 just read; a marker bit (1) follows, then the
    // increment.
    vop.marker = bits.read(1, bit) && bit;
    // The bits used so far: the ones, the zero that ends them, and the marker.
    const std::uint32_t used = vop.moduloTimeBase + 2;
    if (used > kTimeInfoBits)
        return vop;
    if (kTimeInfoBits - used < static_cast<std::uint32_t>(incrementBits))
        return vop;
    // The increment is the next incrementBits bits of timeInfo; with used 2 and width 5, it is
    // timeInfo >> 25 masked to 5 bits.
    vop.increment = incrementBits == 0
                        ? 0
                        : (timeInfo >> (kTimeInfoBits - used - incrementBits)) &
                              (incrementBits == 32 ? 0xFFFFFFFFu : ((1u << incrementBits) - 1));
    vop.ok = true;
    return vop;
}

void CMPEG4Filter::readVopUnit(const std::uint8_t* unit, std::size_t length)
{
    if (length < kVopTimeBytes)
        return;  // too short to hold its time
    const VopTime vop = readVopTime(unit, length, incrementBits_);
    if (!vop.marker)
        std::fputs("MPEG4VideoStreamParser::parseVideoObjectPlane(): marker bit not set!\n", stdout);
    if (!vop.ok) {
        std::fputs("MPEG4VideoStreamParser::parseVideoObjectPlane(): 32-bits are not enough to get "
                   "\"vop_time_increment\"!\n",
                   stdout);
        return;
    }
    // With a fixed rate the stamp's value is not used: each VOP whose stamp is not all zero
    // advances one fixed increment.
    if (fixedIncrement_ > 0) {
        if (vop.increment > 0 || vop.moduloTimeBase > 0)
            totalTicks_ += fixedIncrement_;
    } else {
        // Otherwise the total is the ticks since the last time code: whole seconds times
        // resolution, plus the increment.
        std::uint64_t newTotal = (secondsSinceTimeCode_ + vop.moduloTimeBase) * resolution_ + vop.increment;
        // A stamp that repeats the previous nonzero total adds its increment to totalTicks_
        // instead of setting the same total again.
        if (newTotal == previousTotalTicks_ && newTotal != 0) {
            totalTicks_ += vop.increment;
            secondsSinceTimeCode_ += vop.moduloTimeBase;
        } else {
            // Example: resolution 30, 5 seconds counted, previous increment 28, new increment 2
            // and no modulo: newTotal 152 becomes 182, and seconds become 6.
            if (vop.increment < previousIncrement_ && vop.moduloTimeBase == 0 && !timeCodeJustSeen_) {
                // The increment wrapped without its second.
                secondsSinceTimeCode_ += 1;
                newTotal += resolution_;
            }
            previousIncrement_ = vop.increment;
            previousTotalTicks_ = newTotal;
            totalTicks_ = newTotal;
            secondsSinceTimeCode_ += vop.moduloTimeBase;
        }
    }
    // timeCodeJustSeen_ starts true and only this line changes it, so only the first VOP timed is
    // exempt from the wrap check.
    timeCodeJustSeen_ = false;
}

// Example: resolution 30 and 182 ticks add 6 s and 66666 µs to timeBase_. Before any VOL is read
// (resolution 0), timeBase_ alone is returned.
timeval CMPEG4Filter::presentationTime() const
{
    timeval time = timeBase_;
    if (resolution_ == 0)
        return time;
    const std::uint64_t seconds = totalTicks_ / resolution_;
    const std::uint64_t microseconds = (totalTicks_ % resolution_) * kMicrosecondsPerSecond / resolution_;
    time.tv_sec += static_cast<time_t>(seconds);
    time.tv_usec += static_cast<suseconds_t>(microseconds);
    if (time.tv_usec >= kMicrosecondsPerSecond) {
        time.tv_sec += 1;
        time.tv_usec -= kMicrosecondsPerSecond;
    }
    return time;
}
