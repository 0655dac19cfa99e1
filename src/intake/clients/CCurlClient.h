#pragma once
#include <atomic>
#include <string>

#include <curl/curl.h>

#include <boost/enable_shared_from_this.hpp>
#include <boost/thread/condition_variable.hpp>
#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>
#include <log4cplus/logger.h>

#include "IClient.h"

namespace ZOR {

// HTTP and HTTPS on one libcurl easy handle: one GET, performed on the caller's
// thread or on a worker thread of the client's own. Received bytes wait in a
// receive block for takeData, go to a data target in chunks, or go straight
// into a store (a stream buffer's receive) that its feeding thread cuts.
//
// Only answers of 200 to 299 succeed: redirects are not followed, and a 3xx or
// an error status fails the transfer (its body is not handed out). An abort
// (setAbort, stop) ends the transfer within kAbortLatency whatever the
// traffic; a transfer our own abort ended is no error (status 10010).
//
// A transfer on the worker thread holds at most kMaxHeld bytes that were not
// taken: when more come it pauses (libcurl keeps the one write it could not
// hand over) and goes on as soon as takeData (takeStored) makes room, so a
// peer that is ahead of its reader loses nothing and is simply not read from
// meanwhile.
class CCurlClient : public IClient, public boost::enable_shared_from_this<CCurlClient> {
public:
    // Most bytes held without being taken. A transfer on the worker pauses
    // there until takeData makes room; one on the caller's thread, which
    // nothing can take from while it runs, ends (write error).
    static constexpr int kMaxHeld = 2097152;
    // A data target receives the held bytes once more than this many wait.
    static constexpr int kForwardAt = 15360;
    // Smallest receive buffer of every socket the client opens, in bytes; a
    // larger one the system gave is kept (see raiseReceiveBuffer).
    static constexpr int kReceiveBuffer = 16536;
    // Nominal wait of waitForData, in milliseconds.
    static constexpr long kDataWait = 100;
    // Longest time from an abort to the end of the transfer, in milliseconds
    // (libcurl's own progress calls come only once a second when idle).
    static constexpr long kAbortLatency = 100;

    // certificates: the plug-in library (or its directory); "ca-bundle.crt" in
    // that directory verifies HTTPS peers, the system's store when it is absent.
    CCurlClient(const std::string& name, bool https, const std::string& certificates);
    ~CCurlClient() override;

    void stop() override;
    void setHost(const std::string& host, int port) override;
    void setCredentials(const std::string& user, const std::string& password) override;
    void prepare(const std::string& method, const std::string& path, int timeout) override;
    int start(StopSignalPtr signal, BufferPtr target, bool synchronous) override;
    int run(StopSignalPtr signal, BufferPtr video, TimeRange* range, bool audio) override;
    int runWithCallback(StopSignalPtr signal, BufferPtr video, TimeRange* range, BufferPtr audio) override;
    int runVariant(StopSignalPtr signal, BufferPtr video, TimeRange* range, bool audio) override;
    BufferPtr getDataCallback() override;

    void clearAbort();
    // Any thread: ends the running transfer within kAbortLatency.
    void setAbort();
    // Limit of the whole transfer in seconds (0: none, only the connect
    // time-out); for requests that must not hang on a silent peer.
    void setTotalTimeout(int seconds);
    // Runs the prepared transfer on the calling thread; stores the mapped
    // result as the status and answers libcurl's own code
    // (CURLE_ABORTED_BY_CALLBACK when an abort ended it,
    // CURLE_HTTP_RETURNED_ERROR for a 3xx answer too). A failure is written
    // to the log with its reason (HTTP status, TLS refusal, libcurl's text).
    CURLcode perform(StopSignalPtr signal);
    // Before start, from the thread that feeds the store: received bytes go
    // straight into store->receive instead of the receive block, and
    // takeStored takes them. A null store ends that; once it returns, no
    // transfer writes into the old one.
    void setStore(BufferPtr store);
    // Bytes waiting, after waiting up to 100 ms for some; 0 when none came.
    // Answers at once when the transfer has ended, and at least 1 while a
    // transfer into a store waits for takeStored.
    int waitForData();
    // The same with a nominal wait of its own, in milliseconds (scaled by
    // ZOR::Timing).
    int waitForData(long nominalMs);
    // The started transfer has ended and its outcome is in the status; bytes
    // may still wait for takeData. False before a transfer ran.
    bool transferEnded();
    // The waiting bytes, terminated by a 0 byte behind *length of them; the
    // caller delete[]s the block. Null (and *length 0) when out of memory.
    // A transfer paused for want of room goes on.
    char* takeData(int* length);
    // The bytes received into the store since the last take are the
    // caller's to cut: answers their count. A transfer paused for want of
    // room goes on. Call it before cutting, so that what comes meanwhile
    // counts for the next take.
    int takeStored();

