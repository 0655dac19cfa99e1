#pragma once
#include <string>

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
};

}  // namespace ZOR_Player
