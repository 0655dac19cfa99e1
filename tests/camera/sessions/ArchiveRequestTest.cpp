// Open answers from a scripted server on loopback, and the time text of requests.

#include <gtest/gtest.h>

#include "ArchiveRequest.h"
#include "HolderFixture.h"
#include "LoopbackPeer.h"

namespace {

// The handler from archiveServer answers 401 unless the Authorization header equals kBasic
// exactly, so kUser and kPassword must change together with kBasic or every open in this file
// fails.
const std::string kUser = "viewer";
const std::string kPassword = "pa55-Secret";
const std::string kBasic = "Basic dmlld2VyOnBhNTUtU2VjcmV0";  // viewer:pa55-Secret

// Wants Basic credentials, then answers an open with an id (and a line end)
// and anything else with an empty body.
LoopbackPeer::Handler archiveServer(const std::string& openAnswer, int openStatus = 200)
{
    // Captures openAnswer and openStatus by value because the peer keeps and calls the handler
    // after archiveServer has returned.
    return [=](const LoopbackPeer::Request& r, LoopbackPeer::Writer& w) {
        if (r.header("Authorization") != kBasic)
            w.write(LoopbackPeer::answer(401, "", "WWW-Authenticate: Basic realm=\"archive\"\r\n"));
        else if (r.line.find("create=1") != std::string::npos)
            w.write(LoopbackPeer::answer(openStatus, openAnswer));
        else
            w.write(LoopbackPeer::answer(200, ""));
    };
}

HolderSetup serverSpec(int port, int type)
{
    HolderSetup shape = HolderSetup::awkward(port, type);
    shape.username = kUser;
    shape.password = kPassword;
    return shape;
}

}  // namespace

// The cases set out the rules open keeps. Surrounding blanks and the line end are trimmed, so "
// id-7 \r\n" gives "id-7". An empty answer, a control byte, an inner line break, more than 256
// characters or a non-200 status each leave ok false and id empty. Exactly 256 characters is still
// accepted.
TEST(ArchiveRequests, OpenAnswersThatAreNoSessionId)
{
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
    for (const Case& c : cases) {
        LoopbackPeer peer(archiveServer(c.answer, c.status));
        // Types 0 and 2 open through different requests (camera_V2 and live_connect in
        // ArchiveServerTest), so every answer is checked on both.
        for (int type : {0, 2}) {
            auto holder = serverSpec(peer.port(), type).created();
            ArchiveRequest::Opened opened = ArchiveRequest::open(*holder, "test", false, "", ZOR::StopSignalPtr());
            EXPECT_EQ(opened.ok, c.ok) << c.answer.substr(0, 20) << " " << c.status << " type " << type;
            EXPECT_EQ(opened.id, c.id);
            // The transfer code is kept apart from ok: a 200 whose body is rejected still reports
            // CURLE_OK, and only a non-200 status reports CURLE_HTTP_RETURNED_ERROR.
            EXPECT_EQ(opened.code, c.status == 200 ? CURLE_OK : CURLE_HTTP_RETURNED_ERROR);
        }
    }
    testing::internal::GetCapturedStdout();
}

TEST(ArchiveRequests, OpenWithoutARequestSendsNothing)
{
    LoopbackPeer peer(archiveServer("abc"));
    // For these codecs open refuses before any connection and returns code -1; the final check
    // confirms the peer never received a request.
    for (const char* codec : {"JPEG", "G711", ""}) {
        HolderSetup shape = serverSpec(peer.port(), 0);
        shape.codec = codec;
        auto holder = shape.created();
        ArchiveRequest::Opened opened = ArchiveRequest::open(*holder, "test", false, "", ZOR::StopSignalPtr());
        EXPECT_FALSE(opened.ok) << codec;
        EXPECT_EQ(opened.code, -1);
    }
    EXPECT_TRUE(peer.requests().empty());
}

TEST(ArchiveRequests, TimeText)
{
    using boost::posix_time::time_from_string;
    // Date and time are joined by 'T'. A fraction is printed with six digits, so .5 becomes
    // .500000, and it is left out when it is zero.
    const std::pair<const char*, const char*> cases[] = {
        {"2012-03-04 05:06:07", "2012-03-04T05:06:07"},
        {"2012-03-04 05:06:07.000001", "2012-03-04T05:06:07.000001"},
        {"1999-12-31 23:59:59.5", "1999-12-31T23:59:59.500000"},
        {"1970-01-01 00:00:00", "1970-01-01T00:00:00"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(ArchiveRequest::timeText(time_from_string(in)), out);
}
