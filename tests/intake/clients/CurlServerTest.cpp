// The HTTP client against the stand-in archive server on loopback.
#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "ArchiveServerProcess.h"
#include "CCurlClient.h"
#include "ClientDrain.h"
#include "OneRecording.h"
#include "Timing.h"

using ZOR::CCurlClient;
using ZOR::CurlClientPtr;

namespace {

// Request path that asks the server to create a session over a fixed start and stop window; open()
// sends it, and later tests reuse it as a simple request when probing refused connections,
// timeouts and TLS.
const std::string kOpen = "camera_V2?create=1&compname=vault&camsite=site&camname=h264&codec=H264"
                          "&start=2012-03-04T05:06:07&stop=2012-03-04T05:07:00";

// Each call builds a fresh client, configured in the order host, credentials, prepared GET, then
// clearAbort; empty user and password are passed through unchanged, and the host defaults to
// loopback.
CurlClientPtr client(int port, const std::string& path, const std::string& user = "",
                     const std::string& password = "", bool https = false, const std::string& certificates = "",
                     const std::string& host = "127.0.0.1")
{
    CurlClientPtr c(new CCurlClient("server-test", https, certificates));
    c->setHost(host, port);
    c->setCredentials(user, password);
    c->prepare("GET", path, 5);
    c->clearAbort();
    return c;
}

// Opens a session; the id, or "" when the open failed.
std::string open(int port, const std::string& user = "", const std::string& password = "")
{
    CurlClientPtr c = client(port, kOpen, user, password);
    // A blocking start (last argument true) must report RESULT_COMPLETE; any other result,
    // including an authentication failure, turns into the empty string that the tests compare
    // against.
    if (c->start(ZOR::StopSignalPtr(), BufferPtr(), true) != RESULT_COMPLETE)
        return std::string();
    int length = 0;
    // takeData hands over the body buffer and writes its size to length; the unique_ptr<char[]>
    // frees it once the id string has been copied out.
    std::unique_ptr<char[]> body(c->takeData(&length));
    return std::string(body.get(), static_cast<std::size_t>(length));
}

}  // namespace

TEST(CurlServer, WholeBodyRefusedPortAndUnknownPath)
{
    OneRecording recording;
    ArchiveServerProcess server(recording.folder(), {"--pace", "fast"});
    // A successful open returns a 32-character session id as the whole body.
    EXPECT_EQ(open(server.port()).size(), 32u);

    // The client prints its curl error on stdout, so stdout is captured here and searched at the
    // next check.
    testing::internal::CaptureStdout();
    CurlClientPtr missing = client(server.port(), "no_such_request?id=1");
    EXPECT_EQ(missing->start(ZOR::StopSignalPtr(), BufferPtr(), true), RESULT_ERROR);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Curl Error code = 22"), std::string::npos);

    // A second server with the refuse fault shows that a connection failure gives
    // RESULT_CONNECT_FAILED, which is kept apart from the RESULT_ERROR an HTTP failure gives.
    ArchiveServerProcess refusing(recording.folder(), {"--fault", "refuse"});
    CurlClientPtr refused = client(refusing.port(), kOpen);
    EXPECT_EQ(refused->start(ZOR::StopSignalPtr(), BufferPtr(), true), RESULT_CONNECT_FAILED);
}

TEST(CurlServer, BasicAndDigestAuthentication)
{
    OneRecording recording;
    const std::string secret = "Vault-Pa55word";
    for (const char* scheme : {"basic", "digest"}) {
        SCOPED_TRACE(scheme);
        // Each scheme gets its own server, which requires that scheme for the user viewer.
        ArchiveServerProcess server(recording.folder(), {"--auth", scheme, "--user", "viewer", "--password", secret});
        testing::internal::CaptureStdout();
        // Both streams are captured so the check below can confirm the password never appears in
        // anything the client prints.
        testing::internal::CaptureStderr();
        EXPECT_EQ(open(server.port(), "viewer", secret).size(), 32u);
        EXPECT_EQ(open(server.port(), "viewer", "wrong"), "");
        EXPECT_EQ(open(server.port()), "");
        std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(out.find(secret), std::string::npos);
        // Neither scheme may put the secret into a request line the server logged or into the
        // server's output.
        for (const std::string& line : server.requestLines())
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
        EXPECT_EQ(server.output().find(secret), std::string::npos);
    }
}

