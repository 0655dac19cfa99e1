#include "Gop.h"

#include <algorithm>
#include <cstring>

#include <boost/date_time/posix_time/posix_time_io.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include "Codes.h"
#include "FrameworkLog.h"
#include "PictureCopier.h"
#include "PictureLimit.h"
#include "VideoDecoder.h"

namespace ZOR_Player {

using boost::posix_time::ptime;

namespace {

bool isVideo(const FramePtr& f)
{
    return f && f->kind() != FRAME_END_OF_FILE && f->kind() != FRAME_G711 && f->kind() != FRAME_G726 &&
           f->kind() != FRAME_LPCM && f->length() > 0;
}

}  // namespace

Gop::Gop() : cursor_(pictures_.end()), shown_(pictures_.end()), logger_(log4cplus::Logger::getInstance("Gop")) {}

Gop::~Gop() = default;

void Gop::SetKeyFrame(const FramePtr& frame)
{
    std::lock_guard<std::mutex> lock(mutex_);
    key_ = frame;
}

void Gop::SetPredecessor(const GopPtr& before)
{
    std::lock_guard<std::mutex> lock(mutex_);
    predecessor_ = before;
}

bool Gop::Follows(const GopPtr& before)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return before && predecessor_.lock() == before;
}

void Gop::AddFrame(const FramePtr& frame)
{
    std::lock_guard<std::mutex> lock(mutex_);
    frames_.push_back(frame);
}

void Gop::BeginArriving()
{
    std::lock_guard<std::mutex> lock(mutex_);
    arriving_ = true;
}

void Gop::EndArriving()
{
    std::lock_guard<std::mutex> lock(mutex_);
    arriving_ = false;
}

bool Gop::Arriving()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return arriving_;
}

bool Gop::Growing()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return growing_;
}

bool Gop::CanGrow()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return growing_ && (!arriving_ || frames_.size() + 1 > grownFrom_);
}

void Gop::Close()
{
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
}

bool Gop::IsClosed()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return closed_;
}

int Gop::Status()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

bool Gop::IsDecoded()
{
    return Status() != NOT_DECODED;
}

bool Gop::IsCorrupt()
{
    return Status() == CORRUPT;
}

bool Gop::TailPending()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return tailPending_;
}

bool Gop::KeyOnly()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return (keyOnly_ || partial_) && status_ != NOT_DECODED;
}

ptime Gop::KeyTime()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return key_ ? key_->time() : ptime();
}

ptime Gop::LastFrameTime()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (!frames_.empty())
        return frames_.back()->time();
    return key_ ? key_->time() : ptime();
}

FramePtr Gop::KeyFrame()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return key_;
}

std::vector<FramePtr> Gop::Frames()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
}

std::size_t Gop::EncodedBytes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::size_t bytes = key_ ? static_cast<std::size_t>(key_->size()) : 0;
    for (const FramePtr& f : frames_)
        bytes += static_cast<std::size_t>(f->size());
    return bytes;
}

std::size_t Gop::DecodedBytes()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return decodedBytes_;
}

int Gop::FrameInterval()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return interval_;
}

ptime Gop::CurrentPictureTime()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return cursor_ == pictures_.end() ? ptime() : cursor_->first;
}

ptime Gop::NextPictureTime()
{
    const ptime current = CurrentPictureTime();
    std::lock_guard<std::mutex> lock(mutex_);
    ptime next = current.is_special() ? ptime() : current + boost::posix_time::milliseconds(interval_);
    if (cursor_ != pictures_.end()) {
        auto after = std::next(cursor_);
        if (after != pictures_.end())
            next = after->first;
    }
    return next;
}

int Gop::NextPictureDelta()
{
    const ptime current = CurrentPictureTime();
    const ptime next = NextPictureTime();
    if (current.is_special() || next.is_special())
        return FrameInterval();
    return static_cast<int>((next - current).total_milliseconds());
}

ptime Gop::ShownPictureTime()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return shown_ == pictures_.end() ? ptime() : shown_->first;
}

