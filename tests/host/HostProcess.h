#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <X11/Xlib.h>

struct HostRun {
    int status = -1;
    std::vector<std::string> lines;
};

// lumorra-host as a child process: page script goes in through a pipe on its
// standard input, its standard output comes back line by line. Every read is
// bounded; a host that outlives its test is killed.
class HostProcess {
public:
    HostProcess(const std::vector<std::string>& args, const std::vector<std::string>& environment);
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void write(const std::string& text);
    // Reads lines until one equals the given line (true), the output ends or
    // the time is up.
    bool readUntil(const std::string& wanted, std::chrono::milliseconds within = std::chrono::seconds(60));
    // Reads lines until one satisfies the test; the line in found.
    bool readUntil(const std::function<bool(const std::string&)>& test, std::string& found,
                   std::chrono::milliseconds within = std::chrono::seconds(60));
    // The line was read before now or comes within the time.
    bool printed(const std::string& line, std::chrono::milliseconds within);
    // Every line read so far.
    const std::vector<std::string>& lines() const { return run_.lines; }
    // Ends the script, collects the rest of the output and the exit status;
    // a host still running after the bound is killed (status -1).
    HostRun finish(std::chrono::milliseconds within = std::chrono::seconds(60));

private:
    bool readLine(std::string& line, std::chrono::steady_clock::time_point deadline);

    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string pending_;
    HostRun run_;
};

// The host ended by itself with status 0 after unloading the plug-in, its
// last line.
bool endedCleanly(const HostRun& run);

HostRun runHost(const std::vector<std::string>& args, const std::vector<std::string>& environment,
                const std::string& input);

// The lines of a run without those the HTTP client prints as its transfers
// end ("CCurlClient ...", "CURL ...", "Curl Error code ..."): those may come
// at any point, also after a window's detach while a session's stop request
// is still under way.
std::vector<std::string> withoutClientLines(const std::vector<std::string>& lines);

// The last n of those lines (all of them when there are fewer).
std::vector<std::string> lastOwnLines(const std::vector<std::string>& lines, std::size_t n);

// The top-level window with the given title on the display, or 0.
Window findWindow(Display* display, const std::string& title);
