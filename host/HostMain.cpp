#include <cstdio>

#include <X11/Xlib.h>
#include <log4cplus/initializer.h>

#include "DisplayLibraryLeaks.h"
#include "Host.h"

// The leak checker of sanitizer builds is told what the display libraries keep.
extern "C" const char* __lsan_default_suppressions()
{
    return ZOR_Player::displayLibraryLeaks();
}

int main(int argc, char** argv)
{
    // The plug-in's threads may draw into its window through Xlib.
    XInitThreads();
    log4cplus::Initializer logging;
    Host::Options options;
    std::string error;
    if (!Host::parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "lumorra-host: %s\n%s", error.c_str(), Host::usage());
        return 2;
    }
    if (options.help) {
        std::printf("%s%s", Host::usage(), Host::help());
        return 0;
    }
    try {
        Host host(std::move(options));
        return host.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumorra-host: %s\n", e.what());
        return 1;
    }
}
