#pragma once
#include <sstream>
#include <string>

#include <log4cplus/logger.h>
#include <log4cplus/loggingmacros.h>

namespace ZOR {

// The framework log "FireBreath": records read file name, ":", line, " - ",
// qualified function name, " - ", message.
class FrameworkLog {
public:
    static log4cplus::Logger logger();
    // "Class::method" out of a compiler's pretty function text.
    static std::string qualifiedName(const char* prettyFunction);
    static std::string fileName(const char* path);
    static std::string record(const char* file, int line, const char* prettyFunction, const std::string& message);
    // Sets the process up for logging once: log4cplus initialised, and when no
    // appender exists yet, warnings and worse to standard error.
    static void initialise();
};

}  // namespace ZOR

#define ZOR_FBLOG(level, msg)                                                                              \
    do {                                                                                                   \
        log4cplus::Logger zor_fblog_ = ::ZOR::FrameworkLog::logger();                                      \
        if (zor_fblog_.isEnabledFor(level)) {                                                              \
            std::ostringstream zor_fblog_text_;                                                            \
            zor_fblog_text_ << msg;                                                                        \
            zor_fblog_.forcedLog(level,                                                                    \
                                 ::ZOR::FrameworkLog::record(__FILE__, __LINE__, __PRETTY_FUNCTION__,      \
                                                             zor_fblog_text_.str()),                       \
                                 __FILE__, __LINE__);                                                      \
        }                                                                                                  \
    } while (0)

#define FBLOG_TRACE(msg) ZOR_FBLOG(log4cplus::TRACE_LOG_LEVEL, msg)
#define FBLOG_DEBUG(msg) ZOR_FBLOG(log4cplus::DEBUG_LOG_LEVEL, msg)
#define FBLOG_INFO(msg) ZOR_FBLOG(log4cplus::INFO_LOG_LEVEL, msg)
#define FBLOG_WARN(msg) ZOR_FBLOG(log4cplus::WARN_LOG_LEVEL, msg)
#define FBLOG_ERROR(msg) ZOR_FBLOG(log4cplus::ERROR_LOG_LEVEL, msg)
