#include "CCurlClient.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include <boost/chrono.hpp>
#include <boost/filesystem.hpp>
#include <log4cplus/loggingmacros.h>

#include "ConsoleLine.h"
#include "Timing.h"
#include "UrlText.h"

namespace ZOR {

namespace {

std::atomic<int> liveClients(0);

// Longest single wait of the transfer loop in milliseconds; libcurl shortens
// it to its own next timer, and socket activity or an abort ends it early.
constexpr int kPollWait = 1000;
// The most bytes libcurl reads from the socket at once, and so the most body
// bytes it hands to one call of the write callback (its default is 16 KiB):
// the curl tool's own size. Fewer, larger writes wake the frame loop less
// often; a paused transfer holds back at most one of them.
constexpr long kReadSize = 102400;
constexpr std::size_t kLargestWrite = kReadSize;
// Nominal wait for the worker thread to end, in milliseconds: an abort ends
// the transfer within kAbortLatency; the rest is room for a loaded machine.
constexpr long kWorkerJoinWait = 5000;
constexpr long kMillisecondsPerSecond = 1000;
// HTTP statuses of redirects: 300 to 399.
constexpr long kFirstRedirect = 300;
constexpr long kPastRedirects = 400;
// CURLOPT_SSL_VERIFYHOST: the peer's certificate must name the host.
constexpr long kVerifyHostName = 2;
// What the progress callback answers: go on, or abort the transfer.
constexpr int kTransferGoesOn = 0;
constexpr int kTransferAborts = 1;
// Printable ASCII: from space up to, not including, DEL.
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7f;

bool isRedirect(long status)
{
    return status >= kFirstRedirect && status < kPastRedirects;
}

// libcurl's error text for the log: anything unprintable the peer may have
// sent stands as "?".
std::string loggable(const char* text)
{
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < kFirstPrintable || static_cast<unsigned char>(c) >= kDelete)
            c = '?';
    return out;
}

// A 1-byte block holding only the terminator; null when memory ran out.
char* emptyBlock()
{
    char* block = static_cast<char*>(std::malloc(1));
    if (block)
        block[0] = 0;
    return block;
}

}  // namespace

CCurlClient::CCurlClient(const std::string& name, bool https, const std::string& certificates)
    : abort_(false),
      block_(emptyBlock()),
      capacity_(block_ ? 1 : 0),
      count_(0),
      waiters_(0),
      intoStore_(false),
      awaitTake_(false),
      ended_(false),
      paused_(false),
      mayPause_(false),
      handle_(nullptr),
      multi_(curl_multi_init()),
      port_(0),
      name_(name),
      https_(https),
      bundle_(bundleFile(certificates)),
      totalTimeoutMs_(0),
      logger_(log4cplus::Logger::getInstance("CCurlClient"))
{
    logger_.setLogLevel(log4cplus::ERROR_LOG_LEVEL);
    errorText_[0] = 0;
    ++liveClients;
}

CCurlClient::~CCurlClient()
{
    setAbort();
    if (worker_ && worker_->joinable()) {
        // The last reference may be the worker's own: it must not join itself.
        if (worker_->get_id() == boost::this_thread::get_id() || !joinWorker())
            worker_->detach();
    }
    int remain = --liveClients;
    ConsoleLine::write("CCurlClient Instances remain" + std::to_string(remain));
    release();
    if (multi_)
        curl_multi_cleanup(multi_);
    std::free(block_);
}

std::string CCurlClient::bundleFile(const std::string& location)
{
    if (location.empty())
        return std::string();
    boost::system::error_code error;
    boost::filesystem::path path(location);
    if (!boost::filesystem::is_directory(path, error))
        path = path.parent_path();
    return (path / "ca-bundle.crt").string();
}

int CCurlClient::instances()
{
    return liveClients.load();
}

void CCurlClient::release()
{
    if (handle_) {
        curl_easy_cleanup(handle_);
        handle_ = nullptr;
    }
}

bool CCurlClient::joinWorker()
{
    return worker_->try_join_for(boost::chrono::milliseconds(Timing::ms(kWorkerJoinWait)));
}

bool CCurlClient::idle()
{
    if (!worker_ || !worker_->joinable())
        return true;
    if (worker_->get_id() == boost::this_thread::get_id())
        return false;
    setAbort();
    return joinWorker();
}

void CCurlClient::stop()
{
    setAbort();
    if (worker_ && worker_->joinable() && worker_->get_id() != boost::this_thread::get_id()) {
        if (!joinWorker())
            LOG4CPLUS_ERROR(logger_, name_ << ": transfer did not end after stop");
    }
}

