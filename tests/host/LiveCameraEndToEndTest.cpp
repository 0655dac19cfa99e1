// Cameras reached directly, end to end: lumorra-host embeds the plug-in in
// "live" mode under Xvfb, a camera stand-in serves a make's exact requests
// with the time-coded recording's pictures, and the tests read back which
// picture is on screen.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>

#include <boost/filesystem.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "CameraStandIn.h"
#include "JpegRecording.h"
#include "LoopbackPeer.h"
#include "PlayerPage.h"
#include "Poll.h"
#include "RecordingCache.h"
#include "RtspServerProcess.h"
#include "ScriptedCamera.h"
#include "TimeCodedRecording.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kFps = TimeCodedRecording::kFps;
const std::string kUser = "viewer";
const std::string kPassword = "s3cret";
// "Basic " and base64 of "viewer:s3cret".
const std::string kLogin = "Basic dmlld2VyOnMzY3JldA==";

// The time-coded recording's pictures as single JPEG pictures, in order.
const std::vector<std::string>& timeCodedPictures()
{
    static const std::vector<std::string> pictures = [] {
        const std::string mjpeg = TimeCodedRecording::path(Recordings::MJPEG);
        const std::string folder = boost::filesystem::path(mjpeg).parent_path().string();
        const std::string parts = RecordingCache::path(folder, "timecode-parts.mpjpeg", [&mjpeg] {
            return std::vector<std::string>{"-i", mjpeg, "-c:v", "copy", "-f", "mpjpeg"};
        });
        std::ifstream in(parts, std::ios::binary);
        std::ostringstream all;
        all << in.rdbuf();
        return JpegRecording::parts(all.str());
    }();
    return pictures;
}

// A camera's multipart MJPEG body of the pictures, its part headers ended by
// lineEnd twice; declareLength: each part tells its Content-length.
std::string multipartBody(const std::vector<std::string>& pictures, const std::string& lineEnd,
                          bool declareLength = true)
{
    std::string body;
    for (const std::string& picture : pictures)
        body += "--ffmpeg" + lineEnd + "Content-type: image/jpeg" + lineEnd +
                (declareLength ? "Content-length: " + std::to_string(picture.size()) + lineEnd : std::string()) +
                lineEnd + picture + lineEnd;
    return body;
}

// The time-coded pictures as such a stream, sent at about the recording's rate.
CameraStandIn::Answer multipartStream(const std::string& lineEnd, const std::vector<std::string>& pictures)
{
    const std::string body = multipartBody(pictures, lineEnd);
    const std::size_t piece = body.size() / pictures.size();
    return CameraStandIn::multipart(body, piece, 1000 / kFps, false);
}

CameraStandIn::Answer multipartStream(const std::string& lineEnd)
{
    return multipartStream(lineEnd, timeCodedPictures());
}

// The pictures one by one, as a camera answers each request for a picture.
std::vector<CameraStandIn::Answer> singlePictures()
{
    std::vector<CameraStandIn::Answer> answers;
    for (const std::string& picture : timeCodedPictures()) {
        CameraStandIn::Answer a;
        a.body = picture;
        answers.push_back(a);
    }
    return answers;
}

// One make's live page: the SRC camera type and codec, the page's player
// codec, and the request the make sends.
struct CameraPage {
    const char* name;
    int type;
    const char* srcCodec;
    const char* playerCodec;
    const char* target;
    enum Serving { MULTIPART_CRLF, MULTIPART_LF, PICTURES } serving;
};

std::ostream& operator<<(std::ostream& out, const CameraPage& page)
{
    return out << page.name;
}

class LiveCamera : public PlayerPage {
protected:
    void TearDown() override
    {
        if (host) {
            const HostRun run = closePage();
            EXPECT_THAT(run.lines, Not(Contains(HasSubstr(kPassword))));
        }
        // Before the page's scratch folder, and the log in it, goes.
        EXPECT_THAT(logText(), Not(HasSubstr(kPassword)));
        PlayerPage::TearDown();
    }

    void open(int type, const std::string& srcCodec, const std::string& playerCodec, int port,
              const std::string& password, const std::string& extra = "")
    {
        const std::string p = std::to_string(port);
        const std::string src = "SRC=compname=e2e&camsite=site&camname=direct&type=" + std::to_string(type) +
                                "&url=127.0.0.1&codec=" + srcCodec + "&admin_port=" + p + "&mjpeg_port=" + p +
                                "&h264_port=" + p + "&mpeg4_port=" + p + "&fps=" + std::to_string(kFps) +
                                "&channel=1&username=" + kUser + "&password=" + password + extra;
        openPage(src, playerCodec, "live", {"disconnectnotify=enable"});
    }

