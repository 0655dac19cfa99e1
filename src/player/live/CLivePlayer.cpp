#include "CLivePlayer.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <stdexcept>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <log4cplus/loggingmacros.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
}

#include "Codes.h"
#include "PictureLimit.h"
#include "Placeholder.h"
#include "PluginWindow.h"
#include "ThreadName.h"
#include "Timing.h"

namespace ZOR_Player {

namespace {

// The live player's logger.
const char* const kLogger = "CLivePlayerWin";

const boost::posix_time::ptime kEpoch(boost::gregorian::date(1970, 1, 1));

// An H.264 frame as the filter cuts it: 00 00 01, then a NAL unit whose
// header's low five bits give its type.
constexpr int kStartCodeBytes = 3;
constexpr std::uint8_t kNalTypeMask = 0x1F;
constexpr int kNalSlice = 1;
constexpr int kNalIdrSlice = 5;
// A slice header's first_mb_in_slice (Exp-Golomb) is 0 exactly when the
// first bit after the NAL unit header is set.
constexpr std::uint8_t kFirstMacroblockZero = 0x80;

// Whether an H.264 frame begins a picture: a slice whose first macroblock is
// 0, or anything that is not a slice (a key frame begins with its parameter
// sets). A later slice of a picture does not, whatever time it carries.
bool beginsPicture(const Frame& frame)
{
    const std::uint8_t* bytes = frame.data();
    const int length = frame.length();
    if (!bytes || length <= kStartCodeBytes)
        return true;
    const int nal = bytes[kStartCodeBytes] & kNalTypeMask;
    if (nal != kNalSlice && nal != kNalIdrSlice)
        return true;
    return length <= kStartCodeBytes + 1 || (bytes[kStartCodeBytes + 1] & kFirstMacroblockZero) != 0;
}

std::chrono::milliseconds scaled(long nominalMs)
{
    return std::chrono::milliseconds(ZOR::Timing::ms(nominalMs));
}

// The bytes of the decoded sound (16-bit at the output rate) of a time.
std::uint32_t SoundBytes(std::int64_t us)
{
    constexpr std::int64_t kBytesPerSecond = LiveAudioDecoder::kOutputRate * 2;
    if (us <= 0)
        return 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(us / 1000 * kBytesPerSecond / 1000 & ~std::int64_t(1),
                                                             std::numeric_limits<std::uint32_t>::max() - 1));
}

std::size_t pictureBytes(const AVFrame* picture)
{
    const int size =
        av_image_get_buffer_size(static_cast<AVPixelFormat>(picture->format), picture->width, picture->height, 1);
    return static_cast<std::size_t>(std::max(size, 0));
}

PictureCopier::Geometry geometryOf(const AVFrame* picture)
{
    return {picture->width, picture->height, static_cast<AVPixelFormat>(picture->format)};
}

}  // namespace

CLivePlayer::CLivePlayer(const boost::shared_ptr<PlayerEventSink>& plugin, std::string name, int backendId)
    : PlayerBase(plugin, std::move(name), backendId, kLogger)
{
}

CLivePlayer::CLivePlayer(const boost::shared_ptr<PlayerEventSink>& plugin, std::string name, const VideoPtr& display)
    : PlayerBase(plugin, std::move(name), display, kLogger)
{
}

CLivePlayer::~CLivePlayer()
{
    StopRecord(false);
    Stop();
    display_->CloseAPI();
    std::lock_guard<std::mutex> lock(decodeMutex_);
    decoder_.Close();
    av_frame_free(&workFrames_[0]);
    av_frame_free(&workFrames_[1]);
}

// ---- controls ---------------------------------------------------------------

void CLivePlayer::SetWindow(FB::PluginWindow* window)
{
    if (window)
        display_->SetWindowHandle(window->getWindow());
}

