// Every archive-server request as a server on loopback receives it.
#include <chrono>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "ArchiveRequest.h"
#include "CKeyValue.h"
#include "HolderFixture.h"
#include "LoopbackPeer.h"
#include "Timing.h"

namespace {

// Credentials for every holder built by serverSpec. archiveServer compares the Authorization
// header with kBasic exactly, so only requests carrying these credentials reach the open and
// command branches.
const std::string kUser = "viewer";
const std::string kPassword = "pa55-Secret";
const std::string kBasic = "Basic dmlld2VyOnBhNTUtU2VjcmV0";  // viewer:pa55-Secret

// Wants Basic credentials, then answers an open with an id (and a line end)
// and anything else with an empty body.
LoopbackPeer::Handler archiveServer(const std::string& openAnswer, int openStatus = 200)
{
    // The lambda copies openAnswer and openStatus, so the handler stays valid after archiveServer
    // returns. The "create=1" test matches both the camera_V2 open and the live_connect open, and
    // both get the same answer.
    return [=](const LoopbackPeer::Request& r, LoopbackPeer::Writer& w) {
        if (r.header("Authorization") != kBasic)
            w.write(LoopbackPeer::answer(401, "", "WWW-Authenticate: Basic realm=\"archive\"\r\n"));
        else if (r.line.find("create=1") != std::string::npos)
            w.write(LoopbackPeer::answer(openStatus, openAnswer));
        else
            w.write(LoopbackPeer::answer(200, ""));
    };
}

// Drops every request that lacked kBasic and drew the 401 challenge. The expected list can then
// hold each logical request once, in the order it was sent.
std::vector<std::string> authenticatedLines(const LoopbackPeer& peer)
{
    std::vector<std::string> lines;
    for (const auto& r : peer.requests())
        if (r.header("Authorization") == kBasic)
            lines.push_back(r.line);
    return lines;
}

// The query of a request line, decoded as a server decodes it.
std::map<std::string, std::string> query(const std::string& line)
{
    std::map<std::string, std::string> values;
    std::size_t start = line.find('?');
    // If " HTTP/" is missing, end is npos, and the substr length becomes huge and is clamped to
    // the rest of the line.
    std::size_t end = line.rfind(" HTTP/");
    if (start == std::string::npos)
        return values;
    std::string text = line.substr(start + 1, end - start - 1);
    std::size_t at = 0;
    // Splits on "&" and skips pieces without "=", such as the empty piece after the "?&" in the V2
    // line. A later duplicate key overwrites an earlier one. For example, "id=id+with+space"
    // yields id → "id with space".
    while (at <= text.size()) {
        std::size_t amp = text.find('&', at);
        std::string pair = text.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
        std::size_t eq = pair.find('=');
        if (eq != std::string::npos)
            values[pair.substr(0, eq)] = CKeyValue::urlDecode(pair.substr(eq + 1));
        if (amp == std::string::npos)
            break;
        at = amp + 1;
    }
    return values;
}

// Takes the awkward names, start time and port from HolderSpec::awkward and adds the credentials,
// so each request must both encode those names and authenticate.
HolderSpec serverSpec(int port, int type)
{
    HolderSpec spec = HolderSpec::awkward(port, type);
    spec.username = kUser;
    spec.password = kPassword;
    return spec;
}

}  // namespace

