/*
 * Answers the Direct3D 9 entry points from X11. Direct3DCreate9 opens a display connection that
 * the Direct3D9 object keeps and closes when destroyed, while each window helper opens and closes
 * a connection of its own per call. The object serves only the default adapter as a HAL device and
 * reports a mode only for a 24-bit TrueColor screen with 8-bit red, green and blue masks.
 * CreateDevice checks that mode first, then gives the device a second connection to the same
 * display.
 */
#include "Direct3D9.h"

#include <algorithm>

#include <X11/Xlib.h>

#include "Direct3DDevice9.h"
#include "XErrorTrap.h"

namespace D3D9 {

namespace {

constexpr int kTrueColourDepth = 24;  // bits: what X8R8G8B8 is on the screen

}  // namespace

Direct3D9* Direct3DCreate9(UINT sdkVersion)
{
    // A wrong SDK value gives null before any connection is opened.
    if (sdkVersion != D3D_SDK_VERSION)
        return nullptr;
    Display* display = XOpenDisplay(nullptr);
    return display ? new Direct3D9(display) : nullptr;
}

HWND GetDesktopWindow()
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return 0;
    // The root window belongs to the screen, not to this connection, so its id stays usable after
    // XCloseDisplay.
    const HWND root = DefaultRootWindow(display);
    XCloseDisplay(display);
    return root;
}

bool GetWindowRect(HWND window, RECT* rect)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display || !rect) {
        if (display)
            XCloseDisplay(display);
        return false;
    }
    bool got;
    {
        Platform::XErrorTrap trap(display);
        XWindowAttributes attributes;
        // Both checks count: XGetWindowAttributes returns zero on failure, and the trap also
        // catches a BadWindow reported through the error handler. The x and y it reports are
        // relative to the window's parent.
        got = XGetWindowAttributes(display, window, &attributes) && !trap.failed();
        if (got)
            *rect = RECT{attributes.x, attributes.y, attributes.x + attributes.width, attributes.y + attributes.height};
    }
    // The trap's block has ended by now; its destructor still talks to the display, so the
    // connection must outlive it.
    XCloseDisplay(display);
    return got;
}

bool SetWindowPos(HWND window, int x, int y, int width, int height)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    bool moved;
    {
        Platform::XErrorTrap trap(display);
        // Sizes under 1 go out as 1, since X refuses a zero width or height; a width of -5 is sent
        // as 1.
        XMoveResizeWindow(display, window, x, y, unsigned(std::max(1, width)), unsigned(std::max(1, height)));
        // Mapping comes after the move, so a hidden window appears at its new place.
        XMapWindow(display, window);
        moved = !trap.failed();
    }
    XCloseDisplay(display);
    return moved;
}

Direct3D9::Direct3D9(Display* display) : display_(display) {}

Direct3D9::~Direct3D9()
{
    XCloseDisplay(display_);
}

HRESULT Direct3D9::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps)
{
    if (adapter != D3DADAPTER_DEFAULT || type != D3DDEVTYPE_HAL || !caps)
        return D3DERR_INVALIDCALL;
    *caps = D3DCAPS9{};
    caps->DeviceType = type;
    caps->AdapterOrdinal = adapter;
    caps->AlphaCmpCaps = D3DPCMPCAPS_GREATER | D3DPCMPCAPS_ALWAYS;
    caps->TextureFilterCaps =
        D3DPTFILTERCAPS_MINFPOINT | D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFPOINT | D3DPTFILTERCAPS_MAGFLINEAR;
    // Fixed answers, not read from X: 16384 is the largest texture side reported.
    caps->MaxTextureWidth = caps->MaxTextureHeight = 16384;
    return D3D_OK;
}

HRESULT Direct3D9::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode)
{
    if (adapter != D3DADAPTER_DEFAULT || !mode)
        return D3DERR_INVALIDCALL;
    const int screen = DefaultScreen(display_);
    Visual* visual = DefaultVisual(display_, screen);
    // Only this layout is X8R8G8B8 on screen; a 16-bit screen, or one whose masks are in
    // blue-green-red order, gets D3DERR_NOTAVAILABLE.
    if (DefaultDepth(display_, screen) != kTrueColourDepth || visual->c_class != TrueColor ||
        visual->red_mask != 0xFF0000 || visual->green_mask != 0xFF00 || visual->blue_mask != 0xFF)
        return D3DERR_NOTAVAILABLE;
    mode->Width = UINT(DisplayWidth(display_, screen));
    mode->Height = UINT(DisplayHeight(display_, screen));
    mode->RefreshRate = 0;  // the X screen does not say: the adapter's default
    mode->Format = D3DFMT_X8R8G8B8;
    return D3D_OK;
}

HRESULT Direct3D9::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND, DWORD flags,
                                D3DPRESENT_PARAMETERS* parameters, Direct3DDevice9** device)
{
    if (adapter != D3DADAPTER_DEFAULT || type != D3DDEVTYPE_HAL || !device || !parameters)
        return D3DERR_INVALIDCALL;
    const DWORD processing =
        flags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING);
    // Exactly the software bit must be set: 0x20 passes, while 0x60 (software and hardware) fails,
    // and so does 0 (no processing bit at all).
    if (processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING)
        return D3DERR_INVALIDCALL;
    D3DDISPLAYMODE mode;
    // The device is built for the mode read here, so a screen the mode check rejects never gets a
    // device.
    const HRESULT result = GetAdapterDisplayMode(adapter, &mode);
    if (FAILED(result))
        return result;
    // Opened on the same display name, so the device's X requests and errors go on a connection
    // apart from this object's.
    Display* own = XOpenDisplay(DisplayString(display_));
    if (!own)
        return D3DERR_NOTAVAILABLE;
    Direct3DDevice9* made = new Direct3DDevice9(own, mode);
    const HRESULT configured = made->configure(parameters);
    if (FAILED(configured)) {
        // Release ends the half-made device, and any configure failure is answered as
        // D3DERR_INVALIDCALL rather than with configure's own code.
        made->Release();
        return D3DERR_INVALIDCALL;
    }
    *device = made;
    return D3D_OK;
}

}  // namespace D3D9
