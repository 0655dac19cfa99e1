#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

namespace ZOR_Player {

class VideoSDL;

// The process-wide SDL set-up: SDL's X11 video driver (named explicitly, so
// that without a display SDL fails instead of drawing off screen), the event
// filter, which also sees the X11 events (a destroyed window is learnt from
// them), and the registry from SDL window ids to the back-ends that own the
// windows. SDL's audio subsystem is not started here: an audio output starts
// it when it opens (its device thread runs only then). Made on first use; SDL
// is shut down when the last reference goes at unload.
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
    // An SDL window made from an X11 window names that window too (0: none),
    // so that the event filter finds the back-end by it when it is destroyed.
    static void RegisterWindow(std::uint32_t id, const boost::weak_ptr<VideoSDL>& video,
                               unsigned long xWindow = 0);
    static void UnregisterWindow(std::uint32_t id);
    static std::size_t RegisteredWindowCount();
    static std::vector<std::uint32_t> RegisteredWindowIds();
    // The back-end of the window, or an empty reference. The caller locks it
    // to use the back-end, which then stays alive while it does so (and goes,
    // when that was the last reference, once the caller lets go of it).
    static boost::weak_ptr<VideoSDL> FindVideoForWindow(std::uint32_t id);
    // The back-end whose SDL window was made from the X11 window, as above.
    static boost::weak_ptr<VideoSDL> FindVideoForXWindow(unsigned long xWindow);

    // Whether an X11 window still exists, asked on SDL's own connection (a
    // round trip to the X server: for set-up, not for every picture).
    bool WindowExists(unsigned long window);

    // Waits until the X server has handled every request SDL sent, so that
    // the errors of windows that went away arrive while they are survived
    // (SDL's shut-down puts Xlib's default handler, which ends the process,
    // back before it closes its connection).
    void Sync();

    // SDL frees what it keeps per thread (the thread's error text, its
    // current GL context) only for threads it started itself. Called on each
    // thread of ours before it calls SDL: when that thread ends, the GL
    // context current on it is let go (another thread may then draw with the
    // renderer that owns it) and the records are freed.
    static void ReleaseAtThreadEnd();

    // Lets SDL read the window system's events (the event filter sees each)
    // and then empties SDL's queue, which nobody else reads, routing each
    // event to the back-end that owns its window (RouteSDLEvent). One thread
    // at a time; call it holding no back-end lock.
    void Pump();

    static constexpr int kDrainBatch = 64;  // events taken from SDL's queue at a time

private:
    SDLlib();

    bool videoReady_ = false;
};

typedef boost::shared_ptr<SDLlib> SDLlibPtr;

}  // namespace ZOR_Player
