#pragma once
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <X11/Xlib.h>

#include "FBForward.h"
#include "HostWindow.h"
#include "PluginLibrary.h"
#include "PluginWindow.h"
#include "ScriptLine.h"

// lumorra-host, the stand-in browser: loads the plug-in library, embeds one
// plug-in object per element in its own X11 window, runs page script from the
// command line and standard input, and prints what comes back.
class Host {
public:
    struct Options {
        std::string pluginPath;
        std::vector<std::map<std::string, std::string>> elements;
        std::vector<std::string> calls;
        bool readStdin = false;
        bool info = false;
        bool help = false;
        std::vector<std::pair<std::string, double>> screenshots;  // path, seconds after start
    };
    // False with error set for a bad command line.
    static bool parseOptions(int argc, char** argv, Options& options, std::string& error);
    static const char* usage();
    // The usage, then the page's parameters, methods, events and the
    // environment variables the plug-in reads: what --help prints.
    static const char* help();

    explicit Host(Options options);
    ~Host();
    // The process's exit status.
    int run();

private:
    using Clock = std::chrono::steady_clock;
    struct Element {
        std::unique_ptr<HostWindow> window;
        std::unique_ptr<FB::PluginWindow> pluginWindow;
        FB::PluginCorePtr core;
        FB::JSAPIPtr api;
        FB::JSObjectPtr listener;
    };

    Options options_;
    Display* display_ = nullptr;
    PluginLibrary library_;
    boost::shared_ptr<class HostBrowser> browser_;
    std::vector<Element> elements_;
    std::deque<std::string> script_;
    std::string stdinBuffer_;
    bool stdinOpen_ = false;
    bool quit_ = false;
    Clock::time_point start_;
    Clock::time_point waitUntil_;
    std::vector<std::pair<std::string, Clock::time_point>> screenshots_;

    int printInfo();
    bool embed(std::size_t index, const std::map<std::string, std::string>& params);
    void handleXEvents();
    void takeDueScreenshots();
    void runScript();
    void readStdin();
    void runLine(const std::string& text);
    void call(Element& element, const std::string& prefix, const ScriptLine& line);
    void screenshot(const std::string& path);
    void detach(Element& element);
    void release();
    void drainEvents();
};
