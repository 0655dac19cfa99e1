#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <sstream>

#include <boost/filesystem.hpp>

#include <X11/Xlib.h>

#include "ArchiveServerProcess.h"
#include "HostPage.h"
#include "HostProcess.h"
#include "RecordingServer.h"
#include "SessionRequests.h"
#include "XvfbServer.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// A complete page: the plug-in makes its player (no server is asked for anything
// until the page starts the loader).
const char* const kSrc =
    "SRC=compname=a&camsite=b&camname=7&type=0&url=127.0.0.1&admin_port=1&codec=H264&h264_port=1&username=u&password=secret";

using Server = RecordingServer;

std::size_t indexOf(const std::vector<std::string>& lines, const std::string& line)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == line)
            return i;
    return lines.size();
}

// Width and height from a PNG file's header.
std::pair<int, int> pngSize(const boost::filesystem::path& path)
{
    std::ifstream in(path.string(), std::ios::binary);
    unsigned char header[24] = {0};
    in.read(reinterpret_cast<char*>(header), sizeof header);
    if (!in || std::string(reinterpret_cast<char*>(header) + 1, 3) != "PNG" ||
        std::string(reinterpret_cast<char*>(header) + 12, 4) != "IHDR")
        return {0, 0};
    auto be32 = [&](int at) { return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3]; };
    return {be32(16), be32(20)};
}

class HostEndToEnd : public HostPage {
protected:
    // Once the page is ready: the element's window, seen by another client of
    // the display (closed by the caller).
    void openElement(HostProcess& host, Display*& other, Window& window)
    {
        ASSERT_TRUE(host.readUntil("ready"));
        other = XOpenDisplay(xvfb.display().c_str());
        ASSERT_NE(other, nullptr);
        window = findWindow(other, "Lumorra 0");
        if (!window)
            XCloseDisplay(other);
        ASSERT_NE(window, 0u);
    }
};

TEST_F(HostEndToEnd, EmbedsCallsPrintsEventsTakesScreenshotsAndUnloads)
{
    auto timed = scratch / "timed.png";
    auto asked = scratch / "asked.png";
    HostRun run = runHost(
        {"SRC=url=127.0.0.1;type=0", "width=320", "height=240", "codec=H264", "mode=archive",
         "--screenshot", timed.string() + "@0.2",
         "--call", "echo \"hello world\"", "--call", "testEvent 42", "--call", "GetVersionInfo",
         "--call", "get version", "--call", "set testString abc", "--call", "get testString", "--stdin"},
        environment,
        "# page script from standard input\n"
        "echo 1 2\n"
        "echo \"unterminated\n"
        "testEvent \"from stdin\"\n"
        "set version 2\n"
        "wait 0.4\n"
        "screenshot " + asked.string() + "\n"
        "echo last");  // no final line end
    const auto& lines = run.lines;
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(lines, Not(Contains(HasSubstr("off the main thread"))));
    const std::vector<std::string> expected = {
        std::string("loaded ") + LUMORRA_PLUGIN_PATH,
        "compname",  // the ready hook's failure: the description has no compname
        "ready",
        "event onplugin_version \"1-2-9-1\"",
        "result echo \"hello world\"",
        "result testEvent undefined",
        "event onfired 42, true, 1",
        "result GetVersionInfo [\"1\", \"2\", \"9\", \"1\"]",
        "result version \"CURRENT_VERSION\"",
        "result testString set",
        "result testString \"abc\"",
        "error echo: echo expects 1 argument, got 2",
        "error script: unterminated quote",
        "result testEvent undefined",
        "event onfired \"from stdin\", true, 1",
        "error version: Property version is read-only",
        "screenshot " + timed.string(),
        "screenshot " + asked.string(),
        "result echo \"last\"",
        "detached",
        "released",
        "unloaded",
    };
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(pngSize(timed), std::make_pair(320, 240));
    EXPECT_EQ(pngSize(asked), std::make_pair(320, 240));

    std::ifstream log((scratch / "log" / "Lumorra.log").string());
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_THAT(text.str(), HasSubstr("INFO FireBreath <> - PluginCore::setReady - plug-in ready"));
    EXPECT_THAT(text.str(), Not(HasSubstr("compname="))) << "the SRC text is never logged";
}

