// The HTTP client against scripted loopback peers (plain HTTP) and an openssl
// s_server (HTTPS).
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <chrono>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <thread>

#include <boost/filesystem.hpp>
#include <boost/make_shared.hpp>
#include <gtest/gtest.h>

#include "ArchiveServerProcess.h"
#include "ByteTarget.h"
#include "CCurlClient.h"
#include "LoopbackPeer.h"
#include "TlsPeer.h"

using ZOR::CCurlClient;
using ZOR::CurlClientPtr;

namespace {

CurlClientPtr makeClient(int port, const std::string& path, bool https = false, const std::string& certificates = "",
                         const std::string& host = "127.0.0.1")
{
    CurlClientPtr client(new CCurlClient("test", https, certificates));
    client->setHost(host, port);
    client->prepare("GET", path, 5);
    client->clearAbort();
    return client;
}

std::string take(CCurlClient& client)
{
    int length = -1;
    std::unique_ptr<char[]> data(client.takeData(&length));
    EXPECT_TRUE(data);
    if (!data)
        return {};
    EXPECT_EQ(data[length], 0) << "handed-out data is terminated";
    return std::string(data.get(), static_cast<std::size_t>(length));
}

std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// A TCP socket as libcurl opens one, closed at the end of the scope.
struct Socket {
    Socket() : fd(socket(AF_INET, SOCK_STREAM, 0)) {}
    ~Socket()
    {
        if (fd >= 0)
            close(fd);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    const int fd;
};

int receiveBuffer(int socket)
{
    int size = -1;
    socklen_t length = sizeof size;
    getsockopt(socket, SOL_SOCKET, SO_RCVBUF, &size, &length);
    return size;
}

// Waits (bounded) until the client's worker stored an outcome.
int finalStatus(CCurlClient& client)
{
    for (int i = 0; i < 3000 && client.getStatus() == RESULT_NOTHING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return client.getStatus();
}

}  // namespace

// What each answer comes to, taken synchronously and on the worker: the
// status, the body handed out or not, one "Curl Error code" line per failure
// and a log record naming the request and the HTTP status. Only 2xx succeeds;
// a redirect is not followed and its body is not the answer.
TEST(CurlClient, AnswersAndTheirOutcomes)
{
    std::atomic<int> port{0};
    LoopbackPeer peer([&port](const LoopbackPeer::Request& r, LoopbackPeer::Writer& w) {
        const std::size_t at = r.line.find("/status/");
        const int status = at == std::string::npos ? 200 : std::atoi(r.line.c_str() + at + 8);
        const bool redirect = status / 100 == 3;
        const std::string location =
            redirect ? "Location: http://127.0.0.1:" + std::to_string(port) + "/status/200\r\n" : "";
        w.write(LoopbackPeer::answer(status, status == 304 ? "" : "session-" + std::to_string(status), location));
    });
    port = peer.port();
    struct Case {
        int status;
        int result;
    } cases[] = {{200, RESULT_COMPLETE}, {201, RESULT_COMPLETE}, {301, RESULT_ERROR}, {302, RESULT_ERROR},
                 {303, RESULT_ERROR},    {304, RESULT_ERROR},    {307, RESULT_ERROR}, {401, RESULT_ERROR},
                 {404, RESULT_ERROR},    {500, RESULT_ERROR}};
    int sent = 0;
    for (const Case& c : cases) {
        for (bool synchronous : {true, false}) {
            SCOPED_TRACE(std::to_string(c.status) + (synchronous ? " synchronous" : " on the worker"));
            const std::string path = "status/" + std::to_string(c.status);
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            CurlClientPtr client = makeClient(peer.port(), path + "?id=4711");
            if (synchronous) {
                EXPECT_EQ(client->start(ZOR::StopSignalPtr(), BufferPtr(), true), c.result);
            } else {
                EXPECT_EQ(client->start(ZOR::StopSignalPtr(), BufferPtr(), false), RESULT_NOTHING);
                for (int i = 0; i < 500 && !client->transferEnded(); ++i)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                client->stop();
            }
            ++sent;
            EXPECT_TRUE(client->transferEnded());
            EXPECT_EQ(client->getStatus(), c.result);
            EXPECT_EQ(take(*client), c.result == RESULT_COMPLETE ? "session-" + std::to_string(c.status) : "");
            const std::string out = testing::internal::GetCapturedStdout();
            const std::string log = testing::internal::GetCapturedStderr();
            const std::string line = "Curl Error code = 22 ";
            const std::size_t first = out.find(line);
            if (c.result == RESULT_COMPLETE) {
                EXPECT_EQ(first, std::string::npos) << out;
                EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
            } else {
                EXPECT_NE(first, std::string::npos) << out;
                EXPECT_EQ(out.find(line, first + 1), std::string::npos) << "written once: " << out;
                EXPECT_NE(log.find("test: " + path + ": Curl Error code = 22 ("), std::string::npos) << log;
                EXPECT_NE(log.find("HTTP status " + std::to_string(c.status) + ")"), std::string::npos) << log;
                EXPECT_EQ(log.find("4711"), std::string::npos) << "no request values in the log: " << log;
            }
        }
    }
    EXPECT_EQ(peer.requests().size(), static_cast<std::size_t>(sent)) << "no redirect was followed";

    // A port where nothing listens: 10008, no "Curl Error code" line, the
    // reason in the log.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const int closed = LoopbackPeer::closedPort();
    CurlClientPtr refused = makeClient(closed, "x");
    EXPECT_EQ(refused->perform(ZOR::StopSignalPtr()), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(refused->getStatus(), RESULT_CONNECT_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Curl Error"), std::string::npos);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("test: x: Curl Error code = 7 (Couldn't connect to server: "), std::string::npos) << log;
    EXPECT_NE(log.find("; server 127.0.0.1:" + std::to_string(closed)), std::string::npos)
        << "the line says where the request went: " << log;
}

TEST(CurlClient, ResultMapping)
{
    struct Case {
        CURLcode code;
        int result;
    } cases[] = {
        {CURLE_OK, RESULT_COMPLETE},
        {CURLE_COULDNT_CONNECT, RESULT_CONNECT_FAILED},
        {CURLE_WRITE_ERROR, RESULT_ERROR},
        {CURLE_OPERATION_TIMEDOUT, RESULT_ERROR},
        {CURLE_PEER_FAILED_VERIFICATION, RESULT_ERROR},
        // Codes above 88 exist in this libcurl and are failures too.
        {CURLE_SSL_CLIENTCERT, RESULT_ERROR},
        {CURLE_UNRECOVERABLE_POLL, RESULT_ERROR},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CCurlClient::mapResult(c.code), c.result) << c.code;
}

TEST(CurlClient, RequestLineAndUntouchedHost)
{
    LoopbackPeer peer([](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) { w.write(LoopbackPeer::answer(200, "")); });
    CurlClientPtr client = makeClient(peer.port(), "camera_play?id=a b");
    testing::internal::CaptureStdout();
    EXPECT_EQ(client->start(ZOR::StopSignalPtr(), BufferPtr(), true), RESULT_COMPLETE);
    // The socket keeps the system's receive buffer when that is larger.
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string size = std::to_string(std::max(receiveBuffer(Socket().fd), CCurlClient::kReceiveBuffer));
    EXPECT_NE(out.find("CURL adjust recv socket size \nCURL increased recv socket size to" + size + "\n"),
              std::string::npos)
        << out;
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].line, "GET /camera_play?id=a+b HTTP/1.1");
    EXPECT_EQ(peer.requests()[0].header("User-Agent"), "libcurl-agent/1.0");
    EXPECT_EQ(peer.requests()[0].header("Authorization"), "") << "no credentials, no authentication";

    // Hosts and ports that are not plainly a host and a port send nothing.
    for (const auto& [host, port] : std::vector<std::pair<std::string, int>>{
             {"127.0.0.1/evil?", peer.port()}, {"user:pw@127.0.0.1", peer.port()}, {"", peer.port()},
             {"127.0.0.1", 0}, {"127.0.0.1", 65536}}) {
        testing::internal::CaptureStdout();
        CurlClientPtr bad = makeClient(port, "x", false, "", host);
        EXPECT_EQ(bad->start(ZOR::StopSignalPtr(), BufferPtr(), true), RESULT_ERROR) << host << ":" << port;
        testing::internal::GetCapturedStdout();
    }
    EXPECT_EQ(peer.requests().size(), 1u);
}

// A socket's receive buffer is raised to the client's size when smaller and
// never lowered: on Linux a set size also ends the kernel's window tuning.
TEST(CurlClient, ReceiveBufferIsRaisedNeverLowered)
{
    for (int asked : {0 /* the system's own */, 1024, 8000, CCurlClient::kReceiveBuffer, 200000}) {
        SCOPED_TRACE(asked);
        Socket s;
        if (asked > 0) {
            ASSERT_EQ(setsockopt(s.fd, SOL_SOCKET, SO_RCVBUF, &asked, sizeof asked), 0);
        }
        const int before = receiveBuffer(s.fd);
        const int answer = CCurlClient::raiseReceiveBuffer(s.fd);
        const int after = receiveBuffer(s.fd);
        EXPECT_GE(after, before);
        EXPECT_GE(after, CCurlClient::kReceiveBuffer);
        EXPECT_EQ(answer, before < CCurlClient::kReceiveBuffer ? CCurlClient::kReceiveBuffer : before);
        EXPECT_EQ(after == before, before >= CCurlClient::kReceiveBuffer) << "set only when smaller";
    }
    EXPECT_EQ(CCurlClient::raiseReceiveBuffer(-1), -1);
}

TEST(CurlClient, BasicAuthenticationWithoutLeakingTheSecret)
{
    const std::string secret = "s3cr3t-Pa55";
    LoopbackPeer peer([](const LoopbackPeer::Request& r, LoopbackPeer::Writer& w) {
        // "viewer:s3cr3t-Pa55"
        if (r.header("Authorization") == "Basic dmlld2VyOnMzY3IzdC1QYTU1")
            w.write(LoopbackPeer::answer(200, "welcome"));
        else
            w.write(LoopbackPeer::answer(401, "", "WWW-Authenticate: Basic realm=\"vault\"\r\n"));
    });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const auto& [password, expected] :
         std::vector<std::pair<std::string, int>>{{secret, RESULT_COMPLETE}, {"wrong", RESULT_ERROR}}) {
        CurlClientPtr client(new CCurlClient("auth", false, ""));
        client->setHost("127.0.0.1", peer.port());
        client->setCredentials("viewer", password);
        client->prepare("GET", "camera_V2?create=1", 5);
        EXPECT_EQ(client->start(ZOR::StopSignalPtr(), BufferPtr(), true), expected);
        EXPECT_EQ(client->url().find(secret), std::string::npos);
    }
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find(secret), std::string::npos);
    EXPECT_EQ(out.find("Authorization"), std::string::npos);
    for (const auto& r : peer.requests())
        EXPECT_EQ(r.line.find(secret), std::string::npos) << r.line;
}

TEST(CurlClient, ChunkedBodyAndWaitForData)
{
    std::atomic<bool> release(false);
    LoopbackPeer peer([&](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) {
        w.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        w.write("5\r\nhello\r\n");
        for (int i = 0; i < 500 && !release; ++i)
            w.pause(10);
        w.write("7\r\n, world\r\n0\r\n\r\n");
    });
    CurlClientPtr client = makeClient(peer.port(), "live_getFrames?id=1");
    EXPECT_EQ(client->start(ZOR::StopSignalPtr(), BufferPtr(), false), RESULT_NOTHING);
    int waiting = 0;
    for (int i = 0; i < 100 && waiting == 0; ++i)
        waiting = client->waitForData();
    EXPECT_EQ(waiting, 5);
    EXPECT_EQ(take(*client), "hello");
    EXPECT_EQ(client->waitForData(), 0) << "an idle stream gives 0 after the wait";
    release = true;
    EXPECT_EQ(finalStatus(*client), RESULT_COMPLETE);
    EXPECT_EQ(client->waitForData(), 7) << "bytes waiting are answered at once";
    EXPECT_EQ(take(*client), ", world");
}

// An aborted transfer ends within a tenth of a second whatever it waits for
// (the answer's head, or more of a body that stalls), on the client's worker
// (stop) or on the caller's thread (setAbort from another thread), wherever
// the abort falls in libcurl's once-a-second progress calls. A stop of ours
// is no error: no error line, no "Curl Error code".
TEST(CurlClient, AbortEndsAnIdleTransferWithinATenthOfASecond)
{
    using Clock = std::chrono::steady_clock;
    struct Case {
        const char* name;
        bool body;
        bool synchronous;
    };
    const Case cases[] = {{"worker, head awaited", false, false},
                          {"worker, body stalled", true, false},
                          {"caller's thread, head awaited", false, true},
                          {"caller's thread, body stalled", true, true}};
    std::mt19937 rng(5);
    std::vector<double> all;
    for (const Case& c : cases) {
        for (int trial = 0; trial < 3; ++trial) {
            SCOPED_TRACE(std::string(c.name) + " #" + std::to_string(trial));
            LoopbackPeer peer([&](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) {
                if (c.body)
                    w.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nsome");
                w.pause(60000);  // stalls until the peer is stopped
            });
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            CurlClientPtr client = makeClient(peer.port(), "camera_getFrames?id=7");
            std::future<CURLcode> synchronous;
            if (c.synchronous)
                synchronous = std::async(std::launch::async, [&] { return client->perform(ZOR::StopSignalPtr()); });
            else
                client->start(ZOR::StopSignalPtr(), BufferPtr(), false);
            for (int i = 0; i < 500 && peer.requests().empty(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (int i = 0; i < 50 && c.body && client->waitForData() == 0; ++i) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(rng() % 1000));
            const Clock::time_point abort = Clock::now();
            if (c.synchronous) {
                client->setAbort();
                ASSERT_EQ(synchronous.wait_for(std::chrono::seconds(5)), std::future_status::ready);
                EXPECT_EQ(synchronous.get(), CURLE_ABORTED_BY_CALLBACK);
            } else {
                client->stop();
            }
            const double ms = std::chrono::duration<double, std::milli>(Clock::now() - abort).count();
            all.push_back(ms);
            EXPECT_EQ(client->getStatus(), RESULT_STOPPED) << "the transfer ended before the abort returned";
            EXPECT_TRUE(client->transferEnded());
            const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
            EXPECT_EQ(out.find("Curl Error"), std::string::npos) << out;
            EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
            // Far above the bound, for a loaded machine; the median holds the bound.
            EXPECT_LT(ms, 5 * CCurlClient::kAbortLatency);
        }
    }
    std::sort(all.begin(), all.end());
    const double median = all[all.size() / 2];
    std::fprintf(stderr, "abort to transfer end: median %.1f ms, longest %.1f ms of %zu\n", median, all.back(), all.size());
    RecordProperty("abort_median_us", static_cast<int>(median * 1000));
    EXPECT_LE(median, CCurlClient::kAbortLatency);
}

TEST(CurlClient, MoreThanTwoMebibytesNotTakenEndsTheTransfer)
{
    const std::string body = pattern(3 * 1024 * 1024);
    LoopbackPeer peer([&](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) { w.write(LoopbackPeer::answer(200, body)); });
    testing::internal::CaptureStdout();
    CurlClientPtr client = makeClient(peer.port(), "big");
    EXPECT_EQ(client->start(ZOR::StopSignalPtr(), BufferPtr(), true), RESULT_ERROR);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Curl Error code = 23"), std::string::npos);

    // With a data target the same body arrives whole, the last short chunk too.
    auto target = boost::make_shared<ByteTarget>();
    CurlClientPtr fed = makeClient(peer.port(), "big");
    EXPECT_EQ(fed->start(ZOR::StopSignalPtr(), target, true), RESULT_COMPLETE);
    EXPECT_EQ(target->count(), body.size());
    EXPECT_TRUE(target->bytes() == body);
    EXPECT_GT(target->calls(), 1);
    EXPECT_EQ(fed->getDataCallback(), target);
}

namespace {

// Processor time of the whole process, in seconds, while the work runs.
template <typename Work>
double processSeconds(Work work)
{
    timespec before{}, after{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &before);
    work();
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &after);
    return (after.tv_sec - before.tv_sec) + (after.tv_nsec - before.tv_nsec) / 1e9;
}

}  // namespace

// A reader that stops taking for a while, on a body much larger than the
// client holds (with a length, and chunked): the transfer pauses with at most
// kMaxHeld bytes waiting, does not end, spends no processor time meanwhile,
// and goes on when the reader takes again; every byte arrives once, in order,
// and nothing is an error.
TEST(CurlClient, AReaderThatStopsTakingPausesTheTransferAndLosesNothing)
{
    using Clock = std::chrono::steady_clock;
    const std::string body = pattern(9 * 1024 * 1024 + 12345);
    for (bool chunked : {false, true}) {
        SCOPED_TRACE(chunked ? "chunked" : "with a length");
        LoopbackPeer peer([&](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) {
            if (!chunked) {
                w.write(LoopbackPeer::answer(200, body));
                return;
            }
            w.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
            for (std::size_t at = 0; at < body.size(); at += 100000) {
                const std::string piece = body.substr(at, 100000);
                char size[16];
                std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
                if (!w.write(size + piece + "\r\n"))
                    return;
            }
            w.write("0\r\n\r\n");
        });
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        CurlClientPtr client = makeClient(peer.port(), "camera_getFrames?id=3");
        ASSERT_EQ(client->start(ZOR::StopSignalPtr(), BufferPtr(), false), RESULT_NOTHING);
        std::string got, figures;
        int mostHeld = 0;
        const auto until = Clock::now() + std::chrono::seconds(60);
        for (std::size_t stopAt : {std::size_t(1) << 20, std::size_t(5) << 20}) {
            while (got.size() < stopAt && !client->transferEnded() && Clock::now() < until)
                if (client->waitForData() > 0)
                    got += take(*client);
            // The reader stops taking: the client fills up to its limit and
            // the transfer waits, paused.
            int held = 0;
            for (int i = 0; i < 250 && held < CCurlClient::kMaxHeld - 64 * 1024; ++i) {
                held = client->waitForData();
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            // The processor time is the whole process's, the peer's included:
            // its last writes go on until the socket's buffers are full, which
            // in a sanitizer build takes a good part of a second. The paused
            // transfer is measured once they have settled (two seconds at most).
            const auto settle = [] { std::this_thread::sleep_for(std::chrono::milliseconds(200)); };
            for (int i = 0; i < 10 && processSeconds(settle) > 0.2 / 4; ++i) {
            }
            const Clock::time_point stopped = Clock::now();
            int later = 0;
            const double cpu = processSeconds([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
                later = client->waitForData();
            });
            const double wall = std::chrono::duration<double>(Clock::now() - stopped).count();
            char line[120];
            std::snprintf(line, sizeof line, "stopped reader: %d bytes held, %.3f s of processor time in %.3f s\n",
                          later, cpu, wall);
            figures += line;
            mostHeld = std::max({mostHeld, held, later});
            EXPECT_GE(later, CCurlClient::kMaxHeld - 64 * 1024) << "the client filled up";
            EXPECT_LE(later, CCurlClient::kMaxHeld);
            EXPECT_FALSE(client->transferEnded()) << "a reader that is behind does not end the transfer";
            EXPECT_EQ(client->getStatus(), RESULT_NOTHING);
            EXPECT_LT(cpu, wall / 4) << "a paused transfer waits, it does not spin";
            // Taking makes room, and the transfer goes on at once (not at
            // libcurl's next timer, up to a second later).
            got += take(*client);
            const Clock::time_point taken = Clock::now();
            while (client->waitForData() == 0 && !client->transferEnded() && Clock::now() - taken < std::chrono::seconds(5)) {
            }
            const auto resumed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - taken);
            EXPECT_LT(resumed.count(), 300) << "the transfer goes on when bytes are taken";
        }
        while (!(client->transferEnded() && client->waitForData() == 0) && Clock::now() < until)
            if (client->waitForData() > 0)
                got += take(*client);
        client->stop();
        const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        std::fputs(figures.c_str(), stderr);
        EXPECT_LE(mostHeld, CCurlClient::kMaxHeld);
        EXPECT_EQ(client->getStatus(), RESULT_COMPLETE);
        EXPECT_EQ(got.size(), body.size());
        EXPECT_TRUE(got == body) << "every byte once, in order";
        EXPECT_EQ(out.find("Curl Error"), std::string::npos) << out;
        EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
    }
}

// Received straight into a store, on a body much larger than the client
// holds: a reader that stops taking pauses the transfer with at most kMaxHeld
// bytes stored untaken (and none beyond what the client counted); a store
// that refuses a write (its owner is cutting) pauses the transfer until the
// next take. Every byte reaches the store once, in order, and nothing is an
// error.
TEST(CurlClient, AStoreGetsTheBodyAndATransferAheadOfItsReaderPauses)
{
    using Clock = std::chrono::steady_clock;
    const std::string body = pattern(9 * 1024 * 1024 + 12345);
    LoopbackPeer peer([&](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) { w.write(LoopbackPeer::answer(200, body)); });
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto store = boost::make_shared<ByteTarget>();
    CurlClientPtr client = makeClient(peer.port(), "camera_getFrames?id=3");
    client->setStore(store);
    ASSERT_EQ(client->start(ZOR::StopSignalPtr(), BufferPtr(), false), RESULT_NOTHING);
    std::size_t taken = 0;
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (taken < (1u << 20) && !client->transferEnded() && Clock::now() < until)
        if (client->waitForData() > 0)
            taken += static_cast<std::size_t>(client->takeStored());

    // The reader stops taking.
    int held = 0;
    for (int i = 0; i < 250 && held < CCurlClient::kMaxHeld - 128 * 1024; ++i) {
        held = client->waitForData();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int later = client->waitForData();
    EXPECT_GE(later, CCurlClient::kMaxHeld - 128 * 1024) << "the client filled up";
    EXPECT_LE(later, CCurlClient::kMaxHeld);
    EXPECT_EQ(store->count(), taken + static_cast<std::size_t>(later)) << "nothing stored beyond the count";
    EXPECT_FALSE(client->transferEnded()) << "a reader that is behind does not end the transfer";

    // A take lets it go on; the next write is refused and waits for a take.
    store->refuseReceives(1);
    taken += static_cast<std::size_t>(client->takeStored());
    for (int i = 0; i < 500 && store->refusedReceives() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(store->refusedReceives(), 1);
    EXPECT_GE(client->waitForData(), 1) << "a refused write asks for a take";
    const std::size_t paused = store->count();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(store->count(), paused) << "nothing more comes before the take";
    EXPECT_FALSE(client->transferEnded());

    while (!(client->transferEnded() && client->waitForData() == 0) && Clock::now() < until)
        if (client->waitForData() > 0)
            taken += static_cast<std::size_t>(client->takeStored());
    client->stop();
    client->setStore(BufferPtr());
    const std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(client->getStatus(), RESULT_COMPLETE);
    EXPECT_EQ(taken, body.size());
    EXPECT_TRUE(store->bytes() == body) << "every byte once, in order";
    EXPECT_EQ(out.find("ERROR"), std::string::npos) << out;
}

TEST(CurlClient, SmallBodyReachesTheTarget)
{
    LoopbackPeer peer([](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) { w.write(LoopbackPeer::answer(200, "tail")); });
    auto target = boost::make_shared<ByteTarget>();
    CurlClientPtr client = makeClient(peer.port(), "clip");
    EXPECT_EQ(client->start(ZOR::StopSignalPtr(), target, true), RESULT_COMPLETE);
    EXPECT_EQ(target->bytes(), "tail");
}

TEST(CurlClient, ThrowingTargetAbortsTheTransfer)
{
    const std::string body = pattern(200000);
    LoopbackPeer peer([&](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) { w.write(LoopbackPeer::answer(200, body)); });
    testing::internal::CaptureStdout();
    auto target = boost::make_shared<ByteTarget>();
    target->setThrowing(true);
    CurlClientPtr client = makeClient(peer.port(), "frames");
    client->start(ZOR::StopSignalPtr(), target, false);
    EXPECT_EQ(finalStatus(*client), RESULT_ERROR);
    client->stop();
    testing::internal::GetCapturedStdout();
}

TEST(CurlClient, InstanceCountAndReleaseOnTheWorkerThread)
{
    std::atomic<bool> release(false);
    LoopbackPeer peer([&](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) {
        for (int i = 0; i < 500 && !release; ++i)
            w.pause(10);
        w.write(LoopbackPeer::answer(200, "late"));
    });
    testing::internal::CaptureStdout();
    const int before = CCurlClient::instances();
    {
        CurlClientPtr a = makeClient(peer.port(), "a");
        CurlClientPtr b = makeClient(peer.port(), "b");
        // Preparing again replaces the first handle without leaking it.
        b->prepare("GET", "b2", 5);
        EXPECT_EQ(CCurlClient::instances(), before + 2);
        a.reset();
        // b's transfer holds the last reference: the client ends on its worker.
        b->start(ZOR::StopSignalPtr(), BufferPtr(), false);
    }
    EXPECT_EQ(CCurlClient::instances(), before + 1);
    release = true;
    for (int i = 0; i < 3000 && CCurlClient::instances() != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(CCurlClient::instances(), before);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("CCurlClient Instances remain" + std::to_string(before + 1) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("CCurlClient Instances remain" + std::to_string(before) + "\n"), std::string::npos) << out;
    ASSERT_FALSE(peer.requests().empty());
    EXPECT_EQ(peer.requests().back().line, "GET /b2 HTTP/1.1");
}

TEST(CurlClient, StatusFromStopSignalAndRtspOperations)
{
    CurlClientPtr client(new CCurlClient("plain", false, ""));
    ZOR::StopSignalPtr signal(new ZOR::StopSignal());
    const std::pair<int, int> states[] = {{STOP_CONSTRUCTED, RESULT_NOTHING}, {STOP_RUNNING, RESULT_NOTHING},
                                          {STOP_NO_DATA, RESULT_NOTHING},     {STOP_REQUESTED, RESULT_STOPPED},
                                          {STOP_RUNNING, RESULT_NOTHING}};
    for (const auto& [state, status] : states) {
        signal->setState(state);
        client->updateStatus(signal);
        EXPECT_EQ(client->getStatus(), status) << state;
    }
    client->updateStatus(ZOR::StopSignalPtr());
    EXPECT_EQ(client->getStatus(), RESULT_NOTHING);
    EXPECT_EQ(client->run(signal, BufferPtr(), nullptr, false), RESULT_ERROR);
    EXPECT_EQ(client->runWithCallback(signal, BufferPtr(), nullptr, BufferPtr()), RESULT_ERROR);
    EXPECT_EQ(client->runVariant(signal, BufferPtr(), nullptr, false), RESULT_ERROR);
    EXPECT_FALSE(client->getFlag());
    EXPECT_FALSE(client->getDataCallback());
}

TEST(CurlClient, AsynchronousStartNeedsASharedClient)
{
    CCurlClient client("plain", false, "");
    client.setHost("127.0.0.1", 9);
    client.prepare("GET", "x", 1);
    EXPECT_EQ(client.start(ZOR::StopSignalPtr(), BufferPtr(), false), RESULT_ERROR);
}

TEST(CurlClient, BundleBesideTheLibrary)
{
    namespace fs = boost::filesystem;
    fs::path dir = fs::temp_directory_path() / fs::unique_path("lumorra-bundle-%%%%%%%%");
    fs::create_directories(dir);
    std::ofstream((dir / "npLumorra.so").string()) << "x";
    EXPECT_EQ(CCurlClient::bundleFile((dir / "npLumorra.so").string()), (dir / "ca-bundle.crt").string());
    EXPECT_EQ(CCurlClient::bundleFile(dir.string()), (dir / "ca-bundle.crt").string());
    EXPECT_EQ(CCurlClient::bundleFile(""), "");
    fs::remove_all(dir);
}

class CurlClientTls : public testing::Test {
protected:
    // Two throw-away CAs, each folder with its ca-bundle.crt and certificates
    // for 127.0.0.1/localhost (server) and for another name (wronghost); a
    // library in a folder stands for the plug-in beside its bundle.
    static void SetUpTestSuite()
    {
        ours = ArchiveServerProcess::temporaryFolder();
        other = ArchiveServerProcess::temporaryFolder();
        none = ArchiveServerProcess::temporaryFolder();
        ArchiveServerProcess::makeCertificates(ours);
        ArchiveServerProcess::makeCertificates(other);
    }
    static void TearDownTestSuite()
    {
        for (const std::string& dir : {ours, other, none})
            boost::filesystem::remove_all(dir);
    }

    // The result; the log it wrote is kept in log.
    static int fetch(int port, const std::string& library, const std::string& host = "127.0.0.1")
    {
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        CurlClientPtr client = makeClient(port, "", true, library, host);
        int result = client->start(ZOR::StopSignalPtr(), BufferPtr(), true);
        testing::internal::GetCapturedStdout();
        log = testing::internal::GetCapturedStderr();
        return result;
    }

    static std::string ours, other, none, log;
};

std::string CurlClientTls::ours, CurlClientTls::other, CurlClientTls::none, CurlClientTls::log;

TEST_F(CurlClientTls, VerifiesChainAndHostName)
{
    TlsPeer good(ours + "/server.crt", ours + "/server.key");
    EXPECT_EQ(fetch(good.port(), ours + "/npLumorra.so"), RESULT_COMPLETE);
    EXPECT_EQ(fetch(good.port(), ours, "localhost"), RESULT_COMPLETE);
    EXPECT_EQ(log.find("ERROR"), std::string::npos) << log;
    // A refused peer is in the log with the reason.
    EXPECT_EQ(fetch(good.port(), other + "/npLumorra.so"), RESULT_ERROR) << "unknown CA";
    EXPECT_NE(log.find("SSL certificate problem: unable to get local issuer certificate"), std::string::npos) << log;
    // The line says which authorities judged the server, and where the
    // plug-in looks for its own.
    EXPECT_NE(log.find("; certificate authorities from " + other + "/ca-bundle.crt"), std::string::npos) << log;
    // Without a bundle the system's store is used, which does not know the test CA.
    EXPECT_EQ(fetch(good.port(), none + "/npLumorra.so"), RESULT_ERROR);
    EXPECT_NE(log.find("SSL certificate problem"), std::string::npos) << log;
    EXPECT_NE(log.find("; the system's certificate authorities (the plug-in reads its own from " + none +
                       "/ca-bundle.crt)"),
              std::string::npos)
        << log;

    TlsPeer wrong(ours + "/wronghost.crt", ours + "/wronghost.key");
    EXPECT_EQ(fetch(wrong.port(), ours + "/npLumorra.so"), RESULT_ERROR) << "certificate for another host";
    EXPECT_NE(log.find("no alternative certificate subject name matches target host name '127.0.0.1'"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("; server 127.0.0.1:" + std::to_string(wrong.port())), std::string::npos) << log;
}