void CCurlClient::setHost(const std::string& host, int port)
{
    host_ = host;
    port_ = port;
    hostPort_ = host + ":" + std::to_string(port);
}

void CCurlClient::setCredentials(const std::string& user, const std::string& password)
{
    user_ = user;
    password_ = password;
}

void CCurlClient::clearAbort()
{
    abort_ = false;
}

void CCurlClient::setAbort()
{
    abort_ = true;
    if (multi_)
        curl_multi_wakeup(multi_);
}

void CCurlClient::setTotalTimeout(int seconds)
{
    totalTimeoutMs_ = seconds > 0 ? Timing::ms(seconds * kMillisecondsPerSecond) : 0;
}

void CCurlClient::prepare(const std::string& method, const std::string& path, int timeout)
{
    // A second prepare replaces the first request; a transfer still running
    // on the old handle ends first.
    if (!idle()) {
        LOG4CPLUS_ERROR(logger_, name_ << ": request not prepared, the previous transfer is still running");
        return;
    }
    release();
    method_ = method;
    path_ = path;
    url_.clear();
    if (!UrlText::validHost(host_) || !UrlText::validPort(port_)) {
        LOG4CPLUS_ERROR(logger_, name_ << ": request not prepared, the host or port is not valid");
        return;
    }
    std::string tail = path;
    std::replace(tail.begin(), tail.end(), ' ', '+');
    url_ = std::string(https_ ? "https://" : "http://") + UrlText::urlHost(host_) + ":" + std::to_string(port_) + "/" + tail;

    handle_ = curl_easy_init();
    if (!handle_) {
        LOG4CPLUS_ERROR(logger_, name_ << ": no libcurl handle");
        return;
    }
    CURL* h = handle_;
    if (!user_.empty() || !password_.empty()) {
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(h, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password_.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // HTTP/1.1 only: a paused transfer then holds back at most the one
    // socket read libcurl could not hand over (on HTTP/2 it may take in far
    // more while paused).
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kReadSize);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText_);
    if (timeout > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, Timing::ms(timeout * kMillisecondsPerSecond));
    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CCurlClient::onWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CCurlClient::onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &CCurlClient::onSocket);
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    if (https_) {
        curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
        boost::system::error_code error;
        if (!bundle_.empty() && boost::filesystem::is_regular_file(bundle_, error))
            curl_easy_setopt(h, CURLOPT_CAINFO, bundle_.c_str());
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, kVerifyHostName);
    }
}

int CCurlClient::start(StopSignalPtr signal, BufferPtr target, bool synchronous)
{
    if (!idle()) {
        LOG4CPLUS_ERROR(logger_, name_ << ": the previous transfer is still running");
        setStatus(RESULT_ERROR);
        return RESULT_ERROR;
    }
    {
        boost::mutex::scoped_lock lock(receiveMutex_);
        target_ = target;
        ended_ = false;
    }
    abort_ = false;
    if (synchronous) {
        perform(signal);
        return getStatus();
    }

    boost::shared_ptr<CCurlClient> self;
    try {
        self = shared_from_this();
    } catch (const boost::bad_weak_ptr&) {
        LOG4CPLUS_ERROR(logger_, name_ << ": an asynchronous transfer needs a shared client");
        setStatus(RESULT_ERROR);
        return RESULT_ERROR;
    }
    try {
        worker_.reset(new boost::thread([self]() mutable {
            try {
                self->performOn(true);
            } catch (...) {
                self->setStatus(RESULT_ERROR);
            }
            // The client may end here, on its own worker thread.
            self.reset();
        }));
    } catch (const std::exception& e) {
        LOG4CPLUS_ERROR(logger_, name_ << ": no worker thread: " << e.what());
        setStatus(RESULT_ERROR);
        return RESULT_ERROR;
    }
    return RESULT_NOTHING;
}

CURLcode CCurlClient::perform(StopSignalPtr)
{
    return performOn(false);
}