void Gop::ReleasePictures()
{
    std::lock_guard<std::mutex> lock(mutex_);
    resumeAfter_ = forward_ && shown_ != pictures_.end() ? shown_->first : ptime();
    pictures_.clear();
    cursor_ = shown_ = pictures_.end();
    status_ = NOT_DECODED;
    keyOnly_ = false;
    partial_ = false;
    tailPending_ = false;
    decodedBytes_ = 0;
    ++decode_;
}

namespace {

std::size_t pictureBytes(const AVFrame* picture)
{
    const int size =
        av_image_get_buffer_size(static_cast<AVPixelFormat>(picture->format), picture->width, picture->height, 1);
    return static_cast<std::size_t>(std::max(size, 0));
}

// Mean milliseconds a frame takes, from the key frame (first) to the last.
std::int64_t meanGapMs(const std::vector<FramePtr>& frames)
{
    const std::int64_t span = (frames.back()->time() - frames.front()->time()).total_milliseconds();
    return span / static_cast<std::int64_t>(frames.size());
}

}  // namespace

void Gop::TailDone(std::uint64_t decode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (decode == decode_)
        tailPending_ = false;
}

void Gop::AddLate(const ptime& time, const ZOR::CAVFramePtr& picture, std::uint64_t decode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (decode != decode_ || status_ == NOT_DECODED || status_ == CORRUPT)
        return;
    const auto [at, added] = pictures_.emplace(time, picture);
    if (!added)
        return;
    decodedBytes_ += pictureBytes(picture->picture());
    // Played forward to its last picture so far: the step after it shows
    // this one rather than finding the group used up.
    if (forward_ && cursor_ == pictures_.end() && shown_ != pictures_.end() && shown_->first < time)
        cursor_ = at;
}

// One decode: the pictures kept so far and what bounds them.
struct Gop::Decoding {
    Decoding(const ptime& k, PictureCopier* c, const std::function<bool(std::size_t)>& r) : key(k), base(k), copier(c), room(r) {}
    ptime key;
    ptime base;  // packet times count from it
    PictureCopier* copier;  // set whenever there is a decoder
    std::function<bool(std::size_t)> room;
    PictureMap pictures;
    std::size_t bytes = 0;
    bool full = false;     // room refused a picture: nothing more is kept
    bool refused = false;  // a picture too large was refused (logged once)
    // Pictures before the key picture belong to the chain's open group, and
    // with allLate every picture does.
    GopPtr late;
    std::uint64_t lateDecode = 0;
    bool allLate = false;
    // Frames the decoder took and pictures of this group it gave back: fewer
    // pictures means some are held back.
    std::size_t sent = 0;
    std::size_t received = 0;
};

void Gop::RefuseSize(Decoding& decoding, int width, int height)
{
    if (!decoding.refused)
        LOG4CPLUS_WARN(logger_, "picture of " << width << "x" << height << " refused: larger than "
                                              << PictureLimit::kMaxSide << " a side (group at " << decoding.key
                                              << ")");
    decoding.refused = true;
}

bool Gop::Feed(AVCodecContext* context, AVPacket* packet, AVFrame* work, Decoding& decoding)
{
    auto receive = [&] {
        while (avcodec_receive_frame(context, work) >= 0) {
            const std::int64_t pts = work->pts != AV_NOPTS_VALUE ? work->pts : work->best_effort_timestamp;
            const bool fits = PictureLimit::Fits(work->width, work->height);
            if (!fits)
                RefuseSize(decoding, work->width, work->height);
            const ptime time = decoding.base + boost::posix_time::microseconds(pts);
            const bool late = decoding.late && (decoding.allLate || time < decoding.key);
            if (!late)
                ++decoding.received;
            AVFrame* copy = fits && (late || !decoding.full) && pts != AV_NOPTS_VALUE ? decoding.copier->Copy(work) : nullptr;
            av_frame_unref(work);
            if (!copy)
                continue;
            if (late) {
                decoding.late->AddLate(time, ZOR::CAVFramePtr(new ZOR::CAVFrame(copy, time)), decoding.lateDecode);
                continue;
            }
            const std::size_t grown = decoding.bytes + pictureBytes(copy);
            // The group keeps its first picture whatever the room: without it
            // there would be nothing to show.
            if (decoding.room && !decoding.room(grown) && !decoding.pictures.empty()) {
                decoding.full = true;
                av_frame_free(&copy);
                continue;
            }
            if (owner_)
                owner_->PictureDecoded();
            // A second picture with the same time is not kept.
            if (decoding.pictures.emplace(time, ZOR::CAVFramePtr(new ZOR::CAVFrame(copy, time))).second)
                decoding.bytes = grown;
        }
    };
    int sent = avcodec_send_packet(context, packet);
    if (sent == AVERROR(EAGAIN)) {
        // The decoder wants its output read before it takes more input.
        receive();
        sent = avcodec_send_packet(context, packet);
    }
    if (sent < 0 && sent != AVERROR_EOF)
        FBLOG_INFO("decoder failure" << sent);
    receive();
    return sent >= 0 || (!packet && sent == AVERROR_EOF);
}

