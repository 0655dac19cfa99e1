#pragma once
#include <cstdarg>
#include <cstddef>
#include <string>

// Routes the lines the decoder library (libavcodec, libavformat) and SDL
// write of their own through the project's log, at their level, instead of
// onto standard error: the loggers "libav" and "SDL". A line that comes again
// and again (every frame of a camera that sends what does not decode) is
// written once, then at most once every ZOR::RepeatedLine::kQuietMs with the
// count of those held back.
//
// The decoder library's "error" is about the data of one frame or packet (a
// damaged or unexpected stream), not a failure of the viewer: it is logged as
// a warning; its panic and fatal lines as errors. The library's own level
// (av_log_set_level) still decides what it writes at all.
//
// Threads: install from any thread, once the log is set up; the routing runs
// on whatever thread the libraries write from, and never throws.
class LibraryLog {
public:
    static constexpr const char* kLibavLogger = "libav";
    static constexpr const char* kSdlLogger = "SDL";
    // Kinds of repeated lines kept count of; beyond, the oldest is forgotten.
    static constexpr std::size_t kMostKinds = 64;
    // The longest line kept, in bytes; the rest is cut.
    static constexpr std::size_t kMostLine = 1024;

    // Sets both libraries' log output to the project's log.
    static void install();
    // One line of the decoder library, as its callback receives it; for tests.
    static void libavLine(void* context, int level, const char* format, va_list arguments);
};
