// lumorra-archive-server: the stand-in archive server (see --help).
#include <csignal>
#include <iostream>
#include <stdexcept>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "ArchiveServer.h"
#include "ArchiveServerOptions.h"

int main(int argc, char** argv)
{
    // Ignoring SIGPIPE makes a write to a socket the peer has closed fail with an error instead of
    // ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    av_log_set_level(AV_LOG_ERROR);
    std::vector<std::string> args(argv + 1, argv + argc);
    // Help is checked before parsing, so "--help" or "-h" prints usage and exits 0 even when other
    // arguments would not parse.
    for (const std::string& a : args)
        if (a == "--help" || a == "-h") {
            std::cout << ArchiveServerOptions::usage();
            return 0;
        }
    ArchiveServerOptions options;
    try {
        options = ArchiveServerOptions::parse(args);
    } catch (const std::invalid_argument& e) {
        std::cerr << "lumorra-archive-server: " << e.what() << "\n" << ArchiveServerOptions::usage();
        // Exit codes are 2 for bad arguments (with usage), 1 for any exception while starting or
        // running, and otherwise whatever run() returns.
        return 2;
    }
    try {
        ArchiveServer server(options);
        std::cout << "listening " << server.address() << std::endl;
        return server.run();
    } catch (const std::exception& e) {
        std::cerr << "lumorra-archive-server: " << e.what() << std::endl;
        return 1;
    }
}