bool Gop::feedFrames(AVCodecContext* context, AVPacket* packet, AVFrame* work, Decoding& decoding, PictureLimit& limit,
                     const std::vector<FramePtr>& frames, std::size_t from, const std::function<bool()>& cancelled,
                     bool* stopped)
{
    *stopped = false;
    for (std::size_t i = from; i < frames.size(); ++i) {
        const FramePtr& f = frames[i];
        if (!isVideo(f) || f->time().is_special())
            continue;
        // The decoder may read past the payload: the padding must be zero.
        std::memset(f->data() + f->length(), 0, Frame::kPadding);
        int width = 0, height = 0;
        if (limit.Announced(f->data(), f->length(), &width, &height) && !PictureLimit::Fits(width, height)) {
            // Refused before the decoder allocates for it.
            RefuseSize(decoding, width, height);
            if (i == 0)
                return false;
            continue;
        }
        packet->data = f->data();
        packet->size = f->length();
        packet->pts = (f->time() - decoding.base).total_microseconds();
        packet->dts = AV_NOPTS_VALUE;
        const bool taken = Feed(context, packet, work, decoding);
        if (taken)
            ++decoding.sent;
        if (!taken && i == 0)
            return false;
        if (!taken)
            FBLOG_INFO("no Difference Frame generated " << decoding.key);
        if (decoding.full)
            break;
        if (cancelled && cancelled()) {
            *stopped = true;
            break;
        }
    }
    return true;
}

// A decode of the whole group in one call: what it decodes and how it went.
struct Gop::Whole {
    std::vector<FramePtr> frames;  // the key frame first
    bool keyOnly = false;
    bool arriving = false;         // frames were still arriving when it began
    DecodeChain* chain = nullptr;  // the run it belongs to; none without a decoder
    bool keyRefused = false;
    bool stopped = false;          // cancelled between two frames
    bool leftOpen = false;         // the decoder holds its last pictures for the next group
};

bool Gop::framesLocked(std::vector<FramePtr>& frames, bool all)
{
    if (!key_ || key_->time().is_special()) {
        status_ = CORRUPT;
        return false;
    }
    frames.push_back(key_);
    if (all)
        frames.insert(frames.end(), frames_.begin(), frames_.end());
    return true;
}

void Gop::corruptLocked()
{
    pictures_.clear();
    decodedBytes_ = 0;
    status_ = CORRUPT;
    cursor_ = shown_ = pictures_.end();
}

bool Gop::joinRun(const GopDecoding& with, DecodeChain* chain, bool keyOnly)
{
    if (!chain)
        return false;
    const bool continues = chain->open && !keyOnly && Follows(chain->open) && !chain->open->Growing();
    if (!continues)
        EndChain(with);
    return continues;
}

void Gop::takeRun(DecodeChain* chain, bool continues, Decoding& decoding)
{
    if (!chain)
        return;
    if (continues) {
        decoding.base = chain->base;
        decoding.late = chain->open;
        decoding.lateDecode = chain->decode;
    }
    chain->open.reset();
}

