#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/algorithm/string/replace.hpp>

#include "HostPage.h"
#include "HostProcess.h"
#include "RecordingServer.h"

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Secrets of the page that must never reach the log or the page's output.
const char* const kPassword = "Pw-7zq!unlogged";
// Treated as a secret alongside the password: the parameterised test checks that neither the log
// nor the output holds it.
const char* const kSite = "site-k4w";

// A page description against the stand-in server; PORT is replaced with its
// port. The camera part names the camera and its type.
std::string src(const std::string& camera = "&camname=7&type=0")
{
    return std::string("SRC=compname=vault1&camsite=") + kSite + camera +
           "&url=127.0.0.1&codec=H264&admin_port=PORT&h264_port=PORT"
           "&starttime=2012-03-04T05:06:07&username=u&password=" + kPassword;
}

// The page's calls once it has started and played: every one must be answered
// with a result or a script error, whatever state the plug-in is in.
const std::vector<std::string> kControls = {
    "StartProgressBar function:progress", "Seek 5", "Step 1", "Pause", "Step 5", "SetDirection 5",
    "SetSpeed 4", "Play", "Seek 0", "Stop", "Play", "Pause", "SetSpeed 1", "Stop", "StopProgressBar function:progress",
};

// Text before the first space, or the whole line when there is none (find gives npos), so "Seek 5"
// gives "Seek" and "Pause" gives "Pause".
std::string command(const std::string& line)
{
    return line.substr(0, line.find(' '));
}

// How many lines answer a call of the method.
std::size_t answers(const std::vector<std::string>& lines, const std::string& method)
{
    // rfind at position 0 is a prefix test. The trailing space or ": " keeps "Stop" from counting
    // the "result StopProgressBar ..." lines.
    std::size_t n = 0;
    for (const std::string& line : lines)
        if (line.rfind("result " + method + " ", 0) == 0 || line.rfind("error " + method + ": ", 0) == 0)
            ++n;
    return n;
}

// Field order matches the aggregate initialisers in kCases: name, page, server, printed, awaited,
// logged, heard, timeScale. An empty awaited, heard or timeScale means that step is skipped.
struct BadInputCase {
    const char* name;
    // The page's parameters; "PORT" in them is the stand-in server's port.
    std::vector<std::string> page;
    // The stand-in archive server's options; no server when absent.
    std::optional<std::vector<std::string>> server;
    // Lines the host prints for the failure.
    std::vector<std::string> printed;
    // A line the page waits for after Start and Play (bounded); else it waits a second.
    std::string awaited;
    // Text the framework log holds for the failure.
    std::vector<std::string> logged;
    // The start of a request the server must have heard.
    std::string heard;
    // Shrinks the plug-in's time-outs (LUMORRA_TIME_SCALE).
    std::string timeScale;
};

// Lets gtest show a case by its name in failure messages instead of dumping its fields.
void PrintTo(const BadInputCase& c, std::ostream* out)
{
    *out << c.name;
}

// SRC comes first; the script-values test relies on this when it replaces PORT in args[0] only.
std::vector<std::string> page(const std::string& src, const std::string& width = "320")
{
    return {src, "width=" + width, "height=240", "codec=H264", "mode=archive"};
}

// A page in live mode, through the archive server.
std::vector<std::string> livePage()
{
    // Type 2 in live mode makes the plug-in use the live_connect and live_getFrames requests, as
    // the live cases expect.
    return {src("&camname=7&type=2"), "width=320", "height=240", "codec=H264", "mode=live"};
}

using Options = std::vector<std::string>;
// Prefixes of the request lines the server records; they are matched with StartsWith against
// server->lines().
const std::string kFrames = "GET /camera_getFrames?id=";
const std::string kLiveFrames = "GET /live_getFrames?id=";

