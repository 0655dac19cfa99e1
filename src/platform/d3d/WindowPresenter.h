#pragma once
#include <cstdint>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

struct SwsContext;

namespace D3D9 {

// Shows X8R8G8B8 pixels in an X window, stretched to the window's size,
// through the X shared-memory extension where the server offers it and by a
// plain image upload otherwise. The image and its memory are kept from one
// present to the next while the window's size stays. The caller serialises
// the calls.
class WindowPresenter {
public:
    explicit WindowPresenter(Display* display);
    ~WindowPresenter();
    WindowPresenter(const WindowPresenter&) = delete;
    WindowPresenter& operator=(const WindowPresenter&) = delete;

    // False when the window is gone.
    bool present(unsigned long window, const std::uint8_t* pixels, int width, int height);
    bool sharedMemory() const { return useShm_; }

private:
    bool makeImage(int width, int height);
    void dropImage();

    Display* display_;
    bool useShm_;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    SwsContext* scale_ = nullptr;
};

}  // namespace D3D9