void Gop::openRun(DecodeChain* chain, std::uint64_t decode, const ptime& base)
{
    chain->open = shared_from_this();
    chain->decode = decode;
    chain->base = base;
}

bool Gop::endSending(AVCodecContext* context, DecodeChain* chain, AVFrame* work, Decoding& decoding, bool keyOut)
{
    const bool leftOpen = keyOut && chain && chain->keepOpen && chain->keepOpen(shared_from_this());
    if (!leftOpen) {
        Feed(context, nullptr, work, decoding);
        avcodec_flush_buffers(context);
    }
    return leftOpen;
}

int Gop::Decode(const GopDecoding& with, const std::function<bool()>& cancelled,
                const std::function<bool(std::size_t)>& room)
{
    const bool canGrow = with.chain && with.decoder && with.copier && with.decoder->Context();
    Whole whole;
    whole.keyOnly = with.keyFramesOnly;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        whole.arriving = arriving_;
        if (canGrow && (growing_ || (arriving_ && status_ == NOT_DECODED && !whole.keyOnly))) {
            lock.unlock();
            return grow(with, cancelled, room);
        }
        if (status_ != NOT_DECODED)
            return 1;
        interval_ = kDefaultInterval;
        if (!framesLocked(whole.frames, !whole.keyOnly))
            return 1;
    }
    const ptime key = whole.frames.front()->time();

    AVCodecContext* context = with.decoder && with.copier ? with.decoder->Context() : nullptr;
    whole.chain = context ? with.chain : nullptr;
    // A run goes on only with the group that followed its open one in the
    // stream, played whole.
    const bool continues = joinRun(with, whole.chain, whole.keyOnly);
    Decoding decoding(key, with.copier, room);
    takeRun(whole.chain, continues, decoding);
    feedWhole(context, whole, decoding, cancelled);
    // The group before it has all its pictures now: a group's frames push out
    // what the decoder held back.
    if (decoding.late)
        decoding.late->TailDone(decoding.lateDecode);
    if (whole.stopped)
        return 1;
    if (decoding.full)
        LOG4CPLUS_WARN(logger_, "group at " << key << ": " << decoding.pictures.size()
                                            << " pictures kept, the rest would exceed the decoded-picture budget");
    keepWhole(whole, decoding);
    return 1;
}

void Gop::feedWhole(AVCodecContext* context, Whole& whole, Decoding& decoding, const std::function<bool()>& cancelled)
{
    AVPacket* packet = av_packet_alloc();
    AVFrame* work = av_frame_alloc();
    whole.keyRefused = !context || !packet || !work;
    if (!whole.keyRefused) {
        PictureLimit limit(context->codec_id);
        whole.keyRefused =
            !feedFrames(context, packet, work, decoding, limit, whole.frames, 0, cancelled, &whole.stopped);
    }
    if (whole.stopped) {
        avcodec_flush_buffers(context);
    } else if (context && packet && work) {
        // The decoder holds back pictures for reordering: unless the next group
        // pushes them out, they are drained now or the group would lose its last
        // pictures. Left open only once the key picture is out: without it the
        // group could not be played yet.
        const bool keyOut = !whole.keyOnly && !whole.keyRefused && !decoding.full &&
                            decoding.pictures.count(decoding.key) > 0;
        whole.leftOpen = endSending(context, whole.chain, work, decoding, keyOut);
    }
    av_packet_free(&packet);
    av_frame_free(&work);
}