    // Start and Play, then pictures in order for a while; Stop returns
    // promptly. minimumAdvance: how far the pictures must move on meanwhile.
    void showsPicturesInOrderAndStops(milliseconds during, int minimumAdvance)
    {
        call("Start");
        call("Play");
        // Play starts the live session anew.
        ASSERT_TRUE(printed("result Play undefined"));
        const int first = screen->waitFor([](int n) { return n >= 0; }, kPatience);
        ASSERT_GE(first, 0) << "no live picture on screen";
        const std::vector<int> seen = screen->watch(during);
        ASSERT_GE(seen.size(), 2u);
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
        EXPECT_GE(seen.back() - seen.front(), minimumAdvance) << ::testing::PrintToString(seen);
        stopsPromptly();
    }

    void stopsPromptly()
    {
        const auto stopping = Clock::now();
        call("Stop");
        ASSERT_TRUE(printed("result Stop undefined"));
        EXPECT_LT(msSince(stopping), 5000);
    }

    // The page lives on: a script call still answers.
    void stillAnswers()
    {
        call("echo alive");
        EXPECT_TRUE(printed("result echo \"alive\""));
    }
};

class LiveHttpCamera : public LiveCamera, public ::testing::WithParamInterface<CameraPage> {};

TEST_P(LiveHttpCamera, ShowsTheCamerasPicturesInOrderFromItsOwnRequest)
{
    const CameraPage& page = GetParam();
    CameraStandIn camera;
    camera.requireLogin(kUser, kPassword);
    if (page.serving == CameraPage::PICTURES)
        camera.serveInTurn(page.target, singlePictures());
    else
        camera.serve(page.target, multipartStream(page.serving == CameraPage::MULTIPART_CRLF ? "\r\n" : "\n"));
    open(page.type, page.srcCodec, page.playerCodec, camera.port(), kPassword);
    // A picture camera's pictures come one a request.
    const bool single = page.serving == CameraPage::PICTURES;
    showsPicturesInOrderAndStops(single ? milliseconds(3500) : seconds(3), single ? 2 : kFps);
    // Nothing is asked after the Stop.
    const std::vector<LoopbackPeer::Request> requests = camera.requests();
    call("wait 1.5");
    stillAnswers();
    EXPECT_EQ(camera.requests().size(), requests.size());
    // The HTTP client first asks without a login to learn the camera's
    // scheme, then with the Basic login.
    std::size_t withLogin = 0;
    for (const LoopbackPeer::Request& request : requests) {
        EXPECT_EQ(request.line, std::string("GET ") + page.target + " HTTP/1.1");
        const std::string login = request.header("Authorization");
        EXPECT_THAT(login, ::testing::AnyOf(kLogin, "")) << "the login";
        withLogin += login == kLogin;
    }
    if (single)
        EXPECT_GE(withLogin, 3u) << "a request for each picture";
    else
        EXPECT_THAT(withLogin, ::testing::AllOf(::testing::Ge(1u), ::testing::Le(2u)))
            << "one stream, and one more when the stream Start opened came before Play started the session anew";
}

INSTANTIATE_TEST_SUITE_P(
    Makes, LiveHttpCamera,
    ::testing::Values(CameraPage{"AxisMjpegCrLf", 1001, "MJPEG", "MJPEG",
                                 "/axis-cgi/mjpg/video.cgi?camera=1&fps=10&resolution=320x240",
                                 CameraPage::MULTIPART_CRLF},
                      CameraPage{"PixordMjpegLf", 2001, "MJPEG", "MJPEG", "/getimage?camera=1&delay=10&fmt=sif",
                                 CameraPage::MULTIPART_LF},
                      CameraPage{"SonySingleJpeg", 7001, "JPEG", "MJPEG", "/oneshotimage.jpg", CameraPage::PICTURES}),
    [](const ::testing::TestParamInfo<CameraPage>& info) { return std::string(info.param.name); });