// std::nullopt starts no server, so PORT becomes 1, while Options{} starts a server with its
// default options. For example, in NoAnswerToTheSeek the server holds back the seek answer for
// 12000 ms, and scale 0.4 shortens the seek time-out to 4 s, so the time-out fires first.
const BadInputCase kCases[] = {
    {"NoSrc", {"width=320", "height=240", "codec=H264", "mode=archive"}, std::nullopt,
     {"error ready: Required Parameter Missing, plugin int aborted : SRC"}, "",
     {"the ready hook failed: Required Parameter Missing, plugin int aborted : SRC"}, "", ""},
    {"SrcWithoutCamname", page(src("&type=0")), std::nullopt, {"camname"}, "", {}, "", ""},
    {"UnknownCameraType", page(src("&camname=7&type=9")), std::nullopt, {"Unknown camera: no camera make for type 9"}, "", {}, "", ""},
    {"WidthNotANumber", page(src(), "abc"), Options{}, {}, "", {}, kFrames, ""},
    // The player exists but is never initialised.
    {"UnsupportedCodec", {src(), "width=320", "height=240", "codec=XYZ", "mode=archive"}, Options{},
     {"codec not supported"}, "", {}, kFrames, ""},
    {"WrongCredentials", page(src()), Options{"--auth", "digest", "--user", "u", "--password", "another"}, {}, "",
     {"camera_V2: Curl Error code = 22 (HTTP response code said error: HTTP status 401)"}, "GET /camera_V2?create=1", ""},
    {"SessionRefusedWithAnErrorStatus", page(src()), Options{"--open-answer", "status:503"}, {}, "",
     {"camera_V2: Curl Error code = 22 (HTTP response code said error: HTTP status 503)"}, "GET /camera_V2?create=1", ""},
    {"SessionOpenedWithoutAnId", page(src()), Options{"--open-answer", "empty"}, {}, "", {}, "GET /camera_V2?create=1",
     ""},
    {"ClosedPort", page(src()), Options{"--fault", "refuse"}, {}, "", {"Curl Error code = 7"}, "", ""},
    // The seek request times out (its 10 s scaled to 4 s) long before the answer.
    {"NoAnswerToTheSeek", page(src()), Options{"--delay", "camera_seek:12000"}, {}, "event onnoconnection",
     {"Curl Error code = 28"}, "GET /camera_seek?id=", "0.4"},
    {"GarbageFrameStream", page(src()), Options{"--fault", "garbage", "--fault-after", "3"}, {}, "", {}, kFrames, ""},
    {"DroppedMidStream", page(src()), Options{"--fault", "close-mid-part", "--fault-after", "3"}, {},
     "Curl Error code = 18 (see libcurl-errors(3))", {"Curl Error code = 18"}, kFrames, ""},
    {"StalledMidStream", page(src()), Options{"--fault", "stall", "--fault-after", "3"}, {}, "", {}, kFrames, ""},
    {"LiveSessionOpenedWithoutAnId", livePage(), Options{"--open-answer", "empty"}, {}, "",
     {"the archive server's answer to the open was refused: the answer is empty"}, "GET /live_connect?create=1", ""},
    {"LiveSessionRefusedWithAnErrorStatus", livePage(), Options{"--open-answer", "status:503"}, {}, "",
     {"live_connect: Curl Error code = 22 (HTTP response code said error: HTTP status 503)"},
     "GET /live_connect?create=1", ""},
    {"LiveGarbageFrameStream", livePage(), Options{"--fault", "garbage", "--fault-after", "3"}, {}, "", {}, kLiveFrames,
     ""},
    {"LiveDroppedMidStream", livePage(), Options{"--fault", "close-mid-part", "--fault-after", "3"}, {},
     "Curl Error code = 18 (see libcurl-errors(3))", {"live_getFrames: Curl Error code = 18"}, kLiveFrames, ""},
};

// The HostPage fixture, with one BadInputCase as the parameter of each instance.
class HostBadInput : public HostPage, public ::testing::WithParamInterface<BadInputCase> {};