CURLcode CCurlClient::performOn(bool onWorker)
{
    {
        boost::mutex::scoped_lock lock(receiveMutex_);
        ended_ = false;
        paused_ = false;
        awaitTake_ = false;
    }
    CURLcode code = CURLE_URL_MALFORMAT;
    if (handle_) {
        if (totalTimeoutMs_ > 0)
            curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, totalTimeoutMs_);
        errorText_[0] = 0;
        code = transfer(onWorker);
    } else {
        LOG4CPLUS_ERROR(logger_, name_ << ": no prepared request");
    }
    const long status = httpStatus();
    const bool stopped = abort_ && (code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_WRITE_ERROR);
    if (stopped)
        code = CURLE_ABORTED_BY_CALLBACK;
    else if ((code == CURLE_OK || code == CURLE_WRITE_ERROR) && isRedirect(status))
        code = CURLE_HTTP_RETURNED_ERROR;  // the write callback refused its body
    {
        // The tail of a transfer that never filled a whole chunk goes to the
        // target too.
        boost::mutex::scoped_lock lock(receiveMutex_);
        if (target_ && count_ > 0 && !forward() && code == CURLE_OK)
            code = CURLE_WRITE_ERROR;
    }
    int result = RESULT_STOPPED;
    if (stopped) {
        LOG4CPLUS_DEBUG(logger_, name_ << ": transfer stopped");
    } else {
        result = mapResult(code);
        if (code != CURLE_OK)
            report(code, status);
    }
    setStatus(result);
    {
        boost::mutex::scoped_lock lock(receiveMutex_);
        ended_ = true;
        receiveCondition_.notify_all();
    }
    return code;
}

CURLcode CCurlClient::transfer(bool onWorker)
{
    if (!multi_ || curl_multi_add_handle(multi_, handle_) != CURLM_OK) {
        // Without a multi handle libcurl runs the transfer itself and sees an
        // abort only at its next progress call; nothing could resume it from
        // a pause.
        LOG4CPLUS_WARN(logger_, name_ << ": no multi handle; an abort may take a second");
        mayPause_ = false;
        return curl_easy_perform(handle_);
    }
    // libcurl resumes a paused transfer only from the thread that runs it:
    // the wait below ends when takeData wakes it, and the transfer goes on.
    mayPause_ = onWorker;
    CURLcode code = CURLE_ABORTED_BY_CALLBACK;
    for (;;) {
        if (abort_)
            break;
        if (!resumeWhenRoom(&code))
            break;
        int running = 0;
        CURLMcode step = curl_multi_perform(multi_, &running);
        bool done = false;
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle_) {
                code = message->data.result;
                done = true;
            }
        }
        if (done)
            break;
        if (step == CURLM_OK && running > 0)
            step = curl_multi_poll(multi_, nullptr, 0, kPollWait, nullptr);
        if (step != CURLM_OK || running == 0) {
            LOG4CPLUS_ERROR(logger_, name_ << ": transfer failed: " << curl_multi_strerror(step));
            code = step == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
            break;
        }
    }
    curl_multi_remove_handle(multi_, handle_);
    mayPause_ = false;
    return code;
}

bool CCurlClient::resumeWhenRoom(CURLcode* code)
{
    {
        boost::mutex::scoped_lock lock(receiveMutex_);
        if (!paused_ || awaitTake_ ||
            static_cast<std::size_t>(count_) + kLargestWrite + 1 > static_cast<std::size_t>(kMaxHeld))
            return true;
        paused_ = false;
    }
    // libcurl hands the write it kept over again, mostly within this call;
    // the write callback may pause the transfer once more.
    const CURLcode resumed = curl_easy_pause(handle_, CURLPAUSE_CONT);
    if (resumed == CURLE_OK)
        return true;
    *code = resumed;
    return false;
}

void CCurlClient::report(CURLcode code, long httpStatus)
{
    // A refused connection is answered as 10008 and is no "Curl Error" line.
    if (code != CURLE_COULDNT_CONNECT)
        ConsoleLine::write("Curl Error code = " + std::to_string(static_cast<int>(code)) + " (see libcurl-errors(3))");
    std::string reason = curl_easy_strerror(code);
    if (code == CURLE_HTTP_RETURNED_ERROR && httpStatus > 0)
        reason += ": HTTP status " + std::to_string(httpStatus);
    else if (errorText_[0])
        reason += ": " + loggable(errorText_);
    // The request's name, without the values after "?".
    const std::string request = path_.substr(0, path_.find('?'));
    // Where the request went: the address is no secret, the login is never
    // part of it.
    std::string where = "; server " + host_ + ":" + std::to_string(port_);
    if (https_ && (code == CURLE_PEER_FAILED_VERIFICATION || code == CURLE_SSL_CACERT_BADFILE)) {
        boost::system::error_code error;
        const bool ownBundle = !bundle_.empty() && boost::filesystem::is_regular_file(bundle_, error);
        where += ownBundle ? "; certificate authorities from " + bundle_
                           : std::string("; the system's certificate authorities (the plug-in reads its own from ") +
                                 (bundle_.empty() ? std::string("ca-bundle.crt beside its library") : bundle_) + ")";
    }
    // A server that cannot be reached is logged too: the log is where the
    // user learns why nothing plays.
    LOG4CPLUS_ERROR(logger_, name_ << ": " << request << ": Curl Error code = " << static_cast<int>(code) << " ("
                                   << reason << ")" << where);
}

