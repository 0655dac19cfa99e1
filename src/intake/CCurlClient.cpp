/*
 * Wraps one libcurl easy handle per prepared request. prepare builds the URL and options. start
 * runs the transfer either on the calling thread or on a worker thread that holds a shared
 * reference to the client. The write callback gathers bytes into a malloc'd block, which is then
 * either forwarded to a target buffer in chunks or taken by a reader through waitForData and
 * takeData. An abort flag, polled by the progress callback, ends a transfer, and stop and idle
 * then join the worker with a bounded wait.
 */
#include "CCurlClient.h"

#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include <boost/chrono.hpp>
#include <boost/filesystem.hpp>
#include <log4cplus/loggingmacros.h>

#include "ConsoleLine.h"
#include "Timing.h"
#include "UrlText.h"

namespace ZOR {

namespace {

// Counts clients alive across all threads, for instances() and the destructor's console line.
std::atomic<int> liveClients(0);

// A 1-byte block holding only the terminator; null when memory ran out.
char* emptyBlock()
{
    // Uses malloc because the block is later grown with realloc and released with free.
    char* block = static_cast<char*>(std::malloc(1));
    if (block)
        block[0] = 0;
    return block;
}

}  // namespace

// block_ starts as a one-byte terminated block. If that allocation fails, capacity 0 makes the
// first receive grow it from null through realloc.
CCurlClient::CCurlClient(const std::string& name, bool https, const std::string& certificates)
    : abort_(false),
      block_(emptyBlock()),
      capacity_(block_ ? 1 : 0),
      count_(0),
      handle_(nullptr),
      port_(0),
      name_(name),
      https_(https),
      bundle_(bundleFile(certificates)),
      totalTimeoutMs_(0),
      logger_(log4cplus::Logger::getInstance("CCurlClient"))
{
    // The level is set on the shared CCurlClient logger at every construction, so only its errors
    // are written.
    logger_.setLogLevel(log4cplus::ERROR_LOG_LEVEL);
    ++liveClients;
}

CCurlClient::~CCurlClient()
{
    abort_ = true;
    if (worker_ && worker_->joinable()) {
        // The last reference may be the worker's own: it must not join itself.
        if (worker_->get_id() == boost::this_thread::get_id() || !joinWorker())
            worker_->detach();
    }
    int remain = --liveClients;
    ConsoleLine::write("CCurlClient Instances remain" + std::to_string(remain));
    // The handle is cleaned up first; the block is then freed with free, since it came from malloc
    // or realloc.
    release();
    std::free(block_);
}

// A location that is not a directory, or does not exist, is taken as a file, and its parent is
// used: "/opt/app/config.xml" gives "/opt/app/ca-bundle.crt". An empty location gives an empty
// text, which prepare treats as no bundle.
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
    // The progress callback sees the abort flag at least once a second.
    return worker_->try_join_for(boost::chrono::milliseconds(Timing::ms(5000)));
}

// True when no worker runs or the worker ended within the wait. On the worker thread itself it
// answers false, because that thread cannot join itself. Otherwise it raises the abort flag first,
// so calling idle ends any running transfer.
bool CCurlClient::idle()
{
    if (!worker_ || !worker_->joinable())
        return true;
    if (worker_->get_id() == boost::this_thread::get_id())
        return false;
    abort_ = true;
    return joinWorker();
}

// Unlike idle, stop only sets the flag when called on the worker thread, and a worker that
// outlives the wait is only logged.
void CCurlClient::stop()
{
    abort_ = true;
    if (worker_ && worker_->joinable() && worker_->get_id() != boost::this_thread::get_id()) {
        if (!joinWorker())
            LOG4CPLUS_ERROR(logger_, name_ << ": transfer did not end after stop");
    }
}

void CCurlClient::setHost(const std::string& host, int port)
{
    host_ = host;
    port_ = port;
    // hostPort_ keeps the raw host, while the URL built in prepare goes through UrlText::urlHost.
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
}

void CCurlClient::setTotalTimeout(int seconds)
{
    // Example: 30 seconds become Timing::ms(30000), and zero or less means no total limit. The
    // value takes effect at the next perform.
    totalTimeoutMs_ = seconds > 0 ? Timing::ms(seconds * 1000L) : 0;
}

