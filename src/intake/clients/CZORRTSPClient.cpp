#include "CZORRTSPClient.h"

#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <exception>
#include <iomanip>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <vector>

#include <log4cplus/loggingmacros.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include "AnnexBUnits.h"
#include "MemorySink.h"
#include "RtpUnits.h"
#include "UrlText.h"

namespace ZOR {

// Answers libavformat's interrupt callback for one session: a stop (the
// signal leaving the running state, which the video sink's watchdog also
// does) interrupts every wait; so does a passed deadline. While the session
// is closed, only the closing deadline counts, so that the TEARDOWN of a
// stopped session is still written.
class RtspInterrupt {
public:
    explicit RtspInterrupt(StopSignalPtr signal) : signal_(std::move(signal)) {}

    static int check(void* opaque) noexcept
    {
        try {
            return static_cast<RtspInterrupt*>(opaque)->interrupted() ? 1 : 0;
        } catch (...) {
            return 1;
        }
    }

    void setDeadline(long ms)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        deadline_ = Clock::now() + std::chrono::milliseconds(ms);
        hasDeadline_ = true;
    }
    void clearDeadline()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        hasDeadline_ = false;
    }
    void beginClosing(long ms)
    {
        setDeadline(ms);
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }

private:
    typedef std::chrono::steady_clock Clock;

    bool interrupted()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (hasDeadline_ && Clock::now() >= deadline_)
            return true;
        return !closing_ && !signal_->isRunning();
    }

    StopSignalPtr signal_;
    std::mutex mutex_;
    Clock::time_point deadline_;
    bool hasDeadline_ = false;
    bool closing_ = false;
};

namespace {

// RFC 3986 unreserved characters stand for themselves in the URL's user
// part; every other byte is percent-encoded.
bool unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

std::string encodeUserInfo(const std::string& value)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (unsigned char c : value) {
        if (unreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0f];
        }
    }
    return out;
}

// 00 00 01: the start code in front of every MPEG-4 header.
constexpr int kStartCodeLength = 3;
// An AudioSpecificConfig is a few bytes; more is not one (bytes).
constexpr int kMaxAudioConfiguration = 64;

std::string errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

timeval wallClock()
{
    timeval now{};
    gettimeofday(&now, nullptr);
    return now;
}

// The sender's wall-clock time of a packet once RTCP has tied its stream to
// it (libavformat's producer reference time); null otherwise.
const AVProducerReferenceTime* senderTime(const AVPacket* packet)
{
    std::size_t size = 0;
    const std::uint8_t* data = av_packet_get_side_data(packet, AV_PKT_DATA_PRFT, &size);
    if (!data || size < sizeof(AVProducerReferenceTime))
        return nullptr;
    return reinterpret_cast<const AVProducerReferenceTime*>(data);
}

// Frees the format context.
struct ContextCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

// The library's own log stays below its debug level: its request trace
// would show the Authorization header.
void quietLibrary()
{
    if (av_log_get_level() > AV_LOG_INFO)
        av_log_set_level(AV_LOG_INFO);
}

}  // namespace

// One stream of the session and where its units go: a stream without a
// sink (one of a kind no target takes) is read and dropped.
struct CZORRTSPClient::Feed {
    MemorySinkPtr sink;
    int codec = AV_CODEC_ID_NONE;
    bool audio = false;
    bool synchronised = false;
    // H.264 and MPEG-4 video: their units put together from the packets.
    std::unique_ptr<RtpUnits> units;
};

// Ends a session whatever way it leaves: the sinks stop (the end of the
// video is the end of the session: 30001 unless a stop or a failure came
// first), then the library closes it, sending TEARDOWN within the closing
// budget.
struct CZORRTSPClient::SessionEnd {
    MemorySinkPtr& video;
    MemorySinkPtr& audio;
    RtspInterrupt& interrupt;
    std::unique_ptr<AVFormatContext, ContextCloser>& context;

    ~SessionEnd()
    {
        for (MemorySinkPtr* sink : {&video, &audio}) {
            try {
                if (*sink)
                    (*sink)->stopPlaying();
            } catch (...) {
                // A watchdog that cannot be joined ends with the process.
            }
        }
        try {
            interrupt.beginClosing(kTeardownBudget);
        } catch (...) {
        }
        context.reset();
    }
};

CZORRTSPClient::CZORRTSPClient() : logger_(log4cplus::Logger::getInstance("CZORRTSPClient"))
{
    quietLibrary();
}

CZORRTSPClient::~CZORRTSPClient() = default;

