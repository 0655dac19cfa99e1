#pragma once
#include "Unknown.h"

typedef struct _XDisplay Display;

namespace D3D9 {

class Direct3DDevice9;

// The Direct3D 9 object on the X display named by DISPLAY: one adapter (the
// default screen, which must have 24-bit true colour) with one device type,
// HAL, drawn in software.
class Direct3D9 : public Unknown {
public:
    explicit Direct3D9(Display* display);
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps);
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode);
    // Software vertex processing only; the parameters are checked and
    // completed as Direct3D 9 does (see Direct3DDevice9::configure).
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focus, DWORD flags, D3DPRESENT_PARAMETERS* parameters,
                         Direct3DDevice9** device);

protected:
    ~Direct3D9() override;

private:
    Display* display_;
};

// Null when the version is not this layer's or there is no X display.
Direct3D9* Direct3DCreate9(UINT sdkVersion);

// The desktop (the X screen's root window) and the rectangle of a window in
// its parent, as Windows gives them.
HWND GetDesktopWindow();
bool GetWindowRect(HWND window, RECT* rect);
// Moves and sizes a window in its parent and shows it; false when it is gone.
bool SetWindowPos(HWND window, int x, int y, int width, int height);

}  // namespace D3D9