TEST_F(HostEndToEnd, PageParametersReachTheReadyHookAndNothingLogsTheDescription)
{
    HostRun run = runHost({kSrc, "codec=H264", "mode=archive", "width=320", "height=240", "--call", "Create x",
                           "--call", "ChangeSource \"compname=a&camsite=b\""},
                          environment, "");
    EXPECT_EQ(run.status, 0);
    // The ready hook ran through (nothing printed before "ready"); the bad
    // source change names its first missing key and the page goes on.
    const std::vector<std::string> first = {
        std::string("loaded ") + LUMORRA_PLUGIN_PATH,
        "ready",
        "event onplugin_version \"1-2-9-1\"",
        "result Create undefined",
        "camname",
    };
    ASSERT_GE(run.lines.size(), first.size() + 3);
    EXPECT_EQ(std::vector<std::string>(run.lines.begin(), run.lines.begin() + first.size()), first);
    EXPECT_THAT(run.lines, Contains(std::string("result ChangeSource undefined")));
    EXPECT_EQ(lastOwnLines(run.lines, 3), (std::vector<std::string>{"detached", "released", "unloaded"}));
    std::ifstream log((scratch / "log" / "Lumorra.log").string());
    std::stringstream text;
    text << log.rdbuf();
    // The address is no secret (the start and failure lines name it); the
    // login and the session's names are.
    for (const char* secret : {"secret", "compname", "camsite"})
        EXPECT_THAT(text.str(), Not(HasSubstr(secret)));
}

TEST_F(HostEndToEnd, PlaysFromTheArchiveServerAndADetachStopsEverything)
{
    Server server;
    const std::string port = std::to_string(server.port());
    HostRun run = runHost({"SRC=compname=vault1&camsite=site&camname=7&type=0&url=127.0.0.1&codec=H264&admin_port=" +
                               port + "&h264_port=" + port + "&starttime=2012-03-04T05:06:07&username=u&password=secret",
                           "width=320", "height=240", "codec=H264", "mode=archive", "--call", "Start", "--call",
                           "StartProgressBar function:progress", "--call", "wait 3"},
                          environment, "");
    EXPECT_EQ(run.status, 0);
    const auto& lines = run.lines;
    EXPECT_THAT(lines, Contains(std::string("result Start undefined")));
    EXPECT_THAT(lines, Contains(std::string("result StartProgressBar true")));
    // The progress function is called on the host's thread with the scripting
    // object, the position and the buffered range.
    EXPECT_THAT(lines, Contains(HasSubstr("callback progress [scripting object], ")));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("off the main thread"))));
    EXPECT_EQ(lastOwnLines(lines, 3), (std::vector<std::string>{"detached", "released", "unloaded"}));

    // The session was opened, fetched from, and stopped by the detach: the
    // stop request is the last the server heard.
    const std::vector<std::string> requests = server.lines();
    EXPECT_GE(SessionRequests::count(requests, "camera_V2?create=1"), 1u);
    EXPECT_GE(SessionRequests::count(requests, "camera_getFrames?id="), 1u);
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().rfind("GET /camera_stop?id=", 0), 0u) << requests.back();

    std::ifstream log((scratch / "log" / "Lumorra.log").string());
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_THAT(text.str(), Not(HasSubstr("secret")));
}

// A page as a user drives it against a server that never answers the stop
// request: Start then Play (which restarts the loader while the player holds
// nothing yet), Stop, Start again and a window detach. No page call waits for
// the server; every session the server made is stopped, after everything
// else of it, and never without its id.
TEST_F(HostEndToEnd, NoPageCallWaitsForTheStopAndEverySessionOpenedIsStopped)
{
    using Clock = std::chrono::steady_clock;
    Server server({"--delay", "camera_stop:600000"});
    const std::string port = std::to_string(server.port());
    HostProcess host({"SRC=compname=vault1&camsite=site&camname=7&type=0&url=127.0.0.1&codec=H264&admin_port=" + port +
                          "&h264_port=" + port + "&starttime=2012-03-04T05:06:07",
                      "width=320", "height=240", "codec=H264", "mode=archive", "--stdin"},
                     environment);
    ASSERT_TRUE(host.readUntil("ready"));
    // Seconds from asking to the answer the host prints.
    auto timed = [&](const std::string& call, const std::string& answer) {
        const Clock::time_point asked = Clock::now();
        host.write(call + "\n");
        EXPECT_TRUE(host.readUntil(answer)) << call;
        return std::chrono::duration<double>(Clock::now() - asked).count();
    };
    // Two seconds of playing, over once the host answers the echo.
    auto play2s = [&] { timed("wait 2\necho played", "result echo \"played\""); };
    host.write("Start\n");
    const double play = timed("Play", "result Play undefined");
    play2s();
    const double stop = timed("Stop", "result Stop undefined");
    host.write("Start\n");
    play2s();
    const double detach = timed("detach", "detached");
    std::cout << "Play " << play << " s, Stop " << stop << " s, detach " << detach << " s" << std::endl;
    // The stop request's own time-out is 4 s; a page call takes the loader's
    // 250 ms restart pause and the end of the transfers it aborts.
    EXPECT_LT(play, 2.0);
    EXPECT_LT(stop, 2.0);
    EXPECT_LT(detach, 2.0);
    const HostRun run = host.finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.lines, Not(Contains(HasSubstr("Curl Error code = 22"))));

    // The host unloads the plug-in only once the stop requests ended.
    const std::vector<std::string> requests = server.lines();
    EXPECT_THAT(SessionRequests::withoutId(requests), IsEmpty()) << "every request after an open names its session";
    EXPECT_GE(SessionRequests::count(requests, "camera_V2?create=1"), 2u);
    SessionRequests::expectEverySessionStoppedLast(requests);
}

