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

// One stream of the session and where its units go.
struct CZORRTSPClient::Feed {
    MemorySinkPtr sink;
    int codec = AV_CODEC_ID_NONE;
    bool audio = false;
    bool synchronised = false;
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
    raw->interrupt_callback.callback = &RtspInterrupt::check;
    raw->interrupt_callback.opaque = &interrupt;
    interrupt.setDeadline(kRequestTimeout);

    AVDictionary* options = nullptr;
    av_dict_set(&options, "rtsp_transport", tcp_ ? "tcp" : "udp", 0);
    av_dict_set(&options, "user_agent", kApplicationName, 0);
    raw->max_delay = kReorderingThreshold;
    // The RTP sockets keep the library's receive buffer (384 KiB, above the
    // 100000 bytes a camera needs at least): a smaller one loses the packets
    // of large key pictures.
    int opened = avformat_open_input(&raw, secretUrl().c_str(), nullptr, &options);
    av_dict_free(&options);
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
        if (feed.audio) {
            anyAudio = true;
            if (!audioSink)
                audioSink = MemorySink::createNew(audio_ ? audioTarget_ : BufferPtr(), range_, signal, kMaxUnit);
            feed.sink = audioSink;
        } else {
            if (!videoSink)
                videoSink = MemorySink::createNew(video_, range_, signal, kMaxUnit);
            feed.sink = videoSink;
        }
        LOG4CPLUS_INFO(logger_, "Created MemorySink \"" << av_get_media_type_string(parameters->codec_type) << "/"
                                                       << avcodec_get_name(parameters->codec_id) << "\"");
        deliverConfiguration(feed, parameters->extradata, parameters->extradata_size);
    }
    if (feeds.empty()) {
        LOG4CPLUS_WARN(logger_, "This session has no media subsessions (i.e., \"m=\" lines)");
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
            break;
        }
        if (read < 0) {
            if (signal->setIfRunning(STOP_PACKETS_STOPPED))
                LOG4CPLUS_WARN(logger_, "The RTSP session ended on an error: " << errorText(read));
            break;
        }
        if (!signal->isRunning()) {
            // The library hands out what its parsers held when a stop
            // interrupted it: the session is over, it is not delivered.
            av_packet_unref(packet.get());
            break;
        }
        if (packet->stream_index >= 0 && static_cast<std::size_t>(packet->stream_index) < feeds.size()) {
            Feed& feed = feeds[packet->stream_index];
            const AVProducerReferenceTime* sender = senderTime(packet.get());
            timeval time = wallClock();
            if (sender) {
                feed.synchronised = true;
                IAbstractBuffer::toTimeval(sender->wallclock, &time);
            }
            if (!resynced && feed.synchronised)
                resynced = resynchronise(feeds, anyAudio && audio_);
            deliver(feed, packet->data, packet->size, time);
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

void CZORRTSPClient::deliver(const Feed& feed, const std::uint8_t* bytes, int size, const timeval& time)
{
    if (!bytes || size <= 0)
        return;
    if (feed.codec != AV_CODEC_ID_H264) {
        feed.sink->deliver(reinterpret_cast<const char*>(bytes), size, time);
        return;
    }
    AnnexBUnits::split(bytes, static_cast<std::size_t>(size), [&](const std::uint8_t* unit, std::size_t length) {
        feed.sink->deliver(reinterpret_cast<const char*>(unit), static_cast<int>(length), time);
    });
}

}  // namespace ZOR
