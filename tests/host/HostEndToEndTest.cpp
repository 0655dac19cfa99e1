#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

#include <boost/filesystem.hpp>

#include "XvfbServer.h"

extern char** environ;

namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

struct HostRun {
    int status = -1;
    std::vector<std::string> lines;
};

// Runs lumorra-host with extra environment variables and the given text on
// its standard input; collects its standard output line by line.
HostRun runHost(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                const std::string& input, const boost::filesystem::path& scratch)
{
    HostRun run;
    auto inputPath = scratch / "stdin.txt";
    { std::ofstream(inputPath.string()) << input; }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inputPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> all = {LUMORRA_HOST_PATH};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        bool replaced = false;
        for (const auto& mine : environment)
            replaced = replaced || mine.compare(0, name.size() + 1, name + "=") == 0;
        if (!replaced && name != "DISPLAY")
            env.push_back(entry);
    }
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = 0;
    int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    std::string out;
    if (rc == 0) {
        char chunk[4096];
        for (;;) {
            ssize_t got = ::read(fds[0], chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            out.append(chunk, static_cast<std::size_t>(got));
        }
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    ::close(fds[0]);
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
        run.lines.push_back(line);
    return run;
}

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

class HostEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        scratch = boost::filesystem::temp_directory_path() / boost::filesystem::unique_path("lumorra-host-%%%%-%%%%");
        boost::filesystem::create_directories(scratch);
        ASSERT_TRUE(xvfb.start()) << xvfb.error();
        environment = {"DISPLAY=" + xvfb.display(), "LUMORRA_LOG_FILE=" + (scratch / "log" / "Lumorra.log").string()};
    }
    void TearDown() override
    {
        xvfb.stop();
        boost::system::error_code ignored;
        boost::filesystem::remove_all(scratch, ignored);
    }
    XvfbServer xvfb;
    boost::filesystem::path scratch;
    std::vector<std::string> environment;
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
        "echo last",  // no final line end
        scratch);
    const auto& lines = run.lines;
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(lines, Not(Contains(HasSubstr("off the main thread"))));
    const std::vector<std::string> expected = {
        std::string("loaded ") + LUMORRA_PLUGIN_PATH,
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
    EXPECT_THAT(text.str(), Not(HasSubstr("127.0.0.1"))) << "the SRC text is never logged";
}

TEST_F(HostEndToEnd, OneWindowAndOnePluginObjectPerElement)
{
    HostRun run = runHost({"width=200", "height=100", "--element", "width=64", "height=48", "onload=pageLoaded",
                           "--call", "@1 testEvent 1", "--call", "@2 echo 1", "--call", "detach", "--call",
                           "testEvent 0", "--call", "attach", "--screenshot", (scratch / "s.png").string() + "@0"},
                          environment, "", scratch);
    const auto& lines = run.lines;
    EXPECT_EQ(run.status, 0);
    for (const char* line : {"ready", "@1 ready", "@1 event onfired 1, true, 1", "callback pageLoaded [scripting object]",
                             "error no element 2", "event onfired 0, true, 1", "attached", "@1 detached", "unloaded"})
        EXPECT_THAT(lines, Contains(std::string(line)));
    EXPECT_LT(indexOf(lines, "@1 ready"), indexOf(lines, "@1 event onfired 1, true, 1"));
    EXPECT_LT(indexOf(lines, "detached"), indexOf(lines, "attached"));
    EXPECT_EQ(pngSize(scratch / "s.png"), std::make_pair(200, 100)) << "the first element's window";
}

TEST_F(HostEndToEnd, FailuresAreReportedNotCrashes)
{
    HostRun missing = runHost({"--plugin", (scratch / "absent.so").string()}, environment, "", scratch);
    EXPECT_EQ(missing.status, 1);
    ASSERT_FALSE(missing.lines.empty());
    EXPECT_THAT(missing.lines[0], HasSubstr("error cannot load"));

    std::vector<std::string> noDisplay = environment;
    noDisplay[0] = "DISPLAY=:99999";
    HostRun headless = runHost({}, noDisplay, "", scratch);
    EXPECT_EQ(headless.status, 1);
    EXPECT_THAT(headless.lines, Contains(std::string("error cannot open the X display")));

    HostRun info = runHost({"--info"}, environment, "", scratch);
    EXPECT_EQ(info.status, 0);
    EXPECT_THAT(info.lines, Contains(std::string("name Lumorra")));
    EXPECT_THAT(info.lines, Contains(HasSubstr("mime application/x-lumorra::")));
}

}  // namespace