void Gop::keepWhole(const Whole& whole, Decoding& decoding)
{
    const ptime key = decoding.key;
    std::lock_guard<std::mutex> lock(mutex_);
    ++decode_;
    if (whole.keyRefused || decoding.pictures.find(key) == decoding.pictures.end()) {
        FBLOG_INFO("No Keyframe generated " << key);
        corruptLocked();
        return;
    }
    pictures_.swap(decoding.pictures);
    decodedBytes_ = decoding.bytes;
    status_ = KEY_DECODED;
    // From the key frame alone, or from the frames arrived so far: decoded
    // again to play every picture.
    keyOnly_ = whole.keyOnly && (!frames_.empty() || whole.arriving);
    partial_ = !whole.keyOnly && whole.arriving;
    if (!whole.keyOnly && whole.frames.size() > 1) {
        interval_ = static_cast<int>(meanGapMs(whole.frames));
        status_ = DECODED;
    }
    // Decoded again while its pictures were played forward: playback goes
    // on after the one it showed last.
    cursor_ = resumeAfter_.is_special() ? pictures_.begin() : pictures_.upper_bound(resumeAfter_);
    shown_ = resumeAfter_.is_special() ? pictures_.end() : pictures_.find(resumeAfter_);
    forward_ = true;
    tailPending_ = whole.leftOpen && decoding.received < decoding.sent;
    if (whole.leftOpen)
        openRun(whole.chain, decode_, decoding.base);
}

// A decode as the frames arrive, across calls.
struct Gop::Growth {
    Growth(const ptime& key, PictureCopier* copier, AVCodecID codec)
        : decoding(key, copier, std::function<bool(std::size_t)>()), limit(codec)
    {
    }
    Decoding decoding;
    PictureLimit limit;  // reads the sizes the frames announce from the key frame on
    std::size_t sent = 0;      // frames given to the decoder (the key frame counts)
    std::uint64_t decode = 0;  // the decode its pictures belong to
    bool fresh = false;        // the run began with it: the decoder held nothing before its key frame
    bool keyOut = false;       // its key picture joined the group
    bool tailDone = false;     // the group before it in the run has all its pictures
    bool restart = false;      // drained for its key picture: the next call begins again at the key frame
};

void Gop::publish(Decoding& decoding, std::uint64_t decode)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (decode != decode_) {
        decoding.pictures.clear();
        return;
    }
    for (const auto& [time, picture] : decoding.pictures)
        if (pictures_.emplace(time, picture).second)
            decodedBytes_ += pictureBytes(picture->picture());
    decoding.pictures.clear();
    decoding.bytes = decodedBytes_;
    if (status_ == NOT_DECODED && pictures_.count(decoding.key) > 0)
        status_ = DECODED;
    // Played forward to the last picture so far: the next step shows the
    // first of these.
    if (forward_ && cursor_ == pictures_.end() && !pictures_.empty()) {
        if (shown_ != pictures_.end())
            cursor_ = std::next(shown_);
        else if (!resumeAfter_.is_special())
            cursor_ = pictures_.upper_bound(resumeAfter_);
        else
            cursor_ = pictures_.begin();
    }
}

void Gop::endGrowth(bool whole)
{
    growth_.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    growing_ = false;
    partial_ = !whole && status_ != NOT_DECODED && status_ != CORRUPT;
    if (whole && status_ != CORRUPT && key_ && pictures_.count(key_->time()) == 0) {
        FBLOG_INFO("No Keyframe generated " << key_->time());
        corruptLocked();
    }
}

// One call of a growing decode: the frames arrived so far and how sending
// them went.
struct Gop::GrowPass {
    std::vector<FramePtr> frames;  // the key frame first
    ptime key;
    bool whole = false;            // all arrived
    std::uint64_t decodeNow = 0;   // the group's decode when the call began
    bool keyTaken = false;
    bool ended = false;            // stopped, the key frame refused or nothing more kept
    bool leftOpen = false;         // all sent, the decoder holds its last pictures for the next group
};

int Gop::grow(const GopDecoding& with, const std::function<bool()>& cancelled,
              const std::function<bool(std::size_t)>& room)
{
    DecodeChain* chain = with.chain;
    const GopPtr self = shared_from_this();
    GrowPass pass;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!framesLocked(pass.frames, true)) {
            growing_ = false;
            return 1;
        }
        pass.key = key_->time();
        pass.whole = !arriving_;
        grownFrom_ = pass.frames.size();
        pass.decodeNow = decode_;
    }
    if (growth_ && ((!growth_->restart && chain->open != self) || growth_->decode != pass.decodeNow)) {
        // Its pictures were let go, or the decoder went on with another
        // group: what it held of this one is of no use any more.
        if (chain->open == self)
            EndChain(with);
        endGrowth(false);
        return 1;
    }
    startGrowth(with, pass.key);
    growth_->decoding.room = room;
    sendGrowth(with.decoder->Context(), chain, pass, cancelled);
    keepGrowth(pass);
    settleGrowth(chain, pass);
    return 1;
}

