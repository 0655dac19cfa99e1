#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// A peer program of a benchmark (ffplay, the ffmpeg tool, lumorra-host) run
// as a child process, found on PATH, with the benchmark's environment (its X
// display). Standard input is /dev/null, or a socket the benchmark writes
// lines into (a host's page script); standard output is /dev/null; standard
// error goes to a file or /dev/null. Used from the thread that made it; a
// peer still running when the object goes is ended (SIGTERM, then SIGKILL).
class PeerProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    // With input, the program's standard input is a socket that write() feeds.
    explicit PeerProcess(std::vector<std::string> args, const std::string& errorFile = "/dev/null",
                         bool input = false);
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits up to limit for the program to end by itself; its exit status, or
    // -1 when it did not exit normally in time (it is then ended).
    int wait(std::chrono::milliseconds limit);
    // Writes to the program's standard input (made with input); false when
    // it was not, or the program no longer reads it.
    bool write(const std::string& text);

private:
    void end();

    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
    int input_ = -1;  // our end of the program's standard input, or -1
};
