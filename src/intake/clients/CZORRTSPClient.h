#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include <sys/time.h>

#include <log4cplus/logger.h>

#include "IClient.h"
#include "RtpUnits.h"
#include "TimeRange.h"

struct AVFormatContext;

namespace ZOR {

class RtspInterrupt;

// RTSP pull from a camera: OPTIONS, DESCRIBE, SETUP of the streams used and PLAY,
// RTP over UDP (or over the RTSP connection for the transport "TCP"), Basic or
// Digest authentication, user agent "ZORVaultor". The session runs on the
// thread that calls run (the loader thread) until its stop signal leaves the
// running state; the client starts no thread of its own (the video sink's
// no-data watchdog has one).
//
// Streams used: the video, and the audio when the run has an audio target
// (runWithCallback). A camera that refuses the session with audio is asked
// once more for the video alone. Data streams (metadata) are never set up nor
// delivered; no unit but the video's keeps the no-data watchdog quiet.
//
// What reaches the targets, one delivery at a time through a MemorySink:
// - H.264: one NAL unit per delivery, without start code; the stream's
//   parameter sets go to the video filter (setSpropParameterSets) first.
//   Units are put together here from the RTP payloads (fragments, aggregation
//   packets); at most kMaxUnit bytes are held for one, a longer one is
//   dropped whole. A unit is handed on when the next one starts.
// - MPEG-4: the stream's configuration headers first, then one frame each
//   (the packets of one RTP time), under the same limit.
// - JPEG: one whole JPEG picture, headers included.
// - audio (to the audio target of runWithCallback): one payload or access
//   unit each; for AAC the stream's AudioSpecificConfig first, as a block
//   the audio filter is told to expect (expectAudioConfiguration).
// Each delivery carries its presentation time: the sender's clock once RTCP
// has tied it to wall-clock time, the arrival time before. When the video
// (and, with an audio target, the audio) stream is synchronised, the video
// target's resyncTime is called once.
//
// Outcome (getStatus after run): 10005 when the session ended because its
// stop signal was set to 30003, 10011 for any other end, 10008 when the
// session could not be made (a host or port that is none). A session that
// was set up is closed with a TEARDOWN. A failed request sets the
// stop signal to 30002, 20 s without video data to 30001 (both only while it
// still runs; a user's stop is never overwritten).
//
// Secrets: the credentials travel only percent-encoded in the URL handed to
// the RTSP library, whose log is held at its information level (its debug
// trace would show the requests' Authorization); neither they nor that URL
// are printed or logged.
//
// One thread configures and runs a client; any thread may stop the session
// through the stop signal, which it notices within kStopLatency.
class CZORRTSPClient : public virtual IClient {
public:
    // The application name sent as every request's user agent.
    static constexpr const char* kApplicationName = "ZORVaultor";
    // Longest time from a stop (or the watchdog's expiry) to the end of the
    // run's network wait, in milliseconds: the RTSP library asks its
    // interrupt callback at least this often while it waits.
    static constexpr long kStopLatency = 100;
    // Limit of the whole set-up (connect, OPTIONS to PLAY), in milliseconds;
    // a stop ends the wait sooner. Not scaled by Timing: a peer's answer
    // takes what it takes.
    static constexpr long kRequestTimeout = 10000;
    // Time the TEARDOWN of an ended session may take to be written, in
    // milliseconds (it is sent without waiting for the answer).
    static constexpr long kTeardownBudget = 100;
    // Longest wait for a missing RTP packet over UDP before the packets
    // behind it are handed on, in microseconds.
    static constexpr int kReorderingThreshold = 1000000;
    // Longest unit held or handed to a target; a longer one is dropped whole
    // (logged).
    static constexpr int kMaxUnit = 16 << 20;

    CZORRTSPClient();
    ~CZORRTSPClient() override;

    void setHost(const std::string& host, int port) override;
    void setCredentials(const std::string& user, const std::string& password) override;
    // transport: "TCP" (exactly) carries RTP over the RTSP connection; any
    // other text leaves it on UDP. The time-out is not used.
    void prepare(const std::string& transport, const std::string& path, int timeout) override;
    // Answers -9998: an RTSP client has no single transfer.
    int start(StopSignalPtr signal, BufferPtr target, bool synchronous) override;
    // Runs the session on the calling thread (see the class comment); stores
    // the outcome in the status and answers 10000. An empty signal gets a
    // private one (the run then ends only on a failure, an end of stream or
    // silence). range is copied; nothing is enforced with it.
    int run(StopSignalPtr signal, BufferPtr video, TimeRange* range, bool audio) override;
    // run with an audio target: audio streams deliver there.
    int runWithCallback(StopSignalPtr signal, BufferPtr video, TimeRange* range, BufferPtr audio) override;
    // Answers -9998.
    int runVariant(StopSignalPtr signal, BufferPtr video, TimeRange* range, bool audio) override;
    // The video target of the last run.
    BufferPtr getDataCallback() override;
    // The audio flag of the last run.
    bool getFlag() override;
    // Does nothing: a running session is stopped through its stop signal.
    void stop() override;

    bool overTcp() const { return tcp_; }
    // The URL requests go to ("rtsp://" host ":" port "/" path, without
    // credentials).
    std::string url() const;

private:
    struct Feed;
    struct SessionEnd;

    // The session itself; answers the outcome.
    int session(const StopSignalPtr& signal);
    // A stream's parameters from the session description: H.264 parameter
    // sets to the video filter, MPEG-4 configuration through the sink.
    void deliverConfiguration(const Feed& feed, const std::uint8_t* bytes, int size);
    // Opens the session (OPTIONS to PLAY) on the context; with or without
    // the audio streams. Answers the library's result; on failure the
    // context is freed.
    int open(AVFormatContext** context, RtspInterrupt& interrupt, bool withAudio);
    // Whether a set-up that failed with error may succeed for the video alone.
    static bool retryWithoutSound(int error);
    // One packet of a stream (streamTime: the library's time stamp): H.264
    // and MPEG-4 through the stream's RtpUnits, others as they come.
    void deliver(const Feed& feed, const std::uint8_t* bytes, int size, std::int64_t streamTime, const timeval& time);
    // The end of the stream: the unit held is handed on.
    void finish(const Feed& feed);
    static RtpUnits::Handler unitHandler(const Feed& feed);
    // Once the video (and, when audio is wanted and sent, the audio) is
    // synchronised: re-bases the video target's times. True when it did.
    bool resynchronise(const std::vector<Feed>& feeds, bool withAudio);
    // The URL handed to the library: url() with the encoded credentials.
    std::string secretUrl() const;

    std::string host_;
    std::string path_;
    int port_ = 0;
    std::atomic<bool> audio_{false};
    std::string user_;
    std::string password_;
    BufferPtr video_;
    BufferPtr audioTarget_;
    bool tcp_ = false;
    TimeRange range_;
    log4cplus::Logger logger_;
};

typedef boost::shared_ptr<CZORRTSPClient> RTSPClientPtr;

}  // namespace ZOR