void Gop::startGrowth(const GopDecoding& with, const ptime& key)
{
    DecodeChain* chain = with.chain;
    if (growth_) {
        if (growth_->restart) {
            // Begins again at the key frame in the emptied decoder (see sendGrowth).
            if (chain->open)
                EndChain(with);
            growth_->restart = false;
        }
        return;
    }
    const bool continues = joinRun(with, chain, false);
    growth_.reset(new Growth(key, with.copier, with.decoder->Context()->codec_id));
    takeRun(chain, continues, growth_->decoding);
    growth_->fresh = !continues;
    std::lock_guard<std::mutex> lock(mutex_);
    ++decode_;
    growth_->decode = decode_;
    growing_ = true;
    pictures_.clear();
    cursor_ = shown_ = pictures_.end();
    forward_ = true;
    keyOnly_ = partial_ = tailPending_ = false;
    decodedBytes_ = 0;
    interval_ = kDefaultInterval;
}

void Gop::sendGrowth(AVCodecContext* context, DecodeChain* chain, GrowPass& pass,
                     const std::function<bool()>& cancelled)
{
    Growth& g = *growth_;
    Decoding& d = g.decoding;
    AVPacket* packet = av_packet_alloc();
    AVFrame* work = av_frame_alloc();
    bool stopped = false;
    pass.keyTaken =
        packet && work && feedFrames(context, packet, work, d, g.limit, pass.frames, g.sent, cancelled, &stopped);
    g.sent = pass.frames.size();
    pass.ended = stopped || !pass.keyTaken || d.full;
    if (!pass.ended && !pass.whole && !g.keyOut && g.fresh && d.pictures.count(pass.key) == 0) {
        // The key picture is still held for reordering: drained now, it goes
        // up at once, and the decoder begins again at the key frame with the
        // frames to come (the key picture it gives again is not kept twice).
        Feed(context, nullptr, work, d);
        for (auto it = d.pictures.begin(); it != d.pictures.end();)
            it = it->first == pass.key ? std::next(it) : d.pictures.erase(it);
        avcodec_flush_buffers(context);
        g.sent = 0;
        d.sent = d.received = 0;
        g.restart = true;
    } else if (!pass.ended && pass.whole) {
        // All arrived: the group ends as a whole decode does.
        pass.leftOpen = endSending(context, chain, work, d, g.keyOut || d.pictures.count(pass.key) > 0);
    } else if (pass.ended) {
        avcodec_flush_buffers(context);
    }
    av_packet_free(&packet);
    av_frame_free(&work);
}

void Gop::keepGrowth(const GrowPass& pass)
{
    Growth& g = *growth_;
    Decoding& d = g.decoding;
    if (!pass.keyTaken) {
        d.pictures.clear();
        FBLOG_INFO("No Keyframe generated " << pass.key);
        std::lock_guard<std::mutex> lock(mutex_);
        corruptLocked();
    }
    publish(d, g.decode);
    g.keyOut = g.keyOut || Status() == DECODED;
    // Pictures of its own coming out: those of the group before it are out.
    if (d.late && !g.tailDone && (g.keyOut || pass.ended || pass.whole)) {
        d.late->TailDone(d.lateDecode);
        g.tailDone = true;
    }
    if (d.full)
        LOG4CPLUS_WARN(logger_, "group at " << pass.key << ": pictures so far kept, more would exceed the decoded-picture budget");
    // The budget's check belongs to this call.
    d.room = nullptr;
}

