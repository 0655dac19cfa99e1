#include "HTTPCamera.h"

#include <memory>

#include <boost/make_shared.hpp>
#include <log4cplus/loggingmacros.h>

#include "CZORRTSPClient.h"
#include "ConsoleLine.h"
#include "CountingBuffer.h"
#include "Timing.h"
#include "WindowBuffer.h"

namespace {

const char* const kLogName = "HTTPCamera";
const char* const kClientName = "CCurlClient";
// The protocols a camera is pulled with; the push protocols send to us.
const char* const kHttp = "HTTP";
const char* const kRtsp = "RTSP";
// Every request to a camera is a GET.
const char* const kMethod = "GET";

// Outcomes of a turn that failed without a byte, which the loader waits out
// longer each time: the connection refused, the request failed (not found,
// refused login) or nothing to fetch.
bool quickFailure(int result)
{
    return result == RESULT_CONNECT_FAILED || result == RESULT_ERROR;
}

}  // namespace

HTTPCamera::HTTPCamera(HolderPtr holder)
    : HTTPCamera(std::move(holder), [] { return ZOR::ClientPtr(boost::make_shared<ZOR::CZORRTSPClient>()); })
{
}

HTTPCamera::HTTPCamera(HolderPtr holder, RtspClientMaker makeRtspClient)
    : BaseHTTPCamera(kLogName), holder_(std::move(holder)), makeRtspClient_(std::move(makeRtspClient))
{
}

HTTPCamera::HTTPCamera(HolderPtr holder, bool https, const std::string& certificates)
    : BaseHTTPCamera(kLogName),
      holder_(std::move(holder)),
      makeRtspClient_([] { return ZOR::ClientPtr(boost::make_shared<ZOR::CZORRTSPClient>()); }),
      https_(https),
      certificates_(certificates)
{
}

HTTPCamera::~HTTPCamera() = default;

const char* HTTPCamera::unfetchable(const BufferPtr& video) const
{
    if (holder_->protocol != kHttp && holder_->protocol != kRtsp)
        return "its protocol is neither HTTP nor RTSP";
    if (holder_->streamRequest.empty())
        return "it has no stream request";
    if (!video)
        return "there is no video buffer";
    // A window buffer cuts frames with its filter; without one it would
    // hold the bytes and deliver nothing.
    if (!holder_->videoFilter && dynamic_cast<WindowBuffer*>(video.get()))
        return "its codec has no video filter";
    return nullptr;
}

bool HTTPCamera::connect(const BufferPtr& video, const BufferPtr& audio, bool audioAlways)
{
    if (const char* why = unfetchable(video)) {
        {
            StopGeneration::Held held(generation_);
            // A stop stays in force; otherwise the round has nothing to fetch.
            if (held.state() != SESSION_STOPPED)
                held.setState(SESSION_IDLE);
        }
        lastFetch_ = FETCH_FAILED_QUICKLY;
        if (!toldUnfetchable_) {
            toldUnfetchable_ = true;
            LOG4CPLUS_WARN(logger_, "nothing is fetched from camera type " << holder_->cameraType << ": " << why);
        }
        return false;
    }
    StopGeneration::Held held(generation_);
    videoBuffer_ = video;
    if (audioAlways)
        audioBuffer_ = audio;
    setupRequest_ = holder_->setupRequest;
    streamRequest_ = holder_->streamRequest;
    closeRequest_ = holder_->closeRequest;
    port_ = holder_->videoPort;
    video->setFilter(holder_->videoFilter);
    if (audioBuffer_ && (audioAlways || holder_->audioEnabled == 1))
        audioBuffer_->setFilter(holder_->audioFilter);
    held.setState(SESSION_CONNECTED);
    return true;
}

bool HTTPCamera::ConnectBuffers(BufferPtr video, BufferPtr audio)
{
    return connect(video, audio, true);
}

bool HTTPCamera::Connect(BufferPtr video)
{
    return connect(video, BufferPtr(), false);
}

void HTTPCamera::Play()
{
    StopGeneration::Held held(generation_);
    if (held.state() != SESSION_STOPPED)
        ResetStopSignals();
}

int HTTPCamera::Stop()
{
    StopGeneration::Held held(generation_);
    // Under the same lock as Play, so no Play undoes it; the transfer in
    // flight is aborted.
    held.stop();
    return BaseHTTPCamera::Stop();
}

BaseHTTPCamera::FetchYield HTTPCamera::lastFetch()
{
    return lastFetch_;
}

int HTTPCamera::GetFrames()
{
    lastResult_ = RESULT_NOTHING;
    lastFetch_ = FETCH_UNTOLD;
    Snapshot from;
    BufferPtr video;
    BufferPtr audio;
    {
        StopGeneration::Held held(generation_);
        from = held.snapshot();
        video = videoBuffer_;
        audio = audioBuffer_;
    }
    if (from.state == SESSION_STOPPED)
        return lastResult_;
    if (from.state != SESSION_CONNECTED) {
        // Nothing to fetch: no request goes out.
        lastFetch_ = FETCH_FAILED_QUICKLY;
        lastResult_ = RESULT_ERROR;
        return lastResult_;
    }
    if (holder_->protocol == kRtsp)
        return pullRtsp(video, audio, from);
    return pullHttp(video, from);
}

