// The main road, end to end: lumorra-host embeds the plug-in under Xvfb and
// plays time-coded recordings from the stand-in archive server; the tests read
// back which picture is on screen.
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>

#include "ServerPage.h"
#include "TimeCodedRecording.h"

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr int kFps = TimeCodedRecording::kFps;
constexpr int kLast = TimeCodedRecording::kFrames - 1;
const char* const kStart = "2024-01-01T00:00:00";

// One progress report: position and buffered range, in seconds.
struct Progress {
    int position = -1, first = -1, last = -1;
};

bool parseProgress(const std::string& line, Progress& progress)
{
    static const std::string kPrefix = "callback progress [scripting object], ";
    if (line.rfind(kPrefix, 0) != 0)
        return false;
    char comma = 0;
    std::istringstream in(line.substr(kPrefix.size()));
    return static_cast<bool>(in >> progress.position >> comma >> progress.first >> comma >> progress.last);
}

class PlaybackEndToEnd : public ServerPage {
protected:
    // The server, at the recording's own pace or as fast as the player takes
    // it (the whole recording buffered at once), and the page on it.
    void open(bool fast = false)
    {
        std::vector<std::string> options = {"--recording-start", kStart};
        if (fast)
            options.insert(options.end(), {"--pace", "fast"});
        const int port = startServer(options);
        const std::string codec = GetParam().name;
        if (GetParam().display)
            environment.push_back(std::string(GetParam().display) + "=1");
        openPage(serverSource(0, codec, port, kFps) + "&gopsize=" + std::to_string(TimeCodedRecording::kGop) +
                     "&starttime=" + kStart,
                 codec, "archive");
    }

    // How often the host printed the line so far.
    std::size_t count(const std::string& line) const
    {
        return static_cast<std::size_t>(std::count(host->lines().begin(), host->lines().end(), line));
    }
    // The event came after the nth answer of the line to a call (events are
    // printed after the answer of the call that fired them).
    bool firedAfter(const std::string& answer, std::size_t nth, const std::string& event)
    {
        while (count(answer) < nth)
            if (!host->readUntil(answer, kPatience))
                return false;
        const auto& lines = host->lines();
        std::size_t seen = 0, at = 0;
        while (seen < nth)
            seen += lines[at++] == answer ? 1 : 0;
        return std::find(lines.begin() + static_cast<long>(at), lines.end(), event) != lines.end() ||
               host->readUntil(event, kPatience);
    }

    int showingFrame(int frame, milliseconds within = kPatience)
    {
        return showing([frame](int n) { return n == frame; }, within);
    }

    // Waits for the picture, then answers the picture the screen settles on
    // (the expected one unless the player moved on or never showed it).
    int settlesOn(int frame)
    {
        showingFrame(frame);
        return steadyPicture();
    }

    // Starts the loader and plays; answers once the first picture is on screen.
    int startPlaying()
    {
        call("Start");
        call("StartProgressBar function:progress");
        call("Play");
        return showing([](int n) { return n >= 0; });
    }

    std::vector<std::string> requestsFor(const std::string& path) const { return server->requestLines(path); }
    // A query value of a logged request, as the server decoded it.
    std::string queryValue(const std::string& line, const std::string& name) const
    {
        for (const ArchiveServerProcess::Request& r : server->requests())
            if (r.line == line)
                for (const auto& [key, value] : r.query)
                    if (key == name)
                        return value;
        return "(none)";
    }
};

