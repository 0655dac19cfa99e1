#include "ArchiveServerSession.h"

#include <algorithm>
#include <memory>

#include <boost/chrono.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/condition_variable.hpp>
#include <log4cplus/loggingmacros.h>

#include "BackgroundRequests.h"
#include "ConsoleLine.h"
#include "Timing.h"

namespace {

// The HTTP status of a refused login.
constexpr long kUnauthorized = 401;

}  // namespace

void ArchiveServerSession::sendStop(const Flavour& flavour, const BaseCameraDataHolder& holder, bool https,
                                    const std::string& certificates, const std::string& id)
{
    ArchiveRequest::send(holder, flavour.logName, https, certificates, ArchiveRequest::command(holder, "stop", id),
                         flavour.stopConnectTimeout, ArchiveRequest::kStopTimeout, ZOR::StopSignalPtr());
}

struct ArchiveServerSession::OpenCall {
    boost::mutex mutex;
    boost::condition_variable changed;
    bool finished = false;
    // Nobody waits any more: what the open made is its own thread's to stop.
    bool cut = false;
    ArchiveRequest::Opened opened;

    // From the request's thread; true when the call was cut short.
    bool finish(const ArchiveRequest::Opened& answer)
    {
        boost::mutex::scoped_lock lock(mutex);
        opened = answer;
        finished = true;
        changed.notify_all();
        return cut;
    }

    // From Stop; an answer that came already stays the waiter's.
    void cutShort()
    {
        boost::mutex::scoped_lock lock(mutex);
        if (!finished)
            cut = true;
        changed.notify_all();
    }

    // From the waiter: the answer, or false when the call was cut short (by
    // a stop, or when the nominal limit passed).
    bool await(long nominal, ArchiveRequest::Opened& answer)
    {
        boost::unique_lock<boost::mutex> lock(mutex);
        const auto deadline = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(ZOR::Timing::ms(nominal));
        while (!finished && !cut)
            if (changed.wait_until(lock, deadline) == boost::cv_status::timeout)
                break;
        // Cut before the answer came (it may have come since): the answer
        // is the request's thread's.
        if (cut)
            return false;
        if (!finished) {
            cut = true;
            return false;
        }
        answer = opened;
        return true;
    }
};

bool ArchiveServerSession::unreachable(int code)
{
    return code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT;
}

long ArchiveServerSession::nextLoginWait(long wait)
{
    return std::min(wait * 2, kLoginRetryMost);
}

ArchiveServerSession::ArchiveServerSession(const Flavour& flavour, HolderPtr holder, bool https,
                                           const std::string& certificates)
    : BaseHTTPCamera(flavour.logName), holder_(std::move(holder)), flavour_(flavour), https_(https),
      certificates_(certificates)
{
    SetState(SESSION_IDLE);
}

ArchiveServerSession::~ArchiveServerSession() = default;

void ArchiveServerSession::SetState(int state)
{
    generation_.setState(state);
}

int ArchiveServerSession::GetState()
{
    return generation_.state();
}

std::string ArchiveServerSession::sessionId()
{
    return generation_.id();
}

int ArchiveServerSession::send(const std::string& path, const Snapshot& from, int totalTimeout)
{
    ZOR::CurlClientPtr client = ArchiveRequest::client(*holder_, flavour_.logName, https_, certificates_, path,
                                                       ArchiveRequest::kConnectTimeout, totalTimeout);
    return generation_.perform(client, from, stopSignal_);
}

ArchiveRequest::Opened ArchiveServerSession::open(const Snapshot& from)
{
    const ArchiveRequest::Opened none;
    if (holder_->setupRequest.empty())
        return none;
    const boost::shared_ptr<OpenCall> call = boost::make_shared<OpenCall>();
    {
        StopGeneration::Held held(generation_);
        if (held.stoppedSince(from) || boost::chrono::steady_clock::now() < loginAfter_)
            return none;
        opening_ = call;
    }
    struct Forget {
        ArchiveServerSession* session;
        const boost::shared_ptr<OpenCall>& call;
        ~Forget()
        {
            StopGeneration::Held held(session->generation_);
            if (session->opening_ == call)
                session->opening_.reset();
        }
    } forget{this, call};
    const HolderPtr holder = holder_;
    const bool https = https_;
    const std::string certificates = certificates_;
    const Flavour* flavour = &flavour_;
    const bool started = BackgroundRequests::run("the open request", [call, holder, https, certificates, flavour] {
        const ArchiveRequest::Opened opened =
            ArchiveRequest::open(*holder, flavour->logName, https, certificates, ZOR::StopSignalPtr());
        if (call->finish(opened) && opened.ok)
            sendStop(*flavour, *holder, https, certificates, opened.id);
    });
    ArchiveRequest::Opened opened;
    if (!started || !call->await(ArchiveRequest::kOpenTimeout * 1000L + kOpenWaitMargin, opened))
        return none;
    noteAnswer(opened);
    return opened;
}

