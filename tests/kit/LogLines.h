#pragma once
#include <chrono>
#include <string>
#include <vector>

#include <log4cplus/appender.h>
#include <log4cplus/loglevel.h>

// The messages one logger writes while this listens: from its making to its
// end. Any thread may log meanwhile, and any may read.
class LogLines {
public:
    // level: the logger's level while listening, for lines below the
    // process's threshold; they then go here alone. NOT_SET leaves the
    // logger as it is.
    explicit LogLines(const char* logger, log4cplus::LogLevel level = log4cplus::NOT_SET_LOG_LEVEL);
    ~LogLines();
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    std::vector<std::string> lines();
    bool contains(const std::string& text);
    // How often text occurs in the messages.
    int count(const std::string& text);
    // Waits until text occurred n times or the time is up.
    bool waitFor(const std::string& text, int n, std::chrono::milliseconds within);

private:
    class Appender;
    log4cplus::SharedAppenderPtr appender_;
    Appender* lines_;
    const char* logger_;
    bool levelSet_;
};