int HTTPCamera::pullHttp(const BufferPtr& video, const Snapshot& from)
{
    // Every way out stops the client, so no transfer goes on behind the pull.
    StopGeneration::Finish finish(generation_);
    long long delivered = 0;
    try {
        ZOR::CurlClientPtr client = boost::make_shared<ZOR::CCurlClient>(kClientName, https_, certificates_);
        client->setHost(holder_->url, port_);
        client->setCredentials(holder_->username, holder_->password);
        client->prepare(kMethod, streamRequest_, kConnectTimeout);
        {
            // Started under the lock: a stop either comes first and nothing
            // is sent, or finds the transfer in flight and aborts it.
            StopGeneration::Held held(generation_);
            if (held.stoppedSince(from) || !stopSignal_->isRunning())
                return lastResult_;
            held.enlist(client);
            finish.client = client;
            client->start(stopSignal_, BufferPtr(), false);
        }
        pullLoop(*client, *video, from, delivered);
    } catch (const std::exception& e) {
        ZOR::ConsoleLine::write(e.what());
    } catch (...) {
        ZOR::ConsoleLine::write("Unknown exception");
    }
    if (delivered > 0)
        lastFetch_ = FETCH_DELIVERED;
    else if (quickFailure(lastResult_))
        lastFetch_ = FETCH_FAILED_QUICKLY;
    return lastResult_;
}

void HTTPCamera::pullLoop(ZOR::CCurlClient& client, IAbstractBuffer& video, const Snapshot& from, long long& delivered)
{
    // The buffer stamps chunks of this time with their arrival.
    const timeval arrival{0, 0};
    int emptyLeft = kEmptyWaits;
    while (stopSignal_->isRunning() && generation_.stateSince(from) == SESSION_CONNECTED) {
        // Read before the wait: once the transfer has ended, every byte it
        // received is waiting already, and the loop ends only when none is left.
        const bool ended = client.transferEnded();
        if (client.waitForData(kEmptyWait) > 0) {
            emptyLeft = kEmptyWaits;
            int length = 0;
            std::unique_ptr<char[]> bytes(client.takeData(&length));
            if (!bytes) {
                // Out of memory: the bytes stay with the client, and asking
                // again at once would spin.
                LOG4CPLUS_ERROR(logger_, "no memory for the received bytes: the stream is given up");
                lastResult_ = RESULT_ERROR;
                return;
            }
            if (length > 0) {
                delivered += length;
                // The buffer's answer is not looked at: a chunk the player
                // refused is not offered again.
                video.AddDataBlock(bytes.get(), length, arrival);
            }
            continue;
        }
        if (ended) {
            const int status = client.getStatus();
            // The transfer our stop aborted ends as a stop.
            if (status != RESULT_STOPPED)
                lastResult_ = status;
            if (status == RESULT_COMPLETE)
                LOG4CPLUS_INFO(logger_, "the camera ended the stream");
            return;
        }
        if (--emptyLeft == 0) {
            lastResult_ = RESULT_NO_DATA;
            // A user's stop is never overwritten.
            stopSignal_->setIfRunning(STOP_NO_DATA);
            LOG4CPLUS_WARN(logger_, "no data came from the camera for about "
                                        << kEmptyWaits * ZOR::Timing::ms(kEmptyWait) / 1000.0 << " s: the stream is given up");
            return;
        }
    }
}

int HTTPCamera::pullRtsp(const BufferPtr& video, const BufferPtr& audio, const Snapshot& from)
{
    ZOR::ClientPtr client = makeRtspClient_ ? makeRtspClient_() : ZOR::ClientPtr();
    if (!client) {
        LOG4CPLUS_WARN(logger_, "no RTSP client can be made");
        lastFetch_ = FETCH_FAILED_QUICKLY;
        lastResult_ = RESULT_CONNECT_FAILED;
        return lastResult_;
    }
    // Every way out stops the client.
    struct Finish {
        ZOR::IClient& client;
        ~Finish()
        {
            try {
                client.stop();
            } catch (...) {
            }
        }
    } finish{*client};
    client->setHost(holder_->url, port_);
    client->setCredentials(holder_->username, holder_->password);
    client->prepare(holder_->transport, streamRequest_, kConnectTimeout);
    if (generation_.stateSince(from) != SESSION_CONNECTED)
        return lastResult_;
    // The client's sinks feed the buffers themselves; the count tells
    // whether the run brought anything.
    const boost::shared_ptr<CountingBuffer> counted = boost::make_shared<CountingBuffer>(video);
    // Audio goes to the audio buffer only when there is a filter to cut it.
    if (holder_->audioEnabled == 1 && holder_->audioFilter && audio)
        client->runWithCallback(stopSignal_, counted, &holder_->timeRange, audio);
    else
        client->run(stopSignal_, counted, &holder_->timeRange, false);
    lastResult_ = client->getStatus();
    if (counted->offered() > 0)
        lastFetch_ = FETCH_DELIVERED;
    else if (lastResult_ == RESULT_CONNECT_FAILED || stopSignal_->getState() == STOP_PACKETS_STOPPED)
        lastFetch_ = FETCH_FAILED_QUICKLY;
    return lastResult_;
}