void CLivePlayer::Init(int x, int y, int width, int height, int codecId, const char* audioCodec, bool, int fps, int)
{
    {
        AudioParamsPtr params(new AUDIOCODECPARAMS);
        if (!LiveAudioDecoder::OpenAudioDecoder(audioCodec, *params))
            params.reset();
        std::lock_guard<std::mutex> lock(audioMutex_);
        audio_.Reset(params);
    }
    targetDepth_ = LivePacing::TargetDepth(fps, targetDepth_);
    codecId_ = codecId;
    {
        std::lock_guard<std::mutex> lock(areaMutex_);
        area_ = PlayerDisplay::AreaOf(x, y, width, height);
    }
    {
        std::lock_guard<std::mutex> lock(decodeMutex_);
        // A second Init frees what the first made; the copier's geometry
        // comes from the new context's first picture.
        decoder_.Open(codecId, false);
        picturePool_->Attach(decoder_.Context());
        copier_.Reset();
        av_frame_free(&workFrames_[0]);
        av_frame_free(&workFrames_[1]);
        workFrames_[0] = av_frame_alloc();
        workFrames_[1] = av_frame_alloc();
        ++generation_;
        if (!workFrames_[0] || !workFrames_[1])
            throw std::runtime_error("CLivePlayerWin :  Can't allocate Decoder Frames");
    }
    // The display waits for a picture of the new context before it is
    // configured; what was queued for the old one goes.
    {
        std::lock_guard<std::mutex> lock(readyMutex_);
        firstPicture_ = false;
    }
    configured_ = false;
    {
        std::lock_guard<std::mutex> lock(frames_.mutex);
        frames_.slots.fill(FramePtr());
        frames_.read = frames_.write = frames_.count = 0;
        frames_.condition.notify_all();
    }
    std::lock_guard<std::mutex> lock(pictures_.mutex);
    pictures_.slots.fill(ZOR::CAVFramePtr());
    pictures_.sizes.fill(0);
    pictures_.read = pictures_.write = pictures_.count = 0;
    pictures_.bytes = 0;
}

void CLivePlayer::ClearScreen() {}
void CLivePlayer::Snapshot() {}
void CLivePlayer::StopRecord(bool) {}
void CLivePlayer::SetVolume(int volume)
{
    // Kept for every later connection: a connection starts at the page's
    // volume, whenever the page set it.
    std::lock_guard<std::mutex> lock(volumeMutex_);
    pageVolume_ = std::max(volume, 0);
    if (audioOutput_)
        audioOutput_->SetVolume(volume);
}

bool CLivePlayer::StartRecord()
{
    return true;
}

bool CLivePlayer::Seek(int)
{
    return false;
}

int CLivePlayer::Refresh()
{
    if (configured_ && !stopRequest_ && display_->HasBackend())
        display_->Backend()->Redraw();
    return 0;
}

void CLivePlayer::Redraw()
{
    fullScreen_ = true;
}

// ---- lifecycle --------------------------------------------------------------

bool CLivePlayer::stopped()
{
    std::lock_guard<std::mutex> lock(stopMutex_);
    return stopRequest_;
}

void CLivePlayer::requestStop()
{
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopRequest_ = true;
        stopCondition_.notify_all();
    }
    // Each waiter tests the request under its own lock: taking the lock
    // before waking it means none misses it.
    {
        std::lock_guard<std::mutex> lock(readyMutex_);
        readyCondition_.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(frames_.mutex);
        frames_.condition.notify_all();
    }
    {
        std::lock_guard<std::mutex> lock(audioFrames_.mutex);
        audioFrames_.condition.notify_all();
    }
    std::lock_guard<std::mutex> lock(pictures_.mutex);
    pictures_.condition.notify_all();
}

void CLivePlayer::waitUnlessStopped(long nominalMs)
{
    std::unique_lock<std::mutex> lock(stopMutex_);
    stopCondition_.wait_for(lock, scaled(nominalMs), [this] { return stopRequest_.load(); });
}

void CLivePlayer::joinThreads()
{
    // The display thread first (it starts the audio decoder thread), then
    // the decoders.
    for (std::thread* thread : {&displayThread_, &decoderThread_, &audioThread_}) {
        if (!thread->joinable())
            continue;
        // The player released on one of its own threads: that thread is
        // ending; it is let go rather than joined by itself.
        if (thread->get_id() == std::this_thread::get_id())
            thread->detach();
        else
            thread->join();
    }
}