// A camera that answers each request for a picture at once: the page shows
// its pictures as fast as it answers, the loader asking again as soon as a
// picture came (once a second before, whatever the camera could give). A
// camera that fails quickly instead is still asked no more than once a second.
TEST_F(LiveCamera, APictureCameraThatAnswersAtOnceShowsManyPicturesASecond)
{
    const char* const target = "/oneshotimage.jpg";
    CameraStandIn camera;
    camera.serveInTurn(target, singlePictures());
    open(7001, "JPEG", "MJPEG", camera.port(), kPassword);
    call("Start");
    call("Play");
    ASSERT_GE(screen->waitFor([](int n) { return n >= 0; }, kPatience), 0) << "no live picture on screen";
    const auto watching = Clock::now();
    const std::vector<int> seen = screen->watch(seconds(3));
    const double watched = msSince(watching) / 1000.0;
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    // Each request serves the next picture, so the advance is the number of
    // pictures the page took.
    const double rate = (seen.back() - seen.front()) / watched;
    std::fprintf(stderr, "single pictures: %.1f pictures/s shown, %zu distinct seen\n", rate, seen.size());
    EXPECT_GE(rate, 5.0) << ::testing::PrintToString(seen);
    // No faster than the loader's bound of 50 pictures a second.
    EXPECT_LE(rate, 55.0);
    stopsPromptly();

    // The same camera failing: it answers "not found" at once.
    CameraStandIn::Answer notFound;
    notFound.status = 404;
    camera.serve(target, notFound);
    const std::size_t before = camera.requests().size();
    const auto failing = Clock::now();
    call("Start");
    call("Play");
    call("wait 4");
    stillAnswers();
    const double failed = msSince(failing) / 1000.0;
    const std::size_t asked = camera.requests().size() - before;
    // Pauses of 1, 2 and 4 s: three requests in about 4 s, one more when
    // Start's turn came before Play restarted the loader; never more than one
    // a second.
    EXPECT_GE(asked, 1u);
    EXPECT_LE(static_cast<double>(asked), failed + 1.0);
    stopsPromptly();
}

// The RTSP camera stand-in asking for the Basic login.
RtspServerProcess::Options basicLogin()
{
    RtspServerProcess::Options options;
    options.auth = "basic";
    options.user = kUser;
    options.password = kPassword;
    return options;
}

const char* const kAxisTarget = "/axis-cgi/mjpg/video.cgi?camera=1&fps=10&resolution=320x240";

// The lines of a log text that hold the text.
std::vector<std::string> linesWith(const std::string& log, const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);)
        if (line.find(text) != std::string::npos)
            found.push_back(line);
    return found;
}

// A 4K camera's pictures are 1.4 MB: the time-coded pictures padded to that
// with APP15 segments after their start marker, sent at 26 Mbit/s in pieces of
// 64 KiB, each picture in many reads.
constexpr std::size_t kFourKPicture = 1400000;
constexpr std::size_t kFourKPiece = 64 * 1024;
constexpr int kFourKPauseMs = 20;
constexpr std::size_t kFourKPictures = 40;

std::string paddedTo(const std::string& picture, std::size_t size)
{
    // A segment's length counts its own two bytes, not the marker's.
    constexpr std::size_t kLongestSegment = 65535;
    std::string out = picture.substr(0, 2);
    while (out.size() + picture.size() - 2 < size) {
        out += "\xFF\xEF";
        out += static_cast<char>(kLongestSegment >> 8);
        out += static_cast<char>(kLongestSegment & 0xFF);
        out.append(kLongestSegment - 2, '\0');
    }
    return out + picture.substr(2);
}