void CCurlClient::prepare(const std::string& method, const std::string& path, int timeout)
{
    // A second prepare replaces the first request; a transfer still running
    // on the old handle ends first.
    if (!idle()) {
        LOG4CPLUS_ERROR(logger_, name_ << ": request not prepared, the previous transfer is still running");
        return;
    }
    // The old handle goes before any check, so a request that fails validation leaves no handle,
    // and perform then answers CURLE_URL_MALFORMAT.
    release();
    method_ = method;
    path_ = path;
    url_.clear();
    if (!UrlText::validHost(host_) || !UrlText::validPort(port_)) {
        LOG4CPLUS_ERROR(logger_, name_ << ": request not prepared, the host or port is not valid");
        return;
    }
    std::string tail = path;
    // Only spaces are replaced; every other character of the path goes into the URL as it is.
    std::replace(tail.begin(), tail.end(), ' ', '+');
    url_ = std::string(https_ ? "https://" : "http://") + UrlText::urlHost(host_) + ":" + std::to_string(port_) + "/" + tail;

    handle_ = curl_easy_init();
    if (!handle_) {
        LOG4CPLUS_ERROR(logger_, name_ << ": no libcurl handle");
        return;
    }
    CURL* h = handle_;
    if (!user_.empty() || !password_.empty()) {
        // CURLAUTH_ANY lets libcurl pick among the methods the server offers; it is set only when
        // a user or password was given.
        curl_easy_setopt(h, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(h, CURLOPT_USERNAME, user_.c_str());
        curl_easy_setopt(h, CURLOPT_PASSWORD, password_.c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    // With FAILONERROR, an HTTP status of 400 or more ends the transfer with an error code, which
    // mapResult reports as RESULT_ERROR.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    // This timeout limits only the connect. The whole transfer is limited by setTotalTimeout,
    // which perform applies.
    if (timeout > 0)
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, Timing::ms(timeout * 1000L));
    curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &CCurlClient::onWrite);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, this);
    // Progress must be on, or onProgress, which checks the abort flag, would never run.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &CCurlClient::onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);
    curl_easy_setopt(h, CURLOPT_SOCKOPTFUNCTION, &CCurlClient::onSocket);
    curl_easy_setopt(h, CURLOPT_SOCKOPTDATA, this);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    if (https_) {
        curl_easy_setopt(h, CURLOPT_SSLCERTTYPE, "PEM");
        boost::system::error_code error;
        // Without a readable bundle file, libcurl's default CA store is used, while peer and host
        // are still verified.
        if (!bundle_.empty() && boost::filesystem::is_regular_file(bundle_, error))
            curl_easy_setopt(h, CURLOPT_CAINFO, bundle_.c_str());
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    }
}

