#include "CH264Filter.h"

#include <cstdio>
#include <stdexcept>

#include <boost/date_time/gregorian/gregorian_types.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/base64.h>
}

#include <log4cplus/loggingmacros.h>

#include "Codes.h"
#include "FrameworkLog.h"

namespace {

// NAL unit types the table names, in the low five bits of a unit's first byte.
constexpr std::uint8_t kNalTypeMask = 0x1F;
constexpr int kNalSlice = 1;
constexpr int kNalIdrSlice = 5;
constexpr int kNalSequenceParameterSet = 7;
constexpr int kNalPictureParameterSet = 8;
constexpr int kNalAccessUnitDelimiter = 9;
// Not a NAL unit type (those are five bits): the table's key for an IDR slice
// that begins a new picture while the key frame of another one is pending.
constexpr int kIdrPictureStart = 0x100 | kNalIdrSlice;
// first_mb_in_slice, the first field of a slice header, is Exp-Golomb coded:
// it is 0 exactly when the first bit after the NAL unit header is set. No
// emulation prevention byte can come before that bit.
constexpr std::uint8_t kFirstMacroblockZero = 0x80;

bool beginsPicture(const std::uint8_t* unit, int count)
{
    return count > 1 && (unit[1] & kFirstMacroblockZero) != 0;
}

// Progress bits of a call that returns a frame, and of one that only consumes.
constexpr int kTransitionRan = PROGRESS_HEADER | PROGRESS_DELIVERED | PROGRESS_END;

// Capture time (seconds and microseconds since 1970) as a frame time.
boost::posix_time::ptime frameTime(timeval time)
{
    static const boost::posix_time::ptime epoch(boost::gregorian::date(1970, 1, 1));
    return epoch + boost::posix_time::seconds(time.tv_sec) +
           boost::posix_time::microseconds(time.tv_usec);
}

// Why FFmpeg cannot decode H.264 and encode MJPEG here, or null when it
// can; the check's objects are freed at once, none takes part in filtering.
const char* codecProblem()
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!codec)
        return "[CH264Filter]: Can't find video codec!";
    AVCodecContext* context = avcodec_alloc_context3(codec);
    if (!context)
        return "[CH264Filter]: Can't allocate video_context!";
    const int opened = avcodec_open2(context, codec, nullptr);
    avcodec_free_context(&context);
    if (opened < 0)
        return "[CH264Filter]: Can't open video codec!";
    if (const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG)) {
        AVCodecContext* encoderContext = avcodec_alloc_context3(encoder);
        avcodec_free_context(&encoderContext);
    }
    return nullptr;
}

}  // namespace

std::atomic<int> CH264Filter::instanceCount_{0};

CH264Filter::CH264Filter(int option) : option_(option), pending_(CODEC_H264, kMaxPending)
{
    flags_ = 0;
    ++instanceCount_;
    // Process-wide logging set-up runs once, whatever the number of filters.
    ZOR::FrameworkLog::initialise();
    logger_ = log4cplus::Logger::getInstance("CH264Filter");
    logger_.setLogLevel(log4cplus::INFO_LOG_LEVEL);
    buildTable();

    // FFmpeg must be able to decode what the filter cuts. Opening a decoder
    // costs tens of milliseconds, and the answer holds for the process: the
    // codecs are checked once.
    static const char* const kCodecProblem = codecProblem();
    if (kCodecProblem) {
        --instanceCount_;
        throw std::runtime_error(kCodecProblem);
    }
}

CH264Filter::~CH264Filter()
{
    const int left = --instanceCount_;
    std::printf("CH264Filter Instances remain%d\n", left);
    std::fflush(stdout);
}

int CH264Filter::type()
{
    return CODEC_H264;
}

