#pragma once
#include <string>
#include <utility>
#include <vector>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

// Starts a program beside a test that goes with the test process, also when
// a test dies early: a peer left running would hold the test runner's output
// open, and the runner would wait for it without end. moves: descriptors the
// program gets as (from, to), dup2'd in the child before the program starts.
// The child's pid, or -1 when fork failed.
inline pid_t startTiedChild(std::vector<std::string> args, const std::vector<std::pair<int, int>>& moves = {})
{
    // Everything the child uses is made before the fork: the child of a
    // threaded process may only make async-signal-safe calls.
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        for (const auto& [from, to] : moves)
            ::dup2(from, to);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}
