#pragma once
#include <string>

#include <boost/weak_ptr.hpp>

#include "IDisplayHost.h"
#include "IVideoAPI.h"

namespace ZOR_Player {

// Display back-end chosen per playback mode by the plug-in.
enum VideoBackendId : int {
    VIDEO_NONE = 0,
    VIDEO_D3D = 1,
    VIDEO_SDL = 2,
    VIDEO_SFML = 3,
    VIDEO_GLFW = 4,
};

// The display back-ends, one entry each: its id, the environment variables
// that choose it for live and for archive playback, and what makes it. An
// entry without a builder names a back-end this build does not have: a player
// asked for it shows no pictures, unless the entry names another back-end
// that stands in for it on this platform.
class DisplayCatalogue {
public:
    // Makes the back-end: (the plug-in object, which may be gone or never
    // was; the window title, the camera's name).
    typedef VideoPtr (*Builder)(const boost::weak_ptr<IDisplayHost>& host, const std::string& title);

    // An environment variable that chooses the back-end for one playback
    // mode. Its presence counts, not its value; when the variables of several
    // back-ends are present, the highest precedence wins.
    struct Chooser {
        const char* variable;  // null: no variable chooses it
        int precedence;
    };

    struct Entry {
        VideoBackendId id;
        const char* library;  // the name users know it by
        Chooser live;
        Chooser archive;
        Builder build;
        VideoBackendId standIn;  // made in its place here; VIDEO_NONE: none
    };

    // Without any variable present.
    static constexpr VideoBackendId kDefault = VIDEO_SDL;

    // The back-end the environment chooses for live or archive playback, read
    // now (the plug-in reads it once, at start-up).
    static VideoBackendId choose(bool live);
    // The same choice for the start-up log: the back-end's name and why
    // ("SDL, the default" or "Direct3D, chosen by ZOR_DX_ARCHIVE").
    static std::string describe(bool live);
    // The back-end a player gets for a requested id: the id's own, or the one
    // standing in for it (with a warning); VIDEO_NONE, a player without
    // display, for an id the table does not list (with a warning).
    static VideoBackendId effective(int requested);
    // Makes the back-end for a requested id; null, with a warning, when this
    // build has none for it.
    static VideoPtr make(int requested, const boost::weak_ptr<IDisplayHost>& host, const std::string& title);
    // The entry of an id, or null when the table does not list it.
    static const Entry* find(int id);
    static const Entry* begin();
    static const Entry* end();
};

}  // namespace ZOR_Player