bool CLivePlayer::Start()
{
    std::lock_guard<std::mutex> threads(threadsMutex_);
    if (!stopped())
        return false;
    // Threads of a run ended by Pause are ending on their own.
    joinThreads();
    {
        std::lock_guard<std::mutex> lock(stopMutex_);
        stopRequest_ = false;
    }
    const std::string name = Name();
    threadName_ = name;
    boost::shared_ptr<CLivePlayer> self = shared_from_this();
    auto body = [self](const char* what, void (CLivePlayer::*run)()) {
        try {
            ((*self).*run)();
        } catch (const std::exception& e) {
            LOG4CPLUS_ERROR(self->logger_, what << " thread ended: " << e.what());
        } catch (...) {
            LOG4CPLUS_ERROR(self->logger_, what << " thread ended");
        }
    };
    decoderThread_ = std::thread([body, name] {
        ZOR::ThreadName::setCurrent(name + "::Decoder()");
        body("decoder", &CLivePlayer::Decoder);
    });
    displayThread_ = std::thread([body, name] {
        ZOR::ThreadName::setCurrent(name + "::Run()");
        body("display", &CLivePlayer::Run);
    });
    ZOR::ThreadName::setCurrent(name + "::Main");
    return true;
}

int CLivePlayer::Stop()
{
    // Also when already stopped: threads a Pause let go are joined here.
    requestStop();
    std::lock_guard<std::mutex> threads(threadsMutex_);
    joinThreads();
    return 0;
}

void CLivePlayer::Halt()
{
    Stop();
}

void CLivePlayer::Pause()
{
    requestStop();
}

void CLivePlayer::Play()
{
    if (stopped())
        Start();
}

// ---- intake -----------------------------------------------------------------

int CLivePlayer::PushFrame(boost::shared_ptr<Frame>& frame)
{
    if (!frame || frame->length() <= 0)
        return 0;
    if (frame->kind() >= FRAME_G711) {
        PushAudioFrame(frame);
        return 1;
    }
    if (!frame->time().is_special()) {
        const std::int64_t ms = (frame->time() - kEpoch).total_milliseconds();
        std::lock_guard<std::mutex> lock(pacingMutex_);
        frameInterval_ = pacing_.Arrival(ms);
    }
    PushVideoFrame(frame);
    return 1;
}

void CLivePlayer::PushVideoFrame(const FramePtr& frame)
{
    std::unique_lock<std::mutex> lock(frames_.mutex);
    while (!stopRequest_ && frames_.count >= static_cast<unsigned>(kQueueSlots))
        frames_.condition.wait_for(lock, scaled(kProducerWaitMs));
    if (stopRequest_)
        return;
    frames_.slots[frames_.write] = frame;
    frames_.write = (frames_.write + 1) % kQueueSlots;
    ++frames_.count;
    frames_.condition.notify_all();
}

FramePtr CLivePlayer::PopVideoFrame(long waitMs, bool real)
{
    std::unique_lock<std::mutex> lock(frames_.mutex);
    const auto deadline =
        std::chrono::steady_clock::now() + (real ? std::chrono::milliseconds(waitMs) : scaled(waitMs));
    while (frames_.count == 0) {
        if (stopRequest_ || waitMs <= 0 ||
            frames_.condition.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (frames_.count == 0 || stopRequest_)
                return FramePtr();
        }
    }
    if (stopRequest_)
        return FramePtr();
    FramePtr frame;
    frame.swap(frames_.slots[frames_.read]);
    frames_.read = (frames_.read + 1) % kQueueSlots;
    --frames_.count;
    frames_.condition.notify_all();
    return frame;
}

void CLivePlayer::PushPicture(const ZOR::CAVFramePtr& picture)
{
    const std::size_t bytes = pictureBytes(picture->picture());
    std::lock_guard<std::mutex> lock(pictures_.mutex);
    const bool full = pictures_.count >= static_cast<unsigned>(kQueueSlots) ||
                      (pictures_.count > 0 && pictures_.bytes + bytes > kPictureBudgetBytes);
    if (!full) {
        pictures_.slots[pictures_.write] = picture;
        pictures_.sizes[pictures_.write] = bytes;
        pictures_.bytes += bytes;
        pictures_.write = (pictures_.write + 1) % kQueueSlots;
        ++pictures_.count;
    }
    pictures_.condition.notify_all();
}