    const std::string& name() const { return name_; }
    // The URL of the prepared request (it never holds credentials).
    const std::string& url() const { return url_; }
    // The HTTP status of the last answer the transfer received; 0 when none came.
    long httpStatus() const;

    // The ResultCode of libcurl's answer.
    static int mapResult(CURLcode code);
    static int instances();
    // Raises a socket's receive buffer to kReceiveBuffer when it is smaller;
    // never lowers it (on Linux, setting it at all also ends the kernel's
    // receive-window tuning). The size in effect, or -1 on failure.
    static int raiseReceiveBuffer(int socket);
    // "ca-bundle.crt" beside a library, or inside a directory.
    static std::string bundleFile(const std::string& location);

private:
    static std::size_t onWrite(char* bytes, std::size_t size, std::size_t count, void* client);
    static int onProgress(void* client, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
    static int onSocket(void* client, curl_socket_t socket, curlsocktype purpose);

    // perform, on the worker when onWorker: only there can a transfer pause
    // for want of room, since the caller's thread cannot take bytes while it
    // performs.
    CURLcode performOn(bool onWorker);
    // The transfer on the multi handle, ending within kAbortLatency of an
    // abort; answers libcurl's code.
    CURLcode transfer(bool onWorker);
    // Transfer thread: a transfer paused for want of room goes on once there
    // is room for another write; false (and *code) when libcurl refused.
    bool resumeWhenRoom(CURLcode* code);
    // Writes a failed transfer's line and log record.
    void report(CURLcode code, long httpStatus);
    std::size_t receive(const char* bytes, std::size_t n);
    // receive into the store, under storeMutex_.
    std::size_t store(const char* bytes, std::size_t n);
    // Under the receive mutex: wakes waitForData when a thread waits there.
    void wakeWaiters();
    // Hands the held bytes to the data target; false when the target failed.
    bool forward();
    void release();
    bool joinWorker();
    // No transfer of this client runs (one still running is stopped first).
    bool idle();

    std::atomic<bool> abort_;
    boost::mutex receiveMutex_;
    boost::condition_variable receiveCondition_;
    char* block_;
    std::size_t capacity_;
    int count_;
    // Where received bytes go instead of block_ (count_ then counts the
    // bytes stored since the last take). Under storeMutex_, which the
    // transfer thread holds while it writes into the store, so the receive
    // mutex is not held meanwhile; taken before the receive mutex.
    boost::mutex storeMutex_;
    BufferPtr store_;
    // Under the receive mutex: threads in waitForData, which a write wakes.
    int waiters_;
    // Under the receive mutex: store_ is set.
    bool intoStore_;
    // Under the receive mutex: the store refused a write while its owner was
    // cutting; the transfer stays paused until the next takeStored.
    bool awaitTake_;
    bool ended_;  // under the receive mutex: the transfer has ended
    // Under the receive mutex: the transfer is paused because kMaxHeld bytes
    // wait; takeData wakes the transfer thread to go on.
    bool paused_;
    // Transfer thread only: a full receive block pauses the transfer rather
    // than ending it.
    bool mayPause_;
    BufferPtr target_;
    CURL* handle_;
    // Owned, for the client's whole life: setAbort wakes its wait from any thread.
    CURLM* multi_;
    char errorText_[CURL_ERROR_SIZE];
    boost::shared_ptr<boost::thread> worker_;
    std::string host_;
    int port_;
    std::string hostPort_;
    std::string user_;
    std::string password_;
    std::string method_;
    std::string path_;
    std::string url_;
    std::string name_;
    bool https_;
    std::string bundle_;
    long totalTimeoutMs_;
    log4cplus::Logger logger_;
};

typedef boost::shared_ptr<CCurlClient> CurlClientPtr;

}  // namespace ZOR