TEST_P(HostBadInput, ThePageGoesOnAndTheHostUnloadsCleanly)
{
    const BadInputCase& c = GetParam();
    std::unique_ptr<RecordingServer> server;
    if (c.server)
        server = std::make_unique<RecordingServer>(*c.server);
    // A copy, so replacing PORT never changes the shared kCases table.
    std::vector<std::string> args = c.page;
    std::string srcText;
    for (std::string& arg : args) {
        // With no server, PORT becomes 1.
        boost::replace_all(arg, "PORT", std::to_string(server ? server->port() : 1));
        // The SRC text is kept without its "SRC=" prefix, so the log can be checked for it
        // afterwards; it stays empty for NoSrc.
        if (arg.rfind("SRC=", 0) == 0)
            srcText = arg.substr(4);
    }
    args.push_back("--stdin");
    std::vector<std::string> env = environment;
    // Only cases that give a scale set LUMORRA_TIME_SCALE; the others run with the plug-in's
    // normal time-outs.
    if (!c.timeScale.empty())
        env.push_back("LUMORRA_TIME_SCALE=" + c.timeScale);

    HostProcess host(args, env);
    ASSERT_TRUE(host.started());
    // Start and Play go first. Then the test either waits, within a bound, for the case's failure
    // line, or has the host wait one second so the failure can happen.
    host.write("Start\nPlay\n");
    if (!c.awaited.empty()) {
        EXPECT_TRUE(host.readUntil(c.awaited)) << "the failure is reported: " << c.awaited;
    } else {
        host.write("wait 1\n");
    }
    std::string script;
    for (const std::string& call : kControls)
        script += call + "\n";
    // The controls go in one write. The testEvent comes last, and its onfired event shows that the
    // plug-in survived all of them.
    host.write(script + "testEvent 1\n");
    EXPECT_TRUE(host.readUntil("event onfired 1, true, 1")) << "the plug-in lives on after the bad input";
    const HostRun run = host.finish();
    const std::vector<std::string>& lines = run.lines;

    EXPECT_EQ(run.status, 0);
    // Only the host's own last three lines are compared, in this unload order.
    EXPECT_EQ(lastOwnLines(lines, 3), (std::vector<std::string>{"detached", "released", "unloaded"}));
    for (const std::string& line : c.printed)
        EXPECT_THAT(lines, Contains(line));
    // Every call was answered, none of them by a missing method.
    std::map<std::string, std::size_t> calls = {{"Start", 1}, {"Play", 1}};
    for (const std::string& call : kControls)
        ++calls[command(call)];
    for (const auto& [method, count] : calls)
        EXPECT_EQ(answers(lines, method), count) << method;
    // A missing method, or a call made off the main thread, would still print a line, so such
    // lines are ruled out separately from the answer counts.
    EXPECT_THAT(lines, Not(Contains(HasSubstr("No method named"))));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("off the main thread"))));

    const std::string text = logText();
    EXPECT_THAT(text, HasSubstr("PluginCore::setReady - plug-in ready"));
    for (const std::string& record : c.logged)
        EXPECT_THAT(text, HasSubstr(record));
    // "compname=" stands for any part of the SRC text, which is never to be logged or printed.
    for (const std::string& secret : {std::string(kPassword), std::string(kSite), std::string("compname=")}) {
        EXPECT_THAT(text, Not(HasSubstr(secret)));
        EXPECT_THAT(lines, Not(Contains(HasSubstr(secret))));
    }
    // The whole description must not appear in the log, even where its parts are not secret.
    if (!srcText.empty()) {
        EXPECT_THAT(text, Not(HasSubstr(srcText)));
    }
    if (!c.heard.empty()) {
        // A case that names a heard request must have a server; the ASSERT stops the test before
        // the null pointer would be used.
        ASSERT_TRUE(server);
        EXPECT_THAT(server->lines(), Contains(StartsWith(c.heard)));
    }
}

// Each instance is named after its case, for example
// Cases/HostBadInput.ThePageGoesOnAndTheHostUnloadsCleanly/NoSrc.
INSTANTIATE_TEST_SUITE_P(Cases, HostBadInput, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<BadInputCase>& info) { return info.param.name; });

// --help tells a new user what to give the host and exits 0; a wrong
// argument still fails.
TEST(HostCommandLine, HelpPrintsTheReferenceAndAWrongArgumentFails)
{
    // No environment and empty standard input: --help must not need a display or a script.
    const HostRun help = runHost({"--help"}, {}, "");
    EXPECT_EQ(help.status, 0);
    std::string text;
    for (const std::string& line : help.lines)
        text += line + "\n";
    for (const char* part : {"usage: lumorra-host", "SRC=KEYS", "width=N", "mode=MODE", "disconnectnotify=enable",
                             "Seek SECONDS", "SetDirection DIR", "SetVolume N", "GetAVIClip FIRST LAST",
                             "onseek_complete", "ZOR_DX_ARCHIVE", "ZOR_SFML_LIVE", "ZOR_GLFW_LIVE",
                             "LUMORRA_DIALOG_SCRIPT"})
        EXPECT_THAT(text, HasSubstr(part));
    EXPECT_THAT(help.lines, Not(Contains(HasSubstr("loaded")))) << "--help loads no plug-in";
    // An unknown option must end with status 2, unlike the status 0 of --help.
    EXPECT_EQ(runHost({"--no-such-option"}, {}, "").status, 2);
}

using HostBadInputScriptValues = HostPage;

