/*
 * Starts a private Xvfb display for tests that need an X server, and stops it again. start spawns
 * Xvfb with -displayfd, reads the display number it writes into a pipe and keeps it as ":N". stop
 * sends SIGTERM and falls back to SIGKILL if the process is not reaped in time. The destructor
 * calls stop, and start calls it first, so one object runs at most one server.
 */
#include "XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kDisplayFd = 9;  // where Xvfb writes its display number

// Polls waitpid without blocking every 20 ms until the bound runs out. ECHILD counts as reaped,
// since there is then no child left to wait for.
bool reaped(pid_t pid, std::chrono::milliseconds bound)
{
    auto until = std::chrono::steady_clock::now() + bound;
    do {
        int status = 0;
        pid_t got = ::waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno == ECHILD))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
}

}  // namespace

XvfbServer::XvfbServer() = default;

XvfbServer::~XvfbServer()
{
    stop();
}

bool XvfbServer::start()
{
    // A second start first ends the server left from the first one.
    stop();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Xvfb writes the display number to descriptor 9, which becomes the write end of the pipe;
    // -nolisten tcp limits it to local connections.
    posix_spawn_file_actions_adddup2(&actions, fds[1], kDisplayFd);
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    // Without /dev/null, the child keeps this process's output and error streams.
    if (devNull >= 0) {
        posix_spawn_file_actions_adddup2(&actions, devNull, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, devNull, STDERR_FILENO);
    }
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(kDisplayFd), "-nolisten", "tcp",
                                      "-screen", "0", "1280x1024x24", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    // Once the child is spawned, the parent's copies of the write end and of /dev/null are closed,
    // so read sees end of file if Xvfb exits without writing.
    posix_spawn_file_actions_destroy(&actions);
    if (devNull >= 0)
        ::close(devNull);
    ::close(fds[1]);
    if (rc != 0) {
        pid_ = -1;
        ::close(fds[0]);
        error_ = "cannot start Xvfb (is it installed?)";
        return false;
    }
    // The number arrives once the server accepts connections.
    std::string number;
    // Reads until a newline, end of file or 30 s; polls of 200 ms keep the deadline checked.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < until) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 200) <= 0)
            continue;
        char chunk[32];
        ssize_t got = ::read(fds[0], chunk, sizeof chunk);
        if (got <= 0)
            break;
        number.append(chunk, static_cast<std::size_t>(got));
        if (number.find('\n') != std::string::npos)
            break;
    }
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == '\r'))
        number.pop_back();
    // Only digits count once line ends are trimmed. Anything else, including nothing at all, ends
    // the spawned server before start fails.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        error_ = "Xvfb did not report a display";
        stop();
        return false;
    }
    display_ = ":" + number;
    return true;
}

void XvfbServer::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    // Each wait is bounded at 5 s, so stop takes about 10 s at most, even for a process that
    // ignores SIGTERM.
    if (!reaped(pid_, std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        reaped(pid_, std::chrono::seconds(5));
    }
    pid_ = -1;
}