TEST_P(PlaybackEndToEnd, PlaysInOrderReportsProgressAndStopsCleanly)
{
    open();
    const auto started = Clock::now();
    const int first = startPlaying();
    ASSERT_GE(first, 0) << "no picture on screen";
    std::cout << "start to first picture: "
              << std::chrono::duration_cast<milliseconds>(Clock::now() - started).count() << " ms (picture " << first
              << ")" << std::endl;
    EXPECT_LT(first, kFps) << "playback starts with the first second";

    // Three seconds of playback at the recording's rate: the pictures only go
    // forward, and they move on.
    const std::vector<int> seen = screen->watch(seconds(3));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    EXPECT_GE(seen.back() - seen.front(), kFps) << ::testing::PrintToString(seen);

    EXPECT_TRUE(printed("event onplugin_version \"1-2-9-1\""));
    EXPECT_TRUE(printed("result Play undefined"));
    EXPECT_TRUE(printed("event onplaying \"bar\", true, 1"));
    EXPECT_THAT(host->lines(), Not(Contains(HasSubstr("off the main thread"))));
    // The progress function: the position lies in the buffered range, which
    // starts at the start of the recording.
    std::string line;
    Progress progress;
    ASSERT_TRUE(host->readUntil([&](const std::string& l) { return parseProgress(l, progress) && progress.position > 0; },
                                line, kPatience))
        << "no progress report with a position";
    EXPECT_EQ(progress.first, 0) << line;
    EXPECT_LE(progress.first, progress.position) << line;
    EXPECT_LE(progress.position, progress.last) << line;
    EXPECT_LE(progress.last, TimeCodedRecording::kSeconds) << line;

    // Stop comes back promptly, says so, and the session's stop is the last
    // the server hears.
    const auto stopping = Clock::now();
    call("Stop");
    ASSERT_TRUE(printed("result Stop undefined"));
    const auto stopMs = std::chrono::duration_cast<milliseconds>(Clock::now() - stopping).count();
    std::cout << "Stop returned after " << stopMs << " ms" << std::endl;
    EXPECT_LT(stopMs, 5000);
    EXPECT_TRUE(printed("event onstopped \"foo\", true, 1"));
    // Stop requests go out from threads of their own, each after everything
    // else of its session: once every session opened is stopped, the last
    // request is a stop.
    const std::vector<std::string> requests = requestsOnceStopped("camera_V2?create=1", "camera_stop?id=");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().rfind("GET /camera_stop?id=", 0), 0u) << requests.back();
    // About one progress report a second while it played (loosely: a
    // loaded machine delays them), and none after the Stop.
    auto reports = [&] {
        Progress ignored;
        return std::count_if(host->lines().begin(), host->lines().end(),
                             [&](const std::string& l) { return parseProgress(l, ignored); });
    };
    const double played = std::chrono::duration<double>(stopping - started).count();
    const auto reported = reports();
    std::cout << reported << " progress reports in " << played << " s" << std::endl;
    EXPECT_GE(reported, 1);
    EXPECT_LE(reported, 2 * played + 2);
    // Nothing more comes, even while the page goes on.
    call("wait 1.5");
    call("echo done");
    ASSERT_TRUE(printed("result echo \"done\""));
    EXPECT_EQ(server->requestLines(), requests);
    EXPECT_EQ(reports(), reported);
}

TEST_P(PlaybackEndToEnd, SeeksInsideAndOutsideTheBufferedRange)
{
    open();
    ASSERT_GE(startPlaying(), 0);
    // Once three seconds are buffered, second 1 lies inside the range.
    ASSERT_GE(showing([](int n) { return n >= 3 * kFps; }), 3 * kFps);
    const std::size_t seeksBefore = requestsFor("camera_seek").size();
    call("Seek 1");
    EXPECT_TRUE(firedAfter("result Seek false", 1, "event onseek_complete"));
    EXPECT_EQ(settlesOn(1 * kFps), 1 * kFps) << "the first picture of second 1, and the player waits on it";
    EXPECT_EQ(requestsFor("camera_seek").size(), seeksBefore) << "a seek inside the buffer stays in the player";

    // Second 20 has not arrived: the server is asked for it.
    call("Seek 20");
    EXPECT_TRUE(firedAfter("result Seek false", 2, "event onseek_complete"));
    EXPECT_EQ(settlesOn(20 * kFps), 20 * kFps);
    const std::vector<std::string> seeks = requestsFor("camera_seek");
    ASSERT_GT(seeks.size(), seeksBefore);
    EXPECT_EQ(queryValue(seeks.back(), "next"), "2024-01-01T00:00:20") << seeks.back();

    // Playing on from there, and back: the buffer now starts at second 20.
    call("Play");
    EXPECT_GT(showing([](int n) { return n > 20 * kFps + 5; }), 20 * kFps + 5);
    call("SetDirection 5");
    EXPECT_TRUE(printed("event onended"));
    EXPECT_EQ(settlesOn(20 * kFps), 20 * kFps);
}

