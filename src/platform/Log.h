#pragma once
#include "FactoryBase.h"

namespace FB {

// The framework log: the "FireBreath" logger, set up from the factory's
// logging methods and level with the TTCC layout.
class Log {
public:
    static constexpr const char* kLoggerName = "FireBreath";
    static constexpr const char* kDateFormat = "%m-%d-%y %H:%M:%S,%q";

    // Replaces the logger's appenders: one per method (console: standard
    // error; file: the given path, see LogFileAppender). Never throws.
    static void initLogging(const LogMethodList& methods, LogLevel level);
    // Removes the appenders initLogging added.
    static void stopLogging();
};

}  // namespace FB
