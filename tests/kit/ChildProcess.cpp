/*
 * Starts a program with its standard output on a pipe that the test reads, and scans that output
 * for lines with a given prefix. The destructor terminates and reaps the child before closing the
 * pipe.
 */
#include "ChildProcess.h"

#include "TiedChild.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

ChildProcess::ChildProcess(const std::vector<std::string>& args)
{
    int fds[2];
    // O_CLOEXEC keeps both ends out of any other program the test starts.
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe");
    pid_ = startTiedChild(args, {{fds[1], STDOUT_FILENO}});
    // The parent drops its write end at once, so read sees end of file when the child exits.
    close(fds[1]);
    output_ = fds[0];
    if (pid_ < 0) {
        close(output_);
        throw std::runtime_error("could not start " + args[0]);
    }
}

ChildProcess::~ChildProcess()
{
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    close(output_);
}

std::string ChildProcess::waitForLine(const std::string& prefix, int seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
        std::size_t start = 0;
        while (start < text_.size()) {
            std::size_t end = text_.find('\n', start);
            if (end == std::string::npos)
                break;
            if (text_.compare(start, prefix.size(), prefix) == 0) {
                std::string rest = text_.substr(start + prefix.size(), end - start - prefix.size());
                // The matching line and every line before it are consumed, so a later call only
                // sees newer output.
                text_.erase(0, end + 1);
                return rest;
            }
            start = end + 1;
        }
        if (std::chrono::steady_clock::now() >= deadline)
            break;
        pollfd p{output_, POLLIN, 0};
        // The 100 ms poll lets the deadline be checked even while the child is silent.
        if (poll(&p, 1, 100) <= 0)
            continue;
        char buffer[512];
        ssize_t n = read(output_, buffer, sizeof buffer);
        if (n <= 0)
            break;
        text_.append(buffer, static_cast<std::size_t>(n));
    }
    throw std::runtime_error("no line \"" + prefix + "\" in: " + text_);
}
