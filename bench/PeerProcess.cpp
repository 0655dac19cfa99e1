/*
 * Starts a peer program as a child with posix_spawnp, sends its standard streams to /dev/null, a
 * file or a socket, and follows its end by polling waitpid without blocking. running() reaps the
 * child once and keeps the outcome in ended_ and status_, which wait() and end() both read. end()
 * escalates from SIGTERM to SIGKILL after kExitLimit, and the destructor ends a child still
 * running before closing the benchmark's end of the input socket.
 */
#include "PeerProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <thread>

namespace {

// Both limits bound how often running() polls waitpid: up to kExitLimit / kWaitSlice, about 400
// looks, before SIGKILL.
constexpr auto kExitLimit = std::chrono::seconds(2);       // for a peer to end on SIGTERM
constexpr auto kWaitSlice = std::chrono::milliseconds(5);  // between looks at a peer's exit

}  // namespace

PeerProcess::PeerProcess(std::vector<std::string> args, const std::string& errorFile, bool input)
{
    // A socket rather than a pipe: a write to a program that has gone fails
    // (MSG_NOSIGNAL) instead of raising SIGPIPE in the benchmark.
    int ends[2] = {-1, -1};
    // SOCK_CLOEXEC keeps the benchmark's end out of the child; dup2 onto standard input gives the
    // child an inheritable copy of its own end.
    if (input && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
        throw std::runtime_error("cannot make the standard input of " + args[0]);
    // argv points into the by-value args, which live until the constructor returns.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input)
        posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
    else
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int failed = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the child's end is closed so that only the child holds it and sends
    // fail once it has gone.
    if (input) {
        ::close(ends[1]);
        input_ = ends[0];
    }
    // posix_spawnp returns an error number rather than setting errno; the input socket is closed
    // so a failed start leaks nothing.
    if (failed) {
        if (input_ >= 0)
            ::close(input_);
        throw std::runtime_error("cannot start " + args[0]);
    }
}

PeerProcess::~PeerProcess()
{
    if (running())
        end();
    if (input_ >= 0)
        ::close(input_);
}

bool PeerProcess::write(const std::string& text)
{
    std::size_t sent = 0;
    // Sends until every byte is taken; a short send just moves on to the rest.
    while (input_ >= 0 && sent < text.size()) {
        const ssize_t n = ::send(input_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<std::size_t>(n);
    }
    // False when no input socket was made, even for empty text.
    return input_ >= 0;
}

bool PeerProcess::running()
{
    if (ended_)
        return false;
    int status = 0;
    // Zero means the child is still running; any other result, including an error, counts as its
    // end.
    if (::waitpid(pid_, &status, WNOHANG) == 0)
        return true;
    ended_ = true;
    // A child ended by a signal gets -1, the same as one that timed out.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
}

int PeerProcess::wait(std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            end();
            return -1;
        }
        std::this_thread::sleep_for(kWaitSlice);
    }
    return status_;
}

void PeerProcess::end()
{
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + kExitLimit;
    while (running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
            ended_ = true;
            break;
        }
        std::this_thread::sleep_for(kWaitSlice);
    }
    // Set to -1 even when the child exited normally on SIGTERM, so wait() reports a timeout as -1.
    status_ = -1;
}