TEST_F(LiveCamera, MjpegPicturesOverAMebibyteInManyReadsShowWhenTheirPartsDeclareTheirLength)
{
    std::vector<std::string> pictures;
    for (std::size_t i = 0; i < kFourKPictures; ++i)
        pictures.push_back(paddedTo(timeCodedPictures()[i], kFourKPicture));
    for (const bool declared : {true, false}) {
        SCOPED_TRACE(declared ? "Content-length in every part" : "no Content-length");
        boost::filesystem::remove(log);
        CameraStandIn camera;
        camera.requireLogin(kUser, kPassword);
        camera.serve(kAxisTarget, CameraStandIn::multipart(multipartBody(pictures, "\r\n", declared), kFourKPiece,
                                                           kFourKPauseMs, true));
        open(1001, "MJPEG", "MJPEG", camera.port(), kPassword);
        if (declared) {
            // About two pictures a second.
            showsPicturesInOrderAndStops(seconds(4), 4);
        } else {
            // A part without its length keeps the 1 MiB rule: the pictures
            // never show, and the first one dropped is logged with its size.
            call("Start");
            call("Play");
            ASSERT_TRUE(printed("result Play undefined"));
            EXPECT_LT(screen->waitFor([](int n) { return n >= 0; }, seconds(4)), 0) << "a picture over 1 MiB";
            stopsPromptly();
        }
        closePage();
        const std::vector<std::string> dropped = linesWith(logText(), "was dropped");
        if (declared) {
            EXPECT_THAT(dropped, ::testing::IsEmpty());
            continue;
        }
        // Once a session: Play may start the session Start began anew.
        EXPECT_THAT(dropped.size(), ::testing::AllOf(::testing::Ge(1u), ::testing::Le(2u)))
            << ::testing::PrintToString(dropped);
        // Its size: more than the buffer waits for.
        static const std::string kSize = "A picture of more than ";
        for (const std::string& line : dropped) {
            const std::size_t at = line.find(kSize);
            ASSERT_NE(at, std::string::npos) << line;
            EXPECT_GT(std::stol(line.substr(at + kSize.size())), 1L << 20) << line;
        }
    }
}

// One picture of the stream with a bogus APP1 length (0xFFF0, past the next
// dozen pictures): only that picture is lost.
TEST_F(LiveCamera, AnMjpegPictureWithABogusSegmentLengthCostsOnlyItself)
{
    constexpr int kBad = 80;
    constexpr int kAfter = 30;  // pictures watched after the bad one
    std::vector<std::string> pictures = timeCodedPictures();
    const std::string bogusApp1 = std::string("\xFF\xE1\xFF\xF0", 4) + "Exif" + std::string(8, '\0');
    pictures[kBad].insert(2, bogusApp1);
    CameraStandIn camera;
    camera.requireLogin(kUser, kPassword);
    camera.serve(kAxisTarget, multipartStream("\r\n", pictures));
    open(1001, "MJPEG", "MJPEG", camera.port(), kPassword);
    call("Start");
    call("Play");
    ASSERT_TRUE(printed("result Play undefined"));
    const int first = screen->waitFor([](int n) { return n >= 0; }, kPatience);
    ASSERT_GE(first, 0) << "no live picture on screen";
    ASSERT_LT(first, kBad - kFps) << "the stream came too late to watch the bad picture";
    const std::vector<int> seen = screen->watch(milliseconds((kBad + kAfter - first) * 1000 / kFps + 2000));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    ASSERT_FALSE(seen.empty());
    EXPECT_GE(seen.back(), kBad + kAfter) << ::testing::PrintToString(seen);
    // No gap but a picture or two that the screen or the player skipped.
    constexpr int kLongestGap = 4;
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_LE(seen[i] - seen[i - 1], kLongestGap) << "after picture " << seen[i - 1] << ": "
                                                      << ::testing::PrintToString(seen);
    stopsPromptly();
}

// The time-coded MPEG-4 recording with every picture an I-VOP; Matroska
// keeps its headers (VOS, VOL) in the codec configuration only, which the
// camera stand-in gives in the session description's "config".
std::string allIntraMpeg4()
{
    const std::string mpeg4 = TimeCodedRecording::path(Recordings::MPEG4);
    const std::string folder = boost::filesystem::path(mpeg4).parent_path().string();
    return RecordingCache::path(folder, "timecode-mpeg4-all-intra.mkv", [&mpeg4] {
        return std::vector<std::string>{"-i", mpeg4, "-c:v", "mpeg4", "-g", "1", "-bf", "0", "-q:v", "5"};
    });
}