ZOR::CAVFramePtr CLivePlayer::PopPicture()
{
    std::unique_lock<std::mutex> lock(pictures_.mutex);
    const auto deadline = std::chrono::steady_clock::now() + scaled(kPictureWaitMs);
    while (pictures_.count == 0) {
        if (stopRequest_ || pictures_.condition.wait_until(lock, deadline) == std::cv_status::timeout) {
            if (pictures_.count == 0 || stopRequest_)
                return ZOR::CAVFramePtr();
        }
    }
    ZOR::CAVFramePtr picture;
    picture.swap(pictures_.slots[pictures_.read]);
    pictures_.bytes -= pictures_.sizes[pictures_.read];
    pictures_.read = (pictures_.read + 1) % kQueueSlots;
    --pictures_.count;
    pictures_.condition.notify_all();
    return picture;
}

void CLivePlayer::PushAudioFrame(const FramePtr& frame)
{
    std::lock_guard<std::mutex> lock(audioFrames_.mutex);
    if (stopRequest_)
        return;
    // The configuration every later frame needs: apart from the frames, so
    // that a full queue never overwrites it.
    if (frame->kind() == FRAME_AUDIO_CONFIG) {
        audioConfiguration_ = frame;
        audioFrames_.condition.notify_one();
        return;
    }
    audioFrames_.slots[audioFrames_.write] = frame;
    audioFrames_.write = (audioFrames_.write + 1) % kQueueSlots;
    // A full queue has just lost its oldest frame.
    if (audioFrames_.count == static_cast<unsigned>(kQueueSlots))
        audioFrames_.read = (audioFrames_.read + 1) % kQueueSlots;
    else
        ++audioFrames_.count;
    audioFrames_.condition.notify_one();
}

FramePtr CLivePlayer::PopAudioFrame()
{
    std::unique_lock<std::mutex> lock(audioFrames_.mutex);
    const auto deadline = std::chrono::steady_clock::now() + scaled(kAudioFrameWaitMs);
    while (audioFrames_.count == 0 && !audioConfiguration_ && !stopRequest_) {
        if (audioFrames_.condition.wait_until(lock, deadline) == std::cv_status::timeout)
            break;
    }
    if (stopRequest_ || audioFrames_.count == 0)
        return FramePtr();
    FramePtr frame;
    frame.swap(audioFrames_.slots[audioFrames_.read]);
    audioFrames_.read = (audioFrames_.read + 1) % kQueueSlots;
    --audioFrames_.count;
    audioFrames_.condition.notify_one();
    return frame;
}

int CLivePlayer::QueuedAudioFrames()
{
    std::lock_guard<std::mutex> lock(audioFrames_.mutex);
    return static_cast<int>(audioFrames_.count);
}

bool CLivePlayer::HasAudioDecoder()
{
    std::lock_guard<std::mutex> lock(audioMutex_);
    return audio_.Params() != nullptr;
}

int CLivePlayer::QueuedFrames()
{
    std::lock_guard<std::mutex> lock(frames_.mutex);
    return static_cast<int>(frames_.count);
}

int CLivePlayer::QueuedPictures()
{
    std::lock_guard<std::mutex> lock(pictures_.mutex);
    return static_cast<int>(pictures_.count);
}

std::size_t CLivePlayer::QueuedPictureBytes()
{
    std::lock_guard<std::mutex> lock(pictures_.mutex);
    return pictures_.bytes;
}

// ---- decoder thread ---------------------------------------------------------

void CLivePlayer::Decoder()
{
    while (!stopped()) {
        if (FramePtr frame = NextPacket())
            DecodeFrame(frame);
    }
}

FramePtr CLivePlayer::NextPacket()
{
    if (seenGeneration_ != generation_) {
        seenGeneration_ = generation_;
        pending_.reset();
        slicesPerPicture_ = {0, 0};
    }
    FramePtr first;
    first.swap(pending_);
    if (!first)
        first = PopVideoFrame(kFrameWaitMs);
    if (!first || codecId_ != CODEC_H264)
        return first;
    // Key pictures (which begin with the parameter sets) may come cut
    // otherwise than the others: each kind has its own count.
    std::size_t& learnt = slicesPerPicture_[first->kind() == FRAME_KEY ? 0 : 1];
    // A slice of a picture decoded already: the count learnt was short.
    if (!beginsPicture(*first))
        learnt = 0;
    std::vector<FramePtr> group{first};
    for (;;) {
        const bool whole = learnt > 0 && group.size() >= learnt;
        FramePtr next = PopVideoFrame(whole ? 0 : kSliceHoldMs, true);
        if (!next) {
            if (stopped())
                return FramePtr();
            // A picture short of the count while the camera pauses: its last
            // slice comes out with the next picture's units, so it is held
            // until then rather than shown with a part concealed.
            if (group.size() < learnt)
                continue;
            // Nothing more came: taken as whole, and as the count unless a
            // picture with more slices was seen.
            learnt = std::max(learnt, group.size());
            break;
        }
        // The slices of a picture are told by their headers, not by their
        // times: a camera's clock may be tied to the sender's in the middle
        // of a picture.
        if (beginsPicture(*next)) {
            // A picture short of the count (a slice lost on the way) leaves
            // it: the next whole one is not cut short.
            pending_ = next;
            learnt = std::max(learnt, group.size());
            break;
        }
        group.push_back(next);
    }
    return group.size() == 1 ? first : Join(group);
}

