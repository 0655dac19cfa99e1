// The HTTP client against scripted loopback peers (plain HTTP) and an openssl
// s_server (HTTPS).
#include <atomic>
#include <fstream>
#include <chrono>
#include <memory>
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

// Every plain test builds its client the same way: host and port set, a GET on path prepared, and
// the abort flag cleared so that a later start actually runs; certificates is the path handed to
// the constructor, which the TLS tests use to point at a folder holding a bundle.
CurlClientPtr makeClient(int port, const std::string& path, bool https = false, const std::string& certificates = "",
                         const std::string& host = "127.0.0.1")
{
    CurlClientPtr client(new CCurlClient("test", https, certificates));
    client->setHost(host, port);
    client->prepare("GET", path, 5);
    client->clearAbort();
    return client;
}

// takeData hands over a new[] block that the unique_ptr frees, with its length in the out
// parameter; a block is expected on every call, even when nothing is waiting, and it must be
// zero-terminated at data[length].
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

// The i / 251 term shifts the 26-letter cycle, so the body has no short period; for example, i = 0
// gives 'a', i = 1 gives 'h', and i = 251 gives (1757 + 1) % 26 = 16, which is 'q'.
std::string pattern(std::size_t n)
{
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// Waits (bounded) until the client's worker stored an outcome.
int finalStatus(CCurlClient& client)
{
    // Polls for up to 3000 × 10 ms, or 30 s; if the worker has not finished by then,
    // RESULT_NOTHING comes back and the caller's expectation fails.
    for (int i = 0; i < 3000 && client.getStatus() == RESULT_NOTHING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return client.getStatus();
}

}  // namespace

TEST(CurlClient, StatusCodesOfCommonOutcomes)
{
    // The peer answers by path: /missing gets 404, /broken gets 500, and everything else gets 200
    // with a short body.
    LoopbackPeer peer([](const LoopbackPeer::Request& r, LoopbackPeer::Writer& w) {
        if (r.line.find("/missing") != std::string::npos)
            w.write(LoopbackPeer::answer(404, "no such thing"));
        else if (r.line.find("/broken") != std::string::npos)
            w.write(LoopbackPeer::answer(500, "bad"));
        else
            w.write(LoopbackPeer::answer(200, "session-42"));
    });

    CurlClientPtr ok = makeClient(peer.port(), "camera_V2?create=1");
    // With the last argument true, start blocks until the transfer ends and returns the final
    // status; with false it returns at once.
    EXPECT_EQ(ok->start(ZOR::StopSignalPtr(), BufferPtr(), true), RESULT_COMPLETE);
    EXPECT_EQ(ok->getStatus(), RESULT_COMPLETE);
    EXPECT_EQ(take(*ok), "session-42");
    EXPECT_EQ(take(*ok), "") << "a second take finds nothing";

    // Failures print a "Curl Error code = N" line on stdout, so it is captured both to check the
    // line and to keep the log quiet.
    testing::internal::CaptureStdout();
    CurlClientPtr missing = makeClient(peer.port(), "missing");
    // perform returns the raw libcurl code: an HTTP 404 becomes CURLE_HTTP_RETURNED_ERROR (22),
    // while the stored status becomes RESULT_ERROR.
    EXPECT_EQ(missing->perform(ZOR::StopSignalPtr()), CURLE_HTTP_RETURNED_ERROR);
    EXPECT_EQ(missing->getStatus(), RESULT_ERROR);
    CurlClientPtr broken = makeClient(peer.port(), "broken");
    EXPECT_EQ(broken->start(ZOR::StopSignalPtr(), BufferPtr(), true), RESULT_ERROR);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Curl Error code = 22"), std::string::npos) << out;

    // A port with no listener fails to connect, and that is stored as RESULT_CONNECT_FAILED rather
    // than RESULT_ERROR.
    CurlClientPtr refused = makeClient(LoopbackPeer::closedPort(), "x");
    EXPECT_EQ(refused->perform(ZOR::StopSignalPtr()), CURLE_COULDNT_CONNECT);
    EXPECT_EQ(refused->getStatus(), RESULT_CONNECT_FAILED);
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
    // mapResult is static and prints the error line for failing codes, so its output is captured
    // and searched for the line of code 99.
    testing::internal::CaptureStdout();
    for (const Case& c : cases)
        EXPECT_EQ(CCurlClient::mapResult(c.code), c.result) << c.code;
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Curl Error code = 99"), std::string::npos);
    EXPECT_EQ(out.find("Curl Error code = 7 "), std::string::npos) << "a refused connection is no error line";
}

TEST(CurlClient, RequestLineAndUntouchedHost)
{
    LoopbackPeer peer([](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) { w.write(LoopbackPeer::answer(200, "")); });
    CurlClientPtr client = makeClient(peer.port(), "camera_play?id=a b");
    testing::internal::CaptureStdout();
    EXPECT_EQ(client->start(ZOR::StopSignalPtr(), BufferPtr(), true), RESULT_COMPLETE);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("CURL increased recv socket size to16536\n"), std::string::npos)
        << "the receive buffer is set on the socket";
    ASSERT_EQ(peer.requests().size(), 1u);
    // The path is sent with a leading slash and the space in its query is turned into '+'.
    EXPECT_EQ(peer.requests()[0].line, "GET /camera_play?id=a+b HTTP/1.1");
    EXPECT_EQ(peer.requests()[0].header("User-Agent"), "libcurl-agent/1.0");
    EXPECT_EQ(peer.requests()[0].header("Authorization"), "") << "no credentials, no authentication";

    // Hosts and ports that are not plainly a host and a port send nothing.
    for (const auto& [host, port] : std::vector<std::pair<std::string, int>>{
             {"127.0.0.1/evil?", peer.port()}, {"user:pw@127.0.0.1", peer.port()}, {"", peer.port()},
             {"127.0.0.1", 0}, {"127.0.0.1", 65536}}) {
        // Each of these fails before any connection: a host carrying a path or query, a host with
        // credentials, an empty host, port 0, and port 65536.
        testing::internal::CaptureStdout();
        CurlClientPtr bad = makeClient(port, "x", false, "", host);
        EXPECT_EQ(bad->start(ZOR::StopSignalPtr(), BufferPtr(), true), RESULT_ERROR) << host << ":" << port;
        testing::internal::GetCapturedStdout();
    }
    // The peer still holds only the first request, so none of the rejected hosts reached it.
    EXPECT_EQ(peer.requests().size(), 1u);
}