// Every packet of the recording is a key picture without a header unit.
void expectIntraOnlyWithoutHeaders(const std::string& path)
{
    AVFormatContext* input = nullptr;
    ASSERT_GE(avformat_open_input(&input, path.c_str(), nullptr, nullptr), 0) << path;
    AVPacket* packet = av_packet_alloc();
    int packets = 0, keys = 0, headers = 0;
    const std::string vos("\0\0\x01\xB0", 4), vol("\0\0\x01\x20", 4);
    while (av_read_frame(input, packet) >= 0) {
        const std::string bytes(reinterpret_cast<const char*>(packet->data), static_cast<std::size_t>(packet->size));
        ++packets;
        keys += (packet->flags & AV_PKT_FLAG_KEY) != 0;
        headers += bytes.find(vos) != std::string::npos || bytes.find(vol) != std::string::npos;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    EXPECT_EQ(packets, TimeCodedRecording::kFrames);
    EXPECT_EQ(keys, packets);
    EXPECT_EQ(headers, 0);
}

// An RTSP MPEG-4 camera sending I-VOPs only, with its headers once, in the
// session description: each I-VOP shows.
TEST_F(LiveCamera, AnAllIntraMpeg4CameraWithItsHeadersOnlyInTheDescriptionShowsEveryPicture)
{
    const std::string recording = allIntraMpeg4();
    expectIntraOnlyWithoutHeaders(recording);
    RtspServerProcess::Options options = basicLogin();
    options.mpeg4 = recording;
    RtspServerProcess server(options);
    open(9001, "MPEG4", "MPEG4", server.port(), kPassword);
    call("Start");
    call("Play");
    ASSERT_TRUE(printed("result Play undefined"));
    ASSERT_GE(screen->waitFor([](int n) { return n >= 0; }, kPatience), 0) << "no live picture on screen";
    EXPECT_EQ(server.describedPath(10), "/mpeg4");
    const std::vector<int> seen = screen->watch(seconds(3));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    EXPECT_GE(seen.back() - seen.front(), kFps) << ::testing::PrintToString(seen);
    // Every picture of the camera's, but one or two the screen or the
    // player skipped.
    constexpr int kLongestGap = 3;
    for (std::size_t i = 1; i < seen.size(); ++i)
        EXPECT_LE(seen[i] - seen[i - 1], kLongestGap) << ::testing::PrintToString(seen);
    stopsPromptly();
    EXPECT_TRUE(server.sawTeardown(10)) << "the Stop ends the camera's session";
}

TEST_F(LiveCamera, WrongCredentialsShowNothingAndAreAskedAgainOnlyAfterAPause)
{
    CameraStandIn camera;
    camera.requireLogin(kUser, kPassword);
    camera.serve(kAxisTarget, multipartStream("\r\n"));
    open(1001, "MJPEG", "MJPEG", camera.port(), "not-the-password");
    // Play alone starts the loader once: after a Start, Play's seek to the
    // start replaces the Start's loader, whose first try may or may not have
    // gone out by then, and the count would depend on the machine's load.
    call("Play");
    call("wait 4");
    stillAnswers();
    EXPECT_EQ(screen->read(), ScreenPictureReader::kNoPicture);
    const std::vector<std::string> targets = camera.targets();
    ASSERT_FALSE(targets.empty());
    // The loader's back-off, a second, then two, then four: at most three
    // tries, each a request to learn the scheme and one with the login.
    EXPECT_LE(targets.size(), 6u) << ::testing::PrintToString(targets);
    for (const std::string& target : targets)
        EXPECT_EQ(target, kAxisTarget);
    EXPECT_THAT(logText(), HasSubstr("HTTP status 401"));
    stopsPromptly();
}

TEST_F(LiveCamera, ARefusingCameraShowsNothingAndThePageLivesOn)
{
    open(1001, "MJPEG", "MJPEG", LoopbackPeer::closedPort(), kPassword);
    call("Start");
    call("Play");
    call("wait 3");
    stillAnswers();
    EXPECT_EQ(screen->read(), ScreenPictureReader::kNoPicture);
    EXPECT_THAT(logText(), HasSubstr("Curl Error code = 7"));
    stopsPromptly();
}

TEST_F(LiveCamera, ASilentCameraShowsNothingAndStopsPromptly)
{
    CameraStandIn camera;
    camera.serve(kAxisTarget, CameraStandIn::multipart("", 0, 0, true));
    open(1001, "MJPEG", "MJPEG", camera.port(), kPassword);
    call("Start");
    call("Play");
    call("wait 3");
    stillAnswers();
    EXPECT_EQ(screen->read(), ScreenPictureReader::kNoPicture);
    // The one stream waits for pictures; one more only when the stream Start
    // opened came before Play started the session anew.
    const std::vector<std::string> targets = camera.targets();
    EXPECT_THAT(targets.size(), ::testing::AllOf(::testing::Ge(1u), ::testing::Le(2u)))
        << ::testing::PrintToString(targets);
    for (const std::string& target : targets)
        EXPECT_EQ(target, kAxisTarget);
    stopsPromptly();
}

// A codec the make names no request for: the camera is never asked.
TEST_F(LiveCamera, AMakeWithoutARequestForTheCodecAsksTheCameraNothing)
{
    CameraStandIn camera;
    camera.serve("/", multipartStream("\r\n"));
    open(4001, "MPEG4", "MPEG4", camera.port(), kPassword);
    call("Start");
    call("Play");
    call("wait 3");
    stillAnswers();
    EXPECT_TRUE(camera.requests().empty()) << ::testing::PrintToString(camera.targets());
    stopsPromptly();
}

// A Sercomm camera's H.264 with its G.726 audio over RTSP: the pictures
// show, the audio is taken and dropped, and the Stop ends the RTSP session.
TEST_F(LiveCamera, SercommH264WithAudioOverRtsp)
{
    RtspServerProcess server(basicLogin());
    open(20001, "H264", "H264", server.port(), kPassword, "&audio=enable");
    showsPicturesInOrderAndStops(seconds(3), kFps);
    EXPECT_TRUE(server.sawTeardown(10)) << "the Stop ends the camera's session";
    stillAnswers();
}

// The same camera on a machine without a sound device: the audio driver
// does not start, or starts and its device does not open. The pictures show
// all the same, one warning tells that there is no sound, and nothing is
// logged as an error.
TEST_F(LiveCamera, WithoutASoundDeviceThePicturesShowAndOneWarningTells)
{
    struct Case {
        const char* name;
        std::vector<std::string> environment;
    };
    const Case cases[] = {
        {"no such audio driver", {"SDL_AUDIODRIVER=lumorra-none"}},
        {"a device that does not open", {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/nonexistent/lumorra/sound.raw"}},
    };
    const std::vector<std::string> base = environment;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        environment = base;
        environment.insert(environment.end(), c.environment.begin(), c.environment.end());
        boost::filesystem::remove(log);
        RtspServerProcess server(basicLogin());
        open(20001, "H264", "H264", server.port(), kPassword, "&audio=enable");
        showsPicturesInOrderAndStops(seconds(3), kFps);
        closePage();
        std::istringstream lines(logText());
        std::vector<std::string> warnings, errors;
        for (std::string line; std::getline(lines, line);) {
            if (line.find(" WARN ") != std::string::npos)
                warnings.push_back(line);
            if (line.find(" ERROR ") != std::string::npos || line.find(" FATAL ") != std::string::npos)
                errors.push_back(line);
        }
        EXPECT_THAT(errors, ::testing::IsEmpty());
        EXPECT_THAT(warnings, ::testing::ElementsAre(HasSubstr("no sound")));
    }
}

// A camera whose every picture fails to decode: the log tells of the
// failures in a line now and then with their count, not a line a picture;
// the decoder library's own lines reach the log too (logger "libav"), and
// none is an error. A second is made 20 ms, so that a minute between two
// lines of one kind is 1.2 s.
TEST_F(LiveCamera, UndecodablePicturesAreLoggedOnceInAWhileWithTheirCount)
{
    const int pictures = 300;
    const int pauseMs = 15;
    std::string body;
    for (int i = 0; i < pictures; ++i) {
        // A camera's picture whose quantisation table has a precision no
        // decoder knows.
        std::string picture = timeCodedPictures().at(static_cast<std::size_t>(i) % timeCodedPictures().size());
        const std::size_t table = picture.find("\xFF\xDB");
        ASSERT_NE(table, std::string::npos);
        picture[table + 4] = '\x20';
        body += "--ffmpeg\r\nContent-type: image/jpeg\r\nContent-length: " + std::to_string(picture.size()) +
                "\r\n\r\n" + picture + "\r\n";
    }
    CameraStandIn camera;
    camera.serve(kAxisTarget, CameraStandIn::multipart(body, body.size() / pictures, pauseMs, true));
    environment.push_back("LUMORRA_TIME_SCALE=0.02");
    open(1001, "MJPEG", "MJPEG", camera.port(), kPassword);
    call("Start");
    call("Play");
    call("wait " + std::to_string((pictures * pauseMs) / 1000 + 2));
    stillAnswers();
    closePage();
    std::istringstream lines(logText());
    std::vector<std::string> failures, library, errors;
    long counted = 0;
    for (std::string line; std::getline(lines, line);) {
        if (line.find(" ERROR ") != std::string::npos || line.find(" FATAL ") != std::string::npos)
            errors.push_back(line);
        if (line.find(" libav <> - ") != std::string::npos)
            library.push_back(line);
        const std::size_t at = line.find("decoder failure ");
        if (at == std::string::npos)
            continue;
        failures.push_back(line);
        const std::size_t open = line.find(" (", at);
        counted += open == std::string::npos ? 1 : std::stol(line.substr(open + 2));
    }
    std::fprintf(stderr, "%zu decoder failure lines for %ld failures, %zu library lines\n", failures.size(), counted,
                 library.size());
    // About one line every 1.2 s over some 4.5 s, not one a picture.
    EXPECT_GE(counted, pictures / 2) << "the pictures did not reach the decoder";
    EXPECT_GE(failures.size(), 2u);
    EXPECT_LE(failures.size(), 12u) << ::testing::PrintToString(failures);
    EXPECT_THAT(failures, Contains(HasSubstr("failures since the last such line")));
    EXPECT_THAT(failures, ::testing::Each(HasSubstr("decoder failure -1094995529: Invalid data found")));
    // The library's lines, also once in a while.
    EXPECT_FALSE(library.empty()) << "the decoder library's lines do not reach the log";
    EXPECT_LE(library.size(), 60u) << ::testing::PrintToString(library);
    EXPECT_THAT(errors, ::testing::IsEmpty());
}

// The host's memory in bytes: "VmRSS" now, "VmHWM" its peak so far.
long hostMemory(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::atol(line.c_str() + field.size() + 1) * 1024;
    return 0;
}

// A camera that lists an audio track it refuses to set up (its sound
// switched off) and a metadata track: a page with sound shows the pictures
// all the same, and the metadata track is never set up.
TEST_F(LiveCamera, ACameraRefusingItsSoundShowsItsPictures)
{
    ScriptedCamera::Options options;
    options.audioTrack = true;
    options.audioSetupStatus = 404;
    options.dataTrack = true;
    ScriptedCamera camera(options);
    open(20001, "H264", "H264", camera.port(), kPassword, "&audio=enable");
    showsPicturesInOrderAndStops(seconds(3), kFps);
    const std::vector<std::string> setups = camera.setups();
    EXPECT_THAT(setups, Contains(HasSubstr("trackID=1"))) << "the sound was asked for";
    EXPECT_THAT(setups, Not(Contains(HasSubstr("trackID=2"))));
    stillAnswers();
}

// A camera that floods an H.264 unit that never ends: the host's memory
// stays bounded, no picture shows, and the Stop ends the session promptly
// (the camera's connection closes).
TEST_F(LiveCamera, AnEndlessH264UnitNeitherFillsTheMemoryNorDelaysTheStop)
{
    // Far below what the flood sends meanwhile (about 32 MB/s), far above
    // the unit limit (16 MiB) and what the page needs besides.
    constexpr long kMemoryBound = 64L << 20;
    ScriptedCamera::Options options;
    options.floodSeconds = 60;
    ScriptedCamera camera(options);
    open(20001, "H264", "H264", camera.port(), kPassword);
    const long before = hostMemory(host->pid(), "VmRSS");
    call("Start");
    call("Play");
    ASSERT_TRUE(printed("result Play undefined"));
    EXPECT_LT(screen->waitFor([](int n) { return n >= 0; }, milliseconds(5000)), 0) << "a picture of the flood";
    const long peak = hostMemory(host->pid(), "VmHWM");
    const std::size_t flooded = camera.sent();
    const auto stopping = Clock::now();
    call("Stop");
    ASSERT_TRUE(printed("result Stop undefined"));
    ASSERT_TRUE(Poll::until([&] { return camera.connectionEnded(); }, 30)) << "the session did not end";
    const long endMs =
        std::chrono::duration_cast<milliseconds>(camera.connectionEndedAt() - stopping).count();
    std::cout << "flood: " << flooded / 1000000 << " MB sent, the host's memory peaked " << (peak - before) / 1000000
              << " MB above its start, the session ended " << endMs << " ms after the Stop" << std::endl;
    EXPECT_GT(flooded, static_cast<std::size_t>(64) << 20) << "the flood did not flow";
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer keeps freed blocks aside: its memory tells nothing
    // of what the client holds.)
    EXPECT_LT(peak - before, kMemoryBound);
#endif
    // The client's stop latency and TEARDOWN budget (200 ms), and room for a
    // loaded machine.
    EXPECT_LT(endMs, 1000);
    stillAnswers();
}

}  // namespace