void Gop::settleGrowth(DecodeChain* chain, const GrowPass& pass)
{
    const std::size_t sent = growth_->decoding.sent, received = growth_->decoding.received;
    const bool restarted = growth_->restart;
    const std::uint64_t decode = growth_->decode;
    const ptime base = growth_->decoding.base;  // they end with the growth
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (pass.frames.size() > 1)
            interval_ = std::max(1, static_cast<int>(meanGapMs(pass.frames)));
    }
    if (pass.ended || pass.whole) {
        const bool sentAll = pass.whole && !pass.ended;
        endGrowth(sentAll);
        std::lock_guard<std::mutex> lock(mutex_);
        if (sentAll && status_ != CORRUPT) {
            status_ = pass.frames.size() > 1 ? DECODED : KEY_DECODED;
            tailPending_ = pass.leftOpen && received < sent;
        }
    }
    if (pass.leftOpen || (!pass.ended && !pass.whole && !restarted))
        openRun(chain, decode, base);
}

void Gop::EndChain(const GopDecoding& with)
{
    DecodeChain* chain = with.chain;
    AVCodecContext* context = with.decoder && with.copier ? with.decoder->Context() : nullptr;
    if (!chain || !chain->open)
        return;
    GopPtr open;
    open.swap(chain->open);
    if (open->growth_) {
        // A group growing as its frames arrive gives its growing up: the
        // group before it gets what the decoder held of its own, the growing
        // group keeps the pictures it has (every one before the last in
        // display order), not those drained now, which may leave a gap.
        Decoding& decoding = open->growth_->decoding;
        decoding.room = nullptr;
        AVFrame* work = context ? av_frame_alloc() : nullptr;
        if (work) {
            open->Feed(context, nullptr, work, decoding);
            av_frame_free(&work);
        }
        decoding.pictures.clear();
        if (context)
            avcodec_flush_buffers(context);
        if (decoding.late && !open->growth_->tailDone)
            decoding.late->TailDone(decoding.lateDecode);
        open->endGrowth(false);
        return;
    }
    if (!context) {
        open->TailDone(chain->decode);
        return;
    }
    AVFrame* work = av_frame_alloc();
    if (work) {
        const std::function<bool(std::size_t)> anyRoom;
        Decoding decoding(open->KeyTime(), with.copier, anyRoom);
        decoding.base = chain->base;
        decoding.late = open;
        decoding.lateDecode = chain->decode;
        decoding.allLate = true;
        open->Feed(context, nullptr, work, decoding);
        av_frame_free(&work);
    }
    avcodec_flush_buffers(context);
    open->TailDone(chain->decode);
}

void Gop::Rewind()
{
    std::lock_guard<std::mutex> lock(mutex_);
    resumeAfter_ = ptime();
    cursor_ = pictures_.begin();
    shown_ = pictures_.end();
    forward_ = true;
}

void Gop::ToEnd()
{
    std::lock_guard<std::mutex> lock(mutex_);
    resumeAfter_ = ptime();
    cursor_ = pictures_.empty() ? pictures_.end() : std::prev(pictures_.end());
    shown_ = pictures_.end();
    forward_ = false;
}

ptime Gop::StepTarget(int n, bool forward, bool fresh)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (pictures_.empty())
        return ptime();
    auto it = fresh ? (forward ? pictures_.begin() : std::prev(pictures_.end())) : cursor_;
    if (it == pictures_.end()) {
        // Played forward to the last picture so far with more to come: the
        // next one is that of the first frame after it in display order.
        // While frames still arrive, the one due next may not be here yet:
        // it comes at most the smallest gap between two frames later.
        if (fresh || !forward || n != 1 || shown_ == pictures_.end() || !(tailPending_ || growing_ || partial_))
            return ptime();
        const ptime after = shown_->first;
        ptime next;
        std::vector<ptime> times{key_->time()};
        for (const FramePtr& f : frames_)
            times.push_back(f->time());
        std::sort(times.begin(), times.end());
        boost::posix_time::time_duration gap;
        for (std::size_t i = 1; i < times.size(); ++i) {
            const auto d = times[i] - times[i - 1];
            if (d > boost::posix_time::time_duration() && (gap.is_zero() || d < gap))
                gap = d;
        }
        const auto later = std::upper_bound(times.begin(), times.end(), after);
        if (later != times.end())
            next = *later;
        if (arriving_ && !gap.is_zero() && (next.is_special() || after + gap < next))
            next = after + gap;
        return next;
    }
    if (!fresh && !forward && it == pictures_.begin() && shown_ == pictures_.begin())
        return ptime();
    for (; n >= 2; --n) {
        if (forward) {
            if (std::next(it) == pictures_.end())
                break;
            ++it;
        } else {
            if (it == pictures_.begin())
                break;
            --it;
        }
    }
    return it->first;
}