void CH264Filter::buildTable()
{
    const Emit N = Emit::NONE, K = Emit::KEY, T = Emit::TAKE;
    auto cell = [this](H264ParserState from, int nal, Transition t) { table_[from][nal] = t; };
    // name, emit, clear, parameter sets, needs parameter sets, queue kind, next
    cell(UNKNOWN, kNalSlice, {"UNKNOWN_to_UNKNOWN", N, false, false, false, kDrop, UNKNOWN});
    cell(UNKNOWN, kNalIdrSlice, {"UNKNOWN_to_IDR", N, false, true, true, 0, IDR});
    cell(UNKNOWN, kNalSequenceParameterSet, {"UNKNOWN_to_SPS", N, true, false, false, 0, SPS});
    cell(UNKNOWN, kNalPictureParameterSet, {"UNKNOWN_to_UNKNOWN", N, false, false, false, kDrop, UNKNOWN});

    cell(SPS, kNalSlice, {"SPS_to_UNKNOWN", N, false, false, false, kDrop, UNKNOWN});
    cell(SPS, kNalIdrSlice, {"SPS_to_UNKNOWN", N, false, false, false, kDrop, UNKNOWN});
    cell(SPS, kNalSequenceParameterSet, {"SPS_to_UNKNOWN", N, false, false, false, kDrop, UNKNOWN});
    cell(SPS, kNalPictureParameterSet, {"SPS_to_PPS", N, false, false, false, 0, PPS});

    cell(PPS, kNalSlice, {"PPS_to_PPS", N, false, false, false, kDrop, PPS});
    cell(PPS, kNalIdrSlice, {"PPS_to_IDR", N, false, false, false, 0, IDR});
    cell(PPS, kNalSequenceParameterSet, {"PPS_to_SPS", N, true, false, false, 0, SPS});
    cell(PPS, kNalPictureParameterSet, {"PPS_to_PPS", N, false, false, false, kDrop, PPS});

    cell(IDR, kNalSlice, {"IDR_to_DIFF", K, false, false, false, FRAME_PREDICTED, DIFF});
    cell(IDR, kNalIdrSlice, {"IDR_to_IDR", N, false, false, false, FRAME_KEY, IDR});
    cell(IDR, kNalSequenceParameterSet, {"IDR_to_RESET_SPS", K, false, false, false, 0, RESET_SPS});
    // The next picture of a stream of IDR pictures (parameter sets in the
    // session description only): the pending key frame goes, a new one begins.
    cell(IDR, kIdrPictureStart, {"IDR_to_NEW_IDR", K, false, true, false, FRAME_KEY, IDR});
    cell(IDR, kNalAccessUnitDelimiter, {"IDR_to_IDR_DELIMITED", K, false, false, false, kDrop, IDR});

    cell(DIFF, kNalSlice, {"DIFF_to_DIFF", T, false, false, false, FRAME_PREDICTED, DIFF});
    cell(DIFF, kNalIdrSlice, {"DIFF_to_IDR", T, false, true, false, 0, IDR});
    cell(DIFF, kNalSequenceParameterSet, {"DIFF_to_RESET_SPS", T, false, false, false, 0, RESET_SPS});
    cell(DIFF, kNalAccessUnitDelimiter, {"DIFF_to_DIFF_DELIMITED", T, false, false, false, kDrop, DIFF});

    cell(RESET_SPS, kNalSlice, {"RESET_SPS_to_DIFF", N, false, false, false, kDrop, DIFF});
    cell(RESET_SPS, kNalIdrSlice, {"RESET_SPS_to_IDR", N, false, false, false, kDrop, IDR});
    cell(RESET_SPS, kNalSequenceParameterSet, {"RESET_SPS_to_RESET_SPS", N, true, false, false, 0, RESET_SPS});
    cell(RESET_SPS, kNalPictureParameterSet, {"RESET_SPS_to_RESET_PPS", N, false, false, false, 0, RESET_PPS});

    cell(RESET_PPS, kNalSlice, {"RESET_PPS_to_IDR", N, false, false, false, FRAME_KEY, IDR});
    cell(RESET_PPS, kNalIdrSlice, {"RESET_PPS_to_IDR", N, false, false, false, FRAME_KEY, IDR});
    cell(RESET_PPS, kNalSequenceParameterSet, {"RESET_PPS_to_RESET_SPS", N, true, false, false, 0, RESET_SPS});
    cell(RESET_PPS, kNalPictureParameterSet, {"RESET_PPS_to_RESET_PPS", N, false, false, false, kDrop, RESET_PPS});
}