void ArchiveServerSession::noteAnswer(const ArchiveRequest::Opened& opened)
{
    if (opened.status == kUnauthorized) {
        long wait = 0;
        {
            StopGeneration::Held held(generation_);
            wait = loginWait_;
            loginAfter_ = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(ZOR::Timing::ms(wait));
            loginWait_ = nextLoginWait(wait);
        }
        LOG4CPLUS_ERROR(logger_, "the archive server refused the login (HTTP 401); the next attempt in "
                                     << wait / 1000.0 << " s");
        return;
    }
    if (opened.ok) {
        StopGeneration::Held held(generation_);
        loginWait_ = kLoginRetryFirst;
        loginAfter_ = boost::chrono::steady_clock::time_point();
        return;
    }
    if (opened.code == CURLE_OK && opened.refusal)
        LOG4CPLUS_ERROR(logger_, "the archive server's answer to the open was refused: " << opened.refusal);
}

void ArchiveServerSession::stopInBackground(const std::string& id)
{
    const HolderPtr holder = holder_;
    const bool https = https_;
    const std::string certificates = certificates_;
    const Flavour* flavour = &flavour_;
    BackgroundRequests::run("the stop request", [holder, https, certificates, id, flavour] {
        sendStop(*flavour, *holder, https, certificates, id);
    });
}

ArchiveRequest::Opened ArchiveServerSession::openSession(const Snapshot& from)
{
    ArchiveRequest::Opened opened = open(from);
    if (opened.ok && flavour_.failedOpenText && opened.id == flavour_.failedOpenText)
        opened.ok = false;
    return opened;
}

bool ArchiveServerSession::ConnectBuffers(BufferPtr video, BufferPtr)
{
    return Connect(std::move(video));
}

bool ArchiveServerSession::Connect(BufferPtr video)
{
    retire();
    const Snapshot from = generation_.snapshot();
    const ArchiveRequest::Opened opened = openSession(from);
    if (!opened.ok)
        return false;
    if (video)
        video->setFilter(holder_->videoFilter);
    {
        StopGeneration::Held held(generation_);
        if (!held.stoppedSince(from)) {
            held.setId(opened.id);
            videoBuffer_ = video;
            held.setState(SESSION_CONNECTED);
            return true;
        }
    }
    // A stop came while the session was opening: it stays in force, and the
    // server session just made is stopped too.
    stopInBackground(opened.id);
    return false;
}

void ArchiveServerSession::retire()
{
    std::string id;
    {
        StopGeneration::Held held(generation_);
        if (held.state() == SESSION_STOPPED || held.id().empty())
            return;
        // The session is forgotten at once, so no stop sends its stop again.
        id = held.id();
        held.setId(std::string());
        held.setState(SESSION_IDLE);
        // Its commands still under way end first: the stop is the last the
        // server hears of it.
        held.drain(kStopDrain);
    }
    stopInBackground(id);
}

void ArchiveServerSession::Play()
{
    Snapshot from;
    {
        StopGeneration::Held held(generation_);
        if (held.state() == SESSION_STOPPED)
            return;
        ResetStopSignals();
        from = held.snapshot();
    }
    if (from.state != SESSION_PLAYING &&
        unreachable(send(ArchiveRequest::command(*holder_, "play", from.id), from, ArchiveRequest::kCommandTimeout)) &&
        flavour_.playFindsNoConnection) {
        generation_.settle(from, SESSION_NO_CONNECTION);
        return;
    }
    generation_.settle(from, SESSION_PLAYING);
}

void ArchiveServerSession::Pause()
{
    Snapshot from;
    {
        StopGeneration::Held held(generation_);
        if (held.state() == SESSION_STOPPED)
            return;
        from = held.snapshot();
    }
    if (from.state != SESSION_PAUSED)
        send(ArchiveRequest::command(*holder_, "pause", from.id), from, ArchiveRequest::kCommandTimeout);
    generation_.settle(from, SESSION_PAUSED);
}

int ArchiveServerSession::Stop()
{
    bool sendStop = false;
    std::string id;
    {
        StopGeneration::Held held(generation_);
        // Without a session id there is no server session to stop; an open
        // under way stops the one it makes.
        sendStop = held.state() != SESSION_STOPPED && !held.id().empty();
        id = held.id();
        held.stop();
        // The stop signal the session's requests were given.
        BaseHTTPCamera::Stop();
        if (opening_)
            opening_->cutShort();
        // The stop request goes out after the aborted requests ended, so the
        // server sees nothing of this session after it.
        held.drain(kStopDrain);
    }
    if (sendStop)
        stopInBackground(id);
    return -1;
}