void Gop::SeekTo(const ptime& t, bool forward)
{
    std::lock_guard<std::mutex> lock(mutex_);
    resumeAfter_ = ptime();
    shown_ = pictures_.end();
    forward_ = forward;
    if (pictures_.empty()) {
        cursor_ = pictures_.end();
        return;
    }
    if (forward) {
        cursor_ = pictures_.lower_bound(t);
        if (cursor_ == pictures_.end())
            cursor_ = std::prev(pictures_.end());
    } else {
        cursor_ = pictures_.upper_bound(t);
        if (cursor_ != pictures_.begin())
            --cursor_;
    }
}

void Gop::Show(PictureMap::iterator picture, ZOR::CAVFramePtr& shown)
{
    shown_ = picture;
    shown = picture->second;
}

int Gop::StepForward(int n, ZOR::CAVFramePtr& picture)
{
    picture.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    if (!forward_ && shown_ != pictures_.end())
        cursor_ = std::next(shown_);  // turned round: continue after the picture on screen
    forward_ = true;
    // Skip n - 1 pictures, but never past the last one without showing it.
    auto to = cursor_;
    while (n >= 2 && to != pictures_.end() && std::next(to) != pictures_.end()) {
        ++to;
        --n;
    }
    // A step of several pictures that would end short at the last one so far
    // waits for the rest of the group: the picture it shows is further on.
    const bool more = tailPending_ || growing_ || partial_;
    if (n >= 2 && more)
        return PENDING;
    cursor_ = to;
    if (cursor_ != pictures_.end()) {
        Show(cursor_, picture);
        ++cursor_;
    }
    if (cursor_ != pictures_.end())
        return MORE;
    return more ? PENDING : USED_UP;
}

int Gop::StepBackward(int n, ZOR::CAVFramePtr& picture)
{
    picture.reset();
    std::lock_guard<std::mutex> lock(mutex_);
    if (pictures_.empty())
        return USED_UP;
    if (forward_ && shown_ != pictures_.end()) {
        // Turned round: continue before the picture on screen.
        forward_ = false;
        if (shown_ == pictures_.begin()) {
            cursor_ = pictures_.begin();
            return USED_UP;
        }
        cursor_ = std::prev(shown_);
    }
    forward_ = false;
    if (cursor_ == pictures_.end())
        cursor_ = std::prev(pictures_.end());
    if (cursor_ == pictures_.begin() && shown_ == pictures_.begin())
        return USED_UP;  // the first picture is on screen already
    if (cursor_ == pictures_.begin()) {
        Show(cursor_, picture);
        return USED_UP;
    }
    while (n >= 2 && cursor_ != pictures_.begin()) {
        --cursor_;
        --n;
    }
    if (cursor_ == pictures_.begin()) {
        Show(cursor_, picture);
        return USED_UP;
    }
    Show(cursor_, picture);
    --cursor_;
    return MORE;
}

ZOR::CAVFramePtr Gop::CurrentPicture()
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (status_ == NOT_DECODED || pictures_.empty())
        return ZOR::CAVFramePtr();
    return cursor_ == pictures_.end() ? pictures_.begin()->second : cursor_->second;
}

std::vector<ZOR::CAVFramePtr> Gop::Pictures()
{
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ZOR::CAVFramePtr> out;
    out.reserve(pictures_.size());
    for (const auto& p : pictures_)
        out.push_back(p.second);
    return out;
}

}  // namespace ZOR_Player
