/*
 * Points the framework logger and the root logger at the same appenders, built from the factory's
 * logging methods, with one level and the TTCC layout. Each set-up first removes the appenders
 * already there, so calling it again replaces rather than adds. stopLogging removes them again.
 * Anything log4cplus throws is swallowed.
 */
#include "Log.h"

#include <memory>

#include <log4cplus/consoleappender.h>
#include <log4cplus/helpers/property.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>
#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

#include "LogFileAppender.h"

namespace FB {

namespace {

log4cplus::LogLevel toLog4cplus(LogLevel level)
{
    switch (level) {
    case LogLevel_Trace: return log4cplus::TRACE_LOG_LEVEL;
    case LogLevel_Debug: return log4cplus::DEBUG_LOG_LEVEL;
    case LogLevel_Info: return log4cplus::INFO_LOG_LEVEL;
    case LogLevel_Warn: return log4cplus::WARN_LOG_LEVEL;
    case LogLevel_Error: return log4cplus::ERROR_LOG_LEVEL;
    }
    // A value outside the listed cases falls back to info.
    return log4cplus::INFO_LOG_LEVEL;
}

std::unique_ptr<log4cplus::Layout> layout()
{
    log4cplus::helpers::Properties properties;
    properties.setProperty(LOG4CPLUS_TEXT("DateFormat"), LOG4CPLUS_TEXT(Log::kDateFormat));
    return std::unique_ptr<log4cplus::Layout>(new log4cplus::TTCCLayout(properties));
}

}  // namespace

void Log::initLogging(const LogMethodList& methods, LogLevel level)
{
    try {
        // Function-local static: log4cplus is initialised once per process however often this
        // runs, and torn down at exit.
        static log4cplus::Initializer initializer;
        log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT(kLoggerName));
        logger.removeAllAppenders();
        // The same appenders also go on the root, so without additivity off each framework record
        // would be written twice.
        logger.setAdditivity(false);
        logger.setLogLevel(toLog4cplus(level));
        // The classes' own loggers write where the framework's does.
        log4cplus::Logger root = log4cplus::Logger::getRoot();
        root.removeAllAppenders();
        root.setLogLevel(toLog4cplus(level));
        for (const auto& method : methods) {
            log4cplus::SharedAppenderPtr appender;
            if (method.first == LogMethod_Console) {
                appender = log4cplus::SharedAppenderPtr(new log4cplus::ConsoleAppender(true, true));
            } else if (method.first == LogMethod_File) {
                auto file = new LogFileAppender(method.second);
                appender = log4cplus::SharedAppenderPtr(file);
                // A file that did not open is dropped. The warning goes to a logger without
                // appenders of its own, so it reaches only those the root has been given by
                // earlier methods in this loop.
                if (!file->isOpen()) {
                    LOG4CPLUS_WARN(log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("Log")),
                                   "Cannot open the log file " << method.second << ": " << file->openError());
                    continue;
                }
            } else {
                // Unknown methods are skipped.
                continue;
            }
            appender->setLayout(layout());
            logger.addAppender(appender);
            root.addAppender(appender);
        }
    } catch (...) {
        // Logging is never a reason to fail.
    }
}

void Log::stopLogging()
{
    try {
        log4cplus::Logger logger = log4cplus::Logger::getInstance(LOG4CPLUS_TEXT(kLoggerName));
        logger.removeAllAppenders();
        log4cplus::Logger::getRoot().removeAllAppenders();
    } catch (...) {
    }
}

}  // namespace FB