TEST(ArchiveRequests, ExactRequestLinesDecodeToTheOriginalValues)
{
    // The CRLF after the id lets the test check that open trims the line end.
    LoopbackPeer peer(archiveServer("abc123\r\n"));
    // stdout and stderr are captured so that the test can later check that neither the password
    // nor the encoded credentials were printed.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // A single stop signal is shared by the open, every command and the frames client, and it is
    // never raised.
    const ZOR::StopSignalPtr signal(new ZOR::StopSignal());

    HolderSpec spec = serverSpec(peer.port(), 0);
    auto archive = spec.created();
    ArchiveRequest::Opened opened = ArchiveRequest::open(*archive, "VaultorHTTPCamera", false, "", signal);
    EXPECT_TRUE(opened.ok);
    EXPECT_EQ(opened.id, "abc123") << "the line end is trimmed";
    // A half-second fraction, which the expected seek line shows written with six fractional
    // digits: 05:30:00.500000.
    const auto next = boost::posix_time::time_from_string("2012-03-04 05:30:00.5");
    // Each command is sent with the connect and command timeouts and must return CURLE_OK. The
    // peer answers every non-open request with an empty 200.
    auto command = [&](const std::string& path) {
        EXPECT_EQ(ArchiveRequest::send(*archive, "VaultorHTTPCamera", false, "", path, ArchiveRequest::kConnectTimeout,
                                       ArchiveRequest::kCommandTimeout, signal),
                  CURLE_OK);
    };
    command(ArchiveRequest::seek(*archive, opened.id, next));
    command(ArchiveRequest::command(*archive, "play", opened.id));
    command(ArchiveRequest::command(*archive, "pause", opened.id));
    // Uses a literal id with spaces rather than opened.id, to check that the id is form-encoded
    // with "+" in the request line.
    command(ArchiveRequest::command(*archive, "stop", "id with space"));
    // The frames client is started and then polled every 10 ms, up to 3000 times (about 30 s),
    // while its status is RESULT_NOTHING. The empty 200 body must end it as RESULT_COMPLETE.
    ZOR::CurlClientPtr frames = ArchiveRequest::client(*archive, "VaultorHTTPCamera", false, "",
                                                       ArchiveRequest::command(*archive, "getFrames", opened.id),
                                                       ArchiveRequest::kConnectTimeout, 0);
    frames->start(signal, BufferPtr(), false);
    for (int i = 0; i < 3000 && frames->getStatus() == RESULT_NOTHING; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(frames->getStatus(), RESULT_COMPLETE);

    // Type 2 opens with live_connect carrying the holder's own UUID. The peer still answers with
    // "abc123", which the live_play line then uses.
    spec.type = 2;
    auto live = spec.created();
    ArchiveRequest::Opened liveOpened = ArchiveRequest::open(*live, "ProxyHTTPCamera", false, "", signal);
    EXPECT_TRUE(liveOpened.ok);
    command(ArchiveRequest::command(*live, "play", liveOpened.id));

    // Type 1 with MJPEG makes no open. Its prepared streamRequest is sent as-is and must carry the
    // fps and gopsize defaults of 25 and 50.
    spec.type = 1;
    spec.codec = "MJPEG";
    auto clip = spec.created();
    command(clip->streamRequest);

    // The awkward names as they must appear on the wire. Space becomes "+", and "#", "/", "+" and
    // "%" become %23, %2F, %2B and %25. Each UTF-8 byte is percent-encoded separately.
    const std::string names = "&compname=vault%231&camsite=Site+A%2FB%2BC&camname=Cam+100%25+%C3%A9%E6%97%A5";
    const std::vector<std::string> expected = {
        "GET /camera_V2?create=1" + names + "&codec=H264&start=2012-03-04T05:06:07.125000&stop=2012-03-04T06:00:00 HTTP/1.1",
        "GET /camera_seek?id=abc123&next=2012-03-04T05:30:00.500000 HTTP/1.1",
        "GET /camera_play?id=abc123 HTTP/1.1",
        "GET /camera_pause?id=abc123 HTTP/1.1",
        "GET /camera_stop?id=id+with+space HTTP/1.1",
        "GET /camera_getFrames?id=abc123 HTTP/1.1",
        "GET /live_connect?create=1&id=" + live->uuidText() + names + "&codec=H264 HTTP/1.1",
        "GET /live_play?id=abc123 HTTP/1.1",
        "GET /video_file?" + names + "&codec=MJPEG&fps=25&gopsize=50&start=2012-03-04T05:06:07.125000&stop=2012-03-04T06:00:00 HTTP/1.1",
    };
    EXPECT_EQ(authenticatedLines(peer), expected);

    // Decoding the first expected line back must reproduce the spec's fields, so the encoding has
    // to round-trip and not merely match text.
    std::map<std::string, std::string> values = query(expected[0]);
    EXPECT_EQ(values["compname"], spec.compname);
    EXPECT_EQ(values["camsite"], spec.camsite);
    EXPECT_EQ(values["camname"], spec.camname);
    EXPECT_EQ(values["start"], "2012-03-04T05:06:07.125000");
    EXPECT_EQ(query(expected[4])["id"], "id with space");

    std::string out = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.find(kPassword), std::string::npos);
    // Also searches for the leading characters of kBasic's encoded part, in case the header was
    // logged.
    EXPECT_EQ(out.find("dmlld2Vy"), std::string::npos);
    // Checks every request line, including the unauthenticated ones, for the plain password.
    for (const auto& r : peer.requests())
        EXPECT_EQ(r.line.find(kPassword), std::string::npos);
}

