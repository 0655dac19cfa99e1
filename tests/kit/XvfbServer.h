#pragma once
#include <sys/types.h>

#include <string>

// A private X server for tests that need real windows: Xvfb on a free display
// number it picks itself, stopped when the object goes.
class XvfbServer {
public:
    XvfbServer();
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Starts the server; false with error() set when it does not come up
    // within a bound. The display name is ":N".
    bool start();
    // The server of the whole test process, for libraries that keep a display
    // connection until exit (SFML flushes its connection in a finaliser at
    // exit, and one whose server went ends the process): started at the first
    // call, which comes before the library is first used, and stopped after
    // that finaliser ran (finalisers run in the reverse order of their
    // making). Sets DISPLAY to it; false with the reason in error.
    static bool forProcess(std::string& error);
    const std::string& display() const { return display_; }
    const std::string& error() const { return error_; }
    void stop();

private:
    pid_t pid_ = -1;
    std::string display_;
    std::string error_;
};
