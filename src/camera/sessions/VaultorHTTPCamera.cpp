#include "VaultorHTTPCamera.h"

#include <algorithm>
#include <memory>

#include <boost/chrono.hpp>
#include <boost/make_shared.hpp>
#include <log4cplus/loggingmacros.h>

#include "BackgroundRequests.h"
#include "ConsoleLine.h"
#include "Timing.h"

namespace {

const char* const kLogName = "VaultorHTTPCamera";
const char* const kFailedOpen = "CURL_ERROR";
// The HTTP status of a refused login.
constexpr long kUnauthorized = 401;

// libcurl's answers that mean the server could not be reached.
bool unreachable(int code)
{
    return code == CURLE_COULDNT_CONNECT || code == CURLE_OPERATION_TIMEDOUT;
}

// Stops the server's session with this id.
void sendStop(const BaseCameraDataHolder& holder, bool https, const std::string& certificates, const std::string& id)
{
    ArchiveRequest::send(holder, kLogName, https, certificates, ArchiveRequest::command(holder, "stop", id),
                         ArchiveRequest::kConnectTimeout, ArchiveRequest::kStopTimeout, ZOR::StopSignalPtr());
}

}  // namespace

struct VaultorHTTPCamera::OpenCall {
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

long VaultorHTTPCamera::nextLoginWait(long wait)
{
    return std::min(wait * 2, kLoginRetryMost);
}

VaultorHTTPCamera::VaultorHTTPCamera(HolderPtr holder, bool https, const std::string& certificates)
    : BaseHTTPCamera(kLogName), https_(https), certificates_(certificates), holder_(std::move(holder))
{
    SetState(SESSION_IDLE);
}

VaultorHTTPCamera::~VaultorHTTPCamera() = default;

void VaultorHTTPCamera::SetState(int state)
{
    boost::mutex::scoped_lock lock(stateMutex_);
    state_ = state;
}

int VaultorHTTPCamera::GetState()
{
    boost::mutex::scoped_lock lock(stateMutex_);
    return state_;
}

std::string VaultorHTTPCamera::sessionId()
{
    boost::mutex::scoped_lock lock(stateMutex_);
    return sessionId_;
}

VaultorHTTPCamera::Snapshot VaultorHTTPCamera::snapshot()
{
    boost::mutex::scoped_lock lock(stateMutex_);
    return Snapshot{state_, stops_, sessionId_};
}

bool VaultorHTTPCamera::settle(const Snapshot& from, int state)
{
    boost::mutex::scoped_lock lock(stateMutex_);
    if (stops_ != from.stops || state_ == SESSION_STOPPED)
        return false;
    state_ = state;
    return true;
}

int VaultorHTTPCamera::stateSince(const Snapshot& from)
{
    boost::mutex::scoped_lock lock(stateMutex_);
    return stops_ != from.stops ? SESSION_STOPPED : state_;
}

bool VaultorHTTPCamera::enlist(const ZOR::CurlClientPtr& client, const Snapshot& from)
{
    boost::mutex::scoped_lock lock(stateMutex_);
    if (stops_ != from.stops)
        return false;
    inFlight_.push_back(client);
    return true;
}

void VaultorHTTPCamera::discharge(const ZOR::CurlClientPtr& client)
{
    boost::mutex::scoped_lock lock(stateMutex_);
    inFlight_.erase(std::remove(inFlight_.begin(), inFlight_.end(), client), inFlight_.end());
    wake_.notify_all();
}

void VaultorHTTPCamera::rest(long nominal, const Snapshot& from)
{
    boost::unique_lock<boost::mutex> lock(stateMutex_);
    const auto deadline = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(ZOR::Timing::ms(nominal));
    while (stops_ == from.stops)
        if (wake_.wait_until(lock, deadline) == boost::cv_status::timeout)
            return;
}

int VaultorHTTPCamera::send(const std::string& path, const Snapshot& from, int totalTimeout)
{
    ZOR::CurlClientPtr client = ArchiveRequest::client(*holder_, kLogName, https_, certificates_, path,
                                                       ArchiveRequest::kConnectTimeout, totalTimeout);
    if (!enlist(client, from))
        return CURLE_ABORTED_BY_CALLBACK;
    struct Discharge {
        VaultorHTTPCamera* session;
        const ZOR::CurlClientPtr& client;
        ~Discharge() { session->discharge(client); }
    } discharge{this, client};
    return client->perform(stopSignal_);
}

ArchiveRequest::Opened VaultorHTTPCamera::open(const Snapshot& from)
{
    const ArchiveRequest::Opened none;
    if (holder_->setupRequest.empty())
        return none;
    const boost::shared_ptr<OpenCall> call = boost::make_shared<OpenCall>();
    {
        boost::mutex::scoped_lock lock(stateMutex_);
        if (stops_ != from.stops || boost::chrono::steady_clock::now() < loginAfter_)
            return none;
        opening_ = call;
    }
    struct Forget {
        VaultorHTTPCamera* session;
        const boost::shared_ptr<OpenCall>& call;
        ~Forget()
        {
            boost::mutex::scoped_lock lock(session->stateMutex_);
            if (session->opening_ == call)
                session->opening_.reset();
        }
    } forget{this, call};
    const HolderPtr holder = holder_;
    const bool https = https_;
    const std::string certificates = certificates_;
    const bool started = BackgroundRequests::run("the open request", [call, holder, https, certificates] {
        const ArchiveRequest::Opened opened = ArchiveRequest::open(*holder, kLogName, https, certificates, ZOR::StopSignalPtr());
        if (call->finish(opened) && opened.ok)
            sendStop(*holder, https, certificates, opened.id);
    });
    ArchiveRequest::Opened opened;
    if (!started || !call->await(ArchiveRequest::kOpenTimeout * 1000L + kOpenWaitMargin, opened))
        return none;
    noteAnswer(opened);
    return opened;
}

void VaultorHTTPCamera::noteAnswer(const ArchiveRequest::Opened& opened)
{
    if (opened.status == kUnauthorized) {
        long wait = 0;
        {
            boost::mutex::scoped_lock lock(stateMutex_);
            wait = loginWait_;
            loginAfter_ = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(ZOR::Timing::ms(wait));
            loginWait_ = nextLoginWait(wait);
        }
        LOG4CPLUS_ERROR(logger_, "the archive server refused the login (HTTP 401); the next attempt in "
                                     << wait / 1000.0 << " s");
        return;
    }
    if (opened.ok) {
        boost::mutex::scoped_lock lock(stateMutex_);
        loginWait_ = kLoginRetryFirst;
        loginAfter_ = boost::chrono::steady_clock::time_point();
        return;
    }
    if (opened.code == CURLE_OK && opened.refusal)
        LOG4CPLUS_ERROR(logger_, "the archive server's answer to the open was refused: " << opened.refusal);
}

void VaultorHTTPCamera::stopInBackground(const std::string& id)
{
    const HolderPtr holder = holder_;
    const bool https = https_;
    const std::string certificates = certificates_;
    BackgroundRequests::run("the stop request", [holder, https, certificates, id] {
        sendStop(*holder, https, certificates, id);
    });
}

std::string VaultorHTTPCamera::BeforeConnect()
{
    const ArchiveRequest::Opened opened = open(snapshot());
    return opened.ok ? opened.id : kFailedOpen;
}

bool VaultorHTTPCamera::ConnectBuffers(BufferPtr video, BufferPtr)
{
    return Connect(std::move(video));
}

bool VaultorHTTPCamera::Connect(BufferPtr video)
{
    retire();
    const Snapshot from = snapshot();
    const ArchiveRequest::Opened opened = open(from);
    if (!opened.ok || opened.id == kFailedOpen)
        return false;
    if (video)
        video->setFilter(holder_->videoFilter);
    {
        boost::mutex::scoped_lock lock(stateMutex_);
        if (stops_ == from.stops) {
            sessionId_ = opened.id;
            videoBuffer_ = video;
            state_ = SESSION_CONNECTED;
            return true;
        }
    }
    // A stop came while the session was opening: it stays in force, and the
    // server session just made is stopped too.
    stopInBackground(opened.id);
    return false;
}

void VaultorHTTPCamera::drain(boost::unique_lock<boost::mutex>& lock)
{
    const auto deadline = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(ZOR::Timing::ms(kStopDrain));
    while (!inFlight_.empty())
        if (wake_.wait_until(lock, deadline) == boost::cv_status::timeout)
            return;
}

void VaultorHTTPCamera::retire()
{
    std::string id;
    {
        boost::unique_lock<boost::mutex> lock(stateMutex_);
        if (state_ == SESSION_STOPPED || sessionId_.empty())
            return;
        // The session is forgotten at once, so no stop sends its stop again.
        id = sessionId_;
        sessionId_.clear();
        state_ = SESSION_IDLE;
        // Its commands still under way end first: the stop is the last the
        // server hears of it.
        drain(lock);
    }
    stopInBackground(id);
}

void VaultorHTTPCamera::Seek(boost::posix_time::ptime position)
{
    boost::mutex::scoped_lock data(dataMutex_);
    position_ = position;
    Snapshot from;
    {
        boost::mutex::scoped_lock lock(stateMutex_);
        if (state_ != SESSION_CONNECTED && state_ != SESSION_PLAYING && state_ != SESSION_PAUSED)
            return;
        state_ = SESSION_PAUSED;
        from = Snapshot{state_, stops_, sessionId_};
    }
    if (unreachable(send(ArchiveRequest::seek(*holder_, from.id, position), from, ArchiveRequest::kCommandTimeout)))
        settle(from, SESSION_NO_CONNECTION);
}

void VaultorHTTPCamera::Play()
{
    Snapshot from;
    {
        boost::mutex::scoped_lock lock(stateMutex_);
        if (state_ == SESSION_STOPPED)
            return;
        ResetStopSignals();
        from = Snapshot{state_, stops_, sessionId_};
    }
    if (from.state != SESSION_PLAYING &&
        unreachable(send(ArchiveRequest::command(*holder_, "play", from.id), from, ArchiveRequest::kCommandTimeout))) {
        settle(from, SESSION_NO_CONNECTION);
        return;
    }
    settle(from, SESSION_PLAYING);
}

void VaultorHTTPCamera::Pause()
{
    Snapshot from;
    {
        boost::mutex::scoped_lock lock(stateMutex_);
        if (state_ == SESSION_STOPPED)
            return;
        from = Snapshot{state_, stops_, sessionId_};
    }
    if (from.state != SESSION_PAUSED)
        send(ArchiveRequest::command(*holder_, "pause", from.id), from, ArchiveRequest::kCommandTimeout);
    settle(from, SESSION_PAUSED);
}

int VaultorHTTPCamera::Stop()
{
    bool sendStop = false;
    std::string id;
    {
        boost::unique_lock<boost::mutex> lock(stateMutex_);
        // Without a session id there is no server session to stop; an open
        // under way stops the one it makes.
        sendStop = state_ != SESSION_STOPPED && !sessionId_.empty();
        id = sessionId_;
        state_ = SESSION_STOPPED;
        ++stops_;
        // The stop signal the session's requests were given.
        BaseHTTPCamera::Stop();
        for (const ZOR::CurlClientPtr& client : inFlight_)
            client->setAbort();
        if (opening_)
            opening_->cutShort();
        wake_.notify_all();
        // The stop request goes out after the aborted requests ended, so the
        // server sees nothing of this session after it.
        drain(lock);
    }
    if (sendStop)
        stopInBackground(id);
    return -1;
}

int VaultorHTTPCamera::GetFrames()
{
    lastResult_ = RESULT_NOTHING;
    const Snapshot from = snapshot();
    if (from.state == SESSION_NO_CONNECTION)
        return lastResult_;
    // Without an open session there is nothing to ask the server for.
    if (from.state == SESSION_IDLE || from.state == SESSION_STOPPED) {
        lastResult_ = RESULT_ENDED;
        return lastResult_;
    }
    BufferPtr video;
    {
        boost::mutex::scoped_lock lock(stateMutex_);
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
    struct Finish {
        VaultorHTTPCamera* session;
        ZOR::CurlClientPtr client;
        ~Finish()
        {
            if (!client)
                return;
            try {
                client->stop();
            } catch (...) {
            }
            session->discharge(client);
        }
    } finish{this, ZOR::CurlClientPtr()};
    try {
        ZOR::CurlClientPtr client =
            ArchiveRequest::client(*holder_, kLogName, https_, certificates_,
                                   ArchiveRequest::command(*holder_, "getFrames", from.id), ArchiveRequest::kConnectTimeout, 0);
        {
            // Started under the state lock: a stop either comes first and
            // nothing is sent, or finds the transfer in flight and aborts it.
            boost::mutex::scoped_lock lock(stateMutex_);
            if (stops_ != from.stops) {
                lastResult_ = RESULT_ENDED;
                return lastResult_;
            }
            inFlight_.push_back(client);
            finish.client = client;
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

void VaultorHTTPCamera::pull(ZOR::CCurlClient& client, IAbstractBuffer& video, const Snapshot& from)
{
    const int budget = static_cast<int>(kEmptyBudget / kEmptySleep);
    int emptyLeft = budget;
    for (;;) {
        const int state = stateSince(from);
        if (state == SESSION_IDLE || state == SESSION_STOPPED) {
            lastResult_ = RESULT_ENDED;
            return;
        }
        if (state == SESSION_PAUSED) {
            rest(kPausedSleep, from);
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
                const int now = stateSince(from);
                const int status = client.getStatus();
                if (now == SESSION_IDLE || now == SESSION_STOPPED || status == RESULT_STOPPED) {
                    lastResult_ = RESULT_ENDED;
                } else if (status == RESULT_COMPLETE) {
                    LOG4CPLUS_INFO(logger_, "the server ended the frame stream");
                    lastResult_ = RESULT_ENDED;
                } else {
                    LOG4CPLUS_WARN(logger_, "the frame stream failed with result "
                                                << status << "; the HTTP client's record holds the reason");
                    lastResult_ = status;
                }
                return;
            }
            rest(kEmptySleep, from);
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
        int length = 0;
        std::unique_ptr<char[]> block(client.takeData(&length));
        if (!block || length <= 0) {
            rest(kEmptySleep, from);
            continue;
        }
        if (!handOver(block.get(), length, video, from))
            return;
    }
}

bool VaultorHTTPCamera::handOver(const char* block, int length, IAbstractBuffer& video, const Snapshot& from)
{
    for (;;) {
        const int state = stateSince(from);
        if (state == SESSION_IDLE || state == SESSION_STOPPED) {
            lastResult_ = RESULT_ENDED;
            return false;
        }
        if (state == SESSION_PAUSED) {
            rest(kPausedSleep, from);
            continue;
        }
        if (state != SESSION_PLAYING)
            return false;
        boost::mutex::scoped_lock data(dataMutex_);
        const timeval zero{0, 0};
        // A refused block is offered again whole; the buffer stored it the
        // first time and hands on only the frames the player has not taken.
        if (video.AddData(&position_, block, length, zero) >= 0)
            return true;
        rest(kRefusedSleep, from);
    }
}