TEST(ArchiveRequests, OpenAnswersThatAreNoSessionId)
{
    // One open attempt: the body and status the peer answers with, and the ok flag and id that
    // open must return.
    struct Case {
        std::string answer;
        int status;
        bool ok;
        std::string id;
    } cases[] = {
        {"  id-7 \r\n", 200, true, "id-7"},
        {"CURL_ERROR", 200, true, "CURL_ERROR"},  // an id like any other: failure travels apart
        {"", 200, false, ""},
        {"\r\n", 200, false, ""},
        {"ab\x01" "cd", 200, false, ""},
        {"ab\r\ncd", 200, false, ""},
        {std::string(257, 'a'), 200, false, ""},
        {std::string(256, 'a'), 200, true, std::string(256, 'a')},
        {"abc", 404, false, ""},
        {"abc", 503, false, ""},
    };
    testing::internal::CaptureStdout();
    // A new peer per case, because archiveServer fixes the answer for the life of the peer.
    for (const Case& c : cases) {
        LoopbackPeer peer(archiveServer(c.answer, c.status));
        // Types 0 and 2 open with different requests, but both must parse the answer the same way.
        for (int type : {0, 2}) {
            auto holder = serverSpec(peer.port(), type).created();
            // A null StopSignalPtr: open must work with no stop signal at all.
            ArchiveRequest::Opened opened = ArchiveRequest::open(*holder, "test", false, "", ZOR::StopSignalPtr());
            EXPECT_EQ(opened.ok, c.ok) << c.answer.substr(0, 20) << " " << c.status << " type " << type;
            EXPECT_EQ(opened.id, c.id);
            // The code reports only the HTTP outcome. A malformed body under 200 still gives
            // CURLE_OK with ok false, while 404 and 503 give CURLE_HTTP_RETURNED_ERROR whatever
            // the body.
            EXPECT_EQ(opened.code, c.status == 200 ? CURLE_OK : CURLE_HTTP_RETURNED_ERROR);
        }
    }
    testing::internal::GetCapturedStdout();
}

TEST(ArchiveRequests, OpenWithoutARequestSendsNothing)
{
    LoopbackPeer peer(archiveServer("abc"));
    // With these codecs a type 0 holder has no open request. Open then returns ok false and code
    // -1 without contacting the peer, which the empty request list confirms.
    for (const char* codec : {"JPEG", "G711", ""}) {
        HolderSpec spec = serverSpec(peer.port(), 0);
        spec.codec = codec;
        auto holder = spec.created();
        ArchiveRequest::Opened opened = ArchiveRequest::open(*holder, "test", false, "", ZOR::StopSignalPtr());
        EXPECT_FALSE(opened.ok) << codec;
        EXPECT_EQ(opened.code, -1);
    }
    EXPECT_TRUE(peer.requests().empty());
}

TEST(ArchiveRequests, SilentServerEndsAtTheTotalTimeOut)
{
    // The peer stalls for 60000 ms before answering, so both the open and the stop can only end by
    // timing out. Timing::set(0.05) is changed for the test and put back to 1.0 at the end.
    ZOR::Timing::set(0.05);
    LoopbackPeer peer([](const LoopbackPeer::Request&, LoopbackPeer::Writer& w) { w.pause(60000); });
    testing::internal::CaptureStdout();
    auto holder = serverSpec(peer.port(), 0).created();
    ArchiveRequest::Opened opened = ArchiveRequest::open(*holder, "test", false, "", ZOR::StopSignalPtr());
    EXPECT_FALSE(opened.ok);
    EXPECT_EQ(opened.code, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(ArchiveRequest::send(*holder, "test", false, "", "camera_stop?id=1", ArchiveRequest::kConnectTimeout,
                                   ArchiveRequest::kStopTimeout, ZOR::StopSignalPtr()),
              CURLE_OPERATION_TIMEDOUT);
    testing::internal::GetCapturedStdout();
    ZOR::Timing::set(1.0);
}

TEST(ArchiveRequests, TimeText)
{
    using boost::posix_time::time_from_string;
    // Input and expected text: the space becomes "T", and a fraction is printed with six digits,
    // while a zero fraction is omitted.
    const std::pair<const char*, const char*> cases[] = {
        {"2012-03-04 05:06:07", "2012-03-04T05:06:07"},
        {"2012-03-04 05:06:07.000001", "2012-03-04T05:06:07.000001"},
        {"1999-12-31 23:59:59.5", "1999-12-31T23:59:59.500000"},
        {"1970-01-01 00:00:00", "1970-01-01T00:00:00"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ArchiveRequest::timeText(time_from_string(in)), out);
}
