/*
 * Presents pixels into an X window through one kept XImage sized to that window. present learns
 * the window's size, then makeImage builds the image in shared memory or in malloc'd memory. fill
 * copies or stretches the pixels into it, and the image is put before the size is asked again.
 * dropImage releases the image whenever its size no longer matches the window. Once the server
 * refuses shared memory, it is not tried again.
 */
#include "WindowPresenter.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>
#include <cstring>

extern "C" {
#include <libswscale/swscale.h>
}

#include <X11/Xutil.h>

#include "XErrorTrap.h"

namespace D3D9 {

WindowPresenter::WindowPresenter(Display* display) : display_(display), useShm_(XShmQueryExtension(display) == True)
{
}

WindowPresenter::~WindowPresenter()
{
    dropImage();
}

void WindowPresenter::dropImage()
{
    if (!image_)
        return;
    // Tells the server to detach and waits for it with XSync before shmdt, so the server never
    // reads a segment that is already unmapped here.
    if (shm_.shmaddr) {
        XShmDetach(display_, &shm_);
        XSync(display_, False);
        shmdt(shm_.shmaddr);
        shm_ = XShmSegmentInfo{};
        // Cleared so that XDestroyImage does not free the shared segment as if it were heap
        // memory.
        image_->data = nullptr;
    }
    XDestroyImage(image_);
    image_ = nullptr;
}

bool WindowPresenter::makeImage(int width, int height)
{
    const int screen = DefaultScreen(display_);
    Visual* visual = DefaultVisual(display_, screen);
    const int depth = DefaultDepth(display_, screen);
    if (useShm_) {
        image_ = XShmCreateImage(display_, visual, unsigned(depth), ZPixmap, nullptr, &shm_, unsigned(width),
                                 unsigned(height));
        if (image_) {
            // Sized from the row pitch that XShmCreateImage chose, which can be wider than the
            // picture's rows.
            shm_.shmid = shmget(IPC_PRIVATE, std::size_t(image_->bytes_per_line) * height, IPC_CREAT | 0600);
            void* address = shm_.shmid >= 0 ? shmat(shm_.shmid, nullptr, 0) : reinterpret_cast<void*>(-1);
            if (shm_.shmid >= 0)
                shmctl(shm_.shmid, IPC_RMID, nullptr);  // gone once both sides detach
            if (address != reinterpret_cast<void*>(-1)) {
                shm_.shmaddr = image_->data = static_cast<char*>(address);
                shm_.readOnly = False;
                Platform::XErrorTrap trap(display_);
                // The attach runs under an error trap because the server can refuse it with an X
                // error.
                XShmAttach(display_, &shm_);
                if (!trap.failed())
                    return true;
                // Unmapped here as well; the segment was already marked for removal, so nothing of
                // it is left.
                shmdt(address);
            }
            shm_ = XShmSegmentInfo{};
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
        }
        useShm_ = false;  // a server that cannot share memory with us: plain uploads from now on
    }
    // A bitmap pad of 32 and bytes per line of 0 let Xlib compute the pitch, which the malloc
    // below then uses.
    image_ = XCreateImage(display_, visual, unsigned(depth), ZPixmap, 0, nullptr, unsigned(width), unsigned(height),
                          32, 0);
    if (!image_)
        return false;
    image_->data = static_cast<char*>(std::malloc(std::size_t(image_->bytes_per_line) * height));
    if (!image_->data) {
        XDestroyImage(image_);
        image_ = nullptr;
        return false;
    }
    return true;
}

bool WindowPresenter::windowSize(unsigned long window)
{
    Window root;
    int x, y;
    unsigned width, height, border, depth;
    if (!XGetGeometry(display_, window, &root, &x, &y, &width, &height, &border, &depth))
        return false;
    // Stored only on success, so a failed query leaves the previous window and size in place.
    window_ = window;
    width_ = int(width);
    height_ = int(height);
    return true;
}

bool WindowPresenter::fill(const std::uint8_t* pixels, int width, int height)
{
    std::uint8_t* out = reinterpret_cast<std::uint8_t*>(image_->data);
    const int outPitch = image_->bytes_per_line;
    // At the same size, rows are copied one at a time, because the image's pitch may be wider than
    // the source rows of width times four bytes.
    if (width_ == width && height_ == height) {
        for (int row = 0; row < height; ++row)
            std::memcpy(out + std::size_t(row) * outPitch, pixels + std::size_t(row) * width * 4, std::size_t(width) * 4);
        return true;
    }
    // When the sizes differ, the kept scaler stretches bilinearly with the same format in and out.
    // It is made again only when the window's or the picture's size changes.
    SwsContext* scaler =
        scale_.get({width, height, AV_PIX_FMT_BGR0, width_, height_, AV_PIX_FMT_BGR0, SWS_BILINEAR, false});
    if (!scaler)
        return false;
    const std::uint8_t* in[4] = {pixels, nullptr, nullptr, nullptr};
    const int inPitch[4] = {width * 4, 0, 0, 0};
    std::uint8_t* outPlanes[4] = {out, nullptr, nullptr, nullptr};
    const int outPitches[4] = {outPitch, 0, 0, 0};
    sws_scale(scaler, in, inPitch, 0, height, outPlanes, outPitches);
    return true;
}

bool WindowPresenter::present(unsigned long window, const std::uint8_t* pixels, int width, int height)
{
    if (window != window_) {
        Platform::XErrorTrap trap(display_);
        if (!windowSize(window) || trap.failed()) {
            // Forgotten, so that the next present asks for the size again.
            window_ = 0;
            return false;
        }
    }
    // The size asked after an upload is the one the next present draws at;
    // a window resized in between is drawn again at once at its new size.
    for (int shown = 0; shown < kShowsPerPresent; ++shown) {
        // The window was resized after the image was made (for example a 640x480 image and a
        // window that is now 800x600), so the image is rebuilt at the new size.
        if (image_ && (image_->width != width_ || image_->height != height_))
            dropImage();
        if ((!image_ && !makeImage(width_, height_)) || !fill(pixels, width, height))
            return true;  // nothing could be shown this time; the window is there
        const int shownWidth = width_, shownHeight = height_;
        GC gc = DefaultGC(display_, DefaultScreen(display_));
        Platform::XErrorTrap trap(display_);
        if (shm_.shmaddr)
            XShmPutImage(display_, window, gc, image_, 0, 0, 0, 0, unsigned(shownWidth), unsigned(shownHeight),
                         False);
        else
            XPutImage(display_, window, gc, image_, 0, 0, 0, 0, unsigned(shownWidth), unsigned(shownHeight));
        // The answer to the size also says that the server is done with the
        // shared memory written again at the next present, and that the
        // window is still there.
        if (!windowSize(window) || trap.failed()) {
            window_ = 0;
            return false;
        }
        // If the size is unchanged since the upload, presenting is done. Otherwise the loop shows
        // the pixels again at the new size; after the second pass, the latest size waits for the
        // next present.
        if (width_ == shownWidth && height_ == shownHeight)
            break;
    }
    return true;
}

}  // namespace D3D9
