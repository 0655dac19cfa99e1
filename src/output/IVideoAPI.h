#pragma once
#include <boost/shared_ptr.hpp>

#include "CAVFrame.h"
#include "WindowHandle.h"
#include "tagRECT.h"

struct AVCodecContext;

namespace ZOR_Player {

// A display back-end. Calling order: InitAPI, ConfigAPI, DisplayImage per
// picture (controls in between), CloseAPI; InitAPI may follow again. A
// configuration may serve several runs of a player: Resume starts each run
// after the first. The int results are negative on failure, the value naming
// the failing step.
class IVideoAPI {
public:
    virtual ~IVideoAPI() = default;

    // picture may be empty.
    virtual int DisplayImage(boost::shared_ptr<ZOR::CAVFrame> picture) = 0;
    // Scales picture (sourceWidth x sourceHeight) to the display size, or makes
    // a white picture when it is empty, blends it with "with" when that is
    // given, and shows the result.
    virtual int ScaleImage(int sourceWidth, int sourceHeight, boost::shared_ptr<ZOR::CAVFrame> with,
                           boost::shared_ptr<ZOR::CAVFrame> picture) = 0;
    virtual void ToggleFullScreen() = 0;
    virtual void ZoomIn(int, int) {}
    virtual void ResetZoom() {}
    virtual void StopZoomIn() {}
    virtual void StopZoomOut() {}
    virtual void ZoomOut(int, int) {}
    virtual int Redraw() = 0;
    virtual int InitAPI(Platform::WindowHandle window) = 0;
    // The video context's width, height and pixel format are those of every
    // picture the back-end receives; audio may be null.
    virtual int ConfigAPI(tagRECT area, AVCodecContext* video, AVCodecContext* audio) = 0;
    virtual int CloseAPI() = 0;
    // A configuration kept from a run of the player that ended is used for the
    // next run: the view starts again as ConfigAPI starts it (not zoomed, in
    // the window configured). False when the configuration can draw no more
    // (its window went away): the caller closes it and configures anew.
    // Asked once per run, on the thread that draws next.
    virtual bool Resume() { return true; }
    virtual void ResizeWindow(int width, int height) = 0;
    virtual void ClearScreen(int red, int green, int blue, int alpha) = 0;
};

typedef boost::shared_ptr<IVideoAPI> VideoPtr;

}  // namespace ZOR_Player