long CCurlClient::httpStatus() const
{
    long status = 0;
    if (handle_ && curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        status = 0;
    return status;
}

int CCurlClient::mapResult(CURLcode code)
{
    if (code == CURLE_OK)
        return RESULT_COMPLETE;
    if (code == CURLE_COULDNT_CONNECT)
        return RESULT_CONNECT_FAILED;
    return RESULT_ERROR;
}

int CCurlClient::waitForData()
{
    return waitForData(kDataWait);
}

int CCurlClient::waitForData(long nominalMs)
{
    boost::mutex::scoped_lock lock(receiveMutex_);
    auto deadline = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(Timing::ms(nominalMs));
    while (count_ == 0 && !ended_ && !awaitTake_) {
        ++waiters_;
        const boost::cv_status woken = receiveCondition_.wait_until(lock, deadline);
        --waiters_;
        if (woken == boost::cv_status::timeout)
            return count_;
    }
    return awaitTake_ ? std::max(count_, 1) : count_;
}

void CCurlClient::setStore(BufferPtr store)
{
    if (store)
        store->setReceiveRoom(kMaxHeld + static_cast<int>(kLargestWrite));
    boost::mutex::scoped_lock guard(storeMutex_);
    boost::mutex::scoped_lock lock(receiveMutex_);
    intoStore_ = static_cast<bool>(store);
    store_ = std::move(store);
    count_ = 0;
    awaitTake_ = false;
}

int CCurlClient::takeStored()
{
    boost::mutex::scoped_lock lock(receiveMutex_);
    const int taken = intoStore_ ? count_ : 0;
    if (intoStore_)
        count_ = 0;
    awaitTake_ = false;
    // A transfer paused for want of room goes on; the transfer thread does
    // that itself, woken from its wait.
    if (paused_ && multi_)
        curl_multi_wakeup(multi_);
    return taken;
}

bool CCurlClient::transferEnded()
{
    boost::mutex::scoped_lock lock(receiveMutex_);
    return ended_;
}

char* CCurlClient::takeData(int* length)
{
    boost::mutex::scoped_lock lock(receiveMutex_);
    if (intoStore_) {
        // The bytes are in the store; the receive block holds none.
        *length = 0;
        return new (std::nothrow) char[1]{0};
    }
    char* out = new (std::nothrow) char[static_cast<std::size_t>(count_) + 1];
    if (!out) {
        *length = 0;
        return nullptr;
    }
    if (count_ > 0)
        std::memcpy(out, block_, static_cast<std::size_t>(count_));
    out[count_] = 0;
    *length = count_;
    // The block stays for the next bytes, so a steady stream does not
    // reallocate it for every chunk.
    count_ = 0;
    if (block_)
        block_[0] = 0;
    // A transfer paused for want of room goes on; the transfer thread does
    // that itself, woken from its wait.
    if (paused_ && multi_)
        curl_multi_wakeup(multi_);
    return out;
}

bool CCurlClient::forward()
{
    timeval now;
    gettimeofday(&now, nullptr);
    bool ok = true;
    try {
        target_->AddDataBlock(block_, count_, now);
    } catch (...) {
        ok = false;
    }
    count_ = 0;
    if (block_)
        block_[0] = 0;
    return ok;
}

std::size_t CCurlClient::receive(const char* bytes, std::size_t n)
{
    if (abort_)
        return 0;
    // A redirect's body is not the answer asked for.
    long status = 0;
    if (curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && isRedirect(status))
        return 0;
    boost::mutex::scoped_lock guard(storeMutex_);
    if (store_)
        return store(bytes, n);
    boost::mutex::scoped_lock lock(receiveMutex_);
    const bool full = static_cast<std::size_t>(count_) + n + 1 > static_cast<std::size_t>(kMaxHeld);
    if (full && count_ > 0 && mayPause_) {
        // Nothing is dropped: libcurl keeps these bytes and offers them again
        // once the transfer goes on (resumeWhenRoom).
        paused_ = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    if (full) {
        std::free(block_);
        block_ = emptyBlock();
        capacity_ = block_ ? 1 : 0;
        count_ = 0;
        LOG4CPLUS_ERROR(logger_, name_ << ": more than " << kMaxHeld << " bytes waiting, transfer ended");
        return 0;
    }
    const std::size_t needed = static_cast<std::size_t>(count_) + n + 1;
    if (needed > capacity_) {
        // Grows geometrically up to the most ever held.
        std::size_t size = std::max(needed, std::min(capacity_ * 2, static_cast<std::size_t>(kMaxHeld)));
        char* grown = static_cast<char*>(std::realloc(block_, size));
        if (!grown) {
            LOG4CPLUS_ERROR(logger_, name_ << ": not enough memory for received bytes, transfer ended");
            return 0;
        }
        block_ = grown;
        capacity_ = size;
    }
    std::memcpy(block_ + count_, bytes, n);
    count_ += static_cast<int>(n);
    block_[count_] = 0;
    if (count_ > kForwardAt && target_ && !forward()) {
        receiveCondition_.notify_all();
        return 0;
    }
    receiveCondition_.notify_all();
    return n;
}

std::size_t CCurlClient::store(const char* bytes, std::size_t n)
{
    {
        boost::mutex::scoped_lock lock(receiveMutex_);
        if (static_cast<std::size_t>(count_) + n + 1 > static_cast<std::size_t>(kMaxHeld)) {
            if (count_ > 0 && mayPause_) {
                // Nothing is dropped: libcurl keeps these bytes and offers
                // them again once the transfer goes on (resumeWhenRoom).
                paused_ = true;
                return CURL_WRITEFUNC_PAUSE;
            }
            LOG4CPLUS_ERROR(logger_, name_ << ": more than " << kMaxHeld << " bytes waiting, transfer ended");
            return 0;
        }
    }
    // Copied without the receive mutex: the frame loop waits on it, and only
    // this thread adds to count_.
    const bool stored = store_->receive(bytes, static_cast<int>(n));
    boost::mutex::scoped_lock lock(receiveMutex_);
    if (!stored) {
        if (!mayPause_) {
            LOG4CPLUS_ERROR(logger_, name_ << ": the store took no received bytes, transfer ended");
            return 0;
        }
        // The store's owner is cutting the stored bytes and they may not
        // move: libcurl keeps these until the next take.
        paused_ = true;
        awaitTake_ = true;
        receiveCondition_.notify_all();
        return CURL_WRITEFUNC_PAUSE;
    }
    count_ += static_cast<int>(n);
    wakeWaiters();
    return n;
}

void CCurlClient::wakeWaiters()
{
    if (waiters_ > 0)
        receiveCondition_.notify_all();
}

std::size_t CCurlClient::onWrite(char* bytes, std::size_t size, std::size_t count, void* client)
{
    try {
        if (size != 0 && count > static_cast<std::size_t>(kMaxHeld) / size)
            return 0;
        return static_cast<CCurlClient*>(client)->receive(bytes, size * count);
    } catch (...) {
        return 0;
    }
}

int CCurlClient::onProgress(void* client, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<CCurlClient*>(client)->abort_ ? kTransferAborts : kTransferGoesOn;
}

int CCurlClient::raiseReceiveBuffer(int socket)
{
    int current = 0;
    socklen_t length = sizeof current;
    if (getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &current, &length) != 0)
        return -1;
    if (current >= kReceiveBuffer)
        return current;
    int size = kReceiveBuffer;
    if (setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
        return -1;
    return kReceiveBuffer;
}

int CCurlClient::onSocket(void*, curl_socket_t socket, curlsocktype)
{
    try {
        ConsoleLine::write("CURL adjust recv socket size ");
        const int size = raiseReceiveBuffer(socket);
        if (size < 0)
            return CURL_SOCKOPT_ERROR;
        ConsoleLine::write("CURL increased recv socket size to" + std::to_string(size));
    } catch (...) {
    }
    return CURL_SOCKOPT_OK;
}

int CCurlClient::run(StopSignalPtr, BufferPtr, TimeRange*, bool)
{
    return RESULT_ERROR;
}

int CCurlClient::runWithCallback(StopSignalPtr, BufferPtr, TimeRange*, BufferPtr)
{
    return RESULT_ERROR;
}

int CCurlClient::runVariant(StopSignalPtr, BufferPtr, TimeRange*, bool)
{
    return RESULT_ERROR;
}

BufferPtr CCurlClient::getDataCallback()
{
    boost::mutex::scoped_lock lock(receiveMutex_);
    return target_;
}

}  // namespace ZOR