FramePtr CLivePlayer::Join(const std::vector<FramePtr>& slices)
{
    std::int64_t total = 0;
    for (const FramePtr& s : slices)
        total += s->length();
    if (total > std::numeric_limits<int>::max() - Frame::kPadding)
        return slices.front();
    FramePtr joined = Frame::Create(static_cast<int>(total));
    if (joined->size() == 0)
        return slices.front();
    int kind = slices.front()->kind();
    for (const FramePtr& s : slices) {
        joined->Append(s->data(), s->length());
        if (s->kind() == FRAME_KEY)
            kind = FRAME_KEY;
    }
    joined->setTime(slices.front()->time());
    joined->setKind(kind);
    joined->setType(slices.front()->type());
    return joined;
}

void CLivePlayer::DecodeFrame(const FramePtr& frame)
{
    std::vector<ZOR::CAVFramePtr> decoded;
    bool first = false;
    {
        std::lock_guard<std::mutex> lock(decodeMutex_);
        AVCodecContext* context = decoder_.Context();
        AVFrame* work = workFrames_[0];
        if (!context || !work)
            return;
        AVPacket* packet = av_packet_alloc();
        if (!packet)
            return;
        packet->data = frame->data();
        packet->size = frame->length();
        // The frame's time rides on the packet: a decoder that reorders
        // pictures gives each its own.
        const bool timed = !frame->time().is_special();
        packet->pts = timed ? (frame->time() - kEpoch).total_microseconds() : AV_NOPTS_VALUE;
        auto receive = [&] {
            while (avcodec_receive_frame(context, work) >= 0) {
                if (!PictureLimit::Fits(work->width, work->height)) {
                    av_frame_unref(work);
                    continue;
                }
                const std::int64_t pts = work->pts != AV_NOPTS_VALUE ? work->pts : work->best_effort_timestamp;
                const boost::posix_time::ptime time =
                    pts != AV_NOPTS_VALUE ? kEpoch + boost::posix_time::microseconds(pts) : frame->time();
                AVFrame* copy = copier_.Copy(work);
                av_frame_unref(work);
                if (copy)
                    decoded.push_back(ZOR::CAVFramePtr(new ZOR::CAVFrame(copy, time)));
            }
        };
        int r = avcodec_send_packet(context, packet);
        if (r == AVERROR(EAGAIN)) {
            receive();
            r = avcodec_send_packet(context, packet);
        }
        av_packet_free(&packet);
        if (r < 0) {
            if (const long count = decodeFailures_.note(ZOR::RepeatedLine::Clock::now())) {
                char text[AV_ERROR_MAX_STRING_SIZE] = {0};
                av_strerror(r, text, sizeof text);
                if (count == 1)
                    LOG4CPLUS_WARN(logger_, "decoder failure " << r << ": " << text);
                else
                    LOG4CPLUS_WARN(logger_, "decoder failure " << r << ": " << text << " (" << count
                                                               << " failures since the last such line)");
            }
        }
        receive();
    }
    for (const ZOR::CAVFramePtr& picture : decoded)
        PushPicture(picture);
    if (!decoded.empty()) {
        std::lock_guard<std::mutex> lock(readyMutex_);
        first = !firstPicture_;
        firstPicture_ = true;
        if (first)
            readyCondition_.notify_all();
    }
}

// ---- audio decoder thread ---------------------------------------------------