TEST(CurlClient, BasicAuthenticationWithoutLeakingTheSecret)
{
    // The secret must not show up in the client's URL, on stdout or stderr, or in any request
    // line; the peer only checks the header it receives.
    const std::string secret = "s3cr3t-Pa55";
    LoopbackPeer peer([](const LoopbackPeer::Request& r, LoopbackPeer::Writer& w) {
        // "viewer:s3cr3t-Pa55"
        if (r.header("Authorization") == "Basic dmlld2VyOnMzY3IzdC1QYTU1")
            w.write(LoopbackPeer::answer(200, "welcome"));
        else
            w.write(LoopbackPeer::answer(401, "", "WWW-Authenticate: Basic realm=\"vault\"\r\n"));
    });
    // Both streams are captured so that anything the client logs about the request can be searched
    // for the secret.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (const auto& [password, expected] :
         std::vector<std::pair<std::string, int>>{{secret, RESULT_COMPLETE}, {"wrong", RESULT_ERROR}}) {
        CurlClientPtr client(new CCurlClient("auth", false, ""));
        client->setHost("127.0.0.1", peer.port());
        // Credentials are set before prepare, and the wrong password gets the peer's 401, which
        // start reports as RESULT_ERROR.
        client->setCredentials("viewer", password);
        client->prepare("GET", "camera_V2?create=1", 5);
        EXPECT_EQ(client->start(ZOR::StopSignalPtr(), BufferPtr(), true), expected);
        EXPECT_EQ(client->url().find(secret), std::string::npos);
    }
    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find(secret), std::string::npos);
    // No header dump may appear in the output either, not even one without the secret.
    EXPECT_EQ(out.find("Authorization"), std::string::npos);
    for (const auto& r : peer.requests())
        EXPECT_EQ(r.line.find(secret), std::string::npos) << r.line;
}

