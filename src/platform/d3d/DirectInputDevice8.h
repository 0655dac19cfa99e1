#pragma once
#include "Unknown.h"

namespace D3D9 {

class DirectInput8;

// The system mouse or keyboard. Background, non-exclusive use only (what
// polling the X server can honestly give); its state is read only while
// acquired, which needs the data format of its kind and the cooperative level
// set first. One thread at a time.
class DirectInputDevice8 : public Unknown {
public:
    DirectInputDevice8(DirectInput8* input, DIDEVICE kind);
    HRESULT SetCooperativeLevel(HWND window, DWORD flags);
    HRESULT SetDataFormat(DIDATAFORMAT format);
    HRESULT Acquire();
    HRESULT Unacquire();
    // DIMOUSESTATE for the mouse (motion since the last read, buttons left,
    // right, middle); 256 key bytes for the keyboard, indexed by DIK code.
    HRESULT GetDeviceState(DWORD size, void* data);

protected:
    ~DirectInputDevice8() override;

private:
    DirectInput8* input_;
    DIDEVICE kind_;
    bool levelSet_ = false, formatSet_ = false, acquired_ = false;
    int lastX_ = 0, lastY_ = 0;
};

}  // namespace D3D9
