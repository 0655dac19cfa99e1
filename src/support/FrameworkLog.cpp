/*
 * Supplies the pieces the FBLOG macros combine: the "FireBreath" logger, and a record made of the
 * file's base name, the line, a qualified function name cut from the compiler's pretty function
 * text, and the message. initialise sets log4cplus up once per process and adds a console appender
 * only when the root logger has none.
 */
#include "FrameworkLog.h"

#include <boost/thread/once.hpp>
#include <log4cplus/consoleappender.h>
#include <log4cplus/initializer.h>
#include <log4cplus/layout.h>

namespace ZOR {

log4cplus::Logger FrameworkLog::logger()
{
    return log4cplus::Logger::getInstance(LOG4CPLUS_TEXT("FireBreath"));
}

std::string FrameworkLog::qualifiedName(const char* prettyFunction)
{
    std::string text(prettyFunction ? prettyFunction : "");
    // Cut the argument list: the first "(" at template depth 0.
    int depth = 0;
    std::size_t open = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '<')
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if (c == '(' && depth == 0) {
            // "operator()" keeps its own parentheses.
            if (text.compare(i, 3, "()(") == 0 && i >= 8 && text.compare(i - 8, 8, "operator") == 0) {
                // Example: "void Foo::operator()(int)" cuts after "operator()", giving the head
                // "void Foo::operator()", from which the second loop drops "void ".
                open = i + 2;
                break;
            }
            open = i;
            break;
        }
    }
    std::string head = text.substr(0, open);
    // Drop the return type: the name starts after the last space at depth 0.
    depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < head.size(); ++i) {
        char c = head[i];
        if (c == '<')
            ++depth;
        else if (c == '>' && depth > 0)
            --depth;
        else if (c == ' ' && depth == 0)
            start = i + 1;
    }
    return head.substr(start);
}

std::string FrameworkLog::fileName(const char* path)
{
    std::string text(path ? path : "");
    std::size_t slash = text.find_last_of("/\\");
    // Either slash counts, so POSIX and Windows paths both give their base name; a path without a
    // slash is returned whole.
    return slash == std::string::npos ? text : text.substr(slash + 1);
}

std::string FrameworkLog::record(const char* file, int line, const char* prettyFunction, const std::string& message)
{
    return fileName(file) + ":" + std::to_string(line) + " - " + qualifiedName(prettyFunction) + " - " + message;
}

void FrameworkLog::initialise()
{
    static boost::once_flag once = BOOST_ONCE_INIT;
    boost::call_once(once, [] {
        // As a function-local static, the Initializer keeps log4cplus initialised until the
        // process ends.
        static log4cplus::Initializer initializer;
        log4cplus::Logger root = log4cplus::Logger::getRoot();
        // Appenders already set up by a configuration are left alone, and so is the root level.
        if (root.getAllAppenders().empty()) {
            log4cplus::SharedAppenderPtr console(new log4cplus::ConsoleAppender(true, true));
            console->setLayout(std::unique_ptr<log4cplus::Layout>(new log4cplus::TTCCLayout()));
            root.addAppender(console);
            root.setLogLevel(log4cplus::WARN_LOG_LEVEL);
        }
    });
}

}  // namespace ZOR