int CCurlClient::start(StopSignalPtr signal, BufferPtr target, bool synchronous)
{
    // idle raises the abort flag, so a new start ends a transfer still running. If that transfer
    // does not end within the wait, nothing starts.
    if (!idle()) {
        LOG4CPLUS_ERROR(logger_, name_ << ": the previous transfer is still running");
        setStatus(RESULT_ERROR);
        return RESULT_ERROR;
    }
    {
        boost::mutex::scoped_lock lock(receiveMutex_);
        target_ = target;
    }
    // Cleared after idle, so the abort that idle raised does not end the new transfer at once.
    abort_ = false;
    if (synchronous)
        return mapResult(perform(signal));

    boost::shared_ptr<CCurlClient> self;
    try {
        // shared_from_this throws bad_weak_ptr when no shared pointer owns the client.
        self = shared_from_this();
    } catch (const boost::bad_weak_ptr&) {
        LOG4CPLUS_ERROR(logger_, name_ << ": an asynchronous transfer needs a shared client");
        setStatus(RESULT_ERROR);
        return RESULT_ERROR;
    }
    try {
        // The lambda's shared reference keeps the client alive as long as the transfer runs; the
        // outcome reaches callers only through setStatus.
        worker_.reset(new boost::thread([self, signal]() mutable {
            try {
                self->perform(signal);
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
    // RESULT_NOTHING means only that the worker started.
    return RESULT_NOTHING;
}

CURLcode CCurlClient::perform(StopSignalPtr)
{
    // Without a prepared handle, the answer stays CURLE_URL_MALFORMAT, which mapResult reports as
    // RESULT_ERROR.
    CURLcode code = CURLE_URL_MALFORMAT;
    if (handle_) {
        if (totalTimeoutMs_ > 0)
            curl_easy_setopt(handle_, CURLOPT_TIMEOUT_MS, totalTimeoutMs_);
        code = curl_easy_perform(handle_);
    } else {
        LOG4CPLUS_ERROR(logger_, name_ << ": no prepared request");
    }
    {
        // The tail of a transfer that never filled a whole chunk goes to the
        // target too.
        boost::mutex::scoped_lock lock(receiveMutex_);
        // A tail the target refuses turns a successful transfer into CURLE_WRITE_ERROR; an earlier
        // failure code is kept as it was.
        if (target_ && count_ > 0 && !forward() && code == CURLE_OK)
            code = CURLE_WRITE_ERROR;
        receiveCondition_.notify_all();
    }
    int result = mapResult(code);
    // A server that cannot be reached is logged too: the log is where the
    // user learns why nothing plays.
    if (code != CURLE_OK)
        LOG4CPLUS_ERROR(logger_, name_ << ": Curl Error code = " << static_cast<int>(code) << " ("
                                       << curl_easy_strerror(code) << ")");
    setStatus(result);
    return code;
}

long CCurlClient::httpStatus() const
{
    long status = 0;
    // 0 when no request was prepared, no response arrived or the query failed.
    if (handle_ && curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK)
        status = 0;
    return status;
}

// Only a refused connection gets its own result; every other code, an abort included, maps to
// RESULT_ERROR.
int CCurlClient::mapResult(CURLcode code)
{
    if (code == CURLE_OK)
        return RESULT_COMPLETE;
    if (code == CURLE_COULDNT_CONNECT)
        return RESULT_CONNECT_FAILED;
    ConsoleLine::write("Curl Error code = " + std::to_string(static_cast<int>(code)) + " (see libcurl-errors(3))");
    return RESULT_ERROR;
}

int CCurlClient::waitForData()
{
    boost::mutex::scoped_lock lock(receiveMutex_);
    auto deadline = boost::chrono::steady_clock::now() + boost::chrono::milliseconds(Timing::ms(kDataWait));
    // Answers as soon as any byte is held, or otherwise the count at the deadline, which is 0 when
    // nothing arrived.
    while (count_ == 0) {
        if (receiveCondition_.wait_until(lock, deadline) == boost::cv_status::timeout)
            return count_;
    }
    return count_;
}

char* CCurlClient::takeData(int* length)
{
    boost::mutex::scoped_lock lock(receiveMutex_);
    // One byte more than held, for the terminator, so the copy can be read as text; the caller
    // owns it and frees it with delete[].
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
    return out;
}

// Runs with receiveMutex_ held. It empties the block whether or not the target accepted the bytes,
// so a refused chunk is dropped, and a throw such as BufferErrorException becomes false.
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
    // Answering fewer bytes than given makes libcurl end the transfer with CURLE_WRITE_ERROR. The
    // flag is read before the lock, so an aborted transfer does not wait for it.
    if (abort_)
        return 0;
    boost::mutex::scoped_lock lock(receiveMutex_);
    // The first test keeps the sum from overflowing. Passing kMaxHeld drops everything held, not
    // just this chunk.
    if (n >= static_cast<std::size_t>(kMaxHeld) || static_cast<std::size_t>(count_) + n + 1 > static_cast<std::size_t>(kMaxHeld)) {
        std::free(block_);
        block_ = emptyBlock();
        capacity_ = block_ ? 1 : 0;
        count_ = 0;
        LOG4CPLUS_ERROR(logger_, name_ << ": more than " << kMaxHeld << " bytes waiting, transfer ended");
        return 0;
    }
    // Example: capacity 1, nothing held and 100 bytes give needed 101, so the block grows to 101.
    // A further 10 bytes need 111, and doubling gives 202 unless kMaxHeld is smaller.
    const std::size_t needed = static_cast<std::size_t>(count_) + n + 1;
    if (needed > capacity_) {
        // Grows geometrically up to the most ever held.
        std::size_t size = std::max(needed, std::min(capacity_ * 2, static_cast<std::size_t>(kMaxHeld)));
        char* grown = static_cast<char*>(std::realloc(block_, size));
        // On failure the old block and its bytes stay held; only this chunk is refused.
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
    // Bytes go to the target only once more than kForwardAt are held; without a target they wait
    // for takeData.
    if (count_ > kForwardAt && target_ && !forward()) {
        receiveCondition_.notify_all();
        return 0;
    }
    receiveCondition_.notify_all();
    return n;
}

std::size_t CCurlClient::onWrite(char* bytes, std::size_t size, std::size_t count, void* client)
{
    try {
        // Checked before multiplying, so size times count cannot wrap around.
        if (size != 0 && count > static_cast<std::size_t>(kMaxHeld) / size)
            return 0;
        return static_cast<CCurlClient*>(client)->receive(bytes, size * count);
    } catch (...) {
        return 0;
    }
}

int CCurlClient::onProgress(void* client, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    // A non-zero answer makes libcurl end the transfer with CURLE_ABORTED_BY_CALLBACK.
    return static_cast<CCurlClient*>(client)->abort_ ? 1 : 0;
}

int CCurlClient::onSocket(void*, curl_socket_t socket, curlsocktype)
{
    try {
        ConsoleLine::write("CURL adjust recv socket size ");
        int size = kReceiveBuffer;
        // Answering CURL_SOCKOPT_ERROR makes libcurl fail the connection.
        if (setsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0)
            return CURL_SOCKOPT_ERROR;
        ConsoleLine::write("CURL increased recv socket size to" + std::to_string(kReceiveBuffer));
    } catch (...) {
    }
    return CURL_SOCKOPT_OK;
}

int CCurlClient::run(StopSignalPtr, BufferPtr, TimeRange*, bool)
{
    // This client answers RESULT_ERROR to these three run entry points every time.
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