// Stop from the page, then Start and Play: the player plays again from the
// recording's start, drawn into the same window as before, and moves on.
TEST_P(PlaybackEndToEnd, StartAndPlayAfterStopPlayAgainFromTheStart)
{
    open();
    ASSERT_GE(startPlaying(), 0);
    ASSERT_GE(showing([](int n) { return n >= 2 * kFps; }), 2 * kFps);
    call("Stop");
    ASSERT_TRUE(printed("result Stop undefined"));
    call("Start");
    call("Play");
    const int again = showing([](int n) { return n >= 0 && n < kFps; });
    EXPECT_GE(again, 0);
    EXPECT_LT(again, kFps) << "the recording's first second again";
    const std::vector<int> seen = screen->watch(seconds(2));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    EXPECT_GE(seen.back() - seen.front(), kFps / 2) << ::testing::PrintToString(seen);
}

TEST_P(PlaybackEndToEnd, PausedStepsShowOnePictureEach)
{
    open();
    ASSERT_GE(startPlaying(), 0);
    ASSERT_GE(showing([](int n) { return n >= 2 * kFps + 5; }), 2 * kFps + 5);
    call("Pause");
    EXPECT_TRUE(printed("event onpaused \"foobar\", true, 1"));
    const int paused = steadyPicture();
    ASSERT_GT(paused, 2 * kFps) << "the paused picture";

    struct StepCase {
        const char* line;
        int move;
    };
    // From where playback paused, then from the first picture of second 2:
    // backward across the start of its group and forward across it again.
    const StepCase fromPause[] = {{"Step 1", 1}, {"Step 1", 1}, {"Step 5", -1}};
    const StepCase fromSecond2[] = {{"Step 5", -1}, {"Step 5", -1}, {"Step 1", 1}, {"Step 1", 1}, {"Step 1", 1}};
    auto take = [&](int expected, const auto& steps) {
        for (const StepCase& step : steps) {
            expected += step.move;
            call(step.line);
            EXPECT_EQ(settlesOn(expected), expected) << step.line << " from " << expected - step.move;
        }
    };
    take(paused, fromPause);
    call("Seek 2");
    ASSERT_EQ(settlesOn(2 * kFps), 2 * kFps);
    take(2 * kFps, fromSecond2);

    // A step back from the first picture: the end, told once, and the page
    // goes on (the host answers).
    call("Seek 0");
    ASSERT_EQ(settlesOn(0), 0);
    call("Step 5");
    EXPECT_TRUE(printed("event onended"));
    call("Step 1");
    EXPECT_EQ(settlesOn(1), 1);
    call("echo stepped");
    ASSERT_TRUE(printed("result echo \"stepped\""));
    EXPECT_EQ(count("event onended"), 1u);
    call("Seek 2");
    ASSERT_EQ(settlesOn(2 * kFps), 2 * kFps);
    call("Step 1");
    ASSERT_EQ(settlesOn(2 * kFps + 1), 2 * kFps + 1);

    // Play goes on from the stepped picture.
    call("Play");
    const std::vector<int> resumed = screen->watch(seconds(1));
    ASSERT_GE(resumed.size(), 2u);
    EXPECT_LE(resumed.front(), 2 * kFps + 2) << ::testing::PrintToString(resumed);
    EXPECT_TRUE(std::is_sorted(resumed.begin(), resumed.end())) << ::testing::PrintToString(resumed);
}

