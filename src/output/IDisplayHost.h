#pragma once
#include <streambuf>
#include <string>

#include <boost/shared_ptr.hpp>

namespace ZOR_Player {

// What a display back-end asks of the plug-in object that owns its player. The
// back-end holds it only through a weak pointer: the plug-in may be gone.
class IDisplayHost {
public:
    virtual ~IDisplayHost() = default;
    // The full file name of the plug-in library; its folder holds the
    // back-ends' resource files.
    virtual std::string getPluginPath() = 0;
    // The playback mode the page asked for ("live" or an archive mode).
    virtual std::string getMode() = 0;
    // Where libraries' error text goes, a line per record; empty when there
    // is none. The back-end keeps it while its library writes into it.
    virtual boost::shared_ptr<std::streambuf> getErrorConsole() { return {}; }
};

}  // namespace ZOR_Player
