#pragma once
#include "Unknown.h"

typedef struct _XDisplay Display;

namespace D3D9 {

class DirectInputDevice8;

// DirectInput 8 on the X display named by DISPLAY: the system mouse and
// keyboard, read by polling the X pointer and keymap.
class DirectInput8 : public Unknown {
public:
    explicit DirectInput8(Display* display);
    HRESULT CreateDevice(DIDEVICE which, DirectInputDevice8** device, void* outer);
    Display* display() const { return display_; }

protected:
    ~DirectInput8() override;

private:
    Display* display_;
};

// Version 0x800 and IID_IDirectInput8W only; DIERR_NOTINITIALIZED without an
// X display. The module handle is not used.
HRESULT DirectInput8Create(void* module, DWORD version, DIINTERFACE interface, void** object, void* outer);

}  // namespace D3D9