void CLivePlayer::AudioDecoder()
{
    while (!stopped()) {
        const FramePtr frame = PopAudioFrame();
        // A configuration applies to the frames that follow it; the
        // frames queued with it came from the same session.
        ApplyAudioConfiguration();
        if (!frame)
            continue;
        SoundChunkPtr chunk(new SoundChunk);
        bool decoded;
        boost::posix_time::ptime time = frame->time();
        {
            std::lock_guard<std::mutex> lock(audioMutex_);
            decoded = audio_.DecodeAudio(frame->data(), frame->length(), *chunk);
            // The sound decoded is that of an earlier time.
            if (!time.is_special())
                time -= boost::posix_time::microseconds(audio_.DelayUs());
        }
        if (decoded && !PlaceSound(chunk, time))
            return;
    }
}

void CLivePlayer::ApplyAudioConfiguration()
{
    FramePtr configuration;
    {
        std::lock_guard<std::mutex> lock(audioFrames_.mutex);
        configuration.swap(audioConfiguration_);
    }
    if (!configuration)
        return;
    std::lock_guard<std::mutex> lock(audioMutex_);
    audio_.Configure(configuration->data(), configuration->length());
}

bool CLivePlayer::PlaceSound(const SoundChunkPtr& chunk, const boost::posix_time::ptime& time)
{
    std::int64_t delayUs = 0;
    std::chrono::microseconds backlog(0);
    // Before the first picture shows, for a frame without a time, and with
    // an output that cannot tell when it plays, the sound goes as it comes.
    if (!time.is_special() && soundSync_.PictureDelay(delayUs) && audioOutput_->Backlog(backlog)) {
        const std::int64_t dueUs = (time - kEpoch).total_microseconds() + delayUs;
        for (;;) {
            if (!audioOutput_->Backlog(backlog))
                break;
            const std::int64_t nowUs = LiveSoundSync::NowUs();
            const LiveSoundSync::Placement place = LiveSoundSync::Place(nowUs, nowUs + backlog.count(), dueUs);
            if (place.hold) {
                std::unique_lock<std::mutex> lock(stopMutex_);
                if (stopRequest_)
                    return false;
                stopCondition_.wait_for(lock, std::chrono::milliseconds(kSoundLookMs));
                continue;
            }
            chunk->PrependSilence(SoundBytes(place.silenceUs));
            chunk->DropHead(SoundBytes(place.cutUs));
            break;
        }
    }
    if (chunk->length > 0)
        audioOutput_->PushChunk(chunk);
    return true;
}

// ---- display thread ---------------------------------------------------------

void CLivePlayer::StartAudio()
{
    AudioParamsPtr params;
    {
        std::lock_guard<std::mutex> lock(audioMutex_);
        params = audio_.Params();
    }
    if (!audioOutput_ || !params || audioOn_)
        return;
    // Sound that does not start leaves this connection silent; the
    // pictures go on.
    if (audioOutput_->Init() < 0) {
        LOG4CPLUS_WARN(logger_, "no sound: the audio output does not start");
        return;
    }
    int opened;
    {
        // The audio thread's configuration replaces the context: it is
        // read under the same lock.
        std::lock_guard<std::mutex> lock(audioMutex_);
        opened = audioOutput_->Open(params->context);
    }
    if (opened < 0) {
        audioOutput_->Close();
        LOG4CPLUS_WARN(logger_, "no sound: the audio device does not open");
        return;
    }
    audioOn_ = true;
    soundSync_.Reset();
    {
        // The page's volume, kept from its last SetVolume; silent until it
        // sets one.
        std::lock_guard<std::mutex> lock(volumeMutex_);
        audioOutput_->SetVolume(pageVolume_ < 0 ? 0 : pageVolume_);
    }
    {
        // Under the stop lock: a Stop that has asked for the end finds every
        // thread it must join already made.
        std::lock_guard<std::mutex> lock(stopMutex_);
        if (stopRequest_)
            return;
        if (!audioThread_.joinable()) {
            boost::shared_ptr<CLivePlayer> self = shared_from_this();
            const std::string name = threadName_;
            audioThread_ = std::thread([self, name] {
                ZOR::ThreadName::setCurrent(name + "::AudioDecoder()");
                try {
                    self->AudioDecoder();
                } catch (const std::exception& e) {
                    LOG4CPLUS_ERROR(self->logger_, "audio decoder thread ended: " << e.what());
                } catch (...) {
                    LOG4CPLUS_ERROR(self->logger_, "audio decoder thread ended");
                }
            });
        }
    }
    for (int attempt = 0; attempt < kPlayAttempts && !audioOutput_->Play(); ++attempt)
        waitUnlessStopped(kPlayRetryMs);
}