void CZORRTSPClient::setHost(const std::string& host, int port)
{
    host_ = host;
    port_ = port;
}

void CZORRTSPClient::setCredentials(const std::string& user, const std::string& password)
{
    user_ = user;
    password_ = password;
}

void CZORRTSPClient::prepare(const std::string& transport, const std::string& path, int)
{
    path_ = path;
    if (transport == "TCP")
        tcp_ = true;
}

int CZORRTSPClient::start(StopSignalPtr, BufferPtr, bool)
{
    return RESULT_ERROR;
}

int CZORRTSPClient::runVariant(StopSignalPtr, BufferPtr, TimeRange*, bool)
{
    return RESULT_ERROR;
}

BufferPtr CZORRTSPClient::getDataCallback()
{
    return video_;
}

bool CZORRTSPClient::getFlag()
{
    return audio_.load();
}

void CZORRTSPClient::stop() {}

std::string CZORRTSPClient::url() const
{
    return "rtsp://" + UrlText::urlHost(host_) + ":" + std::to_string(port_) + "/" + path_;
}

std::string CZORRTSPClient::secretUrl() const
{
    std::string userPart;
    if (!user_.empty() || !password_.empty())
        userPart = encodeUserInfo(user_) + ":" + encodeUserInfo(password_) + "@";
    return "rtsp://" + userPart + UrlText::urlHost(host_) + ":" + std::to_string(port_) + "/" + path_;
}

int CZORRTSPClient::runWithCallback(StopSignalPtr signal, BufferPtr video, TimeRange* range, BufferPtr audio)
{
    audioTarget_ = std::move(audio);
    return run(std::move(signal), std::move(video), range, true);
}

int CZORRTSPClient::run(StopSignalPtr signal, BufferPtr video, TimeRange* range, bool audio)
{
    if (!signal) {
        signal.reset(new StopSignal());
        signal->Reset();
    }
    stopSignal_ = signal;
    video_ = std::move(video);
    audio_ = audio;
    if (range && range != &range_)
        range_ = *range;
    try {
        setStatus(session(signal));
    } catch (const std::exception& e) {
        LOG4CPLUS_WARN(logger_, "The RTSP session failed: " << e.what());
        signal->setIfRunning(STOP_PACKETS_STOPPED);
        setStatus(signal->getState() == STOP_REQUESTED ? RESULT_ENDED : RESULT_COMPLETE);
    }
    return RESULT_NOTHING;
}

namespace {

int outcomeOf(const StopSignalPtr& signal)
{
    return signal->getState() == STOP_REQUESTED ? RESULT_ENDED : RESULT_COMPLETE;
}

}  // namespace

