#pragma once
#include <cstdint>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include "KeptScaler.h"

namespace D3D9 {

// Shows X8R8G8B8 pixels in an X window, stretched to the window's size,
// through the X shared-memory extension where the server offers it and by a
// plain image upload otherwise. The image and its memory are kept from one
// present to the next while the window's size stays. One round trip to the
// server per present, the window's size asked after the upload. The caller
// serialises the calls.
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
    // A window resized between two presents is shown at its old size and
    // then again at its new one.
    static constexpr int kShowsPerPresent = 2;

    // Asks the server for the window's size; false when the window is gone
    // (the caller traps the error).
    bool windowSize(unsigned long window);
    // The pixels into the image, stretched to the window's size; false when
    // FFmpeg cannot stretch them.
    bool fill(const std::uint8_t* pixels, int width, int height);
    bool makeImage(int width, int height);
    void dropImage();

    Display* display_;
    bool useShm_;
    XImage* image_ = nullptr;
    XShmSegmentInfo shm_{};
    unsigned long window_ = 0;  // the window last presented to, and its size then
    int width_ = 0;
    int height_ = 0;
    Platform::KeptScaler scale_;
};

}  // namespace D3D9
