/*
 * Captures one log4cplus logger's messages by attaching a private appender for this object's life.
 * The appender stores each message under its own mutex. Queries copy the list and then search the
 * copy. With a level given, the logger is also set to it and cut off from its parents' appenders;
 * both are undone at the end.
 */
#include "LogLines.h"

#include <mutex>
#include <thread>

#include <log4cplus/logger.h>
#include <log4cplus/spi/loggingevent.h>

class LogLines::Appender : public log4cplus::Appender {
public:
    // log4cplus requires a derived appender to call destructorImpl in its own destructor.
    ~Appender() override { destructorImpl(); }
    void close() override {}
    std::vector<std::string> lines()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

protected:
    void append(const log4cplus::spi::InternalLoggingEvent& event) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back(event.getMessage());
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

LogLines::LogLines(const char* logger, log4cplus::LogLevel level)
    : appender_(new Appender()), lines_(static_cast<Appender*>(appender_.get())), logger_(logger),
      levelSet_(level != log4cplus::NOT_SET_LOG_LEVEL)
{
    log4cplus::Logger l = log4cplus::Logger::getInstance(logger_);
    l.addAppender(appender_);
    if (levelSet_) {
        l.setLogLevel(level);
        // Without additivity, lines enabled only by this level reach this appender alone.
        l.setAdditivity(false);
    }
}

LogLines::~LogLines()
{
    log4cplus::Logger l = log4cplus::Logger::getInstance(logger_);
    if (levelSet_) {
        l.setAdditivity(true);
        l.setLogLevel(log4cplus::NOT_SET_LOG_LEVEL);
    }
    l.removeAppender(appender_);
}

std::vector<std::string> LogLines::lines()
{
    return lines_->lines();
}

bool LogLines::contains(const std::string& text)
{
    return count(text) > 0;
}

int LogLines::count(const std::string& text)
{
    int n = 0;
    for (const std::string& line : lines())
        for (std::size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + 1))
            ++n;
    return n;
}

bool LogLines::waitFor(const std::string& text, int n, std::chrono::milliseconds within)
{
    const auto end = std::chrono::steady_clock::now() + within;
    while (count(text) < n) {
        // The count comes before the deadline check, so a zero wait still checks once.
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}