int CZORRTSPClient::session(const StopSignalPtr& signal)
{
    if (!UrlText::validHost(host_) || !UrlText::validPort(port_)) {
        LOG4CPLUS_WARN(logger_, "Failed to create  ZORRTSPClient: the camera's host or port is not valid");
        return RESULT_CONNECT_FAILED;
    }
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        LOG4CPLUS_WARN(logger_, "Failed to create  ZORRTSPClient: out of memory");
        return RESULT_CONNECT_FAILED;
    }
    RtspInterrupt interrupt(signal);
    interrupt.setDeadline(kRequestTimeout);
    // Only what a target takes is set up: the video, and the sound when
    // there is somewhere for it to go. A camera that refuses the sound (its
    // audio switched off) is asked again for the video alone, within the
    // same set-up time.
    bool withAudio = audio_ && audioTarget_;
    int opened = open(&raw, interrupt, withAudio);
    if (opened < 0 && withAudio && signal->isRunning() && retryWithoutSound(opened)) {
        LOG4CPLUS_INFO(logger_, "The camera did not set up the session with sound (" << errorText(opened)
                                                                                    << "); asking for the video alone");
        withAudio = false;
        raw = avformat_alloc_context();
        opened = raw ? open(&raw, interrupt, false) : AVERROR(ENOMEM);
    }
    if (opened < 0) {
        // avformat_open_input has freed the context.
        if (signal->setIfRunning(STOP_PACKETS_STOPPED))
            LOG4CPLUS_WARN(logger_, "The RTSP session with " << url() << " could not be set up: " << errorText(opened));
        return outcomeOf(signal);
    }
    std::unique_ptr<AVFormatContext, ContextCloser> context(raw);
    interrupt.clearDeadline();
    LOG4CPLUS_INFO(logger_, "Opened URL \"" << url() << "\" with " << context->nb_streams << " streams over "
                                            << (tcp_ ? "TCP" : "UDP"));

    std::vector<Feed> feeds(context->nb_streams);
    MemorySinkPtr videoSink;
    MemorySinkPtr audioSink;
    bool anyAudio = false;
    std::unique_ptr<SessionEnd> end(new SessionEnd{videoSink, audioSink, interrupt, context});
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* parameters = context->streams[i]->codecpar;
        Feed& feed = feeds[i];
        feed.codec = parameters->codec_id;
        feed.audio = parameters->codec_type == AVMEDIA_TYPE_AUDIO;
        const char* kind = av_get_media_type_string(parameters->codec_type);
        if (feed.audio && withAudio) {
            anyAudio = true;
            if (!audioSink)
                audioSink = MemorySink::createNew(audioTarget_, range_, signal, kMaxUnit);
            feed.sink = audioSink;
        } else if (parameters->codec_type == AVMEDIA_TYPE_VIDEO) {
            if (!videoSink)
                videoSink = MemorySink::createNew(video_, range_, signal, kMaxUnit);
            feed.sink = videoSink;
            if (feed.codec == AV_CODEC_ID_H264)
                feed.units.reset(new RtpUnits(RtpUnits::NAL_UNITS, kMaxUnit));
            else if (feed.codec == AV_CODEC_ID_MPEG4)
                feed.units.reset(new RtpUnits(RtpUnits::FRAMES, kMaxUnit));
        } else {
            // Metadata and the like: neither a filter nor the watchdog sees it.
            LOG4CPLUS_INFO(logger_, "The stream \"" << (kind ? kind : "unknown") << "/"
                                                    << avcodec_get_name(parameters->codec_id) << "\" is not used");
            continue;
        }
        LOG4CPLUS_INFO(logger_, "Created MemorySink \"" << (kind ? kind : "unknown") << "/"
                                                       << avcodec_get_name(parameters->codec_id) << "\"");
        deliverConfiguration(feed, parameters->extradata, parameters->extradata_size);
    }
    if (!videoSink) {
        LOG4CPLUS_WARN(logger_, "This session has no video subsession (i.e., \"m=video\" line)");
        signal->setIfRunning(STOP_PACKETS_STOPPED);
    }
    if (videoSink)
        videoSink->startWatchdog();

    std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
    if (!packet)
        signal->setIfRunning(STOP_PACKETS_STOPPED);
    bool resynced = false;
    if (signal->isRunning())
        LOG4CPLUS_INFO(logger_, "Started playing session");
    while (signal->isRunning()) {
        int read = av_read_frame(context.get(), packet.get());
        if (read == AVERROR(EAGAIN) || read == AVERROR(ETIMEDOUT))
            continue;  // a quiet stretch: the video sink's watchdog judges silence
        if (read == AVERROR_EOF) {
            LOG4CPLUS_INFO(logger_, "The camera ended the stream");
            for (Feed& feed : feeds)
                finish(feed);
            break;
        }
        if (read < 0) {
            if (signal->setIfRunning(STOP_PACKETS_STOPPED))
                LOG4CPLUS_WARN(logger_, "The RTSP session ended on an error: " << errorText(read));
            break;
        }
        if (!signal->isRunning()) {
            // The session is over: what came with the stop is not delivered.
            av_packet_unref(packet.get());
            break;
        }
        if (packet->stream_index >= 0 && static_cast<std::size_t>(packet->stream_index) < feeds.size() &&
            feeds[packet->stream_index].sink) {
            Feed& feed = feeds[packet->stream_index];
            const AVProducerReferenceTime* sender = senderTime(packet.get());
            timeval time = wallClock();
            if (sender) {
                feed.synchronised = true;
                IAbstractBuffer::toTimeval(sender->wallclock, &time);
            }
            if (!resynced && feed.synchronised)
                resynced = resynchronise(feeds, anyAudio && audio_);
            deliver(feed, packet->data, packet->size, packet->pts, time);
        }
        av_packet_unref(packet.get());
    }

    // The session ends as the guard goes, before the outcome is read.
    end.reset();
    return outcomeOf(signal);
}

bool CZORRTSPClient::resynchronise(const std::vector<Feed>& feeds, bool withAudio)
{
    bool video = false;
    bool audio = !withAudio;
    for (const Feed& feed : feeds) {
        if (feed.synchronised && feed.audio)
            audio = true;
        if (feed.synchronised && !feed.audio)
            video = true;
    }
    if (!video || !audio)
        return false;
    timeval now = wallClock();
    LOG4CPLUS_INFO(logger_, "Synchronized data packets have begun arriving ["
                                << now.tv_sec << std::setw(3) << std::setfill('0') << now.tv_usec / 1000 << "]");
    if (video_) {
        try {
            video_->resyncTime();
        } catch (const std::exception& e) {
            LOG4CPLUS_WARN(logger_, "Re-basing the video times failed: " << e.what());
        }
    }
    return true;
}