// Script values the page gets wrong reach it as script errors that say what
// was wrong; the values a script may pass for a number are taken.
TEST_F(HostBadInputScriptValues, WrongCountsAndValuesAreScriptErrorsAndGoodOnesAreTaken)
{
    RecordingServer server;
    std::vector<std::string> args = page(src());
    // Only the SRC parameter holds PORT, and page() puts it at index 0.
    boost::replace_all(args[0], "PORT", std::to_string(server.port()));
    args.push_back("--stdin");
    HostProcess host(args, environment);
    ASSERT_TRUE(host.started());
    // error() matches the whole line exactly, result() only its prefix, and outOfRange() the
    // argument prefix plus "out of range" anywhere after it.
    const auto error = [](const std::string& method, const std::string& text) {
        return ::testing::Eq("error " + method + ": " + text);
    };
    const auto result = [](const std::string& method) { return StartsWith("result " + method + " "); };
    const auto outOfRange = [](const std::string& method) {
        return ::testing::AllOf(StartsWith("error " + method + ": " + method + ": argument 1: "), HasSubstr("out of range"));
    };
    // The order matters: answers are compared by position with the calls. Fractions, padded
    // strings and true are taken as numbers, for example "Seek 2.9" and "Seek true". Null,
    // undefined, non-numeric strings and values beyond the integer range are refused.
    const std::vector<std::pair<std::string, ::testing::Matcher<std::string>>> calls = {
        {"Start", result("Start")},
        {"Play", result("Play")},
        {"Seek", error("Seek", "Seek expects 1 argument, got 0")},
        {"Seek 1 2", error("Seek", "Seek expects 1 argument, got 2")},
        {"Seek \"abc\"", error("Seek", "Seek: argument 1: cannot convert \"abc\" to an integer")},
        {"Seek 1e300", outOfRange("Seek")},
        {"Seek -1e300", outOfRange("Seek")},
        {"Seek 99999999999", outOfRange("Seek")},
        {"Seek null", error("Seek", "Seek: argument 1: cannot convert null to an integer")},
        {"Seek undefined", error("Seek", "Seek: argument 1: cannot convert undefined to an integer")},
        {"Seek 2.9", result("Seek")},
        {"Seek \" 3 \"", result("Seek")},
        {"Seek true", result("Seek")},
        {"Step true", result("Step")},
        {"Step \"x\"", error("Step", "Step: argument 1: cannot convert \"x\" to an integer")},
        {"SetSpeed 0", result("SetSpeed")},
        {"SetSpeed -4", result("SetSpeed")},
        {"SetSpeed 1", result("SetSpeed")},
        {"SetDirection 5 5", error("SetDirection", "SetDirection expects 1 argument, got 2")},
        {"Play", result("Play")},
        {"ResizePlayer 643 481", result("ResizePlayer")},
        {"ResizePlayer 1 1", result("ResizePlayer")},
        {"ResizePlayer 0 0", result("ResizePlayer")},
        {"ResizePlayer -5 99999", result("ResizePlayer")},
        {"ResizePlayer 2147483647 -2147483648", result("ResizePlayer")},
        {"ResizePlayer 320 240", result("ResizePlayer")},
        {"ResizePlayer 643", error("ResizePlayer", "ResizePlayer expects 2 arguments, got 1")},
        {"Pause 1", error("Pause", "Pause expects 0 arguments, got 1")},
        {"Stop", result("Stop")},
    };
    std::string script;
    for (const auto& call : calls) {
        // Each call goes on its own line; only ResizePlayer calls are followed by a short wait.
        script += call.first + "\n";
        // Pictures are drawn at each new size.
        if (call.first.rfind("ResizePlayer", 0) == 0)
            script += "wait 0.3\n";
    }
    host.write(script + "testEvent 1\n");
    EXPECT_TRUE(host.readUntil("event onfired 1, true, 1")) << "the plug-in lives on";
    const HostRun run = host.finish();
    EXPECT_EQ(run.status, 0);
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "unloaded");

    // The answers, in the order of the calls.
    std::vector<std::string> answered;
    // Only result and error lines count, so events and other output do not shift the positions.
    for (const std::string& line : run.lines)
        if (line.rfind("result ", 0) == 0 || line.rfind("error ", 0) == 0)
            answered.push_back(line);
    // At least one answer per call is needed, so the indexed comparison below never reads past the
    // end.
    ASSERT_GE(answered.size(), calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i)
        EXPECT_THAT(answered[i], calls[i].second) << calls[i].first;
}

}  // namespace