TEST(CurlClient, ChunkedBodyAndWaitForData)
{
    // The peer sends the first chunk, then holds the rest until release is set, for at most 500 ×
    // 10 ms.
    std::atomic<bool> release(false);
    LoopbackPeer peer([&](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) {
        w.write("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
        w.write("5\r\nhello\r\n");
        for (int i = 0; i < 500 && !release; ++i)
            w.pause(10);
        w.write("7\r\n, world\r\n0\r\n\r\n");
    });
    CurlClientPtr client = makeClient(peer.port(), "live_getFrames?id=1");
    // An asynchronous start returns RESULT_NOTHING while the transfer goes on in a worker.
    EXPECT_EQ(client->start(ZOR::StopSignalPtr(), BufferPtr(), false), RESULT_NOTHING);
    int waiting = 0;
    // waitForData returns the number of bytes waiting, so this loop repeats until the first
    // chunk's 5 bytes have arrived.
    for (int i = 0; i < 100 && waiting == 0; ++i)
        waiting = client->waitForData();
    EXPECT_EQ(waiting, 5);
    EXPECT_EQ(take(*client), "hello");
    EXPECT_EQ(client->waitForData(), 0) << "an idle stream gives 0 after the wait";
    // Releasing the peer lets the second chunk and the terminating zero chunk through, so the
    // transfer completes.
    release = true;
    EXPECT_EQ(finalStatus(*client), RESULT_COMPLETE);
    EXPECT_EQ(client->waitForData(), 7) << "bytes waiting are answered at once";
    EXPECT_EQ(take(*client), ", world");
}

TEST(CurlClient, StopEndsAStalledTransfer)
{
    // The peer announces 1,000,000 bytes, sends 4, then stalls, so the transfer can only end
    // through stop.
    LoopbackPeer peer([](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) {
        w.write("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\nConnection: close\r\n\r\nsome");
        w.pause(60000);  // stalls until the peer is stopped
    });
    testing::internal::CaptureStdout();
    CurlClientPtr client = makeClient(peer.port(), "camera_getFrames?id=7");
    client->start(ZOR::StopSignalPtr(), BufferPtr(), false);
    // Waits until "some" has arrived, so stop interrupts a transfer that is already receiving.
    for (int i = 0; i < 100 && client->waitForData() == 0; ++i) {
    }
    // stop must wait for the worker; the status is read right after it returns with no polling.
    client->stop();
    EXPECT_EQ(client->getStatus(), RESULT_ERROR) << "the worker ended before stop returned";
    testing::internal::GetCapturedStdout();
}

TEST(CurlClient, MoreThanTwoMebibytesNotTakenEndsTheTransfer)
{
    // The 3 MiB body exceeds the 2 MiB the client holds when no one takes the data.
    const std::string body = pattern(3 * 1024 * 1024);
    LoopbackPeer peer([&](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) { w.write(LoopbackPeer::answer(200, body)); });
    testing::internal::CaptureStdout();
    CurlClientPtr client = makeClient(peer.port(), "big");
    // Without a data target, the bytes pile up in the client until the write fails with code 23,
    // and start gives RESULT_ERROR.
    EXPECT_EQ(client->start(ZOR::StopSignalPtr(), BufferPtr(), true), RESULT_ERROR);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Curl Error code = 23"), std::string::npos);

    // With a data target the same body arrives whole, the last short chunk too.
    auto target = boost::make_shared<ByteTarget>();
    // With a target, the same body goes out in several calls, none of them kept back in the
    // client.
    CurlClientPtr fed = makeClient(peer.port(), "big");
    EXPECT_EQ(fed->start(ZOR::StopSignalPtr(), target, true), RESULT_COMPLETE);
    EXPECT_EQ(target->count(), body.size());
    EXPECT_TRUE(target->bytes() == body);
    EXPECT_GT(target->calls(), 1);
    EXPECT_EQ(fed->getDataCallback(), target);
}

TEST(CurlClient, SmallBodyReachesTheTarget)
{
    // A body small enough for a single write still reaches the target and is not held in the
    // client.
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
    // The target throws on delivery, and the transfer must end in RESULT_ERROR rather than the
    // exception leaving the worker.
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
    // The peer holds its answer for up to 5 s, so b's transfer is still running when the test's
    // own pointers go away.
    LoopbackPeer peer([&](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) {
        for (int i = 0; i < 500 && !release; ++i)
            w.pause(10);
        w.write(LoopbackPeer::answer(200, "late"));
    });
    testing::internal::CaptureStdout();
    // The count is read first, because clients from earlier tests may still be ending on their
    // workers.
    const int before = CCurlClient::instances();
    {
        CurlClientPtr a = makeClient(peer.port(), "a");
        CurlClientPtr b = makeClient(peer.port(), "b");
        // Preparing again replaces the first handle without leaking it.
        b->prepare("GET", "b2", 5);
        EXPECT_EQ(CCurlClient::instances(), before + 2);
        // Dropping a releases its client at once, since nothing else holds it.
        a.reset();
        // b's transfer holds the last reference: the client ends on its worker.
        b->start(ZOR::StopSignalPtr(), BufferPtr(), false);
    }
    // b's pointer is gone, but b is still counted, so its worker keeps the client alive.
    EXPECT_EQ(CCurlClient::instances(), before + 1);
    release = true;
    // Once released, b's transfer finishes and its worker drops the last reference; this waits up
    // to 30 s for the count to return.
    for (int i = 0; i < 3000 && CCurlClient::instances() != before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(CCurlClient::instances(), before);
    std::string out = testing::internal::GetCapturedStdout();
    // Every destroyed client prints the remaining count directly after the text, with no space;
    // both counts must appear, first before + 1 and then before.
    EXPECT_NE(out.find("CCurlClient Instances remain" + std::to_string(before + 1) + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("CCurlClient Instances remain" + std::to_string(before) + "\n"), std::string::npos) << out;
    ASSERT_FALSE(peer.requests().empty());
    // The peer saw /b2, so the second prepare replaced the first request.
    EXPECT_EQ(peer.requests().back().line, "GET /b2 HTTP/1.1");
}

TEST(CurlClient, StatusFromStopSignalAndRtspOperations)
{
    CurlClientPtr client(new CCurlClient("plain", false, ""));
    ZOR::StopSignalPtr signal(new ZOR::StopSignal());
    // Only STOP_REQUESTED maps to RESULT_STOPPED; every other state, including STOP_NO_DATA and
    // going back to STOP_RUNNING, leaves RESULT_NOTHING.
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
    // On a client that was never given a host or a request, each run variant returns RESULT_ERROR.
    EXPECT_EQ(client->run(signal, BufferPtr(), nullptr, false), RESULT_ERROR);
    EXPECT_EQ(client->runWithCallback(signal, BufferPtr(), nullptr, BufferPtr()), RESULT_ERROR);
    EXPECT_EQ(client->runVariant(signal, BufferPtr(), nullptr, false), RESULT_ERROR);
    EXPECT_FALSE(client->getFlag());
    EXPECT_FALSE(client->getDataCallback());
}

TEST(CurlClient, AsynchronousStartNeedsASharedClient)
{
    // The client lives on the stack rather than in a shared pointer, and an asynchronous start on
    // it returns RESULT_ERROR.
    CCurlClient client("plain", false, "");
    client.setHost("127.0.0.1", 9);
    client.prepare("GET", "x", 1);
    EXPECT_EQ(client.start(ZOR::StopSignalPtr(), BufferPtr(), false), RESULT_ERROR);
}

TEST(CurlClient, BundleBesideTheLibrary)
{
    namespace fs = boost::filesystem;
    // A unique temporary folder with a file in it checks the bundle path: the bundle sits beside
    // the given file, a folder gives the bundle inside it, and an empty path gives an empty
    // result.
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
        // ours and other each get their own CA and certificates, while none stays empty, so a
        // client pointed at it has no bundle.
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

    // Makes an HTTPS GET with library as the bundle location and swallows the client's output;
    // only the final status is returned.
    static int fetch(int port, const std::string& library, const std::string& host = "127.0.0.1")
    {
        testing::internal::CaptureStdout();
        CurlClientPtr client = makeClient(port, "", true, library, host);
        int result = client->start(ZOR::StopSignalPtr(), BufferPtr(), true);
        testing::internal::GetCapturedStdout();
        return result;
    }

    // The folders are created once for the whole suite and removed in TearDownTestSuite.
    static std::string ours, other, none;
};

std::string CurlClientTls::ours, CurlClientTls::other, CurlClientTls::none;

TEST_F(CurlClientTls, VerifiesChainAndHostName)
{
    TlsPeer good(ours + "/server.crt", ours + "/server.key");
    EXPECT_EQ(fetch(good.port(), ours + "/npLumorra.so"), RESULT_COMPLETE);
    EXPECT_EQ(fetch(good.port(), ours, "localhost"), RESULT_COMPLETE);
    EXPECT_EQ(fetch(good.port(), other + "/npLumorra.so"), RESULT_ERROR) << "unknown CA";
    // Without a bundle the system's store is used, which does not know the test CA.
    EXPECT_EQ(fetch(good.port(), none + "/npLumorra.so"), RESULT_ERROR);

    // This certificate is signed by ours' CA but issued for another name, so the failure can only
    // come from the host name check.
    TlsPeer wrong(ours + "/wronghost.crt", ours + "/wronghost.key");
    EXPECT_EQ(fetch(wrong.port(), ours + "/npLumorra.so"), RESULT_ERROR) << "certificate for another host";
}