boost::shared_ptr<Frame> CH264Filter::process(const char* bytes, int count, int& consumed, timeval time)
{
    flags_ |= PROGRESS_START;
    previous_ = state_;
    consumed = count > 0 ? count : 0;
    // An empty unit has no type to read; a unit past the cap is not kept.
    if (!bytes || count <= 0 || count > kMaxUnit) {
        flags_ |= PROGRESS_END;
        return FramePtr();
    }
    const std::uint8_t* unit = reinterpret_cast<const std::uint8_t*>(bytes);

    const Transition* cell = transitionFor(unit, count);
    if (!cell) {
        // IGNORE_PKT: consumed, no frame, the state stays.
        state_ = previous_;
        flags_ |= PROGRESS_END;
        return FramePtr();
    }
    const Transition& t = *cell;
    FramePtr result;
    if (t.emit == Emit::KEY)
        result = key();
    else if (t.emit == Emit::TAKE)
        result = take();
    if (t.clear)
        pending_.clear();
    if (t.needsParameterSets && !hasParameterSets()) {
        state_ = UNKNOWN;
    } else {
        if (t.parameterSets && hasParameterSets()) {
            queue(sps_.data(), static_cast<int>(sps_.size()), 0, time);
            queue(pps_.data(), static_cast<int>(pps_.size()), 0, time);
        }
        if (t.queueKind != kDrop)
            queue(unit, count, t.queueKind, time);
        state_ = t.next;
    }
    flags_ |= kTransitionRan;
    return result;
}

const CH264Filter::Transition* CH264Filter::transitionFor(const std::uint8_t* unit, int count)
{
    const auto& cells = table_[state_];
    const int nal = unit[0] & kNalTypeMask;
    // An IDR slice that begins a picture after another picture's slices (or
    // after a delimiter brought them out).
    if (nal == kNalIdrSlice && beginsPicture(unit, count) && (pending_.empty() || pendingHoldsSlice())) {
        const auto start = cells.find(kIdrPictureStart);
        if (start != cells.end())
            return &start->second;
    }
    // A delimiter ends a picture only where one is pending.
    if (nal == kNalAccessUnitDelimiter && !pendingHoldsSlice())
        return nullptr;
    const auto found = cells.find(nal);
    return found == cells.end() ? nullptr : &found->second;
}

bool CH264Filter::pendingHoldsSlice() const
{
    for (const FramePtr& unit : pending_.units()) {
        const int nal = unit->data()[PendingUnits::kStartCodeLength] & kNalTypeMask;
        if (nal == kNalSlice || nal == kNalIdrSlice)
            return true;
    }
    return false;
}

void CH264Filter::queue(const std::uint8_t* unit, int length, int kind, timeval time)
{
    if (pending_.queue(unit, static_cast<std::size_t>(length), kind, frameTime(time)) || refusalLogged_)
        return;
    refusalLogged_ = true;
    LOG4CPLUS_WARN(logger_, "A unit of " << length << " bytes would take the pending frame past " << kMaxPending
                                         << " bytes and is dropped");
}

FramePtr CH264Filter::key()
{
    if (pending_.empty())
        return FramePtr();
    flags_ |= PROGRESS_DELIVERED | PROGRESS_ALLOCATED;
    refusalLogged_ = false;
    return pending_.join(pending_.units().front()->time());
}

FramePtr CH264Filter::take()
{
    if (pending_.empty())
        return FramePtr();
    flags_ |= PROGRESS_DELIVERED | PROGRESS_ALLOCATED;
    refusalLogged_ = false;
    return pending_.takeFirst();
}

bool CH264Filter::decodeParameterSet(const std::string& text, int nalType, std::vector<std::uint8_t>& out)
{
    if (text.size() < 2 || text.size() > static_cast<std::size_t>(kMaxUnit))
        return false;
    std::vector<std::uint8_t> decoded(text.size());
    const int length = av_base64_decode(decoded.data(), text.c_str(), static_cast<int>(text.size()) - 1);
    if (length < 1 || (decoded[0] & kNalTypeMask) != nalType)
        return false;
    decoded.resize(static_cast<std::size_t>(length));
    out.swap(decoded);
    return true;
}

void CH264Filter::setSpropParameterSets(const char* text)
{
    if (!text)
        return;
    const std::string all(text);
    std::vector<std::string> pieces;
    std::size_t from = 0;
    while (pieces.size() < 2 && from <= all.size()) {
        std::size_t comma = all.find(',', from);
        if (comma == std::string::npos)
            comma = all.size();
        if (comma > from)
            pieces.push_back(all.substr(from, comma - from));
        from = comma + 1;
    }
    if (pieces.size() < 2)
        return;
    std::vector<std::uint8_t> sps, pps;
    if (!decodeParameterSet(pieces[0], kNalSequenceParameterSet, sps) ||
        !decodeParameterSet(pieces[1], kNalPictureParameterSet, pps))
        return;
    sps_.swap(sps);
    pps_.swap(pps);
}