// The whole recording buffered at once: speed, direction and the end.
TEST_P(PlaybackEndToEnd, PlaysFasterBackwardAndToTheEnd)
{
    open(true);
    ASSERT_GE(startPlaying(), 0);
    ASSERT_GE(showing([](int n) { return n >= kFps; }), kFps);
    // The rate at speed 1, then at speed 4, over the same wall time.
    auto advance = [&](milliseconds during) {
        const std::vector<int> seen = screen->watch(during);
        return seen.size() < 2 ? 0 : seen.back() - seen.front();
    };
    const int normal = advance(seconds(2));
    call("SetSpeed 4");
    const int fast = advance(seconds(2));
    std::cout << "pictures in 2 s: speed 1: " << normal << ", speed 4: " << fast << " (ratio "
              << (normal > 0 ? static_cast<double>(fast) / normal : 0.0) << ")" << std::endl;
    EXPECT_GT(normal, kFps / 2);
    EXPECT_GE(fast, 2 * normal) << "speed 4 plays at least twice as fast as speed 1";
    call("SetSpeed 1");

    // Backward to the start of the buffer, which holds the whole recording.
    // The call goes to the host through a pipe and the pictures go on
    // meanwhile: the screen is read from its answer on.
    call("SetDirection 5");
    ASSERT_TRUE(printed("result SetDirection undefined"));
    const std::vector<int> back = screen->watch(seconds(1));
    ASSERT_GE(back.size(), 2u);
    // The call waits for a step under way, not for its picture's present: the
    // step's own picture, one further forward, may be drawn after the call
    // returned. A loaded X server's screen also trails what was presented by
    // a few pictures (the player's turn at the next picture is checked
    // without a screen by the player's tests). From the turn on every picture
    // is the one before (one missed reading allowed).
    const auto turn = std::max_element(back.begin(), back.end());
    EXPECT_LE(*turn, back.front() + 5) << ::testing::PrintToString(back);
    for (auto it = turn; it + 1 != back.end(); ++it)
        EXPECT_TRUE(*it - *(it + 1) == 1 || *it - *(it + 1) == 2) << ::testing::PrintToString(back);
    call("SetSpeed 8");
    EXPECT_TRUE(printed("event onended"));
    EXPECT_EQ(settlesOn(0), 0) << "the first picture of the buffer stays";

    // Forward from near the end: the last picture stays on screen.
    call("SetSpeed 1");
    call("SetDirection 1");
    call("Seek 23");
    EXPECT_TRUE(firedAfter("result Seek false", 1, "event onseek_complete"));
    EXPECT_EQ(settlesOn(23 * kFps), 23 * kFps);
    call("Play");
    EXPECT_TRUE(firedAfter("result Play undefined", 2, "event onended"));
    EXPECT_EQ(settlesOn(kLast), kLast);
}

LUMORRA_INSTANTIATE_FOR_CODECS(PlaybackEndToEnd);

// The OpenGL back-end chosen for archive playback (without a back-end for
// it, nothing would be shown): the pictures come in order, and a paused
// player's steps show one picture each.
class OpenGlPlayback : public PlaybackEndToEnd {};

TEST_P(OpenGlPlayback, PlaysInOrderAndSteps)
{
    environment.push_back("ZOR_GLFW_ARCHIVE=1");
    open();
    const int first = startPlaying();
    ASSERT_GE(first, 0) << "no picture on screen";
    EXPECT_LT(first, kFps);
    const std::vector<int> seen = screen->watch(seconds(2));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    EXPECT_GT(seen.back(), seen.front()) << ::testing::PrintToString(seen);

    call("Pause");
    const int paused = steadyPicture();
    ASSERT_GE(paused, 0);
    ASSERT_LT(paused, kLast);
    call("Step 1");
    EXPECT_EQ(settlesOn(paused + 1), paused + 1);
    call("Stop");
    EXPECT_TRUE(printed("result Stop undefined"));
}

LUMORRA_INSTANTIATE_FOR_CODECS(OpenGlPlayback);

// The Direct3D back-end, chosen by its variable, shows the same pictures in
// the same order.
class Direct3DPlayback : public PlaybackEndToEnd {};

TEST_P(Direct3DPlayback, ShowsThePicturesInOrder)
{
    environment.push_back("ZOR_DX_ARCHIVE=1");
    open();
    const int first = startPlaying();
    ASSERT_GE(first, 0) << "no picture on screen";
    EXPECT_LT(first, kFps);
    const std::vector<int> seen = screen->watch(seconds(3));
    ASSERT_GE(seen.size(), 2u);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << ::testing::PrintToString(seen);
    EXPECT_GE(seen.back() - seen.front(), kFps) << ::testing::PrintToString(seen);
    call("Stop");
    EXPECT_TRUE(printed("result Stop undefined"));
    // Drawn by the Direct3D back-end itself, without a failure on the way.
    const std::string log = logText();
    EXPECT_EQ(log.find("not available"), std::string::npos) << log;
    EXPECT_EQ(log.find("VideoD3D"), std::string::npos) << log;
}

LUMORRA_INSTANTIATE_FOR_CODECS(Direct3DPlayback);

// The same road drawn through the SFML back-end.
INSTANTIATE_TEST_SUITE_P(SfmlDisplay, PlaybackEndToEnd,
                         ::testing::Values(Codec{"H264", Recordings::H264, "ZOR_SFML_ARCHIVE"},
                                           Codec{"MJPEG", Recordings::MJPEG, "ZOR_SFML_ARCHIVE"}),
                         [](const ::testing::TestParamInfo<Codec>& info) { return std::string(info.param.name); });

}  // namespace
