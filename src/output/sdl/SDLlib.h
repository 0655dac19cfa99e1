#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace ZOR_Player {

class VideoSDL;

// The process-wide SDL set-up: SDL's X11 video driver (named explicitly, so
// that without a display SDL fails instead of drawing off screen), the audio
// subsystem, the event filter, and the registry from SDL window ids to the
// back-ends that own the windows. Made on first use; SDL is shut down when the
// last reference goes at unload.
class SDLlib {
public:
    static boost::shared_ptr<SDLlib> Instance();
    ~SDLlib();
    SDLlib(const SDLlib&) = delete;
    SDLlib& operator=(const SDLlib&) = delete;

    // Whether SDL's video started.
    bool videoReady() const { return videoReady_; }

    // The window registry: which back-end owns each SDL window id. It holds
    // the back-ends by weak reference only, each call under the registry's
    // own mutex, which nests inside a back-end's class mutex.
    static void RegisterWindow(std::uint32_t id, const boost::weak_ptr<VideoSDL>& video);
    static void UnregisterWindow(std::uint32_t id);
    static std::size_t RegisteredWindowCount();
    static std::vector<std::uint32_t> RegisteredWindowIds();
    // The back-end of the window, or an empty reference. The caller locks it
    // to use the back-end, which then stays alive while it does so (and goes,
    // when that was the last reference, once the caller lets go of it).
    static boost::weak_ptr<VideoSDL> FindVideoForWindow(std::uint32_t id);

    // Whether an X11 window still exists, asked on SDL's own connection.
    bool WindowExists(unsigned long window);

    // Waits until the X server has handled every request SDL sent, so that
    // the errors of windows that went away arrive while they are survived
    // (SDL's shut-down puts Xlib's default handler, which ends the process,
    // back before it closes its connection).
    void Sync();

    // SDL frees what it keeps per thread (the thread's error text, its
    // current GL context) only for threads it started itself. Called on each
    // thread of ours before it calls SDL: when that thread ends, the records
    // are freed.
    static void ReleaseAtThreadEnd();

    // Lets SDL read the window system's events (the event filter sees each)
    // and then empties SDL's queue, which nobody else reads. One thread at a
    // time; takes no back-end lock.
    void Pump();

private:
    SDLlib();

    bool videoReady_ = false;
};

typedef boost::shared_ptr<SDLlib> SDLlibPtr;

}  // namespace ZOR_Player