TEST(CurlServer, ChunkedFrameStreamArrivesWhole)
{
    OneRecording recording;
    ArchiveServerProcess server(recording.folder(), {"--pace", "fast"});
    const std::string id = open(server.port());
    ASSERT_FALSE(id.empty());
    // Play has to complete before getFrames is requested on the same session id.
    ASSERT_EQ(client(server.port(), "camera_play?id=" + id)->start(ZOR::StopSignalPtr(), BufferPtr(), true), RESULT_COMPLETE);
    CurlClientPtr frames = client(server.port(), "camera_getFrames?id=" + id);
    // A non-blocking start (false) lets ClientDrain pull the chunked body piece by piece into
    // body.
    frames->start(ZOR::StopSignalPtr(), BufferPtr(), false);
    std::string body;
    ClientDrain::run(*frames, [&](const char* bytes, std::size_t length) { body.append(bytes, length); });
    EXPECT_EQ(frames->getStatus(), RESULT_COMPLETE);
    // 12 is the length of "--myboundary", so the body must begin with the first part boundary and
    // contain the end marker somewhere after it.
    EXPECT_EQ(body.compare(0, 12, "--myboundary"), 0);
    EXPECT_NE(body.find("--myEndOfFile"), std::string::npos);
}

TEST(CurlServer, StalledAndBrokenStreams)
{
    OneRecording recording;
    testing::internal::CaptureStdout();
    {
        ArchiveServerProcess server(recording.folder(), {"--pace", "fast", "--fault", "stall"});
        const std::string id = open(server.port());
        ASSERT_FALSE(id.empty());
        client(server.port(), "camera_play?id=" + id)->start(ZOR::StopSignalPtr(), BufferPtr(), true);
        CurlClientPtr frames = client(server.port(), "camera_getFrames?id=" + id);
        frames->start(ZOR::StopSignalPtr(), BufferPtr(), false);
        // Up to 100 waitForData calls that return 0 are made before stopping; RESULT_STOPPED
        // proves the stalled stream was still open when stop was called.
        for (int i = 0; i < 100 && frames->waitForData() == 0; ++i) {
        }
        frames->stop();
        EXPECT_EQ(frames->getStatus(), RESULT_STOPPED) << "the worker ended before stop returned";
    }
    {
        ArchiveServerProcess server(recording.folder(), {"--pace", "fast", "--fault", "close-mid-part"});
        const std::string id = open(server.port());
        ASSERT_FALSE(id.empty());
        client(server.port(), "camera_play?id=" + id)->start(ZOR::StopSignalPtr(), BufferPtr(), true);
        CurlClientPtr frames = client(server.port(), "camera_getFrames?id=" + id);
        // The server closes partway through a part, so a blocking start ends in RESULT_ERROR.
        EXPECT_EQ(frames->start(ZOR::StopSignalPtr(), BufferPtr(), true), RESULT_ERROR);
    }
    {
        // Timing is changed only around the silent-server case; EXPECT_EQ does not leave the
        // block, so the reset to 1.0 still runs if the check fails.
        ZOR::Timing::set(0.05);
        ArchiveServerProcess server(recording.folder(), {"--fault", "silent"});
        CurlClientPtr silent = client(server.port(), kOpen);
        silent->setTotalTimeout(30);
        // perform returns the raw CURLcode, not one of the RESULT_ values that start returns.
        EXPECT_EQ(silent->perform(ZOR::StopSignalPtr()), CURLE_OPERATION_TIMEDOUT);
        ZOR::Timing::set(1.0);
    }
    // Ends the stdout capture and discards what was printed.
    testing::internal::GetCapturedStdout();
}

TEST(CurlServer, HttpsChainAndHostName)
{
    OneRecording recording;
    const std::string ours = ArchiveServerProcess::temporaryFolder();
    // Two separate certificate folders: the server always presents certificates from ours, while
    // other serves as the client's trust source for the unknown-CA case.
    const std::string other = ArchiveServerProcess::temporaryFolder();
    ArchiveServerProcess::makeCertificates(ours);
    ArchiveServerProcess::makeCertificates(other);

    testing::internal::CaptureStdout();
    auto fetch = [&](const std::string& name, const std::string& library, const std::string& host) {
        ArchiveServerProcess server(recording.folder(),
                                    {"--tls-cert", ours + "/" + name + ".crt", "--tls-key", ours + "/" + name + ".key"});
        CurlClientPtr c = client(server.port(), kOpen, "", "", true, library, host);
        return c->start(ZOR::StopSignalPtr(), BufferPtr(), true);
    };
    // Only this call combines a certificate from ours, trust from ours and the host name
    // localhost, and it is the only case expected to complete.
    const int good = fetch("server", ours + "/npLumorra.so", "localhost");
    const int unknownCa = fetch("server", other + "/npLumorra.so", "127.0.0.1");
    const int wrongHost = fetch("wronghost", ours + "/npLumorra.so", "127.0.0.1");
    // The capture is ended before the checks, so their failure messages print normally.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(good, RESULT_COMPLETE);
    EXPECT_EQ(unknownCa, RESULT_ERROR);
    EXPECT_EQ(wrongHost, RESULT_ERROR);
    boost::filesystem::remove_all(ours);
    boost::filesystem::remove_all(other);
}
