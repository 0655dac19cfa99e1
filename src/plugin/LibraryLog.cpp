#include "LibraryLog.h"

#include <cstdio>
#include <map>
#include <mutex>

#include <SDL.h>
#include <log4cplus/logger.h>

extern "C" {
#include <libavutil/log.h>
}

#include "RepeatedLine.h"

namespace {

log4cplus::LogLevel libavLevel(int level)
{
    if (level <= AV_LOG_FATAL)
        return log4cplus::ERROR_LOG_LEVEL;
    // The library's errors are about the data it was given.
    if (level <= AV_LOG_WARNING)
        return log4cplus::WARN_LOG_LEVEL;
    if (level <= AV_LOG_INFO)
        return log4cplus::INFO_LOG_LEVEL;
    if (level <= AV_LOG_DEBUG)
        return log4cplus::DEBUG_LOG_LEVEL;
    return log4cplus::TRACE_LOG_LEVEL;
}

log4cplus::LogLevel sdlLevel(SDL_LogPriority priority)
{
    switch (priority) {
    case SDL_LOG_PRIORITY_VERBOSE: return log4cplus::TRACE_LOG_LEVEL;
    case SDL_LOG_PRIORITY_DEBUG: return log4cplus::DEBUG_LOG_LEVEL;
    case SDL_LOG_PRIORITY_INFO: return log4cplus::INFO_LOG_LEVEL;
    case SDL_LOG_PRIORITY_WARN: return log4cplus::WARN_LOG_LEVEL;
    default: return log4cplus::ERROR_LOG_LEVEL;
    }
}

// The repeated kinds of line of both libraries, by logger and text.
class Repeats {
public:
    long note(const std::string& kind)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const ZOR::RepeatedLine::Clock::time_point now = ZOR::RepeatedLine::Clock::now();
        auto found = kinds_.find(kind);
        if (found == kinds_.end()) {
            if (kinds_.size() >= LibraryLog::kMostKinds) {
                auto oldest = kinds_.begin();
                for (auto it = kinds_.begin(); it != kinds_.end(); ++it)
                    if (it->second.lastWritten() < oldest->second.lastWritten())
                        oldest = it;
                kinds_.erase(oldest);
            }
            found = kinds_.emplace(kind, ZOR::RepeatedLine()).first;
        }
        return found->second.note(now);
    }

private:
    std::mutex mutex_;
    std::map<std::string, ZOR::RepeatedLine> kinds_;
};

Repeats& repeats()
{
    static Repeats* const all = new Repeats;  // never destroyed: libraries may write at exit
    return *all;
}

// One line of a library: control characters shown as '?', so that no line
// of its text (a peer's words among them) passes for a record of ours.
void write(const char* name, log4cplus::LogLevel level, std::string text)
{
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty())
        return;
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    log4cplus::Logger logger = log4cplus::Logger::getInstance(name);
    if (!logger.isEnabledFor(level))
        return;
    const long count = repeats().note(std::string(name) + '\n' + text);
    if (count == 0)
        return;
    if (count > 1)
        text += " (" + std::to_string(count) + " such lines since the last)";
    logger.forcedLog(level, text);
}

// The decoder library writes a line in pieces, each with the context's
// prefix due only at the start of a line: the pieces of this thread's line.
struct Pending {
    std::string text;
    int level = AV_LOG_INFO;
};
thread_local Pending pending;

void sdlLine(void*, int, SDL_LogPriority priority, const char* message)
{
    try {
        if (message)
            write(LibraryLog::kSdlLogger, sdlLevel(priority), std::string(message).substr(0, LibraryLog::kMostLine));
    } catch (...) {
    }
}

}  // namespace

void LibraryLog::libavLine(void* context, int level, const char* format, va_list arguments)
{
    if (level > av_log_get_level() || !format)
        return;
    try {
        char piece[kMostLine];
        va_list copy;
        va_copy(copy, arguments);
        const int length = std::vsnprintf(piece, sizeof piece, format, copy);
        va_end(copy);
        if (length < 0)
            return;
        if (pending.text.empty()) {
            pending.level = level;
            AVClass* const* cls = static_cast<AVClass* const*>(context);
            if (cls && *cls && (*cls)->item_name) {
                // The class's name only: no address, so that repeats are alike.
                pending.text = std::string("[") + (*cls)->item_name(context) + "] ";
            }
        }
        pending.text += piece;
        const bool ended = !pending.text.empty() && pending.text.back() == '\n';
        if (!ended && pending.text.size() < kMostLine)
            return;
        std::string line;
        line.swap(pending.text);
        if (line.size() > kMostLine)
            line.resize(kMostLine);
        write(kLibavLogger, libavLevel(pending.level), std::move(line));
    } catch (...) {
        pending.text.clear();
    }
}

void LibraryLog::install()
{
    av_log_set_callback(&LibraryLog::libavLine);
    SDL_LogSetOutputFunction(&sdlLine, nullptr);
}
