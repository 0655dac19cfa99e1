#pragma once
#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

// A peer program of a benchmark (ffplay, the ffmpeg tool) run as a child
// process, found on PATH, with the benchmark's environment (its X display).
// Standard input and output are /dev/null; standard error goes to a file or
// /dev/null. Used from the thread that made it; a peer still running when the
// object goes is ended (SIGTERM, then SIGKILL).
class PeerProcess {
public:
    // Throws std::runtime_error when the program cannot be started.
    explicit PeerProcess(std::vector<std::string> args, const std::string& errorFile = "/dev/null");
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // Waits up to limit for the program to end by itself; its exit status, or
    // -1 when it did not exit normally in time (it is then ended).
    int wait(std::chrono::milliseconds limit);

private:
    void end();

    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
};
