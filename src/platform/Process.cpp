/*
 * Spawns a program found through PATH, with its standard output on a pipe. It reads the pipe to
 * its end, then waits for the program and reports its exit status.
 */
#include "Process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern char** environ;

namespace Platform {

std::string Process::run(const std::vector<std::string>& args, int& status, std::size_t outputCap)
{
    status = -1;
    if (args.empty())
        return {};
    int fds[2];
    // O_CLOEXEC keeps both ends out of the child except the write end duplicated onto its standard
    // output.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // Closing the parent's write end lets read see end of file once the child is done.
    close(fds[1]);
    std::string out;
    if (rc == 0) {
        char chunk[65536];
        for (;;) {
            ssize_t got = read(fds[0], chunk, sizeof chunk);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            std::size_t room = outputCap > out.size() ? outputCap - out.size() : 0;
            // Reading continues past the cap, discarding output, so the child never blocks on a
            // full pipe.
            out.append(chunk, std::min(room, static_cast<std::size_t>(got)));
        }
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
        }
        status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    }
    close(fds[0]);
    return out;
}

}  // namespace Platform
