#include <cstdio>

#include <X11/Xlib.h>
#include <log4cplus/initializer.h>

#include "Host.h"

// What the display libraries (SDL, D-Bus, the GL driver, Xlib) keep for the life
// of the process is not ours to free; the leak checker of sanitizer builds is
// told so.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libdbus-1.so\n"
           "leak:libSDL2-2.0.so\n"
           "leak:swrast_dri.so\n"
           "leak:libGLX_mesa.so\n"
           "leak:libGLX.so\n"
           "leak:libX11.so\n";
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
    try {
        Host host(std::move(options));
        return host.run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumorra-host: %s\n", e.what());
        return 1;
    }
}
