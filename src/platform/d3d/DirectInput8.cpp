/*
 * Opens one X display for each DirectInput8 and closes it when the last reference goes. Each
 * device it makes holds a reference to it, so the display outlives its devices.
 */
#include "DirectInput8.h"

#include <X11/Xlib.h>

#include "DirectInputDevice8.h"

namespace D3D9 {

HRESULT DirectInput8Create(void*, DWORD version, DIINTERFACE interface, void** object, void* outer)
{
    if (!object || outer || version != DIRECTINPUT_VERSION || interface != IID_IDirectInput8W)
        return DIERR_INVALIDPARAM;
    *object = nullptr;
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return DIERR_NOTINITIALIZED;
    *object = new DirectInput8(display);
    return DI_OK;
}

DirectInput8::DirectInput8(Display* display) : display_(display) {}

DirectInput8::~DirectInput8()
{
    XCloseDisplay(display_);
}

HRESULT DirectInput8::CreateDevice(DIDEVICE which, DirectInputDevice8** device, void* outer)
{
    if (!device || outer || (which != GUID_SysMouse && which != GUID_SysKeyboard))
        return DIERR_INVALIDPARAM;
    *device = new DirectInputDevice8(this, which);
    return DI_OK;
}

}  // namespace D3D9