void CLivePlayer::StopAudio()
{
    if (!audioOn_)
        return;
    audioOn_ = false;
    audioOutput_->Close();
}

int CLivePlayer::Connect()
{
    if (!display_->HasBackend())
        return -1;
    int r = 0;
    if (!display_->Bound()) {
        r = display_->InitAPI();
        if (r < 0)
            return r;
    }
    {
        std::unique_lock<std::mutex> lock(readyMutex_);
        while (!firstPicture_ && !stopped())
            readyCondition_.wait_for(lock, scaled(kReadyWaitMs));
        if (!firstPicture_)
            return r;
    }
    // The pictures' geometry, fixed by the first picture of this context:
    // the display is never configured without a size.
    const PictureCopier::Geometry geometry = copier_.geometry();
    if (!geometry.valid())
        return -1;
    tagRECT area;
    {
        std::lock_guard<std::mutex> lock(areaMutex_);
        area = area_;
    }
    r = display_->Configure(area, geometry);
    if (r < 0)
        return r;
    shownGeometry_ = geometry;
    placeholderShown_ = Placeholder::For(placeholder_, geometry);
    configured_ = true;
    StartAudio();
    return r;
}

int CLivePlayer::Display(const ZOR::CAVFramePtr& picture)
{
    return display_->DisplayImage(picture);
}

void CLivePlayer::ShowOutage()
{
    if (!display_->HasBackend() || !placeholderShown_)
        return;
    // The last picture in the display's own layout, so that the back-end
    // blends the two byte for byte.
    const ZOR::CAVFramePtr last = Placeholder::For(lastPicture_, shownGeometry_);
    display_->Backend()->ScaleImage(shownGeometry_.width, shownGeometry_.height, last, placeholderShown_);
}

void CLivePlayer::Run()
{
    long backoff = kConnectRetryFirstMs;
    while (!stopped()) {
        int retries = kDisplayRetries;
        const int r = Connect();
        if (r < 0 || !configured_) {
            if (r < 0) {
                waitUnlessStopped(backoff);
                backoff = std::min(backoff * 2, kConnectRetryMaxMs);
            }
            display_->CloseAPI();
            continue;
        }
        backoff = kConnectRetryFirstMs;
        int countdown = kOutageMs;
        while (!stopped()) {
            const ZOR::CAVFramePtr picture = PopPicture();
            if (!picture) {
                countdown -= static_cast<int>(kPictureWaitMs);
                if (countdown >= 0)
                    continue;
                countdown = kOutageMs;
                if (outageShown_)
                    continue;
                outageShown_ = true;
                if (disconnectNotify_)
                    ShowOutage();
                else if (Display(lastPicture_) < 0 && --retries < 0)
                    break;
                continue;
            }
            outageShown_ = false;
            countdown = kOutageMs;
            const LivePacing::Step step =
                LivePacing::Take(adjustmentMs_, QueuedPictures(), targetDepth_, frameInterval_);
            adjustmentMs_ = step.adjustmentMs;
            if (step.drop)
                continue;
            if (step.waitMs > 0)
                waitUnlessStopped(step.waitMs);
            if (fullScreen_.exchange(false))
                display_->Redraw();
            // A picture of another context than the display was configured
            // for: the display follows it.
            const PictureCopier::Geometry geometry = geometryOf(picture->picture());
            if (!(geometry == shownGeometry_)) {
                tagRECT area;
                {
                    std::lock_guard<std::mutex> lock(areaMutex_);
                    area = area_;
                }
                if (display_->ConfigAPI(area, geometry) < 0)
                    break;
                shownGeometry_ = geometry;
                placeholderShown_ = Placeholder::For(placeholder_, geometry);
            }
            lastPicture_ = picture;
            if (Display(picture) < 0) {
                if (--retries < 0)
                    break;
            } else if (!picture->time().is_special()) {
                soundSync_.PictureShown((picture->time() - kEpoch).total_microseconds(), LiveSoundSync::NowUs());
            }
        }
        display_->CloseAPI();
        StopAudio();
    }
}

}  // namespace ZOR_Player
