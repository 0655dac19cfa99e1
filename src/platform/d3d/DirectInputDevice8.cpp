/*
 * Reads the system mouse or keyboard by polling X on the parent DirectInput8's display. The
 * cooperative level and the data format must both be set before Acquire succeeds. GetDeviceState
 * answers only while the device is acquired, and Unacquire stops it until the next Acquire.
 */
#include "DirectInputDevice8.h"

#include <cstring>

#include <X11/Xlib.h>

#include "DirectInput8.h"
#include "XErrorTrap.h"

namespace D3D9 {

namespace {

constexpr HRESULT DI_NOEFFECT = 1;  // S_FALSE: nothing to undo
constexpr int kKeyStateSize = 256;
// X servers with evdev number keys by PC scan code plus 8; DirectInput's key
// codes are the scan codes of the basic set (Escape 1 to F12 0x58).
constexpr int kEvdevOffset = 8;
constexpr int kLastBasicScanCode = 0x58;

}  // namespace

DirectInputDevice8::DirectInputDevice8(DirectInput8* input, DIDEVICE kind) : input_(input), kind_(kind)
{
    input_->AddRef();
}

DirectInputDevice8::~DirectInputDevice8()
{
    input_->Release();
}

HRESULT DirectInputDevice8::SetCooperativeLevel(HWND window, DWORD flags)
{
    // Only this one flag combination is accepted; any other gives DIERR_UNSUPPORTED, not
    // DIERR_INVALIDPARAM.
    if (flags != (DISCL_NONEXCLUSIVE | DISCL_BACKGROUND))
        return DIERR_UNSUPPORTED;
    Display* display = input_->display();
    Platform::XErrorTrap trap(display);
    XWindowAttributes attributes;
    // The window is only checked to exist, under the error trap, so a bad handle fails here
    // instead of raising an X error; the window is not kept.
    if (!window || !XGetWindowAttributes(display, window, &attributes) || trap.failed())
        return DIERR_INVALIDPARAM;
    levelSet_ = true;
    return DI_OK;
}

HRESULT DirectInputDevice8::SetDataFormat(DIDATAFORMAT format)
{
    const DIDATAFORMAT own = kind_ == GUID_SysMouse ? c_dfDIMouse : c_dfDIKeyboard;
    if (acquired_)
        return DIERR_ACQUIRED;
    if (format != own)
        return DIERR_INVALIDPARAM;
    formatSet_ = true;
    return DI_OK;
}

HRESULT DirectInputDevice8::Acquire()
{
    if (!formatSet_ || !levelSet_)
        return DIERR_INVALIDPARAM;
    if (acquired_)
        return DI_NOEFFECT;
    acquired_ = true;
    if (kind_ == GUID_SysMouse) {
        Display* display = input_->display();
        Window root, child;
        int wx, wy;
        unsigned mask;
        // The pointer position at acquire becomes the base for the first read, so that read
        // reports motion since Acquire rather than an absolute position.
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &lastX_, &lastY_, &wx, &wy, &mask);
    }
    return DI_OK;
}

HRESULT DirectInputDevice8::Unacquire()
{
    if (!acquired_)
        return DI_NOEFFECT;
    acquired_ = false;
    return DI_OK;
}

HRESULT DirectInputDevice8::GetDeviceState(DWORD size, void* data)
{
    if (!acquired_)
        return DIERR_NOTACQUIRED;
    const DWORD expected = kind_ == GUID_SysMouse ? DWORD(sizeof(DIMOUSESTATE)) : DWORD(kKeyStateSize);
    if (!data || size != expected)
        return DIERR_INVALIDPARAM;
    Display* display = input_->display();
    if (kind_ == GUID_SysMouse) {
        Window root, child;
        int x = 0, y = 0, wx, wy;
        unsigned mask = 0;
        XQueryPointer(display, DefaultRootWindow(display), &root, &child, &x, &y, &wx, &wy, &mask);
        DIMOUSESTATE state{};
        // Motion is in root-window pixels: a last position of 100,50 and a current one of 103,48
        // give lX 3 and lY -2.
        state.lX = x - lastX_;
        state.lY = y - lastY_;
        lastX_ = x;
        lastY_ = y;
        state.rgbButtons[0] = (mask & Button1Mask) ? DI_PRESSED : 0;
        // X numbers the right button 3 and the middle button 2, while DirectInput orders them
        // left, right, middle.
        state.rgbButtons[1] = (mask & Button3Mask) ? DI_PRESSED : 0;
        state.rgbButtons[2] = (mask & Button2Mask) ? DI_PRESSED : 0;
        std::memcpy(data, &state, sizeof state);
        return DI_OK;
    }
    char keys[32];
    // The keymap holds 256 bits, one per X keycode, eight to a byte.
    XQueryKeymap(display, keys);
    BYTE* out = static_cast<BYTE*>(data);
    std::memset(out, 0, kKeyStateSize);
    // Only scan codes 1 to 0x58 are looked up, and every other byte stays zero from the memset.
    // For example, Escape (code 1) is keycode 9, which is bit 1 of keys[1].
    for (int code = 1; code <= kLastBasicScanCode; ++code) {
        const int keycode = code + kEvdevOffset;
        if (keys[keycode / 8] & (1 << (keycode % 8)))
            out[code] = DI_PRESSED;
    }
    return DI_OK;
}

}  // namespace D3D9
