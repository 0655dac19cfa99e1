#pragma once
#include <string>
#include <vector>

#include <sys/types.h>

// A program run beside a test (a peer or server): started with an argument
// list, its standard output read line by line, ended with SIGTERM when the
// object goes.
class ChildProcess {
public:
    explicit ChildProcess(const std::vector<std::string>& args);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The rest of the first output line that begins with prefix, waiting at
    // most seconds; throws std::runtime_error (with the output so far) when
    // none comes.
    std::string waitForLine(const std::string& prefix, int seconds);

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string text_;
};