int ArchiveServerSession::GetFrames()
{
    lastResult_ = RESULT_NOTHING;
    const Snapshot from = generation_.snapshot();
    if (from.state == SESSION_NO_CONNECTION)
        return lastResult_;
    // Without an open session there is nothing to ask the server for.
    if (from.state == SESSION_IDLE || from.state == SESSION_STOPPED) {
        lastResult_ = RESULT_ENDED;
        return lastResult_;
    }
    BufferPtr video;
    {
        StopGeneration::Held held(generation_);
        video = videoBuffer_;
    }
    if (!video)
        return lastResult_;
    {
        // A new frame stream starts on an empty buffer: what a stream that
        // broke off left there (the first half of a part) is never joined to
        // the bytes of this one.
        boost::mutex::scoped_lock data(dataMutex_);
        video->reset();
    }

    // Every way out stops the client, so no worker keeps the stream open.
    StopGeneration::Finish finish(generation_);
    try {
        ZOR::CurlClientPtr client =
            ArchiveRequest::client(*holder_, flavour_.logName, https_, certificates_,
                                   ArchiveRequest::command(*holder_, "getFrames", from.id), ArchiveRequest::kConnectTimeout, 0);
        {
            // Started under the state lock: a stop either comes first and
            // nothing is sent, or finds the transfer in flight and aborts it.
            StopGeneration::Held held(generation_);
            if (held.stoppedSince(from)) {
                lastResult_ = RESULT_ENDED;
                return lastResult_;
            }
            held.enlist(client);
            finish.client = client;
            // The transfer writes straight into the buffer; the loop cuts.
            client->setStore(video);
            client->start(stopSignal_, BufferPtr(), false);
        }
        pull(*client, *video, from);
    } catch (const std::exception& e) {
        ZOR::ConsoleLine::write(e.what());
    } catch (...) {
        ZOR::ConsoleLine::write("Unknown exception");
    }
    return lastResult_;
}

void ArchiveServerSession::pull(ZOR::CCurlClient& client, IAbstractBuffer& video, const Snapshot& from)
{
    const int budget = static_cast<int>(kEmptyBudget / kEmptySleep);
    int emptyLeft = budget;
    for (;;) {
        const int state = generation_.stateSince(from);
        if (state == SESSION_IDLE || state == SESSION_STOPPED) {
            lastResult_ = RESULT_ENDED;
            return;
        }
        if (state == SESSION_PAUSED) {
            generation_.rest(kPausedSleep, from);
            continue;
        }
        if (state != SESSION_PLAYING)
            return;
        if (client.waitForData() == 0) {
            if (client.transferEnded()) {
                if (client.waitForData() > 0)
                    continue;  // the last bytes came with the end
                // Nothing more will come: the loop ends at once. A stream the
                // server ended whole ends the session's fetching (10005: a new
                // turn would fetch the same recording again); a failed one ends
                // with the client's result, and the plug-in opens anew.
                const int now = generation_.stateSince(from);
                const int status = client.getStatus();
                if (now == SESSION_IDLE || now == SESSION_STOPPED || status == RESULT_STOPPED) {
                    lastResult_ = RESULT_ENDED;
                } else if (status == RESULT_COMPLETE) {
                    LOG4CPLUS_INFO(logger_, "the server ended the " << flavour_.streamName << " frame stream");
                    lastResult_ = flavour_.streamEnded;
                } else {
                    LOG4CPLUS_WARN(logger_, "the " << flavour_.streamName << " frame stream failed with result "
                                                << status << "; the HTTP client's record holds the reason");
                    lastResult_ = flavour_.streamFailed ? flavour_.streamFailed : status;
                }
                return;
            }
            generation_.rest(kEmptySleep, from);
            if (--emptyLeft == 0) {
                lastResult_ = RESULT_NO_DATA;
                const long waited = budget * (ZOR::Timing::ms(ZOR::CCurlClient::kDataWait) + ZOR::Timing::ms(kEmptySleep));
                LOG4CPLUS_WARN(logger_, "no frame data came for about " << waited / 1000.0
                                            << " s: the frame stream is given up");
                return;
            }
            continue;
        }
        emptyLeft = budget;
        client.takeStored();
        if (!handOver(video, from))
            return;
    }
}

bool ArchiveServerSession::handOver(IAbstractBuffer& video, const Snapshot& from)
{
    for (;;) {
        const int state = generation_.stateSince(from);
        if (state == SESSION_IDLE || state == SESSION_STOPPED) {
            lastResult_ = RESULT_ENDED;
            return false;
        }
        if (state == SESSION_PAUSED) {
            generation_.rest(kPausedSleep, from);
            continue;
        }
        if (state != SESSION_PLAYING)
            return false;
        boost::mutex::scoped_lock data(dataMutex_);
        const timeval zero{0, 0};
        // The received bytes are stored already: the buffer cuts them, and
        // after a refusal offers the refused frame (and those after it) again.
        if (video.AddData(&position_, nullptr, 0, zero) >= 0)
            return true;
        generation_.rest(kRefusedSleep, from);
    }
}