TEST_F(HostEndToEnd, OneWindowAndOnePluginObjectPerElement)
{
    HostRun run = runHost({kSrc, "codec=H264", "mode=archive", "width=200", "height=100", "--element", kSrc,
                           "codec=MJPEG", "mode=archive", "width=64", "height=48", "onload=pageLoaded",
                           "--call", "@1 testEvent 1", "--call", "@2 echo 1", "--call", "detach", "--call",
                           "testEvent 0", "--call", "attach", "--screenshot", (scratch / "s.png").string() + "@0"},
                          environment, "");
    const auto& lines = run.lines;
    EXPECT_EQ(run.status, 0);
    for (const char* line : {"ready", "@1 ready", "@1 event onfired 1, true, 1", "callback pageLoaded [scripting object]",
                             "error no element 2", "event onfired 0, true, 1", "attached", "@1 detached", "unloaded"})
        EXPECT_THAT(lines, Contains(std::string(line)));
    EXPECT_LT(indexOf(lines, "@1 ready"), indexOf(lines, "@1 event onfired 1, true, 1"));
    EXPECT_LT(indexOf(lines, "detached"), indexOf(lines, "attached"));
    EXPECT_EQ(pngSize(scratch / "s.png"), std::make_pair(200, 100)) << "the first element's window";

    // A window larger than the screen (1280x1024) gives the part on the screen.
    HostRun large = runHost({"width=1600", "height=900", "--call", "screenshot " + (scratch / "l.png").string()},
                            environment, "");
    EXPECT_EQ(large.status, 0);
    EXPECT_EQ(pngSize(scratch / "l.png"), std::make_pair(1280, 900));
}

TEST_F(HostEndToEnd, FailuresAreReportedNotCrashes)
{
    HostRun missing = runHost({"--plugin", (scratch / "absent.so").string()}, environment, "");
    EXPECT_EQ(missing.status, 1);
    ASSERT_FALSE(missing.lines.empty());
    EXPECT_THAT(missing.lines[0], HasSubstr("error cannot load"));

    std::vector<std::string> noDisplay = environment;
    noDisplay[0] = "DISPLAY=:99999";
    HostRun headless = runHost({}, noDisplay, "");
    EXPECT_EQ(headless.status, 1);
    EXPECT_THAT(headless.lines, Contains(std::string("error cannot open the X display")));

    HostRun info = runHost({"--info"}, environment, "");
    EXPECT_EQ(info.status, 0);
    EXPECT_THAT(info.lines, Contains(std::string("name Lumorra")));
    EXPECT_THAT(info.lines, Contains(HasSubstr("mime application/x-lumorra::")));
}

TEST_F(HostEndToEnd, AWindowThatWentAwayIsLoggedNeverFatal)
{
    auto shot = scratch / "gone.png";
    HostProcess host({kSrc, "codec=H264", "mode=archive", "width=160", "height=120", "--stdin"}, environment);
    Display* other = nullptr;
    Window window = 0;
    ASSERT_NO_FATAL_FAILURE(openElement(host, other, window));

    // Someone else destroys the element's window while the page runs.
    XDestroyWindow(other, window);
    XSync(other, False);
    XCloseDisplay(other);

    host.write("screenshot " + shot.string() + "\ntestEvent 1\n");
    ASSERT_TRUE(host.readUntil("event onfired 1, true, 1")) << "the plug-in lives on";
    HostRun run = host.finish();
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.lines, Contains("error screenshot " + shot.string() + ": the window is gone"));
    EXPECT_THAT(run.lines, Contains(std::string("detached")));
    EXPECT_EQ(run.lines.back(), "unloaded");
    EXPECT_FALSE(boost::filesystem::exists(shot));
}

TEST_F(HostEndToEnd, AKeyInTheWindowEndsTheHost)
{
    HostProcess host({kSrc, "codec=H264", "mode=archive", "width=160", "height=120", "--stdin"}, environment);
    Display* other = nullptr;
    Window window = 0;
    ASSERT_NO_FATAL_FAILURE(openElement(host, other, window));
    XEvent key{};
    key.xkey.type = KeyPress;
    key.xkey.display = other;
    key.xkey.window = window;
    key.xkey.root = DefaultRootWindow(other);
    key.xkey.keycode = XKeysymToKeycode(other, 'q');
    key.xkey.same_screen = True;
    XSendEvent(other, window, True, KeyPressMask, &key);
    XSync(other, False);
    XCloseDisplay(other);
    // Standard input stays open: only the key can have ended it.
    ASSERT_TRUE(host.readUntil("unloaded", std::chrono::seconds(30)));
    EXPECT_EQ(host.finish().status, 0);
}

}  // namespace