void CZORRTSPClient::deliverConfiguration(const Feed& feed, const std::uint8_t* bytes, int size)
{
    if (!bytes || size <= 0)
        return;
    if (feed.codec == AV_CODEC_ID_H264) {
        std::string text = AnnexBUnits::parameterSetText(bytes, static_cast<std::size_t>(size));
        FilterPtr filter = video_ ? video_->getFilter() : FilterPtr();
        if (text.empty() || !filter)
            return;
        try {
            filter->setSpropParameterSets(text.c_str());
        } catch (const std::exception& e) {
            LOG4CPLUS_WARN(logger_, "The video filter refused the stream's parameter sets: " << e.what());
        }
    } else if (feed.codec == AV_CODEC_ID_MPEG4) {
        // The decoded "config" of the session description: video object
        // headers, each behind a start code.
        if (size < kStartCodeLength || bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 1) {
            LOG4CPLUS_INFO(logger_, "The stream's MPEG-4 configuration is not a header and is skipped");
            return;
        }
        feed.sink->deliver(reinterpret_cast<const char*>(bytes), size, wallClock());
    } else if (feed.audio && feed.codec == AV_CODEC_ID_AAC) {
        // Raw AAC does not decode without its AudioSpecificConfig: it goes
        // ahead of the payloads as a block the audio filter marks.
        FilterPtr filter = audioTarget_ ? audioTarget_->getFilter() : FilterPtr();
        if (!filter || !audio_ || size > kMaxAudioConfiguration)
            return;
        filter->expectAudioConfiguration();
        feed.sink->deliver(reinterpret_cast<const char*>(bytes), size, wallClock());
    }
}

void CZORRTSPClient::deliver(const Feed& feed, const std::uint8_t* bytes, int size, std::int64_t streamTime,
                             const timeval& time)
{
    if (!bytes || size <= 0 || !feed.sink)
        return;
    if (!feed.units) {
        feed.sink->deliver(reinterpret_cast<const char*>(bytes), size, time);
        return;
    }
    feed.units->add(bytes, static_cast<std::size_t>(size), streamTime, time, unitHandler(feed));
}

void CZORRTSPClient::finish(const Feed& feed)
{
    if (feed.units && feed.sink)
        feed.units->flush(unitHandler(feed));
}

RtpUnits::Handler CZORRTSPClient::unitHandler(const Feed& feed)
{
    MemorySink* sink = feed.sink.get();
    return [sink](const std::uint8_t* unit, std::size_t length, const timeval& time) {
        sink->deliver(reinterpret_cast<const char*>(unit), static_cast<int>(length), time);
    };
}

int CZORRTSPClient::open(AVFormatContext** context, RtspInterrupt& interrupt, bool withAudio)
{
    (*context)->interrupt_callback.callback = &RtspInterrupt::check;
    (*context)->interrupt_callback.opaque = &interrupt;
    (*context)->max_delay = kReorderingThreshold;
    // The library's parsers stay out: they would hold a unit that never
    // ends (an H.264 fragment without its end) without bound. The units
    // are put together here (RtpUnits), under the unit limit.
    (*context)->flags |= AVFMT_FLAG_NOPARSE;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", tcp_ ? "tcp" : "udp", 0);
    av_dict_set(&options, "user_agent", kApplicationName, 0);
    av_dict_set(&options, "allowed_media_types", withAudio ? "video+audio" : "video", 0);
    // The RTP sockets keep the library's receive buffer (384 KiB, above the
    // 100000 bytes a camera needs at least): a smaller one loses the packets
    // of large key pictures.
    const int opened = avformat_open_input(context, secretUrl().c_str(), nullptr, &options);
    av_dict_free(&options);
    return opened;
}

bool CZORRTSPClient::retryWithoutSound(int error)
{
    // A stop, a passed deadline, a camera that is not there or a login that
    // is refused fails without the sound just as well.
    return error != AVERROR_EXIT && error != AVERROR(ETIMEDOUT) && error != AVERROR(ECONNREFUSED) &&
           error != AVERROR_HTTP_UNAUTHORIZED && error != AVERROR(ENOMEM);
}

}  // namespace ZOR
