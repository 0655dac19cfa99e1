/*
 * Runs an Xvfb display server for tests, tied to the test process. start hands Xvfb a pipe as
 * descriptor 9 for -displayfd and reads the display number written there. stop ends the server
 * with SIGTERM, then SIGKILL, waiting up to five seconds after each. forProcess starts one shared
 * server per process and points DISPLAY at it.
 */
#include "XvfbServer.h"

#include "TiedChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace {

constexpr int kDisplayFd = 9;  // where Xvfb writes its display number

// Polls every 20 ms; ECHILD, meaning no such child is left to wait for, counts as reaped.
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
    // Any server already running is stopped first.
    stop();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        error_ = "pipe failed";
        return false;
    }
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    std::vector<std::string> args = {"Xvfb", "-displayfd", std::to_string(kDisplayFd), "-nolisten", "tcp",
                                      "-screen", "0", "1280x1024x24", "-noreset"};
    // dup2 clears close-on-exec on descriptor 9, so Xvfb keeps the pipe's write end.
    std::vector<std::pair<int, int>> moves{{fds[1], kDisplayFd}};
    if (devNull >= 0)
        moves.insert(moves.end(), {{devNull, STDOUT_FILENO}, {devNull, STDERR_FILENO}});
    pid_ = startTiedChild(std::move(args), moves);
    if (devNull >= 0)
        ::close(devNull);
    ::close(fds[1]);
    if (pid_ < 0) {
        pid_ = -1;
        ::close(fds[0]);
        error_ = "cannot start Xvfb";
        return false;
    }
    // The number arrives once the server accepts connections.
    std::string number;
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
    // Only digits are accepted as a display number.
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        error_ = "Xvfb did not report a display (is it installed?)";
        stop();
        return false;
    }
    display_ = ":" + number;
    return true;
}

bool XvfbServer::forProcess(std::string& error)
{
    static XvfbServer server;
    // Static, so the first call starts the server and later calls reuse its result; the server is
    // stopped at exit.
    static bool started = server.start();
    if (!started) {
        error = server.error();
        return false;
    }
    ::setenv("DISPLAY", server.display().c_str(), 1);
    return true;
}

void XvfbServer::stop()
{
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    if (!reaped(pid_, std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        reaped(pid_, std::chrono::seconds(5));
    }
    pid_ = -1;
}
